/*
 * Anchors the interface's virtual destructor in one translation unit.
 */
#include "tesk/base/MessageRouter.h"

namespace tesk::base {

MessageRouter::~MessageRouter() = default;

}  // namespace tesk::base
