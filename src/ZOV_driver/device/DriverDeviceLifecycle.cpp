/*
 * Keeps a device's node state, online flag, address and identifiers in step with what the node
 * reports and what the driver-wide services hand out. A state number reaches setNodeState, which
 * turns it into status flags and may put the device online. The validate methods settle handle,
 * port, interface, Neuron ID and subnet/node against the pools and tables of LonDriverServices.
 * validateNeuronID reads the handle and interface port, so validateHandle and validateInterface
 * have to come before it. checkDomain has a queued and a direct path, and both end in
 * applyDomainCheck.
 */
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/LonChannelServices.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "tesk/base/Logger.h"
#include "tesk/base/ProgId.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Driver.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/IfaceUSB.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// The first five names, from applicationless to softOffline, are the node-state flags that
// setNodeState derives from one number. The disabled and portConflict flags are kept apart from
// them, by setOnlineStatus and validatePort.
const std::string status_applicationless = "applicationless";
const std::string status_unconfigured = "unconfigured";
const std::string status_configured = "configured";
const std::string status_hardOffline = "hardOffline";
const std::string status_softOffline = "softOffline";
const std::string status_disabled = "disabled";
const std::string status_portConflict = "portConflict";

const std::string cmd_commission = "commission";
const std::string cmd_queryStatus = "queryStatus";
const std::string cmd_readCpValues = "readCpValues";
const std::string cmd_updateCpValues = "updateCpValues";

const char* yesNo(bool b) { return b ? "true" : "false"; }

// A device without a driver counts as not initialized, so callers need no null test of their own.
bool isDriverInitialized(const DriverDevice& device) {
    return device.getDriver() != nullptr && device.getDriver()->isDriverInitialized();
}

}  // namespace

// ---- commands ----------------------------------------------------------------------------

namespace {

// The command of that name in the table, or null; the table keeps it.
driver::Command* findCommand(DriverDevice& device, const std::string& name) {
    return device.getCommandTable().getCommand(name);
}

// The result of setRequest is dropped here. A caller that must not ask for a command the device
// lacks has to test the table first, as validateReplacementId does before it requests commission.
void requestCommand(DriverDevice& device, const std::string& name) {
    driver::CmdTableWrapper commands(&device.getCommandTable());
    (void)commands[name].setRequest();
}

}  // namespace

// Cancels the listed commands the device actually has; hasCommand filters out the others. Status
// queries and the configuration-value commands are not in the list, so they stay as they are.
void DriverDevice::cancelManagementCommands() {
    static const char* const names[] = {"queryDomain",      "fetchProgramId",      "commission",
                                        "applicationState", "applicationDownload", "reset"};
    driver::CmdTableWrapper commands(&getCommandTable());
    for (const char* name : names)
        if (commands.hasCommand(name)) (void)commands[name].setCancel();
}

// ---- node state and status -------------------------------------------------------------------

void DriverDevice::setNodeState(int32_t state, bool updateOnline, bool checkCommands, bool checkCommission) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::set Status %d for Device: %s\n", static_cast<int>(state), getLogName().c_str());
    // Two numbers map to unconfigured (2 and 10) and two to hardOffline (6 and 14). At most one of
    // the five flags comes out true. A number outside the tested ones, such as the 0 passed for a
    // disabled device, leaves them all false and so clears the node state.
    bool unconfigured = state == 2 || state == 10;
    bool applicationless = state == 3;
    bool configured = state == 4;
    bool hardOffline = state == 6 || state == 14;
    bool softOffline = state == 12;
    // Under standalone management the node's own word is not enough: state 4 is shown as
    // unconfigured while the commission command is missing, failed or still pending. With
    // commission pending, state 4 therefore gives configured false and unconfigured true. Routers
    // are exempt, and so are callers that pass checkCommission as false.
    if (checkCommission && configured && getLonDriver() != nullptr && isManagementStandalone() && !isRouter()) {
        driver::Command* commission = findCommand(*this, cmd_commission);
        driver::CmdWrapper wrapper(commission);
        // The null test has to stay first, because the wrapper was also built around a missing
        // command and is not asked in that case.
        if (commission == nullptr || wrapper.isError() || wrapper.isPending()) {
            configured = false;
            unconfigured = true;
        }
    }
    // Without a configuration there is no status list to compare with, but the command check and
    // the online handling below still run.
    if (getCfg() != nullptr) {
        const auto& status = getCfg()->getMeta().getStatus();
        const std::pair<const std::string*, bool> flags[] = {{&status_applicationless, applicationless},
                                                             {&status_softOffline, softOffline},
                                                             {&status_hardOffline, hardOffline},
                                                             {&status_unconfigured, unconfigured},
                                                             {&status_configured, configured}};
        // Only flags whose value changes are written, so reporting the same state twice causes no
        // further updateStatus calls.
        for (const auto& flag : flags) {
            bool current = util::SchemaUtil::isStatus(status, *flag.first, true);
            if (current != flag.second) updateStatus(*flag.first, flag.second);
        }
    }
    if (checkCommands) checkCommandsForReRequest();
    // This can only put the device online. A caller that wants it offline passes false and calls
    // setOnline itself, as checkInternalStatus does.
    if (updateOnline) {
        updateMaintenanceStatus();
        // Going online runs the framework's go-online handling.
        setOnline(true);
    }
}

