// The LON binding of a datapoint's forwards: selectors, address entries (turnaround,
// subnet/node, broadcast, group) and aliases, and the binding data written back into the
// forward targets' connections.
#include <algorithm>
#include <map>
#include <memory>

#include "ZOV_driver/binding/LonTypeNames.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Connection.h"
#include "tesk/schema/fragment/Forward.h"
#include "tesk/schema/fragment/forward/target/Complex.h"
#include "tesk/schema/fragment/forward/target/Simple.h"

namespace tesk::lon_driver {

using base::Logger;
using schema::fragment::Forward;
using schema::fragment::forward::Target;
using schema::fragment::forward::target::Complex;
using schema::fragment::forward::target::Simple;

namespace {

const char* srcName() { return base::sourceFileName(__FILE__); }

// The debug calls sit behind this check because many of their arguments build strings, through
// nameOf or JSON text, which would otherwise be built on each call even with the level off.
bool debugOn() { return Logger::isEnabled(Logger::DEBUG); }

// Both overloads accept null and give "NULL", so log lines can name a datapoint or device before
// it has been checked.
std::string nameOf(const DriverDp* dp) { return dp != nullptr ? dp->getReadableName() : std::string("NULL"); }
std::string nameOf(const DriverDevice* device) {
    return device != nullptr ? device->getLabel() : std::string("NULL");
}

// Gives null in three cases: no map, no entry under forwardKey, or an entry whose pointer is null.
// Callers treat these alike as "nothing forwarded". updateBinding does its own lookup at the start
// because there a missing entry and a null one lead to different results.
const Forward* valueForward(const DriverDp::ForwardMap* forwards) {
    if (forwards == nullptr) return nullptr;
    auto it = forwards->find(DriverDp::forwardKey);
    return it != forwards->end() ? it->second : nullptr;
}

// Only a Complex target with a connection can hold binding data. For a Simple target the cast
// yields null and so does this function, which is why resetForward can drop the recorded data by
// storing a Simple.
const json::Value* memberOf(const Target* target, const char* key) {
    const auto* complex = dynamic_cast<const Complex*>(target);
    if (complex == nullptr || !complex->hasConnection()) return nullptr;
    return (*complex->getConnection())().findProperty(key);
}

// The -1 for a device without configuration is also the value that getBindingTargets reads as "no
// filter on the device".
int32_t deviceIdOf(const DriverDevice* device) {
    return device != nullptr && device->getCfg() != nullptr ? device->getId() : -1;
}

}  // namespace

// ---- target walks --------------------------------------------------------------------------

const DriverDp::ForwardMap* DriverDp::ownForwards() const {
    // Points into the configuration itself and is not a copy, so a walk over it sees the changes
    // that setForward and resetForward make. Code that changes forwards while walking them has to
    // copy first or look entries up again.
    return cfg() != nullptr ? &cfg()->getForward() : nullptr;
}

// Resolves each URI of the value forward to its device and datapoint, in the order of the map.
// Targets that don't resolve, or that belong to another kind of device, stay in the list with a
// null device or dp, so callers must check both before use. Without a driver the list is empty
// even if forwards exist.
std::vector<DriverDp::TargetRef> DriverDp::targetsOf(const ForwardMap* forwards) const {
    std::vector<TargetRef> out;
    const Forward* forward = valueForward(forwards);
    const driver::Driver* driver = getDriver();
    if (forward == nullptr || driver == nullptr) return out;
    for (const auto& entry : (*forward)()) {
        TargetRef ref;
        ref.uri = entry.first;
        ref.target = entry.second;
        const base::Uri uri(entry.first);
        ref.device = dynamic_cast<DriverDevice*>(driver->getDevice(uri));
        if (ref.device != nullptr) ref.dp = dynamic_cast<DriverDp*>(ref.device->getDp(uri));
        out.push_back(std::move(ref));
    }
    return out;
}

// A target takes part in address counting only if it resolves, its datapoint allows binding, and
// its device has both a subnet and a node id of at least 1. A device without such an address can't
// be reached by a subnet/node entry.
bool DriverDp::isBindable(const TargetRef& t) const {
    return t.dp != nullptr && t.device != nullptr && isBindingAllowed(t.dp) && t.device->getSubnet() >= 1 &&
           t.device->getNodeId() >= 1;
}

const json::Value* DriverDp::connectionMember(const TargetRef& t, const char* key) const {
    return memberOf(t.target, key);
}

// Groups the bindable targets by device, keeping the order in which devices first appear. Two
// targets on device X and one on Y give {X, 2}, {Y, 1}. The datapoint's own device is listed too
// when it holds a target, so callers that want remote devices must leave it out.
std::vector<std::pair<DriverDevice*, int32_t>> DriverDp::getTargetsPerDevice() const {
    std::vector<std::pair<DriverDevice*, int32_t>> perDevice;
    for (const TargetRef& t : targetsOf(ownForwards())) {
        if (!isBindable(t)) continue;
        auto it = std::find_if(perDevice.begin(), perDevice.end(), [&](const auto& e) { return e.first == t.device; });
        if (it == perDevice.end())
            perDevice.emplace_back(t.device, 1);
        else
            ++it->second;
    }
    return perDevice;
}

int32_t DriverDp::countTargets(const std::vector<std::pair<DriverDevice*, int32_t>>& perDevice) {
    int32_t count = 0;
    for (const auto& entry : perDevice) count += entry.second;
    return count;
}

// A deviceId of -1 takes the targets of all devices. Each datapoint appears once even if several
// URIs resolve to it, so the result can be shorter than the count from getTargetsPerDevice, which
// counts every URI.
std::vector<DriverDp*> DriverDp::getBindingTargets(int32_t deviceId) const {
    std::vector<DriverDp*> out;
    for (const TargetRef& t : targetsOf(ownForwards())) {
        if (!isBindable(t) || (deviceId != -1 && deviceIdOf(t.device) != deviceId)) continue;
        if (std::find(out.begin(), out.end(), t.dp) == out.end()) out.push_back(t.dp);
    }
    return out;
}

// Appends to the caller's list without clearing it, and hands the same targets out under the
// BindingDp type.
void DriverDp::getBindingTargets(std::vector<BindingDp*>& out, int32_t deviceId) const {
    for (DriverDp* dp : getBindingTargets(deviceId)) out.push_back(dp);
}

// Picks targets by the Driver propagation mark, the one setForward writes, and not by isBindable.
// A target whose device has no subnet or node id is therefore still included.
std::set<DriverDp*> DriverDp::getDriverBindingTargets() const {
    std::set<DriverDp*> out;
    for (const TargetRef& t : targetsOf(ownForwards())) {
        const auto* complex = dynamic_cast<const Complex*>(t.target);
        if (complex != nullptr && complex->getPropagate() == Complex::PROPAGATE_Driver && t.dp != nullptr)
            out.insert(t.dp);
    }
    return out;
}

// Finds the target by the text of its calculated URI, so the key in the forward map must be
// spelled in exactly that way. deleteBindingForDestination compares resolved datapoints instead
// and doesn't depend on the spelling.
const json::Value* DriverDp::getConnectionProperty(const DriverDp& target, const std::string& key) const {
    const Forward* forward = valueForward(ownForwards());
    if (forward == nullptr) return nullptr;
    auto it = (*forward)().find(target.calculateUri(forwardKey).toString());
    if (it == (*forward)().end()) return nullptr;
    return memberOf(it->second, key.c_str());
}

// Looks for a selector that a target already has, so that the output can join it. A target on
// another device settles the search at once, while one on the own device is only provisional and
// gives way to later ones. With an own target on 5 followed by remote targets on 9 and 12, the
// result is 9. With only own targets on 5 and 7, it is 7.
int32_t DriverDp::getTargetSelector() const {
    int32_t selector = noTargetSelector;
    const DriverDevice* own = getDriverDevice();
    if (!isManagementStandalone() || own == nullptr || getDirection() != 2) return selector;
    for (const TargetRef& t : targetsOf(ownForwards())) {
        if (t.dp == nullptr || !isBindingAllowed(t.dp) || !t.dp->hasBoundSelector()) continue;
        selector = t.dp->getSelector();
        if (t.device != own) break;
    }
    return selector;
}

// groupId is both input and output: it changes only if the connection holds an integer, otherwise
// the caller's value stands. True therefore means "a group is wanted", not "a number was found".
// The first bindable target with a group address type decides and later ones aren't looked at.
bool DriverDp::findGroupForward(const ForwardMap* forwards, int32_t& groupId) const {
    const json::Value* connectionGroup = nullptr;
    bool found = false;
    for (const TargetRef& t : targetsOf(forwards)) {
        if (debugOn())
            Logger::debug("[%s %04i][DriverDp::findGroupForward] Found destination: %s\n", srcName(), __LINE__,
                          t.uri.c_str());
        if (t.dp == nullptr) continue;
        if (debugOn())
            Logger::debug("[%s %04i][DriverDp::findGroupForward] Found destination DP: %s\n", srcName(), __LINE__,
                          nameOf(t.dp).c_str());
        if (!isBindable(t)) continue;
        if (debugOn())
            Logger::debug("[%s %04i][DriverDp::findGroupForward] LonBinding allowed for destination DP: %s\n",
                          srcName(), __LINE__, nameOf(t.dp).c_str());
        const json::Value* type = connectionMember(t, "addressType");
        if (type != nullptr && type->isString() && (type->asString() == "group" || type->asString() == "group-ack")) {
            found = true;
            connectionGroup = connectionMember(t, "group");
            // A group the binding took from the pool is the one its connection recorded: the
            // binding keeps it, and its removal finds it.
            if (connectionGroup == nullptr || !connectionGroup->isInteger())
                connectionGroup = connectionMember(t, "groupId");
            break;
        }
    }
    // Keeps the low eight bits, the width in which the address table stores a group id, so a
    // configured 260 becomes 4.
    if (found && connectionGroup != nullptr && connectionGroup->isInteger())
        groupId = static_cast<int32_t>(connectionGroup->asInt64() & 0xFF);
    return found;
}

// updateBinding rejects a polled output unless at least one of its bindable targets is a polled
// input.
bool DriverDp::hasPolledInputTarget() const {
    for (const TargetRef& t : targetsOf(ownForwards()))
        if (isBindable(t) && t.dp->isPolled()) return true;
    return false;
}

// Compares with the selector recorded in the connection, not with the one the target datapoint has
// now. setForward leaves the selector out when it equals the source's own, so such a target
// doesn't match here. hasTargetWithSameSelector covers that case.
bool DriverDp::hasTurnaroundTargetWithSelector(int32_t selector) const {
    const DriverDevice* own = getDriverDevice();
    for (const TargetRef& t : targetsOf(ownForwards())) {
        if (!isBindable(t) || t.device != own) continue;
        const json::Value* s = connectionMember(t, "selector");
        if (s != nullptr && s->isInteger() && s->asInt64() == selector) return true;
    }
    return false;
}

// A connection without an integer selector counts as a match, because setForward writes the
// selector only when it differs from this datapoint's own.
bool DriverDp::hasTargetWithSameSelector() const {
    const DriverDevice* own = getDriverDevice();
    for (const TargetRef& t : targetsOf(ownForwards())) {
        if (!isBindable(t) || t.device != own) continue;
        const json::Value* s = connectionMember(t, "selector");
        if (s == nullptr || !s->isInteger() || s->asInt64() == getSelector()) return true;
    }
    return false;
}

// ---- address entries -----------------------------------------------------------------------

int32_t DriverDp::addAddressEntry(bool& group, bool& broadcast, int32_t& subnet, int32_t& groupId) {
    DriverDevice* own = getDriverDevice();
    LonDriverServices* lon = getLonDriver();
    // A polled output gets no address entry here and returns -1. The polled input's device needs
    // the entry instead, and addPollingAddressEntry makes it. updateBinding accepts a negative
    // index for polled outputs only.
    if (own == nullptr || lon == nullptr || isPolled()) return -1;
    const auto perDevice = getTargetsPerDevice();
    const int32_t targets = countTargets(perDevice);
    int32_t devices = static_cast<int32_t>(perDevice.size());
    const bool ownTargets =
        std::any_of(perDevice.begin(), perDevice.end(), [own](const auto& e) { return e.first == own; });
    // From here on devices counts remote devices only, and that number selects the kind of entry:
    // none gives a turnaround entry, one gives subnet/node, and two or more give a group or a
    // broadcast. Targets on the own device and on one remote device therefore still end up with a
    // subnet/node entry.
    if (ownTargets) --devices;
    if (debugOn())
        Logger::debug("[%s %04i][DriverDp::addAddressEntry]Found %d destDps on %d destDevs for Source: '%s'\n",
                      srcName(), __LINE__, targets, devices, nameOf(this).c_str());
    if (targets == 0) return -1;
    int32_t index = -1;
    if (devices == 0) {
        index = own->AddAddressTableEntry();
        if (debugOn())
            Logger::debug("[%s %04i][DriverDp::addAddressEntry]Add turnaround Address to Source: '%s' at position: %d\n",
                          srcName(), __LINE__, nameOf(this).c_str(), index);
    } else if (devices == 1) {
        // One remote device is known to exist, but the own device may stand in the list as well,
        // so the loop skips it to find the remote one.
        for (const auto& entry : perDevice) {
            if (entry.first == own) continue;
            index = own->AddAddressTableEntry(entry.first, 0, 0);
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::addAddressEntry]Add S/N Address to Source: '%s' at position: %d "
                              "with S/N: %d/%d\n",
                              srcName(), __LINE__, nameOf(this).c_str(), index, entry.first->getSubnet(),
                              entry.first->getNodeId());
        }
    } else {
        // The lowest free id is only a default. findGroupForward replaces it if the connection
        // names a group, and leaves it if the connection asks for a group without a number. With 7
        // as the lowest free id and 12 recorded in the connection, group 12 is used again. With no
        // number recorded, it is 7.
        int32_t candidate = lon->getGroupIdPool().getLowestFree();
        // A full pool and no group named by the connection: broadcast instead.
        if (findGroupForward(ownForwards(), candidate) && candidate >= 0) {
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::addAddressEntry]Found groupId %d on Source DP %s\n", srcName(),
                              __LINE__, candidate, nameOf(this).c_str());
            group = true;
            index = setGroupAddressEntries(candidate);
            groupId = candidate;
            // The id is claimed only on the group path, so a binding that ends up as a broadcast
            // takes nothing from the pool.
            lon->getGroupIdPool().add(candidate);
        } else {
            broadcast = true;
            index = setBroadcastAddressEntry(subnet);
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::addAddressEntry]Set broadcast address with subnet: %d on Source DP "
                              "%s\n",
                              srcName(), __LINE__, subnet, nameOf(this).c_str());
        }
    }
    return index;
}

