#pragma once
#include "platform/LonStack/LtApdu.h"
#include "platform/LonStack/LtMsgTag.h"
#include "platform/LonStack/LtOutgoingAddress.h"

// An outgoing explicit or network-variable message. Get one from LtDeviceStack::msgAlloc (or
// msgAllocPriority), fill it and hand it to LtDeviceStack::send, which takes it over; one that is
// not sent goes back with LtDeviceStack::release. The tag stays the application's.
class LtMsgOut : public LtApdu {
public:
    // Acknowledged service, no address, no tag.
    LtMsgOut();

    LtOutgoingAddress& getAddress() { return _address; }
    const LtOutgoingAddress& getAddress() const { return _address; }
    LtServiceType getServiceType() const { return _service; }
    void setServiceType(LtServiceType service) { _service = service; }
    bool getAuthenticated() const { return _authenticated; }
    void setAuthenticated(bool on) { _authenticated = on; }
    bool getPriority() const { return _priority; }
    void setPriority(bool on) { _priority = on; }
    // Also deliver the message to the sending node itself.
    bool getTurnaround() const { return _turnaround; }
    void setTurnaround(bool on) { _turnaround = on; }
    // Carried with the message; the simulated channels have a single path.
    int getAlternatePath() const { return _alternatePath; }
    void setAlternatePath(int path) { _alternatePath = path; }
    // Carried with the message (the broadcast backlog of the address counts).
    int getBacklog() const { return _backlog; }
    void setBacklog(int backlog) { _backlog = backlog; }
    LtMsgTag* getTag() const { return _tag; }
    void setTag(LtMsgTag* tag) { _tag = tag; }

private:
    LtOutgoingAddress _address;
    LtServiceType _service;
    bool _authenticated;
    bool _priority;
    bool _turnaround;
    int _alternatePath;
    int _backlog;
    LtMsgTag* _tag;
};
