/*
 * Keeps one device's LON address, alias and proxy route records in memory and turns them into the
 * configuration tables meant for that device. Datapoints and aliases refer to address records by
 * position, and address records refer to proxy routes by position plus one, so a removal must be
 * followed by a pass that shifts or clears those references. Changes to the tables go through
 * setBindingNeedsUpdate, which raises a flag, starts the owner's binding timer and updates the
 * device status. Rebinding runs the other way: the source datapoints that target this device are
 * looked up and asked to work out their binding again. The table sizes should be loaded before the
 * tables are built, because alias entries are placed behind the NV count.
 */
#include "ZOV_driver/device/DriverDeviceBinding.h"

#include <algorithm>
#include <cstring>

#include "ZOV_driver/binding/BindingDp.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ZOV_driver/lon/TimerCode.h"
#include "ifaceform/CIfaceFormer.h"
#include "ifaceform/Util.h"
#include "platform/LonStack/LtTimerCodes.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"

namespace tesk::lon_driver {

using base::Logger;
using Record = DriverDeviceBinding::AddressRecord;

// The key under which updateBindingStatus stores the flag and restoreBindingState finds it again
// in the device meta; a changed text would miss states already stored.
const char* const DriverDeviceBinding::status_bindingNotSynced = "BindingNotSynced";

namespace {

// Trace lines of this file carry its base name, not the build path.
const char* sourceName() {
    // Only '/' counts as a separator; a path without one is returned whole.
    const char* path = __FILE__;
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// A null device gives an empty text, so the %s of the log lines still has a valid argument.
const char* nameOf(const DriverDevice* device) { return device != nullptr ? device->getLabel().c_str() : ""; }

// Visits the datapoints that are BindingDp. Null function blocks are skipped, and the cast drops
// null datapoints and those of other kinds, so fn can take a reference.
template <typename Fn>
void forEachDp(const DriverDevice& device, Fn fn) {
    for (const auto& fb : device.getFbs()) {
        if (fb.second == nullptr) continue;
        for (const auto& dp : fb.second->getDps())
            if (auto* binding = dynamic_cast<BindingDp*>(dp.second)) fn(*binding);
    }
}

// Visits the driver's devices of this kind; nothing without a driver. The owner is not filtered
// out, so fn must cope with meeting it.
template <typename Fn>
void forEachDevice(const DriverDevice& owner, Fn fn) {
    const driver::Driver* driver = owner.getDriver();
    if (driver == nullptr) return;
    for (const auto& entry : driver->getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) fn(*device);
}

// Only the devices whose datapoints forward their value have binding targets.
template <typename Fn>
void forEachForwardingDevice(const DriverDevice& owner, Fn fn) {
    // Without the LON services there is no list of forwarding devices, so the wider walk over the
    // driver's devices replaces it.
    LonDriverServices* lon = owner.getLonDriver();
    if (lon == nullptr) {
        forEachDevice(owner, fn);
        return;
    }
    for (DriverDevice* device : lon->getForwardingDevices()) fn(*device);
}

// Keeps the order of first discovery, which is also the order in which the sources are updated
// later. The search is linear, so it suits short lists.
void addUnique(std::vector<BindingDp*>& out, BindingDp* dp) {
    if (std::find(out.begin(), out.end(), dp) == out.end()) out.push_back(dp);
}

// The tests below read the kind of a record from its first bytes: bit 7 of byte 0 marks a group,
// otherwise the low six bits are 1 for subnet/node and 3 for broadcast.
bool isSubnetNode(const Record& r) { return (r[0] & 0x3F) == 1; }
bool isGroup(const Record& r) { return (r[0] & 0x80) != 0; }
bool isBroadcast(const Record& r) { return (r[0] & 0x3F) == 3; }
// Turnaround needs byte 1 to be 1 as well, so an all-zero record is of no kind.
bool isTurnaround(const Record& r) { return r[0] == 0 && r[1] == 1; }
// Byte 8 holds two proxy numbers, the primary in the low and the alternate in the high four bits.
// They count from 1, with 0 for none: primary 2 and alternate 3 give 0x32, the routes at positions
// 1 and 2.
int primaryProxy(const Record& r) { return r[8] & 0x0F; }
int alternateProxy(const Record& r) { return r[8] >> 4; }
uint8_t proxyByte(int32_t primary, int32_t alternate) {
    return static_cast<uint8_t>(((alternate & 0x0F) << 4) | (primary & 0x0F));
}
bool sameProxies(const Record& r, int32_t primary, int32_t alternate) { return r[8] == proxyByte(primary, alternate); }

// memcpy avoids an unaligned read inside the byte record. get16 and put16 both use the byte order
// of the host, so they must be used as a pair.
uint16_t get16(const uint8_t* p) {
    uint16_t value = 0;
    std::memcpy(&value, p, sizeof(value));
    return value;
}
void put16(uint8_t* p, uint16_t value) { std::memcpy(p, &value, sizeof(value)); }

// Limits a time to 65535 ms, the largest value of 16 bits.
int capMs(int ms) { return std::min(ms, 65535); }

}  // namespace

DriverDeviceBinding::DriverDeviceBinding(DriverDevice* owner) : _bindingOwner(owner) {}

DriverDeviceBinding::~DriverDeviceBinding() = default;

// The selector has 14 bits: the low six of byte 0, then byte 1. With 0x52 and 0x34, bit 6 (the
// output flag) is masked off and 0x12 * 256 + 0x34 = 0x1234 remains.
int32_t DriverDeviceBinding::aliasSelector(const AliasRecord& r) { return (r[0] & 0x3F) * 256 + r[1]; }
// Can be noIndex, which means no address record; callers must test for it before they compare or
// shift the value.
int32_t DriverDeviceBinding::aliasAddressIndex(const AliasRecord& r) { return get16(&r[4]); }
int32_t DriverDeviceBinding::aliasHostNvIndex(const AliasRecord& r) { return get16(&r[8]); }

// ---- adding ------------------------------------------------------------------------------

int32_t DriverDeviceBinding::findAddressRecord(const std::function<bool(const AddressRecord&)>& match) const {
    // The lowest matching position wins; -1 when no record matches.
    for (size_t i = 0; i < _addressTable.size(); ++i)
        if (match(_addressTable[i])) return static_cast<int32_t>(i);
    return -1;
}

// Completes the shape with the timer bytes and appends it. Callers look for an equal record first,
// since nothing is checked for duplicates here.
int32_t DriverDeviceBinding::addAddressRecord(const AddressRecord& shape, bool group, const char* kind) {
    // These values hold when there is no owner to ask for its timing.
    int32_t timerMs = 512;
    int32_t retries = 5;
    if (_bindingOwner != nullptr) _bindingOwner->getTransactionTiming(timerMs, retries);
    AddressRecord record = shape;
    // Byte 2 carries the repeat timer code in the high four bits and the retry count in the low
    // four. The repeat timer follows the transaction timer but stops at 64 ms: with 512 ms, the
    // code for 64 is stored.
    record[2] = static_cast<uint8_t>((msToTimerCode(std::min(timerMs, 64)) << 4) | (retries & 0x0F));
    record[3] = static_cast<uint8_t>(msToTimerCode(timerMs) & 0x0F);
    // Only group records get a receive timer, in the high four bits of byte 3. It spans the
    // retries plus two further periods: 5 retries at 512 ms give 7 * 512 = 3584 ms.
    if (group) {
        // 64-bit product: a huge timer must not wrap into a short receive time
        int64_t receiveMs = (static_cast<int64_t>(retries) + 2) * timerMs;
        record[3] |= static_cast<uint8_t>(msToReceiveTimerCode(static_cast<int32_t>(std::min<int64_t>(receiveMs, 1 << 30)))
                                          << 4);
    }
    _addressTable.push_back(record);
    auto index = static_cast<int32_t>(_addressTable.size() - 1);
    // The high-water mark is the highest position in use so far. The removals below never lower
    // it, so it still covers slots that the shrunken table has left.
    if (index > _addressHighWater) _addressHighWater = index;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDeviceBinding::AddAddressTableEntry]Device: '%s', new %s entry at index %d\n",
                      nameOf(_bindingOwner), kind, static_cast<int>(index));
    setBindingNeedsUpdate(true, true);
    return index;
}

