/*
 * Opens a logical channel on a named interface of the simulated network. Both public constructors
 * settle the name and then call open(), which looks up the bus, checks that it may open and only
 * then installs link, bus and transceiver id. After a failure the channel has neither link nor
 * bus, and the start error holds the reason. The link shares ownership of the bus and reads its
 * state under the network's mutex.
 */
#include "platform/LonStack/LtLogicalChannel.h"

#include "platform/LonStack/LtLinkBase.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/impl/Network.h"
#include "platform/LonStack/impl/Report.h"

namespace {

// The link of a channel on an interface of the simulated network.
class SimLink : public LtLinkBase {
public:
    explicit SimLink(std::shared_ptr<lonstack::impl::Bus> bus) : _bus(std::move(bus)) {}

    // The bus is read anew on each call, so the answer can change while the channel exists.
    bool isOpen() const override {
        auto& net = lonstack::impl::Network::instance();
        std::lock_guard<std::mutex> lock(net.mutex);
        return _bus->attached && !_bus->openFails;
    }

    int selfTest() override {
        auto& net = lonstack::impl::Network::instance();
        std::lock_guard<std::mutex> lock(net.mutex);
        return _bus->attached && !_bus->openFails && !_bus->selfTestFails ? 1 : 0;
    }

private:
    std::shared_ptr<lonstack::impl::Bus> _bus;
};

}  // namespace

// The start error stays LT_NOT_OPEN until a derived class reports its own result. A null name
// becomes empty, since a std::string must not be built from null.
LtLogicalChannel::LtLogicalChannel(const char* name, LtLreServer* lre)
    : _name(name != nullptr ? name : ""), _lre(lre), _startError(LT_NOT_OPEN), _xcvrId(-1) {}

LtLogicalChannel::~LtLogicalChannel() = default;

LtLtLogicalChannel::LtLtLogicalChannel(const char* name, LtLreServer* lre, LtLink* /*link*/, bool exclusive, bool izot)
    : LtLogicalChannel(name, lre), _izot(izot), _linkType(izot ? "izot" : ""), _flags(exclusive ? 1 : 0) {
    open(name);
}

// With "izot" and "lon0" the channel is named lon0 and has link type izot; with "lon0" and null it
// is also named lon0, but its link type stays empty.
LtLtLogicalChannel::LtLtLogicalChannel(const char* nameOrLinkType, const char* interfaceName, int flags,
                                       const void* /*registration*/)
    : LtLogicalChannel(interfaceName != nullptr && *interfaceName != '\0' ? interfaceName : nameOrLinkType, nullptr),
      _izot(false), _flags(flags) {
    if (interfaceName != nullptr && *interfaceName != '\0') {
        _linkType = nameOrLinkType != nullptr ? nameOrLinkType : "";
        _izot = _linkType == "izot";
        open(interfaceName);
    } else {
        open(nameOrLinkType);
    }
}

LtLtLogicalChannel::~LtLtLogicalChannel() = default;

void LtLtLogicalChannel::open(const char* interfaceName) {
    const std::string name = interfaceName != nullptr ? interfaceName : "";
    auto bus = name.empty() ? nullptr : lonstack::impl::Network::instance().find(name);
    // An IP bus is refused like an unknown name. An empty or null name skips the lookup and ends
    // here as well.
    if (!bus || bus->ip) {
        setStartError(LT_INTERFACE_NOT_FOUND);
        lonstack::impl::report(1, "LON interface '%s' not found", name.c_str());
        return;
    }
    bool fails = false;
    {
        // The mutex guards only this read and is released before anything is reported or
        // installed.
        auto& net = lonstack::impl::Network::instance();
        std::lock_guard<std::mutex> lock(net.mutex);
        fails = bus->openFails;
    }
    if (fails) {
        setStartError(LT_LINK_FAILURE);
        lonstack::impl::report(1, "LON interface '%s' could not be opened", name.c_str());
        return;
    }
    setLink(std::make_unique<SimLink>(bus));
    setBus(bus);
    setXcvrId(4);
    setStartError(LT_NO_ERROR);
    lonstack::impl::report(2, "LON interface '%s' opened", name.c_str());
}