// Chooses the narrowest broadcast that reaches all remote targets and returns its subnet through
// the parameter. Targets in subnets 3 and 3 give subnet 3, while 3 and 4 give 0, the broadcast to
// the whole domain. Targets on the own device don't influence the choice.
int32_t DriverDp::setBroadcastAddressEntry(int32_t& subnet) {
    subnet = -1;
    DriverDevice* own = getDriverDevice();
    if (own == nullptr) return -1;
    for (const auto& entry : getTargetsPerDevice()) {
        if (entry.first == own) continue;
        const int32_t s = entry.first->getSubnet();
        if (subnet == -1 && s >= 1) {
            subnet = s;
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::setBroadcastAddressEntry]First target subnet is: %d TargetDevice: "
                              "%s\n",
                              srcName(), __LINE__, subnet, nameOf(entry.first).c_str());
        } else if (subnet >= 1 && s != subnet) {
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::setBroadcastAddressEntry]Existing Broadcast subnet: %d, Next target "
                              "subnet is: %d TargetDevice: %s\n",
                              srcName(), __LINE__, subnet, s, nameOf(entry.first).c_str());
            // Once 0, the value stays 0: neither branch above matches it again, so a later target
            // can't narrow the broadcast back to a single subnet.
            subnet = 0;
        } else if (debugOn()) {
            Logger::debug("[%s %04i][DriverDp::setBroadcastAddressEntry]Do not change existing Broadcast subnet: %d, "
                          "Next target subnet is: %d TargetDevice: %s\n",
                          srcName(), __LINE__, subnet, s, nameOf(entry.first).c_str());
        }
    }
    const int32_t index = own->addBroadcastAddressTableEntry(subnet, 0, 0);
    if (debugOn())
        Logger::debug("[%s %04i][DriverDp::setBroadcastAddressEntry]Add Broadcast Address with subnet: %d to Source: "
                      "'%s' at position: %d\n",
                      srcName(), __LINE__, subnet, nameOf(this).c_str(), index);
    return index;
}