namespace {
// Reports the hit and passes the index through. No update is requested, because the table did not
// change.
int32_t reuse(int32_t index, const DriverDevice* owner, const char* kind) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDeviceBinding::AddAddressTableEntry]Device: '%s', %s entry exists at index %d\n",
                      nameOf(owner), kind, static_cast<int>(index));
    return index;
}
}  // namespace

// One turnaround record serves the whole device, as it names no destination; a second call returns
// the first one's index.
int32_t DriverDeviceBinding::AddAddressTableEntry() {
    int32_t found = findAddressRecord(isTurnaround);
    if (found >= 0) return reuse(found, _bindingOwner, "turnaround");
    AddressRecord record{};
    record[1] = 0x01;
    return addAddressRecord(record, false, "turnaround");
}

// Returns the index of the record that addresses target, or -1 while target has no subnet and node
// of 1 or more. Subnet 5, node 10 is stored as byte 0 = 1, byte 1 = 10, byte 4 = 5.
int32_t DriverDeviceBinding::AddAddressTableEntry(const DriverDevice* target, int32_t primary, int32_t alternate) {
    if (target == nullptr || target->getNodeId() < 1 || target->getSubnet() < 1) return -1;
    const int32_t node = target->getNodeId() & 0x7F;
    const int32_t subnet = target->getSubnet() & 0xFF;
    // The proxies belong to the identity: the same node reached through other proxies gets a
    // record of its own.
    int32_t found = findAddressRecord([&](const AddressRecord& r) {
        return isSubnetNode(r) && (r[1] & 0x7F) == node && r[4] == subnet && sameProxies(r, primary, alternate);
    });
    if (found >= 0) return reuse(found, _bindingOwner, "subnet/node");
    AddressRecord record{};
    record[0] = 0x01;
    record[1] = static_cast<uint8_t>(node);
    record[4] = static_cast<uint8_t>(subnet);
    record[8] = proxyByte(primary, alternate);
    return addAddressRecord(record, false, "subnet/node");
}

// Group and proxies decide whether a record is reused; an existing one is returned with the size
// and member it already has.
int32_t DriverDeviceBinding::AddAddressTableEntry(int32_t groupId, int32_t groupSize, int32_t member, int32_t primary,
                                                  int32_t alternate) {
    const int32_t group = groupId & 0xFF;
    int32_t found = findAddressRecord(
        [&](const AddressRecord& r) { return isGroup(r) && r[4] == group && sameProxies(r, primary, alternate); });
    if (found >= 0) return reuse(found, _bindingOwner, "group");
    AddressRecord record{};
    // A group of size 4 gives 0x84: the group mark in bit 7 and the size below it.
    record[0] = static_cast<uint8_t>(0x80 | (groupSize & 0x7F));
    record[1] = static_cast<uint8_t>(member & 0x3F);
    record[4] = static_cast<uint8_t>(group);
    record[8] = proxyByte(primary, alternate);
    return addAddressRecord(record, true, "group");
}

// The subnet is stored as its low eight bits and is not checked, so 0 is accepted here, unlike for
// a subnet/node record.
int32_t DriverDeviceBinding::addBroadcastAddressTableEntry(int32_t subnet, int32_t primary, int32_t alternate) {
    const int32_t net = subnet & 0xFF;
    int32_t found = findAddressRecord(
        [&](const AddressRecord& r) { return isBroadcast(r) && r[4] == net && sameProxies(r, primary, alternate); });
    if (found >= 0) return reuse(found, _bindingOwner, "broadcast");
    AddressRecord record{};
    record[0] = 0x03;
    record[4] = static_cast<uint8_t>(net);
    record[8] = proxyByte(primary, alternate);
    return addAddressRecord(record, false, "broadcast");
}

