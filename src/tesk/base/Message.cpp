#include "tesk/base/Message.h"

namespace tesk::base {

// Out of line so that the vtable lives in the library.
Message::~Message() = default;

}  // namespace tesk::base
