/*
 * Defines the one live-message counter that all including tests share.
 */
#include "QueueTestSupport.h"

namespace tesk::base::testing {

std::atomic<int> CountedMessage::live{0};

}  // namespace tesk::base::testing
