// The interface channels of the stack, their self test, and the look-ups of channel and
// network documents.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/core/InterfaceMessage.h"
#include "ZOV_driver/core/LonDriver.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/util/UriUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// Opens, shares and closes one link-layer channel per interface name, and answers searches for
// channel, network, interface and host documents. The table _ltChannels owns the channels:
// openLtChannel counts users up, closeLtChannel counts them down, while deleteLtChannel and
// checkLtLink drop an entry whatever its count. Each call of checkLtLink handles one entry, either
// removing it when no device uses it or queueing a self test. The look-ups walk the document maps
// and take the first match. The search by router subnet instead starts from _deviceIndex, so the
// device hooks here have to keep that index current.
const std::string statusError("error");

// The canonical transceiver name of a channel sub type; the sub type names it already.
const std::string& transceiverDisplayName(const std::string& subType) { return subType; }

// Both the meta data and the label may be missing; the fixed text keeps a null pointer out of the
// %s of the log calls. The returned pointer belongs to the document's label, so use it at once and
// don't store it.
const char* labelOf(const driver::Document& document) {
    const schema::Object::Meta* meta = document.getMeta();
    return meta != nullptr && meta->getLabel() != nullptr ? meta->getLabel()->c_str() : "NULL";
}

template <class T>
T* firstChannel(const driver::Driver::ChannelMap& channels, const std::function<bool(T&)>& match) {
    // The walk follows the order of the map, so with several matches the earliest entry wins. The
    // cast drops null entries and channels of another type before match sees them, which lets the
    // predicates work on a plain reference.
    for (const auto& entry : channels) {
        auto* channel = dynamic_cast<T*>(entry.second);
        if (channel != nullptr && match(*channel)) return channel;
    }
    return nullptr;
}

// The local NI or a router's far half: what gives a channel its router subnet.
bool isNiOrRouterFar(const DriverDevice& device) {
    // A router counts with its far half only. A near half gives no subnet unless it is the local
    // NI as well.
    return device.isLocalNi() || (device.isRouter() && device.isRouterFarSide());
}

// The device's interface is this one, found through its own "iface" link.
bool usesInterfaceByLink(const DriverDevice& device, const std::string& name) {
    bool useIp = false;
    bool izot = false;
    bool fromIfaceLink = false;
    // The order of the two operands matters: getInterface has to run before fromIfaceLink is read,
    // and && guarantees that. A device that reaches the same interface by another way than its
    // link gives false.
    return device.getInterface(useIp, izot, fromIfaceLink) == name && fromIfaceLink;
}

}  // namespace

// Returns a borrowed pointer, since the table keeps the ownership; each successful open needs its
// own closeLtChannel. A second open of the same name gives the same pointer and raises the count
// from 1 to 2. The izot flag matters only for the call that creates the channel. An empty name or
// a start error gives null.
LtLtLogicalChannel* LonDriver::openLtChannel(const std::string& name, bool smip, bool izot) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::openLtChannel, interface %s, %s SMIP, %s IZOT\n", name.c_str(), smip ? "IS" : "NO",
                      izot ? "IS" : "NO");
    if (name.empty()) return nullptr;
    auto it = _ltChannels.find(name);
    if (it != _ltChannels.end()) {
        ++it->second.refCount;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::openLtChannel, interface %s found RefCount: %d, Channel: %p\n", name.c_str(),
                          it->second.refCount, static_cast<void*>(it->second.channel.get()));
        return it->second.channel.get();
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::openLtChannel, Create interface %s with RefCount: 1\n", name.c_str());
    std::shared_ptr<LtLtLogicalChannel> channel =
        std::make_shared<LtLtLogicalChannel>(name.c_str(), nullptr, nullptr, true, izot);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::openLtChannel, Interface %s initialized\n", name.c_str());
    bool failed = true;
    LtLtLogicalChannel* result = nullptr;
    const int error = channel->getStartError();
    // A channel that failed to start never enters the table, so the next open of this name tries
    // to create it again instead of finding a dead entry.
    if (error != 0) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("LonDriver::openLtChannel, ERROR: channel for interface %s could not be created (Error: %d)\n",
                         name.c_str(), error);
        channel.reset();
    } else {
        result = channel.get();
        LtChannelEntry& entry = _ltChannels[name];
        entry.channel = channel;
        entry.refCount = 1;
        entry.failCount = 0;
        failed = false;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::openLtChannel, Created channel for interface %s, Channel: %p, TransceiverId: %d\n",
                          name.c_str(), static_cast<void*>(result), result->getXcvrId());
    }
    // An open that found an existing entry has returned before this point, so the error status
    // changes only after an attempt to create a channel, in either direction: a failure sets it
    // and a later success clears it.
    if (const schema::Iface* iface = getIface(name)) {
        // The cached interface document carries the driver's view of the interface: the
        // initial-objects check skips one in "error".
        auto& status = const_cast<schema::Iface*>(iface)->getMeta().getStatus();
        // The find comes first because operator[] would add the key to the status just by reading
        // it.
        const bool had = status.find(statusError) != status.end() && status[statusError];
        if (had != failed) {
            if (failed)
                status[statusError] = true;
            else
                status.erase(statusError);
        }
        // The channel document is told on every attempt, even when the status of the interface
        // document was already right.
        if (DriverChannel* document = findChannel(*iface)) document->updateStatus(statusError, failed);
    }
    return result;
}