// Adds the alias or refreshes the one that already links the same selector, direction, address
// index and NV, and returns its position.
int32_t DriverDeviceBinding::AddAliasTableEntry(const BindingDp* dp, int32_t selector, int32_t addressIndex,
                                                int32_t serviceType, bool turnaround) {
    if (dp == nullptr) return 0;
    AliasRecord record{};
    // Byte 0 shares its bits between the output flag (0x40) and the upper six selector bits;
    // selector 0x1234 of an output gives 0x52 here and 0x34 in byte 1.
    record[0] = static_cast<uint8_t>((dp->isBindingOutput() ? 0x40 : 0x00) | ((selector >> 8) & 0x3F));
    record[1] = static_cast<uint8_t>(selector & 0xFF);
    record[2] = turnaround ? 0x80 : 0x00;
    record[3] = static_cast<uint8_t>((serviceType & 0x03) << 5);
    // The field is unsigned, so a negative index must become noIndex before it is stored.
    put16(&record[4], static_cast<uint16_t>(addressIndex < 0 ? noIndex : addressIndex));
    put16(&record[6], static_cast<uint16_t>(dp->getNvIndex()));
    put16(&record[8], static_cast<uint16_t>(dp->getNvIndex()));
    for (size_t i = 0; i < _aliasTable.size(); ++i) {
        AliasRecord& existing = _aliasTable[i];
        // Service type and turnaround are left out of the comparison, so a change of either
        // rewrites the record in place instead of adding a second alias. The six bytes compared
        // are the address index and both NV indexes.
        bool same = (existing[0] & 0x7F) == (record[0] & 0x7F) && existing[1] == record[1] &&
                    std::memcmp(&existing[4], &record[4], 6) == 0;
        if (!same) continue;
        // An identical record is left alone, so working out an unchanged binding again causes no
        // update.
        if (existing != record) {
            existing = record;
            setBindingNeedsUpdate(true, true);
        }
        return static_cast<int32_t>(i);
    }
    _aliasTable.push_back(record);
    auto index = static_cast<int32_t>(_aliasTable.size() - 1);
    if (index > _aliasHighWater) _aliasHighWater = index;
    setBindingNeedsUpdate(true, true);
    return index;
}

// ---- removing ----------------------------------------------------------------------------

void DriverDeviceBinding::removeAliasAt(size_t position) {
    // The position must be valid. The last position is noted in the high-water mark before the
    // table shrinks, also for records that did not come in through AddAliasTableEntry.
    auto last = static_cast<int32_t>(_aliasTable.size() - 1);
    if (last > _aliasHighWater) _aliasHighWater = last;
    _aliasTable.erase(_aliasTable.begin() + static_cast<std::ptrdiff_t>(position));
}

// Later records move down by one, so the caller must run AdjustAddressTableReference with the same
// position straight after this.
void DriverDeviceBinding::removeAddressAt(size_t position) {
    auto last = static_cast<int32_t>(_addressTable.size() - 1);
    if (last > _addressHighWater) _addressHighWater = last;
    _addressTable.erase(_addressTable.begin() + static_cast<std::ptrdiff_t>(position));
}

// Removes an address record that nothing uses, along with the proxy routes that only it used.
// force skips the check of the datapoints, but a referring alias still prevents the removal. False
// means nothing was removed.
bool DriverDeviceBinding::DeleteAddressTableEntry(int32_t index, bool force) {
    if (index < 0 || index == noIndex || index >= static_cast<int32_t>(_addressTable.size())) return false;
    if (!force && _bindingOwner != nullptr) {
        bool used = false;
        forEachDp(*_bindingOwner, [&](BindingDp& dp) { used = used || dp.getAddressIndex() == index; });
        if (used) return false;
    }
    for (const AliasRecord& alias : _aliasTable)
        if (aliasAddressIndex(alias) == index) return false;
    // Copied, because the proxy numbers are needed after the record is gone.
    const AddressRecord removed = _addressTable[static_cast<size_t>(index)];
    int32_t primary = primaryProxy(removed);
    int32_t alternate = alternateProxy(removed);
    // The record must leave the table before its routes are tried; otherwise its own proxy numbers
    // would count as use and keep them.
    removeAddressAt(static_cast<size_t>(index));
    AdjustAddressTableReference(index);
    // When the primary route goes, higher routes move down, and the local alternate has to follow.
    // With primary 2 and alternate 3, route position 1 is deleted, the former number 3 is now 2,
    // and position 1 is tried again.
    if (primary != 0) {
        if (DeleteProxyRouteTableEntry(primary - 1, false) && primary <= alternate) --alternate;
    }
    if (alternate > 0) DeleteProxyRouteTableEntry(alternate - 1, false);
    setBindingNeedsUpdate(true, true);
    return true;
}

// Does not ask whether the record is in use: the adjustment resets datapoints that point to it and
// removes such aliases.
bool DriverDeviceBinding::DeleteGroupAddressTableEntry(int32_t groupId) {
    int32_t found = findAddressRecord([&](const AddressRecord& r) { return isGroup(r) && r[4] == (groupId & 0xFF); });
    if (found < 0) return false;
    removeAddressAt(static_cast<size_t>(found));
    AdjustAddressTableReference(found);
    setBindingNeedsUpdate(true, true);
    return true;
}