// For a disabled device the argument does not decide the online flag: the device gets the disabled
// status, an empty node state and is set online. For an enabled one, disabled is cleared, a status
// check is started and the argument is applied.
void DriverDevice::setOnlineStatus(bool online) {
    // Comes before the enabled test, so the internal application follows the argument for disabled
    // devices as well.
    if (hasInternalApp()) setInternalOffline(!online);
    if (!isEnabled()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::setOnlineStatus] Device %s set status disabled\n", getLogName().c_str());
        updateStatus(status_disabled, true);
        setNodeState(0, true, true, true);
        setOnline(true);
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::setOnlineStatus] Device %s reset status disabled\n", getLogName().c_str());
    updateStatus(status_disabled, false);
    // An internal check inside checkStatus may change the online flag at once. The setOnline call
    // stays behind it so that the caller's argument has the last word.
    checkStatus();
    setOnline(online);
}

// Devices with an NI link are read directly and get their state within this call. The others only
// get a queryStatus request, so their state is not yet known on return.
void DriverDevice::checkStatus() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::checkStatus for Device: %s\n", getLogName().c_str());
    if (hasNiLink()) {
        checkInternalStatus();
        return;
    }
    driver::Command* query = findCommand(*this, cmd_queryStatus);
    bool wanted;
    if (query != nullptr) {
        driver::CmdWrapper wrapper(query);
        // No second query is raised while one is requested or pending, or while the status timer
        // runs. Without this test repeated calls would keep setting the same request again.
        wanted = !(wrapper.isRequest() || wrapper.isPending()) && !_statusTimer.getRunning();
    } else {
        wanted = !_statusTimer.getRunning();
    }
    if (!wanted) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::checkStatus] set QueryStatus to request for NeuronId: %s for Rid: %lld\n",
                      getNeuronId().toString().c_str(), static_cast<long long>(getRID()));
    requestCommand(*this, cmd_queryStatus);
    // Set only when this method raised the request itself, not when it found one already under
    // way.
    _ownStatusCheck = true;
}

// When the state cannot be read, a device with an internal application keeps its present state and
// online flag. One without it drops to state 0 and goes offline.
void DriverDevice::checkInternalStatus() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::checkInternalStatus for Device: %s\n", getLogName().c_str());
    int32_t state = -1;
    if (retrieveInternalStatus(state)) {
        setNodeState(state, true, true, true);
        return;
    }
    if (!hasInternalApp()) {
        // The second argument is false because setNodeState would otherwise set the device online
        // just before the next line takes it offline.
        setNodeState(0, false, true, true);
        setOnline(false);
    }
}

// Enabled and addressed is enough outside standalone management. Under standalone management the
// device must also not be decommissioned and must have no commission, applicationState or reset
// request open.
void DriverDevice::updateOnNetState() {
    bool onNet = isEnabled() && hasAddress();
    LonDriverServices* lon = getLonDriver();
    bool standalone = lon != nullptr && lon->isManagementStandalone();
    if (onNet && standalone) {
        if (const driver::Command* commission = getCommandTable().getCommand(cmd_commission)) {
            const schema::fragment::Cmd* cmd = commission->getCmd();
            if (cmd != nullptr) {
                // The command's desired argument is examined whatever its processing state is, so
                // a device told to decommission stays off the net after that request has been
                // dealt with.
                auto desired = cmd->getArg().find("desired");
                if (desired != cmd->getArg().end() && desired->second.isString() &&
                    desired->second.asString() == "decommission")
                    onNet = false;
            }
        }
    }
    if (onNet && standalone) {
        // One open request is enough to take the device off the net, hence the early exit from the
        // loop.
        for (const char* name : {"commission", "applicationState", "reset"}) {
            if (isCommandRequested(name)) {
                onNet = false;
                break;
            }
        }
    }
    // The member is written once, at the end, so the intermediate values of the checks above never
    // show in it.
    _onNet = onNet;
}