// Finds the entry by the channel's address, so the caller needs no name. True means that this call
// removed the entry; null, an unknown channel and one that still has users all give false. With a
// count of 2 the first close returns false and leaves 1, the second reaches 0, erases the entry
// and returns true.
bool LonDriver::closeLtChannel(LtLtLogicalChannel* channel) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::closeLtChannel, channel %p\n", static_cast<void*>(channel));
    if (channel == nullptr) return false;
    for (auto it = _ltChannels.begin(); it != _ltChannels.end(); ++it) {
        if (it->second.channel.get() != channel) continue;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::closeLtChannel, Close interface %s RefCount: %d, Channel: %p\n",
                          it->first.c_str(), it->second.refCount, static_cast<void*>(channel));
        // The erase ends the validity of the iterator, so the log line that uses its name comes
        // before it and the method returns straight after it.
        if (--it->second.refCount < 1) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("LonDriver::closeLtChannel, interface %s closed, Channel: %p\n", it->first.c_str(),
                              static_cast<void*>(channel));
            _ltChannels.erase(it);
            return true;
        }
        return false;
    }
    return false;
}

// Ignores the reference count. Pointers handed out by openLtChannel are no longer kept alive by
// the table afterwards, and a later closeLtChannel with such a pointer finds no entry and returns
// false.
bool LonDriver::deleteLtChannel(const std::string& name) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("LonDriver::deleteLtChannel, interface %s\n", name.c_str());
    if (name.empty()) return false;
    auto it = _ltChannels.find(name);
    if (it == _ltChannels.end()) return false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::deleteLtChannel, interface %s RefCount: %d, Channel: %p\n", name.c_str(),
                      it->second.refCount, static_cast<void*>(it->second.channel.get()));
    _ltChannels.erase(it);
    return true;
}

// Restarts the interface through its users: each device linked to it is stopped and scheduled to
// start again. The result is false only when such devices exist and none of their stop calls
// returned true. The name is taken by value, so it stays valid even if the caller's string belongs
// to something that goes away during the stops or the delete.
bool LonDriver::reopenLtChannel(std::string name) {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("LonDriver::reopenLtChannel, interface %s\n", name.c_str());
    bool result = false;
    bool used = false;
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device == nullptr || !usesInterfaceByLink(*device, name)) continue;
        used = true;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::reopenLtChannel, stop device %s\n", device->getLogName().c_str());
        if (device->stop()) result = true;
        // The start is scheduled whatever stop() returned, so a device that reported false still
        // comes back.
        device->startDelayed(10000);
    }
    // Without a linked device nobody would be restarted, so the table entry itself is dropped and
    // the next openLtChannel creates a new channel. This counts as success even when there was no
    // entry.
    if (!used) {
        (void)deleteLtChannel(name);
        result = true;
    }
    return result;
}

