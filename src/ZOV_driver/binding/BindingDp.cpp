/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "ZOV_driver/binding/BindingDp.h"

namespace tesk::lon_driver {

BindingDp::~BindingDp() = default;

}  // namespace tesk::lon_driver