// ---- validation ------------------------------------------------------------------------------

void DriverDevice::validateHandle() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validateHandle Device: %s\n", getLogName().c_str());
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr) return;
    IdPool& pool = lon->getHandlePool();
    // A handle that is already set is entered in the pool as taken. Otherwise the pool could hand
    // the same number to the next device that has none.
    if (hasHandle()) {
        pool.add(getHandle());
    } else {
        int32_t handle = pool.getNextFree();
        // An exhausted pool returns its invalid value. That value is not entered as taken, but it
        // is still stored as the handle, so the device then carries an invalid handle.
        if (handle != pool.getInvalid()) pool.add(handle);
        setHandle(handle);
    }
    // The key database left out a device whose handle another held; the handle is its own now.
    keysUpdated();
}

// True means the device needs an IP port and has one it can use. False covers two cases, a
// conflict and no need for a port, which the portConflict status tells apart.
bool DriverDevice::validatePort() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validatePort Device: %s\n", getLogName().c_str());
    bool useIp = false;
    bool izot = false;
    (void)getInterface(useIp, izot);
    LonDriverServices* lon = getLonDriver();
    // A port matters only for a device with an NI link on an IP interface that is not flagged
    // izot. Without a LON driver nobody can be asked about ports, so that case also ends up as no
    // port needed.
    if (lon != nullptr && hasNiLink() && useIp && !izot) {
        // A port below 1 counts as not set and is replaced by a free one. A port of 1 or more is
        // kept even when it is taken, and then only the status shows the conflict.
        if (getIpPort() < 1) {
            setIpPort(lon->getFreePort());
            setLonStatus(status_portConflict, false);
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::validatePort Device: %s, setStatus portConflict to false (get free port), "
                              "Port: %d\n",
                              getLogName().c_str(), static_cast<int>(getIpPort()));
            return true;
        }
        bool free = lon->isPortFree(getIpPort(), *this);
        setLonStatus(status_portConflict, !free);
        if (Logger::isEnabled(Logger::DEBUG)) {
            if (free)
                Logger::debug("DriverDevice::validatePort Device: %s, setStatus portConflict to false (is Free), Port: %d\n",
                              getLogName().c_str(), static_cast<int>(getIpPort()));
            else
                Logger::debug("DriverDevice::validatePort Device: %s, setStatus portConflict to true, Port: %d\n",
                              getLogName().c_str(), static_cast<int>(getIpPort()));
        }
        updateMaintenanceStatus();
        return free;
    }
    setLonStatus(status_portConflict, false);
    updateMaintenanceStatus();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validatePort Device: %s, setStatus portConflict to false (no port needed)\n",
                      getLogName().c_str());
    return false;
}

// Fills the interface port from the USB data of the named interface, and only while it is empty,
// so a port set earlier is not overwritten. An unknown interface or one without a USB port leaves
// it empty.
void DriverDevice::validateInterface() {
    LonDriverServices* lon = getLonDriver();
    if (!getIfacePort().empty() || lon == nullptr) return;
    std::string name = getInterfaceName();
    const schema::Iface* iface = lon->getIface(name);
    if (iface == nullptr) return;
    const auto* usb = iface->getMeta().getUsb();
    if (usb == nullptr || usb->getPort() == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::validateInterface]: Set IfacePort to: %s for dev: %s\n", usb->getPort()->c_str(),
                      getLogName().c_str());
    setIfacePort(*usb->getPort());
}

