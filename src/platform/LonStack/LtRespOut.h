#pragma once
#include <cstdint>

#include "platform/LonStack/LtApdu.h"

namespace lonstack::impl {
class StackCore;
}

// The application's response to an incoming request: get it from LtDeviceStack::respAlloc, set
// code and data, and hand it to LtDeviceStack::send, which takes it over.
class LtRespOut : public LtApdu {
public:
    LtRespOut() = default;

private:
    friend class lonstack::impl::StackCore;
    friend class LtDeviceStack;
    uint64_t _requestId = 0;
};
