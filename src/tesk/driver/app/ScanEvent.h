#pragma once
#include <cstdint>
#include <string>

namespace tesk::driver::app {

// One entry of a scanner's event queue: a request still waiting for its answer, or the end of
// a scan that waits behind such requests.
struct ScanEvent {
    enum Kind : int32_t { SE_Request = 0, SE_Complete = 1, SE_Error = 2 };

    int32_t kind = SE_Request;
    // The error message of SE_Error; empty otherwise.
    std::string text;
};

}  // namespace tesk::driver::app
