#pragma once

namespace tesk::base {

// What a queue measures. timing is only effective together with statistics; reserved is kept
// and reported but consulted nowhere.
struct QueueOptions {
    bool statistics = true;
    bool timing = true;
    bool reserved = false;
};

}  // namespace tesk::base
