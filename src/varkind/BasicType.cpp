/*
 * Holds the explicit instantiations of BasicType that the header declares extern, one per basic
 * value type.
 */
#include "varkind/BasicType.h"

namespace tesk::varkind {

template class BasicType<int16_t>;
template class BasicType<uint16_t>;
template class BasicType<int32_t>;
template class BasicType<uint32_t>;
template class BasicType<int64_t>;
template class BasicType<float>;
template class BasicType<double>;

}  // namespace tesk::varkind