// Writes the group into the tables of the source device and of the target devices, because a
// device accepts a group message only if its own table lists the group. The index returned is the
// one on the source device, which the output then uses for sending.
int32_t DriverDp::setGroupAddressEntries(int32_t groupId) {
    DriverDevice* own = getDriverDevice();
    if (getLonDriver() == nullptr || own == nullptr || valueForward(ownForwards()) == nullptr) return -1;
    const int32_t size = static_cast<int32_t>(getTargetsPerDevice().size()) + 1;
    const char* text =
        "[%s %04i][DriverDp::setGroupAddressEntries]Add Group Addressentry on %s with groupId: %d, groupSize: %d, "
        "groupMember: %d\n";
    // The source device is member 0 and the targets are numbered from 1. With one target on each
    // of two remote devices the size is 3 and the members are 0, 1 and 2.
    const int32_t index = own->AddAddressTableEntry(groupId, size, 0, 0, 0);
    if (debugOn()) Logger::debug(text, srcName(), __LINE__, nameOf(own).c_str(), groupId, size, 0);
    int32_t member = 0;
    for (const TargetRef& t : targetsOf(ownForwards())) {
        if (!isBindable(t) || t.device == own) continue;
        ++member;
        (void)t.device->AddAddressTableEntry(groupId, size, member, 0, 0);
        if (debugOn()) Logger::debug(text, srcName(), __LINE__, nameOf(t.device).c_str(), groupId, size, member);
    }
    return index;
}

