#pragma once
#include <cstdint>

#include "varkind/VarType.h"

namespace tesk::varkind {

// One of the seven basic value types: a fixed size, no member tree, no formats.
template <typename T>
class BasicType : public VarType {
public:
    using ValueType = T;
    BasicType() : VarType(RT_Basic) { size = static_cast<int32_t>(sizeof(T)); }
    VarType* clone(bool) const override {
        auto* copy = new BasicType<T>();
        copy->typeId = typeId;
        copy->index = index;
        copy->flags = flags;
        return copy;
    }
};

extern template class BasicType<int16_t>;
extern template class BasicType<uint16_t>;
extern template class BasicType<int32_t>;
extern template class BasicType<uint32_t>;
extern template class BasicType<int64_t>;
extern template class BasicType<float>;
extern template class BasicType<double>;

}  // namespace tesk::varkind
