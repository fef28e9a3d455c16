#pragma once
#include <cstdint>

#include "platform/LonStack/LtApdu.h"
#include "platform/LonStack/LtIncomingAddress.h"

namespace lonstack::impl {
class StackCore;
}

// An incoming explicit (or unmatched network-variable) message. The stack hands its own
// messages to LtApplication::msgArrives and takes them back with LtDeviceStack::release; a
// copy (copy construction or assignment) is the application's own object.
class LtMsgIn : public LtApdu {
public:
    LtMsgIn();

    const LtIncomingAddress& getAddress() const { return _address; }
    void setAddress(const LtIncomingAddress& address) { _address = address; }
    LtServiceType getServiceType() const { return _service; }
    void setServiceType(LtServiceType service) { _service = service; }
    bool getAuthenticated() const { return _authenticated; }
    void setAuthenticated(bool on) { _authenticated = on; }
    bool getPriority() const { return _priority; }
    void setPriority(bool on) { _priority = on; }
    bool isRequest() const { return _service == LT_REQUEST; }

private:
    friend class lonstack::impl::StackCore;
    friend class LtDeviceStack;
    LtIncomingAddress _address;
    LtServiceType _service;
    bool _authenticated;
    bool _priority;
    uint64_t _requestId;  // the stack's key of an unanswered request (0: none)
};