// The entry goes into the table of the polled input's device, because that side sends the poll and
// has to reach the outputs. The result is -1 if the datapoint isn't polled or has no configuration
// or device. Callers then reset the forward.
int32_t DriverDp::addPollingAddressEntry(DriverDp& polled) {
    DriverDevice* targetDevice = polled.getDriverDevice();
    if (!polled.isPolled() || polled.cfg() == nullptr || targetDevice == nullptr || getDriverDevice() == nullptr)
        return -1;
    std::vector<DriverDevice*> sourceDevices;
    DriverDp* firstSource = nullptr;
    for (BindingDp* source : targetDevice->getDpsBoundToSelector(&polled)) {
        DriverDevice* device = source->getBindingDevice();
        // Sources on the input's own device need no network address, so they don't count. If no
        // other source is left, the branch below adds a turnaround entry.
        if (device == nullptr || device == targetDevice) continue;
        if (std::find(sourceDevices.begin(), sourceDevices.end(), device) == sourceDevices.end()) {
            sourceDevices.push_back(device);
            if (firstSource == nullptr) firstSource = dynamic_cast<DriverDp*>(source);
        }
    }
    int32_t index;
    // The same ladder as in addAddressEntry, but with no group case: two or more source devices
    // get a broadcast with subnet 0, whatever subnets they are in.
    if (sourceDevices.empty())
        index = targetDevice->AddAddressTableEntry();
    else if (sourceDevices.size() == 1)
        index = targetDevice->AddAddressTableEntry(sourceDevices.front(), 0, 0);
    else
        index = targetDevice->addBroadcastAddressTableEntry(0, 0, 0);
    if (debugOn())
        Logger::debug("[%s %04i][DriverDp::addPollingAddressEntry]Add AddressTableEntry for the Polled NV : '%s' "
                      "NVindex: %d and selector: %d at addressIndex: %d\n",
                      srcName(), __LINE__, nameOf(&polled).c_str(), polled.getHandle(), polled.getSelector(), index);
    return index;
}

// ---- forward targets -----------------------------------------------------------------------

void DriverDp::setForward(const DriverDp& target, const BindingInfo& record, bool discovered) {
    // Builds a completely new connection from the record, so a value to be kept from the old
    // connection must be passed in. The unique_ptr owns the target until the last step, where
    // release() hands it over to setConnection.
    auto complex = std::make_unique<Complex>();
    complex->setPropagate(Complex::PROPAGATE_Driver);
    json::Value& c = complex->addConnection()();
    const int32_t* v = record.values;
    // The selector is written only if it differs from the source's own. With an own selector of 5,
    // a record with 5 leaves the key out and a record with alias 900 writes it. This relies on
    // updateBinding having called setSelector before the first target is recorded.
    if (v[BindingInfo::Selector] != getSelector()) c["selector"] = json::Value(v[BindingInfo::Selector]);
    // A negative alias index means that no alias entry was needed on that side, and the key is
    // left out. The group values below follow the same rule, so a binding without a group shows no
    // group keys.
    if (v[BindingInfo::SourceAliasIndex] >= 0) c["sourceAliasIndex"] = json::Value(v[BindingInfo::SourceAliasIndex]);
    if (v[BindingInfo::DestinationAliasIndex] >= 0)
        c["destinationAliasIndex"] = json::Value(v[BindingInfo::DestinationAliasIndex]);
    c["addressType"] = json::Value(addressTypeToString(v[BindingInfo::AddressType]));
    c["addressIndex"] = json::Value(v[BindingInfo::AddressIndex]);
    c["serviceType"] = json::Value(serviceTypeToString(v[BindingInfo::ServiceType]));
    if (v[BindingInfo::GroupId] >= 0) c["groupId"] = json::Value(v[BindingInfo::GroupId]);
    if (v[BindingInfo::GroupSize] >= 0) c["groupSize"] = json::Value(v[BindingInfo::GroupSize]);
    if (v[BindingInfo::GroupMember] >= 0) c["groupMember"] = json::Value(v[BindingInfo::GroupMember]);
    // The old connection is replaced as a whole, so the mark would be lost if updateBinding didn't
    // read it beforehand and pass it back in.
    if (discovered) c["discovered"] = json::Value(true);
    (void)setConnection(target, false, complex.release());
    if (debugOn()) {
        json::Value cfgJson;
        if (cfg() != nullptr) cfg()->toJson(cfgJson);
        Logger::debug("SetForward: Dp: %s \nCfg:%s\n", nameOf(this).c_str(),
                      cfg() != nullptr ? toLogText(cfgJson).c_str() : "NULL");
    }
}

// The Simple target has no connection, so selector, aliases, address and group data no longer read
// back for this target. updateBinding uses this to show that a target couldn't be bound.
void DriverDp::resetForward(const DriverDp& target) {
    (void)setConnection(target, false, new Simple());
    if (debugOn()) {
        json::Value cfgJson;
        if (cfg() != nullptr) cfg()->toJson(cfgJson);
        Logger::debug("resetForward: Dp: %s \nCfg:%s\n", nameOf(this).c_str(),
                      cfg() != nullptr ? toLogText(cfgJson).c_str() : "NULL");
    }
}

// ---- the binding ---------------------------------------------------------------------------