// One step of a round over the table. With the entries "a" and "b" the first call handles "a" and
// remembers "b", the second handles "b" and clears the cursor, and the third starts at "a" again.
void LonDriver::checkLtLink() {
    if (_ltChannels.empty()) {
        _checkCursorSet = false;
        return;
    }
    // The cursor is a name and not an iterator, because entries may be erased between two calls.
    // If the remembered name is gone, the round starts over; the check for an empty table above
    // makes begin() a valid entry.
    auto it = _checkCursorSet ? _ltChannels.find(_checkCursor) : _ltChannels.end();
    if (it == _ltChannels.end()) it = _ltChannels.begin();
    if (it->second.channel) {
        // What counts here is whether a device still uses the channel, not the reference count, so
        // an entry whose users never closed it is removed too. After the erase the iterator can't
        // be advanced, hence the cleared cursor and the early return.
        if (!isLtChannelInUse(it->second.channel.get())) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("LonDriver::onTimer, Delete Channel for interface %s, RefCount: %d, Channel: %p\n",
                              it->first.c_str(), it->second.refCount, static_cast<void*>(it->second.channel.get()));
            _ltChannels.erase(it);
            _checkCursorSet = false;
            return;
        }
        // A channel without a link gets no self test in this round, but the cursor still moves on
        // below.
        if (it->second.channel->getLink() != nullptr) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("LonDriver::onTimer, trigger SelfTest of interface %s\n", it->first.c_str());
            // The test doesn't run in this call, it is only queued for the check task. Without a
            // queue this entry's turn is skipped with a warning and comes again in the next round.
            base::MessageQueue* queue = _interfaceCheckTask.getMessageQueue();
            if (queue != nullptr) {
                (void)queue->send(new InterfaceMessage(it->second.channel, it->first, false),
                                  base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
            } else if (Logger::isEnabled(Logger::WARN)) {
                Logger::warning("LonDriver::onTimer, trigger SelfTest of interface %s - no message queue\n",
                                it->first.c_str());
            }
        }
    }
    ++it;
    // Past the last entry the next step begins the round again.
    _checkCursorSet = it != _ltChannels.end();
    if (_checkCursorSet) _checkCursor = it->first;
}

// Asks every LON device document in turn, so the answer reflects real use and may differ from the
// reference count that openLtChannel and closeLtChannel keep.
bool LonDriver::isLtChannelInUse(const LtLtLogicalChannel* channel) const {
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device != nullptr && device->usesChannel(channel)) return true;
    }
    return false;
}

// ---- look-ups ------------------------------------------------------------------------------

DriverChannel* LonDriver::findChanneltype(const std::string& type, const std::string& transceiverName,
                                          bool unassignedOnly) const {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannel, Search for channel with type: '%s' and SubType: '%s'\n", type.c_str(),
                      transceiverName.c_str());
    DriverChannel* found = firstChannel<DriverChannel>(getChannels(), [&](DriverChannel& c) {
        // Ids of 0 and below count as unassigned; a channel with an id of 1 or more is passed over
        // when only unassigned ones are wanted.
        if (unassignedOnly && c.getChannelId() >= 1) return false;
        return transceiverDisplayName(c.getSubType()) == transceiverName;
    });
    if (found != nullptr && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChanneltype, FOUND channel with type: '%s', Name: %s\n", found->getType().c_str(),
                      labelOf(*found));
    return found;
}

DriverChannel* LonDriver::findChannel(const schema::Iface& iface) const {
    const int32_t id = iface.getMeta().getId();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannel, Search for channel with iface Id: '%d' out of %d channels\n", id,
                      static_cast<int>(getChannels().size()));
    // The match is made on the text of the link: an interface with id 12 is found through a
    // channel whose "iface" link reads exactly "/~/12". A channel without that link never matches.
    const std::string link = "/~/" + std::to_string(id);
    DriverChannel* found = firstChannel<DriverChannel>(getChannels(), [&](DriverChannel& c) {
        std::string url;
        return c.getLink("iface", url) && url == link;
    });
    if (found != nullptr && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannel, FOUND channel for %s with type: '%s', Name: %s\n", link.c_str(),
                      found->getType().c_str(), labelOf(*found));
    return found;
}