// Repairs the references after the record at removedIndex is gone. With 2 removed, a datapoint at
// 3 moves to 2, one at 2 gets -1, and one at 1 stays. Call it exactly once per removal, or the
// references shift too far.
void DriverDeviceBinding::AdjustAddressTableReference(int32_t removedIndex) {
    if (_bindingOwner != nullptr) {
        forEachDp(*_bindingOwner, [&](BindingDp& dp) {
            int32_t current = dp.getAddressIndex();
            // This also passes over unbound datapoints, whose index is -1.
            if (current < removedIndex) return;
            dp.setAddressIndex(current == removedIndex ? -1 : current - 1);
            dp.setBindingChanged(true);
            setBindingNeedsUpdate(true, true);
        });
    }
    for (size_t i = 0; i < _aliasTable.size();) {
        int32_t current = aliasAddressIndex(_aliasTable[i]);
        // noIndex is tested first, since as a large number it would otherwise be taken for a later
        // record and decremented.
        if (current == noIndex || current < removedIndex) {
            ++i;
        } else if (current == removedIndex) {
            // An alias without its destination has no purpose and is dropped. i stays, because the
            // next record has moved into this position.
            removeAliasAt(i);
            setBindingNeedsUpdate(true, true);
        } else {
            put16(&_aliasTable[i][4], static_cast<uint16_t>(current - 1));
            setBindingNeedsUpdate(true, true);
            ++i;
        }
    }
}

// index counts from 0, while the address records count routes from 1, hence the + 1 in the
// comparison. With force, a route in use is removed too and the references to it become 0.
bool DriverDeviceBinding::DeleteProxyRouteTableEntry(int32_t index, bool force) {
    if (index < 0 || index >= static_cast<int32_t>(_proxyRouteTable.size())) return false;
    if (!force) {
        for (const AddressRecord& r : _addressTable)
            if (primaryProxy(r) == index + 1 || alternateProxy(r) == index + 1) return false;
    }
    _proxyRouteTable.erase(_proxyRouteTable.begin() + index);
    AdjustProxyRouteTableReference(index);
    return true;
}

// Renumbers the proxies in the address records. With route position 1 removed, number is 2: proxy
// 3 becomes 2, proxy 2 becomes 0 (none), while 1 and 0 stay.
void DriverDeviceBinding::AdjustProxyRouteTableReference(int32_t removedProxyIndex) {
    const int32_t number = removedProxyIndex + 1;
    for (AddressRecord& r : _addressTable) {
        int32_t primary = primaryProxy(r);
        int32_t alternate = alternateProxy(r);
        auto adjust = [number](int32_t proxy) { return proxy > number ? proxy - 1 : (proxy == number ? 0 : proxy); };
        uint8_t changed = proxyByte(adjust(primary), adjust(alternate));
        if (changed != r[8]) {
            r[8] = changed;
            setBindingNeedsUpdate(true, true);
        }
    }
    // Requested even when no record changed, because the proxy table itself did.
    setBindingNeedsUpdate(true, true);
}

// Removes the matching aliases and, after each one, its address record if no alias or datapoint
// needs that any more. match can see the same record again, so it must not count or keep state.
bool DriverDeviceBinding::deleteAliases(const std::function<bool(const AliasRecord&)>& match) {
    bool removed = false;
    for (size_t i = 0; i < _aliasTable.size();) {
        if (!match(_aliasTable[i])) {
            ++i;
            continue;
        }
        // Read before the removal, since position i holds another record afterwards. A value of
        // noIndex is harmless: DeleteAddressTableEntry turns it down.
        int32_t addressIndex = aliasAddressIndex(_aliasTable[i]);
        removeAliasAt(i);
        removed = true;
        setBindingNeedsUpdate(true, true);
        // the address removal shifts the alias references: the walk starts over
        if (DeleteAddressTableEntry(addressIndex, false)) i = 0;
    }
    return removed;
}

bool DriverDeviceBinding::DeleteAliasTableEntry(int32_t selector, int32_t hostNvIndex) {
    return deleteAliases(
        [&](const AliasRecord& r) { return aliasSelector(r) == selector && aliasHostNvIndex(r) == hostNvIndex; });
}

// Drops the aliases of the datapoint's NV, whatever their selector.
bool DriverDeviceBinding::DeleteAliasTableEntry(const BindingDp* dp) {
    if (dp == nullptr) return false;
    const int32_t nv = dp->getNvIndex();
    return deleteAliases([&](const AliasRecord& r) { return aliasHostNvIndex(r) == nv; });
}

bool DriverDeviceBinding::DeleteAliasTableEntry(int32_t addressIndex) {
    return deleteAliases([&](const AliasRecord& r) { return aliasAddressIndex(r) == addressIndex; });
}

// Input and output aliases count alike.
bool DriverDeviceBinding::FindAliasTableEntry(int32_t selector) const {
    return std::any_of(_aliasTable.begin(), _aliasTable.end(),
                       [&](const AliasRecord& r) { return aliasSelector(r) == selector; });
}

// Unlike the lookup when adding, this one ignores the proxies and gives the first record for the
// node. record is written only on a hit and may be null.
int32_t DriverDeviceBinding::getAddressTableEntry(const DriverDevice* target, AddressRecord* record) const {
    if (target == nullptr || target->getNodeId() < 1 || target->getSubnet() < 1) return -1;
    const int32_t node = target->getNodeId() & 0x7F;
    const int32_t subnet = target->getSubnet() & 0xFF;
    int32_t found =
        findAddressRecord([&](const AddressRecord& r) { return isSubnetNode(r) && (r[1] & 0x7F) == node && r[4] == subnet; });
    if (found >= 0 && record != nullptr) *record = _addressTable[static_cast<size_t>(found)];
    return found;
}