void DriverDp::updateBinding() {
    // The run goes from what all targets share to what each one needs: first the address entry,
    // then the output's selector, then for each target the service type, any alias entries and the
    // record in its connection. A failure in the shared part rejects the whole binding, while a
    // failure at one target resets only that target's forward.
    if (cfg() == nullptr) return;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[DriverDp::updateBinding] %s\n", nameOf(this).c_str());
    DriverDevice* own = getDriverDevice();
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || !lon->isManagementStandalone() || own == nullptr) return;
    const std::string deviceName = nameOf(own);
    const std::string dpName = nameOf(this);
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DriverDp::updateBinding] Device: %s, Dp: %s\n", deviceName.c_str(), dpName.c_str());
    // Only outputs build bindings. An input gets its selector and any alias entry from the run of
    // the output that forwards to it.
    if (getDirection() != 2) return;
    if (Logger::isEnabled(Logger::TRACE)) {
        json::Value forwards;
        cfg()->getForward().toJson(forwards);
        Logger::trace("[DriverDp::updateBinding] Device: %s, Dp: %s is dirout, Forward: '%s'\n", deviceName.c_str(),
                      dpName.c_str(), forwards.stringify(0).c_str());
    }
    const ForwardMap& forwards = cfg()->getForward();
    auto found = forwards.find(forwardKey);
    if (found == forwards.end()) return;
    if (Logger::isEnabled(Logger::TRACE)) {
        json::Value value;
        if (found->second != nullptr) found->second->toJson(value);
        Logger::trace("[DriverDp::updateBinding] Device: %s, Dp: %s ForwardDest: '%s'\n", deviceName.c_str(),
                      dpName.c_str(), value.stringify(0).c_str());
    }
    // An entry that exists but is null means that the forward was emptied, so the selector is
    // dropped. If the key is missing altogether, the method has already returned and the selector
    // stays as it was.
    if (found->second == nullptr) {
        resetSelector();
        return;
    }

    bool group = false;
    bool broadcast = false;
    int32_t subnet = -1;
    int32_t groupId = -1;
    // The address entry comes before any selector is claimed, so a full table can be rejected
    // without having to give selectors back.
    const int32_t index = addAddressEntry(group, broadcast, subnet, groupId);
    BindingInfo record;
    // These are the codes that addressTypeToString later turns into text. Turnaround has no code
    // of its own and is recorded as 1, like subnet/node.
    record.values[BindingInfo::AddressType] = broadcast ? 3 : group ? 128 : 1;
    if (debugOn())
        Logger::debug("[DriverDp::updateBinding] Device: %s, Dp: %s Add Address Index: %d, broadcast: %s, group: %s\n",
                      deviceName.c_str(), dpName.c_str(), index, broadcast ? "true" : "false", group ? "true" : "false");
    const bool polled = isPolled();
    // Undoes what this run has set up so far. The comparison with _addressIndex protects the entry
    // this output already used before the run, since adding an address can return the slot it has.
    auto reject = [&] {
        if (debugOn())
            Logger::debug("[DriverDp::updateBinding] Device: %s, Dp: %s Addresstablecount: %d, ispolled: %s, "
                          "hasPolledInputTarget: %s\n",
                          deviceName.c_str(), dpName.c_str(), own->getAddressCount(), polled ? "true" : "false",
                          hasPolledInputTarget() ? "true" : "false");
        // The entry made for this binding goes with it, unless another binding uses it: a
        // record left behind the table's end would be written to the device.
        const bool removed = index >= 0 && index != _addressIndex && own->DeleteAddressTableEntry(index, false);
        // The members' entries go first, because releaseGroupIdIfUnused searches the address
        // tables and keeps the id as long as one of them still holds it. If the source's entry was
        // not removed, the group is still in use and stays untouched.
        if (group && removed) {
            for (const TargetRef& t : targetsOf(ownForwards()))
                if (t.device != nullptr && t.device != own) (void)t.device->DeleteGroupAddressTableEntry(groupId);
            releaseGroupIdIfUnused(groupId);
        }
        resetSelector();
    };
    // An index at or beyond the address count means that the table is full: with 15 entries the
    // last valid index is 14, and 15 is rejected. A polled output passes with -1, but only if it
    // has a polled input among its targets.
    if ((!polled && index < 0) || index >= own->getAddressCount() || (polled && !hasPolledInputTarget())) {
        reject();
        return;
    }

    // Starts from a target's selector and prefers the output's own if that can be kept. It is kept
    // if there are no targets on the own device, if no input there uses the selector yet, or if
    // the alias table already holds it. Otherwise the value from getTargetSelector stands.
    int32_t source = getTargetSelector();
    if (hasBoundSelector()) {
        const std::vector<DriverDp*> ownTargets = getBindingTargets(deviceIdOf(own));
        if (ownTargets.empty()) {
            source = getSelector();
        } else {
            std::set<int32_t> devices;
            own->collectBindingTargets(getSelector(), 1, devices);
            if (devices.count(deviceIdOf(own)) == 0 || own->FindAliasTableEntry(getSelector())) source = getSelector();
        }
    }
    IdPool& selectors = lon->getSelectorPool();
    // A value above maxBoundSelector means that neither the output nor its targets supplied a
    // usable selector, so a new one comes from the bottom of the range. Aliases are taken from the
    // top, which keeps the two apart for as long as possible.
    if (source > maxBoundSelector) source = selectors.getLowestFree();
    if (source < 0) {
        // No selector left: rejected like a full table, never written as -1.
        reject();
        return;
    }
    // Claimed before the targets are walked, so getHighestFree can't hand out the same number as
    // an alias. The datapoint must carry it by then too, because setForward compares each recorded
    // selector with getSelector().
    selectors.add(source);
    setSelector(source);

    // A repeated run that gets the same slot changes nothing here and doesn't mark the device for
    // an update. If the slot differs, the output moves to the new index first and the old entry is
    // given up afterwards, so the output no longer refers to it when it goes.
    if (_addressIndex != index) {
        const int32_t old = _addressIndex;
        _addressIndex = index;
        _bindingChanged = true;
        own->setBindingNeedsUpdate(true, true);
        if (old >= 0 && !own->DeleteAliasTableEntry(old)) (void)own->DeleteAddressTableEntry(old, false);
    }
    const int32_t groupSize = static_cast<int32_t>(getBindingTargets(-1).size()) + 1;

    // Alias selectors taken in this run, and which of them each target device has.
    std::set<int32_t> runAliases;
    std::map<const DriverDevice*, std::set<int32_t>> aliasesOfDevice;
    // The keys are copied because setForward and resetForward change the forward map inside the
    // loop, which could invalidate an iterator over it.
    std::vector<std::string> uris;
    for (const auto& entry : (*found->second)()) uris.push_back(entry.first);
    // The devices with an input of selector S; only this loop's own changes add to it.
    std::set<int32_t> withSource;
    own->collectBindingTargets(source, 1, withSource);
    for (const std::string& uriText : uris) {
        if (debugOn())
            Logger::debug("[DriverDp::updateBinding] Device: %s, Dp: %s ForwardDest: '%s'\n", deviceName.c_str(),
                          dpName.c_str(), uriText.c_str());
        // The record is shared by all targets, so the alias indexes of the previous one must be
        // cleared, or they would be written into this target's connection.
        record.values[BindingInfo::SourceAliasIndex] = -1;
        record.values[BindingInfo::DestinationAliasIndex] = -1;
        // The forward map may have changed under the previous target: look everything up again.
        const Forward* forward = valueForward(ownForwards());
        if (forward == nullptr) break;
        auto at = (*forward)().find(uriText);
        if (at == (*forward)().end()) continue;
        TargetRef t;
        t.uri = uriText;
        t.target = at->second;
        const base::Uri uri(uriText);
        t.device = dynamic_cast<DriverDevice*>(getDriver()->getDevice(uri));
        // A target whose device isn't found keeps its connection as stored. If the device exists
        // but the datapoint doesn't allow binding, the connection is reset below, unless it is
        // marked as discovered.
        if (t.device == nullptr) continue;
        driver::Dp* anyTarget = t.device->getDp(uri);
        t.dp = dynamic_cast<DriverDp*>(anyTarget);
        const json::Value* discoveredValue = connectionMember(t, "discovered");
        const bool discovered = discoveredValue != nullptr && discoveredValue->isBoolean() && discoveredValue->asBool();
        if (t.dp == nullptr || !isBindingAllowed(t.dp)) {
            if (t.dp != nullptr && !discovered) resetForward(*t.dp);
            continue;
        }
        DriverDp& target = *t.dp;
        DriverDevice* targetDevice = t.device;
        if (debugOn()) Logger::debug("[DriverDp::updateBinding]Found Dp with uri: %s\n", uriText.c_str());
        std::string serviceText = "unknown";
        const json::Value* service = connectionMember(t, "serviceType");
        if (service != nullptr && service->isString()) {
            serviceText = service->asString();
            if (debugOn())
                Logger::debug("[DriverDp::updateBinding]Found Dp with uri: %s, value: '%s'\n", uriText.c_str(),
                              serviceText.c_str());
        }
        // The requested service is limited by the kind of address. A broadcast keeps 2 and turns
        // everything else into 1, a group keeps 0 and 2 and otherwise takes 1, and the remaining
        // kinds keep 0 to 2 and fall back to 0. A requested 0 thus becomes 1 for a broadcast but
        // stays 0 for a group.
        const int32_t wanted = serviceTypeFromString(serviceText);
        int32_t serviceType;
        if (broadcast)
            serviceType = wanted == 2 ? 2 : 1;
        else if (group)
            serviceType = wanted == 0 ? 0 : wanted == 2 ? 2 : 1;
        else
            serviceType = wanted >= 0 && wanted <= 2 ? wanted : 0;
        if (serviceType != _serviceType) {
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::updateBinding]Change service for DP '%s' from %d to %d\n",
                              srcName(), __LINE__, dpName.c_str(), _serviceType, serviceType);
            _serviceType = serviceType;
            _bindingChanged = true;
            own->setBindingNeedsUpdate(true, true);
        }

        bool failed = false;
        int32_t alias;
        // Inputs on one device must differ in their selectors, or a message for one would also
        // reach the other. The source's selector can be used directly if the target already has it
        // or if no input on the target's device does. Otherwise the output needs an alias with
        // another selector.
        if (target.getSelector() == source || withSource.count(deviceIdOf(targetDevice)) == 0) {
            alias = source;
        } else {
            if (target.hasBoundSelector()) {
                // The target keeps the selector it is already bound with, so its other sources go
                // on working, and the output joins it through an alias entry.
                alias = target.getSelector();
            } else {
                alias = -1;
                // One alias can serve several devices but only one input on each. Take source
                // selector 5 and unbound inputs A1, A2, A3 on device A and B1, B2 on B, with 900
                // as the highest free id. A1 and B1 take 5, A2 takes 900, B2 shares 900, and A3
                // needs a new one, 899.
                std::set<int32_t>& taken = aliasesOfDevice[targetDevice];
                for (int32_t candidate : runAliases)
                    if (taken.count(candidate) == 0) {
                        alias = candidate;
                        break;
                    }
                // Alias selectors come from the top of the range.
                if (alias < 0) alias = selectors.getHighestFree();
            }
            if (alias >= 0) {
                runAliases.insert(alias);
                aliasesOfDevice[targetDevice].insert(alias);
                selectors.add(alias);
            }
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::updateBinding]Add Alias for output: '%s' NVindex: %d and selector: "
                              "%d to Destination: '%s'\n",
                              srcName(), __LINE__, dpName.c_str(), getHandle(), alias, nameOf(&target).c_str());
            if (alias >= 0) {
                // The alias entry also has to loop back inside the device if this target is local,
                // or if an earlier local target was recorded with the same alias.
                const bool turnaround = targetDevice == own || hasTurnaroundTargetWithSelector(alias);
                const int32_t sourceAlias = own->AddAliasTableEntry(this, alias, _addressIndex, _serviceType, turnaround);
                record.values[BindingInfo::SourceAliasIndex] = sourceAlias;
                // An index at or beyond the alias count means that the alias table is full. The
                // target is then given up below while the loop goes on with the next one.
                if (sourceAlias >= own->getAliasCount()) failed = true;
            }
        }
        // No selector was left for an alias. Only this target loses its connection, and the
        // bindings made so far stay.
        if (alias < 0) {
            resetForward(target);
            continue;
        }
        if (!failed) {
            // An unbound target takes the chosen selector as its own. The other branch is reached
            // only by a target bound to a different selector, and there alias equals source, since
            // a bound target that needs a source alias is given its own selector above.
            if (!target.hasBoundSelector() || target.getSelector() == alias) {
                target.setSelector(alias);
                // Recorded at once, so the next input on the same device sees that the source's
                // selector is taken and gets an alias. Only inputs, with direction 1, count here.
                if (alias == source && target.getDirection() == 1) withSource.insert(deviceIdOf(targetDevice));
                // A polled input sends requests itself and so needs an address entry on its own
                // device. Without one the binding can't work, and the forward is reset.
                if (target.isPolled()) {
                    const int32_t polledIndex = addPollingAddressEntry(target);
                    target.setAddressIndex(polledIndex);
                    if (polledIndex < 0) {
                        resetForward(target);
                        continue;
                    }
                }
            } else {
                if (target.isPolled()) {
                    const int32_t polledIndex = addPollingAddressEntry(target);
                    if (debugOn())
                        Logger::debug("[%s %04i][CDriver::updateBinding]Add AddressTableEntry for the Alias : '%s' "
                                      "NVindex: %d and selector: %d from Source: '%s', addressIndex: %d\n",
                                      srcName(), __LINE__, nameOf(&target).c_str(), target.getHandle(), alias,
                                      dpName.c_str(), polledIndex);
                    if (polledIndex < 0) failed = true;
                }
                if (!failed) {
                    if (debugOn())
                        Logger::debug("[%s %04i][CDriver::updateBinding]Add Alias for input: '%s' NVindex: %d and "
                                      "selector: %d from Source: '%s'\n",
                                      srcName(), __LINE__, nameOf(&target).c_str(), target.getHandle(), alias,
                                      dpName.c_str());
                    // The target keeps its own selector and gets a second one through this entry.
                    // If the source uses 5 and the target is already bound to 9, the alias makes
                    // it listen to 5 as well. The entry is for receiving and so carries -1 as its
                    // address index.
                    const int32_t destinationAlias =
                        targetDevice->AddAliasTableEntry(&target, alias, -1, target.getServiceType(), false);
                    record.values[BindingInfo::DestinationAliasIndex] = destinationAlias;
                    if (alias == source) withSource.insert(deviceIdOf(targetDevice));
                    if (destinationAlias >= targetDevice->getAliasCount()) failed = true;
                }
            }
        }
        if (failed) {
            resetForward(target);
            continue;
        }
        // Written only after every table entry for this target has succeeded, so a recorded
        // connection stands for a complete binding.
        record.values[BindingInfo::Selector] = alias;
        record.values[BindingInfo::ServiceType] = _serviceType;
        record.values[BindingInfo::AddressIndex] = _addressIndex;
        if (group) {
            record.values[BindingInfo::GroupId] = groupId;
            record.values[BindingInfo::GroupSize] = groupSize;
            // Member 0 is the source device, matching the numbering in setGroupAddressEntries.
            record.values[BindingInfo::GroupMember] = 0;
        }
        setForward(target, record, discovered);
    }
}