DriverChannel* LonDriver::findChannelHandle(int32_t channelId) const {
    // Keeps a negative id, such as the -1 that findNetwork accepts for "no channel", from matching
    // a channel that holds the same negative value. An id of 0 is still searched.
    if (channelId < 0) return nullptr;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannel, Search for channel with handle: '%d' out of %d channels\n", channelId,
                      static_cast<int>(getChannels().size()));
    DriverChannel* found = firstChannel<DriverChannel>(
        getChannels(), [&](DriverChannel& c) { return c.getChannelId() == channelId; });
    if (found != nullptr && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannelHandle, FOUND channel with type: '%s', Name: %s\n",
                      found->getType().c_str(), labelOf(*found));
    return found;
}

DriverChannel* LonDriver::findChannel(bool ip) const {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannel, Search for %s IP-852 channel out of %d channels\n", ip ? "" : "NON ",
                      static_cast<int>(getChannels().size()));
    DriverChannel* found =
        firstChannel<DriverChannel>(getChannels(), [&](DriverChannel& c) { return c.isIp70() == ip; });
    if (found != nullptr && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannel, FOUND channel with type: '%s', Name: %s\n", found->getType().c_str(),
                      labelOf(*found));
    return found;
}

// The index holds its own view of the devices, so a change of the data it sorts them by has to be
// reported here; findChannelFromRouterSubnet would otherwise work on stale groups.
void LonDriver::noteDeviceKeys(DriverDevice& device) { _deviceIndex.refresh(device); }

void LonDriver::noteDeviceGone(const DriverDevice& device) { _deviceIndex.remove(device); }

void LonDriver::onDeviceRegistered(driver::Device& device) {
    // The base driver reports devices of its general type; those that are not LON devices stay out
    // of the index.
    if (auto* lon = dynamic_cast<DriverDevice*>(&device)) _deviceIndex.add(*lon);
}

void LonDriver::onDeviceChannelChanged(driver::Device& device) {
    if (auto* lon = dynamic_cast<DriverDevice*>(&device)) _deviceIndex.refresh(*lon);
}

void LonDriver::noteRouterSubnetSource(DriverDevice& device, bool removed) {
    // Whether it is the local NI or a router is read again before the next question.
    if (!removed) _deviceIndex.markChanging(device);
}

DriverChannel* LonDriver::findChannelFromRouterSubnet(int32_t subnet) const {
    // Subnets start at 1 here. createDevice relies on the null for 0: its hint of 0 leads straight
    // to its next fallback.
    if (subnet < 1) return nullptr;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannelFromRouterSubnet, Search for channel with a router far side or the NI "
                      "with the given subnet: '%d' out of %d channels\n",
                      subnet, static_cast<int>(getChannels().size()));
    // The location timer of every device searches: only the local NIs and the routers can give
    // a channel its router subnet, and the index keeps them apart.
    std::vector<DriverDevice*> candidates = _deviceIndex.localNis();
    for (DriverDevice* router : _deviceIndex.allRouters())
        if (!router->isLocalNi()) candidates.push_back(router);
    // A channel's router subnet is that of its first such device in the driver's device order.
    std::vector<std::pair<const std::string*, const DriverDevice*>> sources;  // the id lives in the device's URI
    sources.reserve(candidates.size());
    for (const DriverDevice* device : candidates)
        if (device->getChannel() != nullptr && isNiOrRouterFar(*device))
            sources.emplace_back(&util::UriUtils::getDocumentId(device->getUri()), device);
    // The sort restores the device order, which the two joined index lists don't have. The ids
    // compare as text, so "10" comes before "9".
    std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::map<const driver::Channel*, int32_t> routerSubnets;
    // emplace keeps the first value of a key, so the sort above decides which device speaks for a
    // channel. If "a1" with subnet 5 and "b2" with subnet 7 share a channel, it gets 5, and a
    // search for 7 doesn't return it. An assignment with operator[] would let the last device win.
    for (const auto& source : sources) routerSubnets.emplace(source.second->getChannel(), source.second->getSubnet());
    DriverChannel* found = firstChannel<DriverChannel>(getChannels(), [&](DriverChannel& c) {
        auto it = routerSubnets.find(&c);
        return it != routerSubnets.end() && it->second == subnet;
    });
    if (found != nullptr && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findChannelFromRouterSubnet, FOUND channel with type: '%s', Name: %s\n",
                      found->getType().c_str(), labelOf(*found));
    return found;
}