// Follows a destination that moved from (oldSubnet, oldNode) to the address device has now. The
// records are edited in place, so their positions, and with them the references of datapoints and
// aliases, stay valid.
void DriverDeviceBinding::ChangeAddressTableEntry(const DriverDevice* device, int32_t oldSubnet, int32_t oldNode) {
    if (device == nullptr || device->getNodeId() < 1 || device->getSubnet() < 1 || oldSubnet < 1) return;
    const auto node = static_cast<uint8_t>(device->getNodeId() & 0x7F);
    const auto subnet = static_cast<uint8_t>(device->getSubnet() & 0xFF);
    for (AddressRecord& r : _addressTable) {
        if (!isSubnetNode(r) || (r[1] & 0x7F) != oldNode || r[4] != oldSubnet) continue;
        if ((r[1] & 0x7F) != node) {
            // Bit 7 of byte 1 is not part of the node number and is kept.
            r[1] = static_cast<uint8_t>((r[1] & 0x80) | node);
            setBindingNeedsUpdate(true, true);
        }
        if (r[4] != subnet) {
            r[4] = subnet;
            setBindingNeedsUpdate(true, true);
        }
    }
}

// Must be called after the owner took its new address, as the old one is passed in and compared
// with the current one. Works only when the management is standalone.
void DriverDeviceBinding::changeBindingDestinations(int32_t oldSubnet, int32_t oldNode) {
    if (_bindingOwner == nullptr) return;
    LonDriverServices* lon = _bindingOwner->getLonDriver();
    if (lon == nullptr || !lon->isManagementStandalone()) return;
    if (_bindingOwner->getSubnet() == oldSubnet && _bindingOwner->getNodeId() == oldNode) return;
    // No subnet/node record can have been made for an address with a 0 in it, so there is nothing
    // to edit and the sources work out their bindings anew.
    if (oldSubnet == 0 || oldNode == 0) {
        RebindDestination();
        return;
    }
    // A move from 1/5 to 1/9 rewrites node 5 to 9 in the matching records of each device visited.
    forEachDevice(*_bindingOwner,
                  [&](DriverDevice& device) { device.ChangeAddressTableEntry(_bindingOwner, oldSubnet, oldNode); });
}

// ---- maintenance -------------------------------------------------------------------------

bool DriverDeviceBinding::isBindingSupported() const {
    // Network interfaces and routers take no bindings; for them setBindingNeedsUpdate ignores
    // requests for an update.
    if (_bindingOwner == nullptr) return false;
    return !_bindingOwner->isRni() && !_bindingOwner->isLocalNi() && !_bindingOwner->isRouter() &&
           !_bindingOwner->isRouterDeviceType();
}

// The delay comes from the LON services, or from the built-in constant without them.
void DriverDeviceBinding::startBindingTimer() {
    if (_bindingOwner == nullptr) return;
    const LonDriverServices* lon = _bindingOwner->getLonDriver();
    const int32_t delay = lon != nullptr ? lon->getBindingMessageDelayMs() : bindingUpdateDelayMs;
    _bindingOwner->getBindingMsgTimer().start(_bindingOwner, delay, false);
}

// Raising the flag is refused unless the device supports bindings, the management is standalone
// and the driver is initialised, so table changes made during start-up request nothing. Clearing
// it needs only an owner.
void DriverDeviceBinding::setBindingNeedsUpdate(bool needsUpdate, bool alsoUpdateStatus) {
    if (_bindingOwner == nullptr) return;
    if (needsUpdate) {
        LonDriverServices* lon = _bindingOwner->getLonDriver();
        const driver::Driver* driver = _bindingOwner->getDriver();
        if (!isBindingSupported() || lon == nullptr || driver == nullptr || !lon->isManagementStandalone() ||
            !driver->isDriverInitialized())
            return;
    }
    // Set before the status call, which publishes this member.
    _bindingNeedsUpdate = needsUpdate;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s %04i][DriverDeviceBinding::setBindingNeedsUpdate]Device: '%s', set binding needs update to: %s\n",
                      sourceName(), __LINE__, nameOf(_bindingOwner), needsUpdate ? "TRUE" : "FALSE");
    if (needsUpdate) startBindingTimer();
    if (alsoUpdateStatus) updateBindingStatus();
}

void DriverDeviceBinding::updateBindingStatus() {
    if (_bindingOwner != nullptr) _bindingOwner->updateStatus(status_bindingNotSynced, _bindingNeedsUpdate);
}

// Takes up an update that was still pending when the status was stored. The flag is set directly,
// because setBindingNeedsUpdate would refuse it before the driver is initialised; the status
// already holds the value.
void DriverDeviceBinding::restoreBindingState() {
    if (_bindingOwner == nullptr || _bindingOwner->getCfg() == nullptr) return;
    const auto& status = _bindingOwner->getCfg()->getMeta().getStatus();
    auto held = status.find(status_bindingNotSynced);
    if (held == status.end() || !held->second) return;
    _bindingNeedsUpdate = true;
    startBindingTimer();
}

// Finds sources backwards: the datapoints of the forwarding devices are asked for their targets,
// and those that list target are kept. The match is by datapoint, not by selector value, and each
// source appears once.
std::vector<BindingDp*> DriverDeviceBinding::getDpsBoundToSelector(const BindingDp* target) const {
    std::vector<BindingDp*> sources;
    if (_bindingOwner == nullptr || target == nullptr) return sources;
    forEachForwardingDevice(*_bindingOwner, [&](DriverDevice& device) {
        forEachDp(device, [&](BindingDp& dp) {
            std::vector<BindingDp*> targets;
            dp.getBindingTargets(targets, -1);
            if (std::find(targets.begin(), targets.end(), target) != targets.end()) addUnique(sources, &dp);
        });
    });
    return sources;
}

// The list is complete before the first updateBinding, so the updates cannot disturb the walk that
// built it.
void DriverDeviceBinding::CheckAllDpSelectorForBindings(const BindingDp* dp) {
    if (dp == nullptr) return;
    for (BindingDp* source : getDpsBoundToSelector(dp)) source->updateBinding();
}

// The same backward search for a whole device: one target on deviceId is enough to make a
// datapoint a source.
std::vector<BindingDp*> DriverDeviceBinding::getSourceDpsForDevice(int32_t deviceId) const {
    std::vector<BindingDp*> sources;
    if (_bindingOwner == nullptr) return sources;
    forEachForwardingDevice(*_bindingOwner, [&](DriverDevice& device) {
        forEachDp(device, [&](BindingDp& dp) {
            std::vector<BindingDp*> targets;
            dp.getBindingTargets(targets, deviceId);
            if (!targets.empty()) addUnique(sources, &dp);
        });
    });
    return sources;
}