// ---- removing bindings ---------------------------------------------------------------------

void DriverDp::releaseGroupIdIfUnused(int32_t groupId) const {
    // Gives a group id back only if no LON device's address table still holds it, so callers must
    // delete their entries first. A record is a group entry if the top bit of its first byte is
    // set, and the id is in its fifth byte. For other records that byte means something else, so
    // both tests are needed.
    LonDriverServices* lon = getLonDriver();
    const driver::Driver* driver = getDriver();
    if (lon == nullptr || driver == nullptr || groupId < 0) return;
    for (const auto& entry : driver->getDevices()) {
        const auto* device = dynamic_cast<const DriverDevice*>(entry.second);
        if (device == nullptr) continue;
        for (const auto& r : device->getAddressTable())
            if ((r[0] & 0x80) != 0 && r[4] == (groupId & 0xFF)) return;
    }
    (void)lon->getGroupIdPool().remove(groupId);
}

void DriverDp::resetBinding(const ForwardMap* forwards) {
    // The forwards come as a parameter because the map to undo may not be the current one:
    // resetOldBindings passes the previous state, and deleteBindingForDestination passes a copy.
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || !lon->isManagementStandalone()) return;
    DriverDevice* own = getDriverDevice();
    if (getDirection() == 2) {
        if (forwards == nullptr) {
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::resetBinding]reset Selector for Dp: %s\n", srcName(), __LINE__,
                              nameOf(this).c_str());
            resetSelector();
            return;
        }
        if (own == nullptr) return;
        if (debugOn()) {
            Logger::debug("[%s %04i][DriverDp::resetBinding]Dp: %s\n", srcName(), __LINE__, nameOf(this).c_str());
            Logger::debug("[%s %04i][DriverDp::resetBinding]Reset Selector for: '%s'\n", srcName(), __LINE__,
                          nameOf(this).c_str());
        }
        // Stays 0 if the connection asks for a group but records no number.
        int32_t groupId = 0;
        const bool group = findGroupForward(forwards, groupId);
        (void)own->DeleteAliasTableEntry(static_cast<const BindingDp*>(this));
        if (group) (void)own->DeleteGroupAddressTableEntry(groupId);
        // Saved before the reset, since the old value is still needed to find the targets' alias
        // entries and to return the selector to the pool.
        const int32_t old = getSelector();
        resetSelector();
        bool release = true;
        if (debugOn())
            Logger::debug("[%s %04i][DriverDp::resetBinding] Device: %s, Dp: %s\n", srcName(), __LINE__,
                          nameOf(own).c_str(), nameOf(this).c_str());
        IdPool& selectors = lon->getSelectorPool();
        for (const TargetRef& t : targetsOf(forwards)) {
            if (t.device == nullptr || t.dp == nullptr) continue;
            if (debugOn())
                Logger::debug("[%s %04i][DriverDp::resetBinding] Device: %s, Dp: %s, DestDev: %s, DestDp: %s\n",
                              srcName(), __LINE__, nameOf(own).c_str(), nameOf(this).c_str(), nameOf(t.device).c_str(),
                              nameOf(t.dp).c_str());
            const int32_t targetSelector = t.dp->getSelector();
            // Different selectors mean that the two were joined by an alias on one side, and both
            // sides are tried. With source 5 and target 9, alias 5 is removed for the target on
            // its device, and alias 9 for this output on the own device.
            if (old != targetSelector) {
                (void)t.device->DeleteAliasTableEntry(old, t.dp->getHandle());
                (void)own->DeleteAliasTableEntry(targetSelector, getHandle());
            }
            // Each target device holds its own member entry for the group, and all of them must be
            // gone before releaseGroupIdIfUnused can free the id after the loop.
            if (group) (void)t.device->DeleteGroupAddressTableEntry(groupId);
            // A selector goes back to the pool only if neither an alias table nor a network
            // variable's configuration still uses it. A single target selector still in use also
            // keeps the output's old one reserved.
            if (!lon->findSelectorInAliasTable(targetSelector) && !lon->findSelectorInNvConfig(targetSelector)) {
                if (debugOn())
                    Logger::debug("[%s %04i][DriverDp::resetBinding] Release Destination Selector: %d for Device: %s, "
                                  "Dp: %s, DestDev: %s, DestDp: %s\n",
                                  srcName(), __LINE__, targetSelector, nameOf(own).c_str(), nameOf(this).c_str(),
                                  nameOf(t.device).c_str(), nameOf(t.dp).c_str());
                (void)selectors.remove(targetSelector);
            } else {
                release = false;
            }
            const std::vector<BindingDp*> bound = t.device->getDpsBoundToSelector(t.dp);
            // Another output may feed the same input. The input's selector is reset only if no
            // source is left or if this datapoint is the only one, otherwise the remaining
            // bindings would lose their target.
            const bool onlyThis = bound.empty() || (bound.size() == 1 && bound.front() == this);
            if (onlyThis) {
                t.dp->resetSelector();
                if (debugOn())
                    Logger::debug("[%s %04i][DriverDp::resetBinding]Reset Selector for: '%s'\n", srcName(), __LINE__,
                                  nameOf(t.dp).c_str());
            }
        }
        if (release) (void)selectors.remove(old);
        if (group) releaseGroupIdIfUnused(groupId);
        return;
    }
    // For an input the forwards play no part. If sources are bound to its selector, it gives the
    // selector up and has its device check the datapoints that depended on it.
    if (own != nullptr && !own->getDpsBoundToSelector(this).empty()) {
        resetSelector();
        own->CheckAllDpSelectorForBindings(this);
    }
}