void DriverDevice::validateNeuronID() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validateNeuronID Device: %s\n", getLogName().c_str());
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || !hasNiLink()) return;
    std::string typeName = getTypeName();
    NeuronId hardware = lon->getNeuronIdIndex(getHandle(), typeName);
    NeuronId current = getNeuronId();
    // The stored ID is kept if the lookup by handle and type finds none or the same one. Otherwise
    // a valid looked-up ID wins: stored A with looked-up B ends as B, stored A with nothing found
    // stays A. Only when neither is valid is a new one taken.
    if (current.isValid() && (!hardware.isValid() || hardware == current)) {
        lon->addNeuronIdToTable(current, getHandle(), getIfacePort(), typeName);
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("DriverDevice::validateNeuronID take already set NeuronId: %s, Device: %s, Type: %s, IfacePort: %s\n",
                         current.toString().c_str(), getLogName().c_str(), typeName.c_str(), getIfacePort().c_str());
    } else if (hardware.isValid()) {
        setNeuronId(hardware);
        lon->addNeuronIdToTable(hardware, getHandle(), getIfacePort(), typeName);
    } else {
        // Unlike the two branches above there is no separate table entry here; getFreeNeuronId is
        // given the handle, port and type itself.
        NeuronId fresh = lon->getFreeNeuronId(getHandle(), getIfacePort(), typeName);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::validateNeuronID set new NeuronId: %s, Device: %s, Type: %s, IfacePort: %s\n",
                          fresh.toString().c_str(), getLogName().c_str(), typeName.c_str(), getIfacePort().c_str());
        setNeuronId(fresh);
    }
    // The far half takes over this device's interface port, even an empty one, and loses whatever
    // port it had before.
    if (isRouterLt()) {
        if (DriverDevice* far = getRouterFar()) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverDevice::validateNeuronId]: Set IfacePort to: %s for dev: %s\n", getIfacePort().c_str(),
                              far->getLogName().c_str());
            far->setIfacePort(getIfacePort());
        }
    }
}

void DriverDevice::validateReplacementId() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validateReplacementId Device: %s\n", getLogName().c_str());
    // Each path past this test ends with the replacement ID cleared, so a replacement is worked
    // through once and not again on the next validation.
    if (!hasReplacementId()) return;
    NeuronId replacement = getReplacementId();
    NeuronId current = getNeuronId();
    LonDriverServices* lon = getLonDriver();
    bool standalone = isManagementStandalone();
    // Skips devices without a commission command instead of requesting one they cannot carry out.
    auto requestCommission = [](DriverDevice& device, const NeuronId& id) {
        if (!device.getCommandTable().getCommand(cmd_commission)) return;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::validateReplacementId, request commission for device: %s with neuronId: %s \n",
                          device.getLogName().c_str(), id.toString().c_str());
        requestCommand(device, cmd_commission);
    };
    if (replacement.isValid() && replacement != current) {
        DriverDevice* other = lon != nullptr ? lon->getDeviceByNeuronId(replacement) : nullptr;
        // The lookup can return this very device. That counts as nobody else holding the ID, or
        // the device would swap with itself.
        if (other == this) other = nullptr;
        // If another device holds the wanted ID, the two trade places. With this device at A, the
        // other at B and a replacement of B, this one ends at B and the other at A.
        if (other != nullptr) {
            const schema::Device* mine = getCfg();
            const schema::Device* theirs = other->getCfg();
            base::ProgId myId;
            base::ProgId theirId;
            if (mine != nullptr) (void)myId.set(mine->getMeta().getProgramId());
            if (theirs != nullptr) (void)theirId.set(theirs->getMeta().getProgramId());
            // Devices with different program IDs are not exchanged. The test stands before the
            // first decommission and the first ID change, so a refusal leaves both as they were
            // and only drops the replacement ID.
            if (myId != theirId) {
                clearReplacementId();
                return;
            }
            // Both decommissions are sent while each device still carries the Neuron ID of its
            // present node. After the exchange below they would concern the other node.
            if (standalone) {
                sendDecommission();
                other->sendDecommission();
            }
            other->setNeuronId(current);
            if (standalone) requestCommission(*other, current);
        } else if (standalone && current.isValid()) {
            sendDecommission();
        }
        setNeuronId(replacement);
        // Outside standalone management the exchange of IDs is all that happens; no commission is
        // requested.
        if (!standalone) {
            clearReplacementId();
            return;
        }
        requestCommission(*this, replacement);
    } else if (!replacement.isValid() && !hasNiLink()) {
        if (lon != nullptr && standalone) {
            if (current.isValid()) sendDecommission();
            setNeuronId(replacement);
            clearReplacementId();
            return;
        }
        if (lon != nullptr) {
            // An all-ones ID also asks for updateCpValues. checkReadCpValues looks for the same ID
            // on the device, and requests readCpValues for it.
            if (replacement.isAllOnes()) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("DriverDevice::validateReplacementId, request updateCpValues for device: %s with "
                                  "neuronId: %s \n",
                                  getLogName().c_str(), replacement.toString().c_str());
                requestCommand(*this, cmd_updateCpValues);
            }
            setNeuronId(replacement);
        }
    }
    clearReplacementId();
}

