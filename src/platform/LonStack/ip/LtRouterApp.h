#pragma once
#include <cstdint>

#include "platform/LonStack/LtApplication.h"
#include "platform/LonStack/LtDeviceStack.h"

// One half of a LonTalk router run on the stack: an application node of the router class on
// a channel, paired with the half on the other channel. It registers itself under the index at
// construction; getRegistrationResult tells whether that worked. The partner is not owned.
//
// While both halves are registered, configured and online, a half passes what its segment
// carries to its partner's segment, answers coming back the same way: a configured router
// (type 0) what the subnet or group table of the packet's domain index names (a unique-id or
// broadcast packet for subnet 0 always), a learning router or bridge (1, 2) everything in its
// domains, a repeater (3) everything. A far-side request (code 7E) that reaches a half is
// answered by its partner.
class LtRouterApp : public LtDeviceStack, public LtApplication {
public:
    // The router class's program id (bytes 3 and 4 are 01 01).
    static const uint8_t kProgramId[8];

    // flags are carried, not interpreted.
    LtRouterApp(int index, LtLogicalChannel* channel, int flags);
    ~LtRouterApp() override;

    LtErrorType getRegistrationResult() const { return _registration; }
    int getFlags() const { return _flags; }
    // Null unpairs the half.
    void setPartner(LtRouterApp* partner);
    LtRouterApp* getPartner() const { return _partner; }
    // Packets this half passed to its partner's segment so far.
    uint64_t getForwardCount() const;

private:
    LtErrorType _registration;
    int _flags;
    LtRouterApp* _partner = nullptr;
};