DriverChannel* LonDriver::findIP852Channel() const {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findIP852Channel, Search for IP-852 channel out of %d channels\n",
                      static_cast<int>(getChannels().size()));
    DriverChannel* found = firstChannel<DriverChannel>(getChannels(), [](DriverChannel& c) { return c.isIp852(); });
    if (found != nullptr && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findIP852Channel, FOUND channel with type: '%s', Name: %s\n",
                      found->getType().c_str(), labelOf(*found));
    return found;
}

// Tries the network linked from the channel first and then falls back to the first network, so a
// result doesn't prove that the channel is linked to it. Null means that there is no network or
// that the first one is of another type.
DriverNetwork* LonDriver::findNetwork(int32_t channelId) const {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findNetwork, Search for network which is linked from channel with ChannelId "
                      "(handle): %d out of %d networks\n",
                      channelId, static_cast<int>(getNetworks().size()));
    DriverNetwork* found = nullptr;
    // An id of -1 asks for the fallback directly. An unknown channel, a channel without a
    // "network" link and a link to something else end there too.
    if (channelId != -1) {
        if (DriverChannel* channel = findChannelHandle(channelId)) {
            std::string link;
            if (driver::Document::getLinkFromObject(channel->getCfg(), "network", link))
                found = dynamic_cast<DriverNetwork*>(getNetwork(base::Uri(link)));
        }
    }
    if (found == nullptr && !getNetworks().empty()) found = dynamic_cast<DriverNetwork*>(getNetworks().begin()->second);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LonDriver::findNetwork, %s FOUND network Name: %s\n", found != nullptr ? "" : "NOT",
                      found != nullptr ? (found->getMeta() != nullptr && found->getMeta()->getLabel() != nullptr
                                              ? found->getMeta()->getLabel()->c_str()
                                              : "no label")
                                       : "NULL");
    return found;
}

driver::Channel* LonDriver::findIpChannel(bool ip) const { return findChannel(ip); }

driver::Network* LonDriver::findNetworkDocument(int32_t channelId) const { return findNetwork(channelId); }

const schema::Iface* LonDriver::getIface(const std::string& name) const {
    // The cache is keyed by URI, so a search by hardware path has to walk all of it. Interfaces
    // without a path are skipped, and the first match wins.
    for (const auto& entry : getRelatedObjectCache()) {
        const auto* iface = dynamic_cast<const schema::Iface*>(entry.second);
        if (iface == nullptr) continue;
        const std::string* path = iface->getMeta().getHardwarePath();
        if (path != nullptr && *path == name) return iface;
    }
    return nullptr;
}

const schema::Iface* LonDriver::getIface(const base::Uri& uri) const {
    auto it = getRelatedObjectCache().find(uri.toString());
    // An object of another type under this URI gives null, just like a missing one.
    return it != getRelatedObjectCache().end() ? dynamic_cast<const schema::Iface*>(it->second) : nullptr;
}

const schema::Host* LonDriver::getHost(const base::Uri& uri) const {
    auto it = getRelatedObjectCache().find(uri.toString());
    return it != getRelatedObjectCache().end() ? dynamic_cast<const schema::Host*>(it->second) : nullptr;
}

}  // namespace tesk::lon_driver