namespace {
// -1 takes the place of the id when the device has no configuration.
int32_t idOf(const DriverDevice& device) { return device.getCfg() != nullptr ? device.getId() : -1; }
}  // namespace

// Reworks the bindings that lead to this device; its own outgoing ones are not touched unless they
// target it too.
void DriverDeviceBinding::RebindDestination() {
    if (_bindingOwner == nullptr) return;
    for (BindingDp* source : getSourceDpsForDevice(idOf(*_bindingOwner))) source->updateBinding();
}

// Adds the ids of devices that use the selector in the given direction, through an alias or a
// datapoint. ids is extended, not cleared, so several calls can gather into one set.
void DriverDeviceBinding::collectBindingTargets(int32_t selector, int32_t direction, std::set<int32_t>& ids) const {
    if (_bindingOwner == nullptr) return;
    // Aliases know only output or not, so any direction other than 1 is looked for among the
    // output aliases, while datapoints must match the exact direction.
    const bool output = direction != 1;
    forEachDevice(*_bindingOwner, [&](DriverDevice& device) {
        const int32_t id = idOf(device);
        // A device found by an earlier call needs no second search.
        if (ids.count(id) != 0) return;
        // The first hit decides for the device: the rest of it is not looked at.
        for (const AliasRecord& r : device.getAliasTable())
            if (aliasSelector(r) == selector && ((r[0] & 0x40) != 0) == output) {
                ids.insert(id);
                return;
            }
        for (const auto& fb : device.getFbs()) {
            if (fb.second == nullptr) continue;
            for (const auto& entry : fb.second->getDps()) {
                const auto* dp = dynamic_cast<const BindingDp*>(entry.second);
                if (dp != nullptr && dp->getSelector() == selector && dp->getDirection() == direction) {
                    ids.insert(id);
                    return;
                }
            }
        }
    });
}

void DriverDeviceBinding::resetBindingForDestinations() {
    if (_bindingOwner == nullptr) {
        Logger::debug("[DriverDeviceBinding::resetBindingForDestinations]no connections found\n");
        return;
    }
    resetBindingForDestinations(_bindingOwner->getSubnet(), _bindingOwner->getNodeId());
}

// Detaches the sources of this device from their records for (subnet, node), then lets them bind
// again. Passing the address explicitly lets it differ from the owner's current one.
void DriverDeviceBinding::resetBindingForDestinations(int32_t subnet, int32_t node) {
    if (_bindingOwner == nullptr) {
        Logger::debug("[DriverDeviceBinding::resetBindingForDestinations]no connections found\n");
        return;
    }
    // The records of other devices that address (subnet, node).
    auto entryOf = [subnet, node](const DriverDeviceBinding& binding) -> int32_t {
        if (subnet < 1 || node < 1) return -1;
        return binding.findAddressRecord([&](const AddressRecord& r) {
            return isSubnetNode(r) && (r[1] & 0x7F) == (node & 0x7F) && r[4] == (subnet & 0xFF);
        });
    };
    for (BindingDp* source : getSourceDpsForDevice(idOf(*_bindingOwner))) {
        DriverDevice* device = source->getBindingDevice();
        if (device == nullptr) continue;
        int32_t index = source->getAddressIndex();
        // The test for 0 or more is needed because both sides give -1 when there is no record,
        // which would look like a match.
        if (index >= 0 && entryOf(*device) == index) {
            // The index must be cleared first: the unforced deletion that follows would otherwise
            // see this datapoint as a user and keep the record. Other users still keep it.
            source->setAddressIndex(-1);
            source->setBindingChanged(true);
            (void)device->DeleteAddressTableEntry(index, false);
            device->setBindingNeedsUpdate(true, true);
        }
        auto& aliases = device->_aliasTable;
        for (size_t i = 0; i < aliases.size();) {
            // The alias index and entryOf are read afresh on each pass, because deleting an
            // address record shifts the positions of both.
            int32_t aliasIndex = aliasAddressIndex(aliases[i]);
            if (aliasHostNvIndex(aliases[i]) != source->getNvIndex() || aliasIndex >= noIndex ||
                aliasIndex != entryOf(*device)) {
                ++i;
                continue;
            }
            // The alias goes before its address record, as a remaining alias would block that
            // deletion. i is not advanced, since the next alias moves into its place.
            device->removeAliasAt(i);
            (void)device->DeleteAddressTableEntry(aliasIndex, false);
        }
        source->updateBinding();
    }
}

// Takes over the selectors read from the device. An NV without an entry gets unboundSelectorBase
// minus its index, so NV 3 gets base - 3 and unbound NVs with different indexes do not share a
// selector.
void DriverDeviceBinding::applyQueriedNvConfig(const NvConfigTable& table) {
    if (_bindingOwner == nullptr) return;
    forEachDp(*_bindingOwner, [&](BindingDp& dp) {
        const int32_t nv = dp.getNvIndex();
        if (nv < 0 || dp.isFileProperty()) return;
        const LtNetworkVariableConfiguration* entry = table.get(nv);
        dp.setSelector(entry != nullptr ? entry->getSelector() : unboundSelectorBase - nv);
    });
}

void DriverDeviceBinding::buildBindingTables() {
    buildNvConfigTable();
    buildAddressConfigTable();
}