// Compares the target URIs before and after a configuration change and undoes the old binding if
// they differ. Changes within a connection, such as another service type, don't count here. The
// method only removes, and building the new binding is the job of updateBinding.
void DriverDp::resetOldBindings(const ForwardMap* previous, const ForwardMap* current) {
    if (debugOn())
        Logger::debug("[%s %04i][DriverDp::resetOldBindings] Dp: %s\n", srcName(), __LINE__, nameOf(this).c_str());
    DriverDevice* own = getDriverDevice();
    if (!isManagementStandalone() || previous == nullptr || current == nullptr || own == nullptr) return;
    if (debugOn())
        Logger::debug("[%s %04i][DriverDp::resetOldBindings] Device: %s, Dp: %s\n", srcName(), __LINE__,
                      nameOf(own).c_str(), nameOf(this).c_str());
    auto oldEntry = previous->find(forwardKey);
    auto newEntry = current->find(forwardKey);
    const bool oldMissing = oldEntry == previous->end();
    const bool newMissing = newEntry == current->end();
    if (oldMissing && newMissing) return;
    bool reset = oldMissing != newMissing;
    if (!reset && oldEntry->second != nullptr && newEntry->second != nullptr) {
        const auto& oldTargets = (*oldEntry->second)();
        const auto& newTargets = (*newEntry->second)();
        // Keys in a map are unique, so with equal sizes it is enough to look for each old key in
        // the new map. Changing {A, B} to {A, B, C} shows in the size, and changing it to {A, C}
        // shows because B is missing.
        reset = oldTargets.size() != newTargets.size();
        for (auto it = oldTargets.begin(); !reset && it != oldTargets.end(); ++it) {
            if (newTargets.find(it->first) == newTargets.end()) {
                if (debugOn())
                    Logger::debug("[%s %04i][DriverDp::resetOldBindings] Device: %s, Dp: %s Old ref not found\n",
                                  srcName(), __LINE__, nameOf(own).c_str(), nameOf(this).c_str());
                reset = true;
            }
        }
    }
    if (!reset) return;
    if (debugOn())
        Logger::debug("[%s %04i][DriverDp::resetOldBindings] Device: %s, Dp: %s At least one old ref not found in the "
                      "update\n",
                      srcName(), __LINE__, nameOf(own).c_str(), nameOf(this).c_str());
    // Takes the previous map, because a target that was dropped no longer appears in the current
    // one and its entries would stay behind.
    resetBinding(previous);
}

