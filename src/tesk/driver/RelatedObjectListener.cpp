/*
 * Defines the interface's virtual destructor, so implementations can be deleted through a base
 * pointer.
 */
#include "tesk/driver/RelatedObjectListener.h"

namespace tesk::driver {

RelatedObjectListener::~RelatedObjectListener() = default;

}  // namespace tesk::driver
