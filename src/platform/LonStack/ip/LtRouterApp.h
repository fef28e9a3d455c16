#pragma once
#include "platform/LonStack/LtApplication.h"
#include "platform/LonStack/LtDeviceStack.h"

// One half of a LonTalk router run on the stack: an application node of the router class on
// a channel, paired with the half on the other channel. It registers itself under the index at
// construction; getRegistrationResult tells whether that worked. The partner is not owned.
class LtRouterApp : public LtDeviceStack, public LtApplication {
public:
    // The router class's program id (bytes 3 and 4 are 01 01).
    static const uint8_t kProgramId[8];

    // flags are carried, not interpreted.
    LtRouterApp(int index, LtLogicalChannel* channel, int flags);
    ~LtRouterApp() override;

    LtErrorType getRegistrationResult() const { return _registration; }
    int getFlags() const { return _flags; }
    void setPartner(LtRouterApp* partner) { _partner = partner; }
    LtRouterApp* getPartner() const { return _partner; }

private:
    LtErrorType _registration;
    int _flags;
    LtRouterApp* _partner = nullptr;
};