// The work is always started from the local NI. A router triggers it only while its side is still
// RS_None, and then hands over the local NI, not itself.
void DriverDevice::validateRouterSide() {
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr) return;
    if (lon->getLocalNI() == this) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::validateRouterSide, Device: %s\n", getLogName().c_str());
        lon->validateRouterSide(*this, true);
        return;
    }
    if (isRouter() && getRouterSide() == RS_None) {
        if (DriverDevice* localNi = lon->getLocalNI()) lon->validateRouterSide(*localNi, true);
    }
}

// Under standalone management a subnet has to belong to the channel the device sits on. If it does
// not, it is reset to 0 and the commands are requested again.
void DriverDevice::validateSubnet() {
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || !lon->isManagementStandalone()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validateSubnet, Device: %s, subnet: %d, isLocal: %s, isRouter: %s\n",
                      getLogName().c_str(), static_cast<int>(getSubnet()), yesNo(isLocal()), yesNo(isRouterDeviceType()));
    if (!isDriverInitialized(*this) || getSubnet() < 1) return;
    if (isLocal() && isRouterDeviceType()) return;
    driver::Channel* channel = lon->findChannelFromRouterSubnet(getSubnet());
    // The null test matters: with no channel found for the subnet and none on the device, the two
    // pointers would be equal and the stale subnet would pass.
    if (channel != nullptr && channel == getChannel()) return;
    if (channel == nullptr && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validateSubnet, Device: %s, channel: %p, LonDriver_channel: %p\n", getLogName().c_str(),
                      static_cast<void*>(getChannel()), static_cast<void*>(channel));
    setSubnet(0);
    reRequestCommands();
}

// Works in stages: settle the near router half, adopt the channel's subnet, drop a pair used
// twice, then fill an incomplete pair. Each stage leaves a 0 behind for the next one to fill.
void DriverDevice::validateSubnetNode() {
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validateSubnetNode, Device: %s, subnet: %d, nodeId: %d\n", getLogName().c_str(),
                      static_cast<int>(getSubnet()), static_cast<int>(getNodeId()));
    bool farHalf = isRouter() && getRouterSide() == RS_Far;
    // The near half gets its address before the far half chooses one. The recursion ends after one
    // level, because a near half does not enter this branch.
    if (farHalf) {
        DriverDevice* other = getRouterFar();
        if (other != nullptr && other != this && other->getRouterSide() == RS_Near) other->validateSubnetNode();
    }
    bool localNi = lon->getLocalNI() == this;
    int32_t candidate = -1;
    if (LonChannelServices* channel = getDriverChannel()) {
        // The local NI and a far router half skip the router's subnet, so for them the candidate
        // stays at -1 and the channel's own subnet is used. Others fall back to that only for a
        // negative answer; a 0 is kept as the candidate.
        if (!localNi && !farHalf) {
            candidate = channel->getRouterSubnetId();
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::validateSubnetNode, l_pChannel->getRouterSubnetId(): %d\n",
                              static_cast<int>(candidate));
        }
        if (candidate < 0) {
            candidate = channel->getSubnetId();
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::validateSubnetNode, l_pChannel->getSubnetId(): %d\n", static_cast<int>(candidate));
        }
        // Only a subnet of 0 is replaced. The node number is cleared with it, since a node number
        // counts only within its subnet and a free one is looked for below.
        if (candidate >= 1 && getSubnet() == 0) {
            const int32_t oldSubnet = getSubnet();
            const int32_t oldNode = getNodeId();
            setSubnet(candidate);
            setNodeId(0);
            resetBindingForDestinations(oldSubnet, oldNode);
        }
    }
    // A pair another device also uses is given up here. Setting both parts to 0 makes the
    // completeness test below fail, which leads to a new pair.
    if (lon->isDoubleSubnetNode(*this)) {
        const int32_t oldSubnet = getSubnet();
        const int32_t oldNode = getNodeId();
        setSubnet(0);
        setNodeId(0);
        resetBindingForDestinations(oldSubnet, oldNode);
    }
    // Both parts must be at least 1. With subnet 3 and node 0 the pair is replaced as a whole,
    // starting from the candidate and not from the 3.
    if (getNodeId() >= 1 && getSubnet() >= 1) return;
    int32_t oldSubnet = getSubnet();
    int32_t oldNode = getNodeId();
    int32_t subnet = candidate;
    int32_t node = 0;
    // Outside standalone management the local NI gets this fixed pair without a search. Others
    // search with the candidate as the wanted subnet, or -1 if no channel proposed one. If nothing
    // is free the incomplete address stays.
    if (!lon->isManagementStandalone() && localNi) {
        subnet = 223;
        node = 125;
    } else if (!lon->getFreeSubnetNode(subnet, node)) {
        return;
    }
    setSubnet(subnet);
    setNodeId(node);
    // Runs after the new pair is stored, because it is told only the old one.
    changeBindingDestinations(oldSubnet, oldNode);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::validateSubnetNode, set new Subnet/Node: %d/%d for Device: %s\n", static_cast<int>(subnet),
                      static_cast<int>(node), getLogName().c_str());
}