// Lays out one table with the NVs at their own index and the aliases behind them: with nvCount 20,
// the third alias lands at 22. A wrong nvCount would therefore misplace the aliases.
void DriverDeviceBinding::buildNvConfigTable() {
    _nvConfig.clear();
    if (_bindingOwner != nullptr) {
        forEachDp(*_bindingOwner, [&](BindingDp& dp) {
            const int32_t nv = dp.getNvIndex();
            if (nv < 0) return;
            LtNetworkVariableConfiguration entry;
            entry.init(LtNetworkVariableConfigurationBase::NV_TYPE);
            entry.setIndex(nv);
            entry.setPrimary(nv);
            int32_t address = dp.getAddressIndex();
            // A datapoint without an address record holds -1, while the table expects noIndex.
            entry.setAddressTableIndex(address < 0 ? noIndex : address);
            entry.setOutput(dp.isBindingOutput());
            entry.setSelector(dp.getSelector());
            entry.setServiceType(dp.getServiceType());
            // Only an output can be turned around, and only when one of its targets has the same
            // selector.
            entry.setTurnaround(dp.isBindingOutput() && dp.hasTargetWithSameSelector());
            (void)_nvConfig.set(nv, entry);
        });
    }
    const int32_t count = static_cast<int32_t>(_aliasTable.size());
    for (int32_t i = 0; i < count; ++i) {
        const AliasRecord& r = _aliasTable[static_cast<size_t>(i)];
        LtNetworkVariableConfiguration entry;
        entry.init(get16(&r[6]), aliasHostNvIndex(r), LtNetworkVariableConfigurationBase::ALIAS_TYPE);
        entry.setIndex(_nvConfig.nvCount + i);
        entry.setAddressTableIndex(aliasAddressIndex(r));
        entry.setOutput((r[0] & 0x40) != 0);
        entry.setSelector(aliasSelector(r));
        // Undoes the packing of AddAliasTableEntry: service type 2 is stored as 0x40 and read back
        // as 2.
        entry.setServiceType((r[3] >> 5) & 0x03);
        entry.setTurnaround((r[2] & 0x80) != 0);
        (void)_nvConfig.set(_nvConfig.nvCount + i, entry);
    }
    // Fills the unused alias slots with empty entries: with 2 aliases and room for 5, slots 2 to 4
    // are blank.
    for (int32_t i = count; i < _nvConfig.aliasCount; ++i)
        (void)_nvConfig.set(_nvConfig.nvCount + i,
                            LtNetworkVariableConfiguration(_nvConfig.nvCount + i, LtNetworkVariableConfigurationBase::ALIAS_TYPE, 0));
}

// Unpacks the records into entries at the same positions, so the address indexes in the NV table
// stay valid.
void DriverDeviceBinding::buildAddressConfigTable() {
    _addressConfig.clear();
    const int32_t count = static_cast<int32_t>(_addressTable.size());
    for (int32_t i = 0; i < count; ++i) {
        const AddressRecord& r = _addressTable[static_cast<size_t>(i)];
        LtAddressConfiguration entry(i);
        // The stored codes become milliseconds again: the repeat timer from the high half of byte
        // 2, the receive timer from the high and the transmit timer from the low half of byte 3.
        entry.setRptTimer(capMs(LtTimerCodes::txCodeToMs(r[2] >> 4)));
        entry.setRcvTimer(capMs(LtTimerCodes::rcvCodeToMs(r[3] >> 4)));
        entry.setTxTimer(capMs(LtTimerCodes::txCodeToMs(r[3] & 0x0F)));
        entry.setRetry(r[2] & 0x0F);
        // The group test must come first: a group of size 1 has byte 0 = 0x81, whose low six bits
        // would also pass as subnet/node.
        if (isGroup(r)) {
            entry.setAddressType(0x80);
            entry.setGroup(r[4]);
            entry.setSize(r[0] & 0x7F);
            entry.setMember(r[1] & 0x3F);
        } else if (isSubnetNode(r)) {
            entry.setAddressType(1);
            entry.setNode(r[1] & 0x7F);
            entry.setSubnet(r[4]);
        } else if (isBroadcast(r)) {
            entry.setAddressType(3);
            entry.setSubnet(r[4]);
        } else if (isTurnaround(r)) {
            entry.setAddressType(0x82);
        }
        _addressConfig.set(i, entry);
    }
    // The remaining slots up to the table size get an empty entry.
    for (int32_t i = count; i < _addressConfig.count; ++i) _addressConfig.set(i, LtAddressConfiguration(i));
}

// Asks the device once for its command version and capabilities. False means the question is still
// open (no owner, address, query or interface) and a later call tries again.
bool DriverDeviceBinding::initExpandedVersionCapabilities(const VersionQuery& query) {
    if (_versionQueried) return true;
    if (_bindingOwner == nullptr) return false;
    const NeuronId& id = _bindingOwner->getNeuronId();
    const bool byId = id.isValid();
    if (!byId && (_bindingOwner->getNodeId() < 1 || _bindingOwner->getSubnet() < 1)) return false;
    if (!query) return false;
    int32_t timerMs = 512;
    int32_t retries = 5;
    _bindingOwner->getTransactionTiming(timerMs, retries);
    int32_t version = 0;
    int32_t capabilities = 0;
    // A valid Neuron ID is preferred; a null id tells the query to use subnet and node.
    QueryResult result = query(byId ? &id : nullptr, _bindingOwner->getSubnet(), _bindingOwner->getNodeId(), timerMs,
                               retries, version, capabilities);
    return applyVersionAnswer(result, version, capabilities);
}

// Only a missing interface leaves the question open. Any other result is final, and with
// capabilities still 0 the device counts as unable to set NVs by index.
bool DriverDeviceBinding::applyVersionAnswer(QueryResult result, int32_t version, int32_t capabilities) {
    if (result == QR_NoInterface) return false;
    _commandVersion = static_cast<uint8_t>(version);
    _capabilities = static_cast<uint16_t>(capabilities);
    _setNvByIndexSupported = (_capabilities & 0x0040) != 0;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s %04i][DriverDeviceBinding::initExpandedVersionCapabilities]Got commandVersion: %d and "
                      "Capabilities: 0x%04X from device '%s', setNvByIndex %s be used\n",
                      sourceName(), __LINE__, static_cast<int>(_commandVersion), static_cast<unsigned>(_capabilities),
                      nameOf(_bindingOwner), _setNvByIndexSupported ? "can" : "cannot");
    _versionQueried = true;
    return true;
}

