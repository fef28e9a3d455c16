#pragma once
#include <memory>
#include <string>

#include "platform/LonStack/LtLink.h"
#include "platform/LonStack/LtObject.h"

class LtLreServer;  // routing engine shared by the channels of a router; opaque here

namespace lonstack::impl {
struct Bus;
}

// A logical channel of the stack: the medium its applications send and receive on, with its
// link. Derived channels open a LON interface (LtLtLogicalChannel) or an IP channel. A channel
// that did not start (getStartError not 0) carries nothing; delete it. Applications registered
// on a channel must be gone before it is deleted.
class LtLogicalChannel : public LtObject {
public:
    ~LtLogicalChannel() override;
    LtLogicalChannel(const LtLogicalChannel&) = delete;
    LtLogicalChannel& operator=(const LtLogicalChannel&) = delete;

    // 0 when the channel opened, else the LtErrorType of the failure.
    int getStartError() const { return _startError; }
    // The channel's link, or null (the channel owns it).
    LtLink* getLink() const { return _link.get(); }
    // The routing engine given at construction (may be null).
    LtLreServer* getLre() const { return _lre; }
    // The name of the interface or channel.
    const std::string& getName() const { return _name; }
    // The transceiver id of the channel (LtXcvrId), -1 while unknown.
    int getXcvrId() const { return _xcvrId; }
    void setXcvrId(int id) { _xcvrId = id; }

    // For the stack's nodes: the simulated medium (null for channels without one).
    const std::shared_ptr<lonstack::impl::Bus>& bus() const { return _bus; }

protected:
    LtLogicalChannel(const char* name, LtLreServer* lre);
    void setStartError(int error) { _startError = error; }
    // Takes the link over.
    void setLink(std::unique_ptr<LtLink> link) { _link = std::move(link); }
    void setBus(std::shared_ptr<lonstack::impl::Bus> bus) { _bus = std::move(bus); }

private:
    std::string _name;
    LtLreServer* _lre;
    int _startError;
    int _xcvrId;
    std::unique_ptr<LtLink> _link;
    std::shared_ptr<lonstack::impl::Bus> _bus;
};
