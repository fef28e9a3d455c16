#pragma once
#include "platform/LonStack/LtApdu.h"
#include "platform/LonStack/LtIncomingAddress.h"

// A response to one of the application's requests: code, data and the responder's address. The
// stack hands its own responses to LtApplication::respArrives and takes them back with
// LtDeviceStack::release; a copy is the application's own object.
class LtRespIn : public LtApdu {
public:
    LtRespIn() = default;

    // Domain, subnet and node of the responder.
    const LtIncomingAddress& getAddress() const { return _address; }
    void setAddress(const LtIncomingAddress& address) { _address = address; }
    // Bit 0x20 of the code (a success response of network management and diagnostics).
    bool isSuccess() const { return (getCode() & 0x20) != 0; }

private:
    LtIncomingAddress _address;
};