// Fills gaps only and leaves values that are set alone. For the ports a negative number means not
// set, so a port of 0 is kept.
void DriverDevice::validateRniSettings() {
    if (!hasNiLink() || !isRni()) return;
    if (getRniPort() < 0) setRniPort(1628);
    if (getRniAuthKey().empty()) {
        LonDriverServices* lon = getLonDriver();
        if (lon != nullptr) setRniAuthKey(lon->getDefaultRniAuthKey());
    }
    if (getLsPort() < 0) setLsPort(1629);
    if (!hasLsEnable()) setLsEnable(false);
}

// A valid program ID already in the configuration is kept. The changeable configuration is fetched
// only once a valid ID for the type is known, so a device type without one leaves the
// configuration untouched.
void DriverDevice::setProgIdFromType() {
    const schema::Device* cfg = getCfg();
    if (cfg == nullptr || !hasNiLink()) return;
    base::ProgId current;
    if (current.set(cfg->getMeta().getProgramId()) && current.isValid()) return;
    base::ProgId fixed = DriverUtil::getProgramIdForDeviceType(getType());
    if (!fixed.isValid()) return;
    if (schema::Device* changeable = getCfgChangeable()) changeable->getMeta().setProgramId(fixed.toString());
}

// ---- domain and Neuron ID ---------------------------------------------------------------------

void DriverDevice::checkDomain() {
    LonDriverServices* lon = getLonDriver();
    // With an exchange queue the query becomes a background step and this call returns before the
    // answer is there. Without one, the code below asks and applies the answer before returning.
    if (lon != nullptr && lon->getExchanges() != nullptr) {
        queueStep(LonExchanges::K_Domain, LonExchange::P_Background, [](DriverDevice& d) { return d.checkDomainStep(nullptr); });
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverDevice::checkDomain '%s'\n", getLogName().c_str());
    if (lon == nullptr) return;
    // Under standalone management, addresses are read back only from RNI and local devices; for
    // the rest the stored values stand.
    if (lon->isManagementStandalone() && !isRni() && !isLocal()) return;
    DomainId domain;
    int32_t subnet = 0;
    int32_t node = 0;
    bool inUse = false;
    int32_t marker = 0;
    // A failed query changes nothing: the stored domain and address stay.
    if (!queryDomain(domain, subnet, node, inUse, marker)) return;
    applyDomainCheck(domain, subnet, node, inUse, marker);
}

// The queued twin of checkDomain, with the same conditions for skipping. Each exit goes through
// next with the given continuation, so a chain of steps goes on even when the query is skipped or
// fails.
std::unique_ptr<LonExchange> DriverDevice::checkDomainStep(Then then) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverDevice::checkDomain '%s'\n", getLogName().c_str());
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr) return next(*this, then);
    if (lon->isManagementStandalone() && !isRni() && !isLocal()) return next(*this, then);
    // The continuation is captured by value because the answer may arrive after this method has
    // returned. The device comes in as owner, so no pointer to it is captured.
    return queryDomainOf(*this, 0, [then](DriverDevice& owner, bool read, const LtDomainConfiguration& entry) {
        if (read) {
            DomainId domain;
            domain.set(entry.getDomain().getData(), static_cast<unsigned>(entry.getDomain().getLength()));
            owner.applyDomainCheck(domain, entry.getSubnet(), entry.getNode(), entry.inUse(), entry.getMarkerByte());
        }
        return next(owner, then);
    });
}