void DriverDp::deleteBindingForDestination() {
    DriverDevice* own = getDriverDevice();
    if (cfg() == nullptr || !isManagementStandalone() || own == nullptr) return;
    // Collected into a list of its own before anything changes, since each pass of the loop resets
    // and rebuilds a source's binding and so alters which datapoints are bound.
    const std::vector<BindingDp*> sources = own->getDpsBoundToSelector(this);
    if (debugOn())
        Logger::debug("[%s %04i][DriverDp::deleteBindingForDestination] Source Bindings found for: '%s'\n", srcName(),
                      __LINE__, nameOf(this).c_str());
    const std::string ownUri = calculateUri(forwardKey).toString();
    for (BindingDp* b : sources) {
        auto* source = dynamic_cast<DriverDp*>(b);
        if (source == nullptr || source->cfg() == nullptr) continue;
        if (debugOn())
            Logger::debug("[%s %04i][DriverDp::deleteBindingForDestination] Source: '%s' connects to: '%s' with "
                          "selector: %d\n",
                          srcName(), __LINE__, nameOf(source).c_str(), nameOf(this).c_str(), source->getSelector());
        const Forward* forward = valueForward(source->ownForwards());
        if (forward == nullptr) continue;
        if (debugOn()) {
            json::Value value;
            forward->toJson(value);
            Logger::debug("[%s %04i][DriverDp::deleteBindingForDestination] Source: '%s' contains a forward with "
                          "dat/value content: %s\n",
                          srcName(), __LINE__, nameOf(source).c_str(), value.stringify(0).c_str());
        }
        // Finds the key by comparing resolved datapoints, so the erase below uses the exact text
        // in the source's map even if it differs from the calculated URI.
        std::string match;
        for (const TargetRef& t : source->targetsOf(source->ownForwards()))
            if (t.dp == this) {
                match = t.uri;
                break;
            }
        if (match.empty()) continue;
        if (debugOn())
            Logger::debug("[%s %04i][DriverDp::deleteBindingForDestination] Source: '%s' try to erase: %s from: %s\n",
                          srcName(), __LINE__, nameOf(source).c_str(), match.c_str(), ownUri.c_str());
        // The whole forward as it was: resetBinding walks it after the erase.
        const ForwardMap before = *source->ownForwards();
        // The order matters: the reset must still see this datapoint among the targets to clear
        // its aliases and selector, then its key is erased, and only then does updateBinding bind
        // the remaining targets again. Updating before the erase would restore the binding just
        // removed.
        source->resetBinding(&before);
        Forward*& slot = source->cfgChangeable()->getForward()[forwardKey];
        if (slot != nullptr) (*slot)().erase(match);
        source->updateBinding();
        if (debugOn()) {
            json::Value value;
            if (slot != nullptr) slot->toJson(value);
            Logger::debug("[%s %04i][DriverDp::deleteBindingForDestination] Source: '%s' tagetMap after erase: %s\n",
                          srcName(), __LINE__, nameOf(source).c_str(), value.stringify(0).c_str());
        }
    }
}

// ---- ids that stored documents hold ----------------------------------------------------------

void DriverDp::markStoredIds() {
    // Reserves the ids that a stored configuration already uses, so that the pools don't hand them
    // out for a new binding. It therefore has to run for the stored datapoints before
    // updateBinding takes ids from the pools.
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || cfg() == nullptr) return;
    if (hasBoundSelector()) lon->getSelectorPool().add(getSelector());
    const Forward* forward = valueForward(ownForwards());
    if (forward == nullptr) return;
    for (const auto& entry : (*forward)()) {
        // A target's recorded selector can be an alias that differs from the datapoint's own, so
        // it has to be reserved separately. Values outside 0 to maxBoundSelector are skipped.
        const json::Value* selector = memberOf(entry.second, "selector");
        if (selector != nullptr && selector->isInteger() && selector->asInt64() >= 0 &&
            selector->asInt64() <= maxBoundSelector)
            lon->getSelectorPool().add(static_cast<int32_t>(selector->asInt64()));
        const json::Value* group = memberOf(entry.second, "groupId");
        // Only ids from 1 to 255 are reserved, and a recorded 0 or 256 is ignored.
        if (group != nullptr && group->isInteger() && group->asInt64() >= 1 && group->asInt64() <= 255)
            lon->getGroupIdPool().add(static_cast<int32_t>(group->asInt64()));
    }
}

}  // namespace tesk::lon_driver
