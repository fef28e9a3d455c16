#pragma once
#include "platform/LonStack/LtTypes.h"

class LtMsgIn;
class LtMsgTag;
class LtRespIn;
class LtNetworkVariable;
class LtIncomingAddress;

// Kinds of LtApplication::nvChanged.
enum NvChangeType : int {
    NV_CHANGE_LENGTH = 0,      // the maximum or current length changed
    NV_CHANGE_NAME = 1,        // name or self-documentation changed
    NV_CHANGE_ATTRIBUTES = 2,  // flags or type changed
    NV_CHANGE_OTHER = 3,
};

// The callbacks of an application registered with LtDeviceStack::registerApplication. They run
// on the application's thread while processApplicationEvents works (in direct callback mode on
// a thread of the stack), one at a time, never while the stack holds a lock of its own. Every
// callback has an empty default.
class LtApplication {
public:
    virtual ~LtApplication() = default;

    // The node was reset (by the network or LtaBase::reset).
    virtual void reset() {}
    // The application went offline / online (by the network or setOffline).
    virtual void offline() {}
    virtual void online() {}
    // A wink request arrived.
    virtual void wink() {}
    // An incoming explicit message (also network-variable messages that match no variable of the
    // node). The message is the stack's and valid during the call: copy what is needed. Handing
    // it back with LtDeviceStack::release is allowed; the stack frees it when the call returns.
    virtual void msgArrives(LtMsgIn* message) { (void)message; }
    // The message sent with this tag completed (success: acknowledged, answered or sent).
    virtual void msgCompletes(LtMsgTag* tag, bool success) { (void)tag; (void)success; }
    // A response to the request sent with this tag; the response is the stack's, as with
    // msgArrives. Responses arrive before the request's completion.
    virtual void respArrives(LtMsgTag* tag, LtRespIn* response) { (void)tag; (void)response; }
    // The network updated the variable (element `arrayIndex`) or answered its poll.
    virtual void nvUpdateOccurs(LtNetworkVariable* nv, int arrayIndex, LtIncomingAddress* source) {
        (void)nv; (void)arrayIndex; (void)source;
    }
    // The update (propagate) or poll of the variable completed.
    virtual void nvUpdateCompletes(LtNetworkVariable* nv, int arrayIndex, bool success) {
        (void)nv; (void)arrayIndex; (void)success;
    }
    // A variable was added (NodeDef::createNvs), changed or deleted (NodeDef::removeNvs). A
    // deleted variable belongs to the application from then on: delete it (the default does).
    virtual void nvAdded(LtNetworkVariable* nv) { (void)nv; }
    virtual void nvChanged(LtNetworkVariable* nv, NvChangeType kind) { (void)nv; (void)kind; }
    virtual void nvDeleted(LtNetworkVariable* nv);
    // The network reads or writes memory that the application registered (registerMemory).
    // Return LT_NO_ERROR when served.
    virtual LtErrorType readMemory(int address, uint8_t* data, int length) {
        (void)address; (void)data; (void)length;
        return LT_NOT_IMPLEMENTED;
    }
    virtual LtErrorType writeMemory(int address, const uint8_t* data, int length) {
        (void)address; (void)data; (void)length;
        return LT_NOT_IMPLEMENTED;
    }
    // The node's persistent data could not be restored (reason: LtErrorType).
    virtual void persistenceLost(int reason) { (void)reason; }
};