// Three outcomes: an entry in use with a marker below 255 supplies subnet and node, one with a
// higher marker clears them but keeps the reported domain, and an unused entry clears address and
// domain alike.
void DriverDevice::applyDomainCheck(const DomainId& reported, int32_t subnet, int32_t node, bool inUse, int32_t marker) {
    DomainId domain = reported;
    if (inUse) {
        if (marker < 255) {
            // Bindings are redone only if the pair differs. Stored 3/7 against a reported 3/9 sets
            // both numbers and rebinds; a reported 3/7 does nothing.
            if (subnet != getSubnet() || node != getNodeId()) {
                setSubnet(subnet);
                setNodeId(node);
                RebindDestination();
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("DriverDevice::checkDomain '%s' set Subnet: %d, Node: %d\n", getLogName().c_str(),
                                  static_cast<int>(subnet), static_cast<int>(node));
            }
        } else {
            clearSubnetNode();
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::checkDomain '%s' set Subnet/Node 0/0\n", getLogName().c_str());
        }
    } else {
        // The reported domain is discarded, so the comparison below sees an empty one and clears a
        // domain stored earlier.
        domain = DomainId();
        const int32_t oldSubnet = getSubnet();
        const int32_t oldNode = getNodeId();
        setSubnet(0);
        setNodeId(0);
        resetBindingForDestinations(oldSubnet, oldNode);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::checkDomain '%s' Domain Not found, set Subnet/Node 0/0\n", getLogName().c_str());
    }
    // An unchanged domain is not written again. After a change the local NI may have its domain
    // set back to that of the network by the call that follows.
    if (domain != getDomain(0)) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::checkDomain '%s' Domain different set new domain: %s\n", getLogName().c_str(),
                          domain.toString().c_str());
        setDomain(domain, 0);
        syncLocalNiDomain();
    }
}

// Under standalone management the network's domain is binding for the local NI and overrides one
// just read from it. Other devices are left alone.
void DriverDevice::syncLocalNiDomain() {
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || !lon->isManagementStandalone() || lon->getLocalNI() != this) return;
    if (getDomain(0) != lon->getNetworkDomain()) setDomain(lon->getNetworkDomain(), 0);
}

void DriverDevice::checkNeuronId() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::checkNeuronId for Device: %s\n", getLogName().c_str());
    NeuronId id;
    if (!readInternalUniqueId(id)) return;
    // An invalid ID is ignored, so a read that yields nothing usable cannot wipe out the stored
    // one.
    if (id != getNeuronId() && id.isValid()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::checkNeuronId reset NeuronId to %s for Device: %s\n", id.toString().c_str(),
                          getLogName().c_str());
        setNeuronId(id);
    }
}

void DriverDevice::checkReadCpValues() {
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || !isDriverInitialized(*this) || lon->isManagementStandalone()) return;
    if (getNeuronId().isAllOnes()) requestCommand(*this, cmd_readCpValues);
}

// Compares Neuron IDs, not names or keys. Entries of an unexpected shape are skipped, so one bad
// entry does not end the search.
bool DriverDevice::isFoundByScanner() {
    const json::Value* found = getScannerFoundDevices();
    if (found == nullptr || !found->isObject()) return false;
    for (const auto& member : found->getPropertyMap()) {
        const json::Value& entry = member.second;
        if (!entry.isObject()) continue;
        const json::Value* meta = entry.findProperty("meta");
        const json::Value* uid = meta != nullptr ? meta->findProperty("uniqueId") : nullptr;
        if (uid == nullptr || !uid->isString()) continue;
        NeuronId id(uid->asString());
        // The validity test keeps a device without a valid ID from matching an unreadable scanner
        // entry.
        if (id.isValid() && id == getNeuronId()) return true;
    }
    return false;
}

// Acts only under standalone management. The far half of a router follows this device's enable
// flag, not its own.
void DriverDevice::applyEnableToManagement() {
    if (getCfg() == nullptr || !isManagementStandalone()) return;
    requestActivation(isEnabled());
    if (isRouter()) {
        if (DriverDevice* far = getRouterFar()) far->requestActivation(isEnabled());
    }
}

}  // namespace tesk::lon_driver
