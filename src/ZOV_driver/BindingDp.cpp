/*
 * Defines the destructor of BindingDp out of line, with default behaviour.
 */
#include "ZOV_driver/BindingDp.h"

namespace tesk::lon_driver {

BindingDp::~BindingDp() = default;

}  // namespace tesk::lon_driver