// The first call may run the query; while that cannot be done, the current value is returned.
bool DriverDeviceBinding::isSetNvByIndexSupported(const VersionQuery& query) {
    if (!_versionQueried) (void)initExpandedVersionCapabilities(query);
    return _setNvByIndexSupported;
}

// The switch is tested first, so no query is made once updates by index are off.
bool DriverDeviceBinding::usesSetNvByIndex(const VersionQuery& query) {
    return !_nvUpdateByIndexOff && isSetNvByIndexSupported(query);
}

bool DriverDeviceBinding::usesExtendedUpdate() const { return !_nvUpdateByIndexOff && _expandedNm; }

// Answers from what is already known and never queries: capabilities not yet asked for count as
// missing.
bool DriverDeviceBinding::updatesNvByIndex() const {
    return !_nvUpdateByIndexOff && ((_versionQueried && _setNvByIndexSupported) || _expandedNm);
}

void DriverDeviceBinding::disableNvUpdateByIndex() {
    _nvUpdateByIndexOff = true;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s %04i][DriverDeviceBinding::disableNvUpdateByIndex]Device: '%s', NVs are written by "
                      "selector from now on\n",
                      sourceName(), __LINE__, nameOf(_bindingOwner));
}

// The sizes are always copied, the tables only on request. The two configuration tables are as the
// last build left them, so buildBindingTables should come first.
void DriverDeviceBinding::copyBindingTables(DeviceBindingTables& out, bool withTables) const {
    out.addressCount = _addressCount;
    out.nvCount = _nvCount;
    out.aliasCount = _aliasCount;
    out.reserved = 0;
    if (!withTables) return;
    out.nvConfigTable = _nvConfig;
    out.addressTable = _addressConfig;
    out.addressRecords.assign(_addressTable.begin(), _addressTable.end());
    out.proxyRecords.assign(_proxyRouteTable.begin(), _proxyRouteTable.end());
}

// The built and the queried tables must have equal sizes, so that an index means the same slot in
// both.
void DriverDeviceBinding::setTableSizes(int32_t addressCount, int32_t aliasCount, int32_t nvCount) {
    _addressCount = addressCount;
    _aliasCount = aliasCount;
    _nvCount = nvCount;
    _addressConfig.count = addressCount;
    _queriedAddressConfig.count = addressCount;
    _nvConfig.aliasCount = aliasCount;
    _nvConfig.nvCount = nvCount;
    _queriedNvConfig.aliasCount = aliasCount;
    _queriedNvConfig.nvCount = nvCount;
}

// Reads the table sizes from the device's interface file, once. An invalid program ID leaves the
// flag clear for a later try, but a missing file counts as done.
void DriverDeviceBinding::loadTableSizes(bool lnsMode) {
    if (_tableSizesLoaded || lnsMode || _bindingOwner == nullptr) return;
    if (!_bindingOwner->getProgId().isValid()) return;
    const driver::Driver* driver = _bindingOwner->getDriver();
    std::string path;
    if (driver != nullptr && ifaceform::Util::findXifFile(_bindingOwner->getProgId(), path, driver->getResDir().c_str())) {
        ifaceform::CIfaceFormer xif;
        // a file that fails later in its records still gave its header
        (void)xif.read_xif_file(path);
        {
            // fields counted from 1 along the "Network Config" line
            const unsigned* field = xif.info.networkConfig;
            // Turns the 1-based field number into an array position and caps the value, so the
            // conversion to a signed number cannot go negative.
            auto at = [field](int n) { return static_cast<int32_t>(std::min<unsigned>(field[n - 1], 0x7FFFFFFF)); };
            // Field 34 is used unless it is 0, then field 44, and below 1 field 2: with 0, 0 and
            // 15 the result is 15.
            int32_t addressCount = at(34) != 0 ? at(34) : at(44);
            if (addressCount < 1) addressCount = at(2);
            const int32_t aliasCount = at(19);
            const int32_t nvCount =
                std::max(static_cast<int32_t>(std::min<unsigned>(xif.info.nvCount, 0x7FFFFFFF)), at(23));
            // Compared before setTableSizes overwrites the old values. Only address and alias room
            // matter for rebinding, so a changed NV count alone does not trigger it.
            const bool roomChanged = addressCount != _addressCount || aliasCount != _aliasCount;
            setTableSizes(addressCount, aliasCount, nvCount);
            _expandedNm = at(25) >= 1;
            if (roomChanged) rebindForTableSizes();
        }
    }
    _tableSizesLoaded = true;
}

void DriverDeviceBinding::rebindForTableSizes() {
    if (_bindingOwner == nullptr) return;
    // Before its initialisation the driver works every binding out itself, once all stored
    // selectors are known.
    const driver::Driver* driver = _bindingOwner->getDriver();
    if (driver == nullptr || !driver->isDriverInitialized()) return;
    // A binding worked out while the sizes were unknown found no room in the tables.
    std::vector<BindingDp*> sources;
    // The outputs are gathered first and updated afterwards, so the walk over the datapoints is
    // finished before updateBinding runs.
    forEachDp(*_bindingOwner, [&](BindingDp& dp) {
        if (dp.isBindingOutput()) sources.push_back(&dp);
    });
    for (BindingDp* source : sources) source->updateBinding();
    // Then the datapoints that target this device are updated as well.
    RebindDestination();
}

// Clears the flag so that the file is read again, for instance after the program ID changed. In
// LNS mode the load returns at once and the old sizes stay.
void DriverDeviceBinding::reloadTableSizes(bool lnsMode) {
    _tableSizesLoaded = false;
    loadTableSizes(lnsMode);
}

}  // namespace tesk::lon_driver
