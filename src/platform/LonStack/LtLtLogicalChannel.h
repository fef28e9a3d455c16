#pragma once
#include "platform/LonStack/LtLogicalChannel.h"

// A logical channel on a LON interface of the (simulated) LON network. The interface is looked
// up by name among the network's interfaces (LtSimNetwork); an unknown name gives the start
// error LT_INTERFACE_NOT_FOUND, an interface that refuses to open LT_LINK_FAILURE. The link of
// an open channel is a LtLinkBase.
class LtLtLogicalChannel : public LtLogicalChannel {
public:
    // Opens the interface `name` for use. `link` is accepted for interface compatibility and
    // ignored (the channel makes its own); `exclusive` and `izot` are carried.
    LtLtLogicalChannel(const char* name, LtLreServer* lre, LtLink* link, bool exclusive, bool izot = false);
    // Opens an interface by link type and name: with a non-empty `interfaceName`, `nameOrLinkType`
    // is the link type ("izot", ...) and `interfaceName` the interface; without one,
    // `nameOrLinkType` is the interface. `flags` and `registration` are carried.
    LtLtLogicalChannel(const char* nameOrLinkType, const char* interfaceName, int flags, const void* registration);
    ~LtLtLogicalChannel() override;

    bool isIzot() const { return _izot; }
    const std::string& getLinkType() const { return _linkType; }
    int getFlags() const { return _flags; }

private:
    void open(const char* interfaceName);

    bool _izot;
    std::string _linkType;
    int _flags;
};
