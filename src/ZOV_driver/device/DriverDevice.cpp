/*
 * Answers what kind a LON device is, finds its parts and keeps its small shared state; the longer
 * work on the network is only declared in the class. The kind tests read the type path or the
 * program id from the current configuration, so their answers change with it. The address, timing
 * and management helpers build on them: a request first asks for its management target, which
 * depends on the router tests, and then takes that target's timing. Lookups report a miss with
 * null, false or an empty string, and callers must check for it.
 */
#include "ZOV_driver/device/DriverDevice.h"

#include <cctype>

#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/LonChannelServices.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "platform/LonStack/LtDeviceStack.h"
#include "platform/LonStack/ip/LtRouterApp.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/schema/Device.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/UriUtils.h"

namespace tesk::lon_driver {

using base::Logger;

const std::string DriverDevice::type_RNI = "/~/type/dev/LON/RNI";
const std::string DriverDevice::type_RouterLt = "/~/type/dev/LON/RouterLt";
const std::string DriverDevice::type_RouterLtIp = "/~/type/dev/LON/RouterLtIp";
const std::string DriverDevice::type_RouterIzoT = "/~/type/dev/LON/RouterIzoT";
const std::string DriverDevice::type_LtaLdv = "/~/type/dev/LON/LtaLdv";
// Unlike the paths above, this one lacks the "/~" start because isConfigServerObject compares it
// with the end of a type path, not with the whole.
const std::string DriverDevice::type_configServer = "/type/dev/configServer";

// Both bases receive this before the members of DriverDevice are constructed, so their
// constructors may keep the pointer but must not reach those members through it.
DriverDevice::DriverDevice() : DriverDeviceProperties(this), DriverDeviceBinding(this) {
    // A default bitset is all clear; setting it makes a new device count all 256 subnets as
    // forwarded until its set is changed.
    _forwardedSubnets.set();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::DriverDevice %p, Device: %s\n", static_cast<void*>(this), getLogName().c_str());
}

DriverDevice::~DriverDevice() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::~DriverDevice %p, Device: %s\n", static_cast<void*>(this), getLogName().c_str());
    // The driver keeps no pointer to a device that is gone (a driver that ends first is no
    // LON driver any more here).
    if (LonDriverServices* lon = getLonDriver()) {
        lon->noteRouterSubnetSource(*this, true);
        lon->noteDeviceGone(*this);
    }
    // The explicit order matters. Members are destroyed in reverse order of declaration, which
    // would let go of _ownChannel before the router application and the host node, and both can
    // still refer to a channel (see usesChannel). Here the device lets go of the applications
    // first and of the channel after them.
    _cfgSrvPollTimer.stop();
    _startDelayTimer.stop();
    _routerApp.reset();
    _hostNode.reset();
    _lspaBuffer.reset();
    _lspaObject.reset();
    _ownChannel.reset();
    _cfgSrvDevice.reset();
    // The file records and the other timers go with the members; each timer stops itself.
}

// ---- names and kinds -------------------------------------------------------------------------

const std::string& DriverDevice::getLabel() const {
    // The method returns a reference, so the empty answer needs an object that outlives the call.
    static const std::string none;
    const schema::Device* cfg = getCfg();
    if (cfg == nullptr || cfg->getMeta().getLabel() == nullptr) return none;
    return *cfg->getMeta().getLabel();
}

std::string DriverDevice::getLogName() const {
    const schema::Device* cfg = getCfg();
    if (cfg == nullptr || cfg->getMeta().getLabel() == nullptr) return std::string();
    return *cfg->getMeta().getLabel() + " type: " + getType();
}

std::string DriverDevice::getTypeName() const {
    base::Uri sub;
    if (!util::UriUtils::getSubPath(base::Uri(getType()), 4, sub)) return std::string();
    return sub.toString();
}

// These tests compare the whole type path, so a path that differs in any character, such as one
// naming an interface file, matches none of them. isRouter below goes by the program id instead,
// and the two answers can differ for the same device.
bool DriverDevice::isRni() const { return getType() == type_RNI; }
bool DriverDevice::isRouterLt() const { return getType() == type_RouterLt; }
bool DriverDevice::isRouterLtIp() const { return getType() == type_RouterLtIp; }
bool DriverDevice::isRouterIzoT() const { return getType() == type_RouterIzoT; }
bool DriverDevice::isRouterDeviceType() const { return isRouterLt() || isRouterLtIp() || isRouterIzoT(); }
bool DriverDevice::isLtaLdv() const { return getType() == type_LtaLdv; }

bool DriverDevice::isRouter() const {
    const schema::Device* cfg = getCfg();
    if (cfg == nullptr) return false;
    base::ProgId id;
    if (!id.set(cfg->getMeta().getProgramId())) return false;
    // The indexes count from 0, so these are the fourth and fifth bytes of the program id. An id
    // that cannot be parsed has already returned false.
    return id.isValid() && id.getData()[3] == 0x01 && id.getData()[4] == 0x01;
}

bool DriverDevice::isRouterFarSide() const { return isRouter() && getRouterSide() == RS_Far; }

bool DriverDevice::hasNiLink() const {
    const schema::Device* cfg = getCfg();
    // The interface name and the links are kept in the configuration's meta, so without a
    // configuration only isLocal can decide.
    if (cfg == nullptr) return isLocal();
    const auto& meta = cfg->getMeta();
    if (meta.getInterface() != nullptr && !meta.getInterface()->empty()) return true;
    if (isLocal()) return true;
    return meta.getLink().find("niface") != meta.getLink().end();
}

bool DriverDevice::isLocalNi() const { return hasNiLink() && isNetworkInterface(); }

bool DriverDevice::isConfigServerObject() const {
    const std::string& type = getType();
    // The length check must come first: for a shorter path the unsigned subtraction would wrap and
    // compare would throw. For "/~/type/dev/configServer", 24 characters against 22, the
    // comparison starts at position 2 and matches.
    return type.size() >= type_configServer.size() &&
           type.compare(type.size() - type_configServer.size(), type_configServer.size(), type_configServer) == 0;
}

// ---- driver and channel ----------------------------------------------------------------------

LonDriverServices* DriverDevice::getLonDriver() const { return dynamic_cast<LonDriverServices*>(getDriver()); }

bool DriverDevice::isManagementStandalone() const {
    LonDriverServices* lon = getLonDriver();
    return lon != nullptr && lon->isManagementStandalone();
}

LonChannelServices* DriverDevice::getDriverChannel() const { return dynamic_cast<LonChannelServices*>(getChannel()); }

std::string DriverDevice::getChannelInterfaceName() const {
    LonChannelServices* channel = getDriverChannel();
    return channel != nullptr ? channel->getIfaceOrNiface() : std::string();
}

// ---- function blocks, datapoints, files ------------------------------------------------------

driver::Fb* DriverDevice::getFbForDpName(const std::string& name) const {
    driver::Fb* virtualFb = nullptr;
    driver::Fb* indexed = nullptr;
    // -1 means the name carries no usable index. "nvoTemp_3" gives 3, while "nvoTemp", "nvoTemp_"
    // and "nvo_x1" stay at -1 and can only get the virtual block.
    int64_t wanted = -1;
    std::string::size_type pos = name.rfind('_');
    if (pos != std::string::npos && pos + 1 < name.size()) {
        bool digits = true;
        int64_t n = 0;
        for (std::string::size_type i = pos + 1; i < name.size() && digits; ++i) {
            // isdigit is undefined for negative values, which a plain char outside ASCII may have;
            // hence the cast.
            unsigned char c = static_cast<unsigned char>(name[i]);
            digits = std::isdigit(c) != 0;
            // Longer digit runs than any block index cannot match; stop counting there.
            if (digits && n < INT32_MAX) n = n * 10 + (c - '0');
        }
        if (digits) wanted = n;
    }
    // One pass collects both candidates, the first hit of each kind winning. The virtual block
    // cannot be returned early because a block with the wanted index may still follow.
    for (const auto& entry : getFbs()) {
        const schema::fragment::DeviceFb* cfg = entry.second != nullptr ? entry.second->getCfg() : nullptr;
        if (cfg == nullptr) continue;
        int32_t index = cfg->getMeta().getHandle();
        if (index == virtualFbIndex && virtualFb == nullptr) virtualFb = entry.second;
        if (wanted >= 0 && index == wanted && indexed == nullptr) indexed = entry.second;
    }
    return indexed != nullptr ? indexed : virtualFb;
}

driver::Dp* DriverDevice::getDpByNvIndex(int32_t nvIndex, std::string& key) const {
    for (const auto& fbEntry : getFbs()) {
        if (fbEntry.second == nullptr) continue;
        for (const auto& dpEntry : fbEntry.second->getDps()) {
            // The datapoint's handle is compared as its network-variable index. The search covers
            // all blocks and ends at the first match, so a duplicate index further on is not seen.
            if (dpEntry.second != nullptr && dpEntry.second->getHandle() == nvIndex) {
                key = dpEntry.first;
                return dpEntry.second;
            }
        }
    }
    return nullptr;
}

FileTransferState* DriverDevice::getCpFileInfo(int32_t fileIndex) {
    if (fileIndex < 0) return nullptr;
    for (FileTransferState& record : _cpFiles)
        if (record.fileIndex == fileIndex) return &record;
    return nullptr;
}

bool DriverDevice::transferCpFile(int32_t fileIndex, int32_t direction, int32_t offset, int32_t length) {
    if (!_fileXferResolved) return false;
    FileTransferState* record = getCpFileInfo(fileIndex);
    if (record == nullptr) return false;
    // The whole-file form replaces the caller's length too: with a fileSize of 300, offset -1
    // becomes offset 0 and length 300.
    if (offset == -1) {
        offset = 0;
        length = record->fileSize;
    }
    if (direction == 0) {
        mergeReceivedRegion(offset, length, record->regionsToRead);
    } else if (direction == 1) {
        mergeReceivedRegion(offset, length, record->regionsToWrite);
    }
    // A running timer is left alone, so further requests join the region lists without pushing the
    // transfer back. The delay counts from the first request.
    if (!record->timer.getRunning()) (void)record->timer.start(this, getCpFileTimerMs(), false, -1);
    return true;
}

// ---- bindings, timing ------------------------------------------------------------------------

bool DriverDevice::decrementPendingBindingMessages() {
    // The count stops at 0, so a surplus answer cannot make it negative; it just returns true
    // again.
    if (_pendingBindingMessages > 0) --_pendingBindingMessages;
    return _pendingBindingMessages == 0;
}

void DriverDevice::updateTransactionTiming() {
    if (LonChannelServices* channel = getDriverChannel()) channel->getTimeoutAndRetryCount(_transactionTimer, _retryCount);
}

void DriverDevice::getTransactionTiming(int32_t& timerMs, int32_t& retries) const {
    LonDriverServices* lon = getLonDriver();
    // The driver's values are used only when the tag and a LON driver are both there; otherwise
    // the device's own members answer, 512 ms and 3 retries until updateTransactionTiming changes
    // them.
    if (lon != nullptr && hasSysTag("noChannel")) {
        lon->getTransactionTiming(timerMs, retries);
        return;
    }
    timerMs = _transactionTimer;
    retries = _retryCount;
}

// ---- address -----------------------------------------------------------------------------------

void DriverDevice::clearSubnetNode() {
    // the entries to drop are found by the address the device had
    const int32_t oldSubnet = getSubnet();
    const int32_t oldNode = getNodeId();
    setSubnet(0);
    setNodeId(0);
    // The setters above have already cleared the address, so this call must use the saved pair.
    resetBindingForDestinations(oldSubnet, oldNode);
}

void DriverDevice::scheduleDriverRouterCheck() {
    LonDriverServices* lon = getLonDriver();
    if (lon != nullptr && lon->isManagementStandalone()) lon->startRouterCheckTimer(2000);
}

void DriverDevice::startStatusTimer(int32_t ms) { (void)_statusTimer.start(this, ms, false, -1); }

void DriverDevice::startLocationTimer(int32_t ms) { (void)_locationTimer.start(this, ms, false, -1); }

void DriverDevice::updateTypeFromXif() {
    const schema::Device* cfg = getCfg();
    // A type path containing ".json" is kept as it is. The test for a LON driver also guarantees
    // that getDriver() is not null when its resource folder is read below.
    if (cfg == nullptr || getType().find(".json") != std::string::npos || getLonDriver() == nullptr) return;
    base::ProgId programId;
    if (!programId.set(cfg->getMeta().getProgramId())) return;
    std::string candidate = DriverUtil::findXifFile(programId, getDriver()->getResDir());
    // Leaving here when nothing was found or nothing changes keeps the old type and avoids asking
    // for a changeable configuration without need.
    if (candidate.empty() || candidate == getType()) return;
    if (schema::Device* changeable = getCfgChangeable()) changeable->getMeta().setType(candidate);
}

void DriverDevice::setConfigServerObject(std::shared_ptr<lon_ltip_config_server::CfgSrvDriverDevice> companion) {
    _cfgSrvDevice = std::move(companion);
}

void DriverDevice::propagateConfigServerStatus() {
    if (_cfgSrvDevice) _cfgSrvDevice->propagateStatus();
}


bool DriverDevice::usesChannel(const LtLogicalChannel* channel) const {
    // Null has to be refused first, because it would otherwise equal the channel of an application
    // that has none.
    if (channel == nullptr) return false;
    if (_hostNode && _hostNode->getChannel() == channel) return true;
    return _routerApp && _routerApp->getChannel() == channel;
}

// ---- management -----------------------------------------------------------------------------------

DriverDevice* DriverDevice::getManagementTarget(bool& farSide) {
    // farSide is set even when the result is null. For a far half, getRouterFar gives the other
    // half, which here is the near one.
    farSide = isRouterFarSide();
    return farSide ? getRouterFar() : this;
}

DriverDevice* DriverDevice::getManagementTarget(bool& farSide, int32_t& timerMs, int32_t& retries) {
    DriverDevice* target = getManagementTarget(farSide);
    // These values stand when there is no target. An existing target overwrites them with its own
    // timing, so an untouched device without the noChannel tag yields 512 ms and 3 retries, not 5.
    timerMs = 512;
    retries = 5;
    if (target != nullptr) target->getTransactionTiming(timerMs, retries);
    return target;
}

bool DriverDevice::isCommandActive(const std::string& name) const {
    const driver::Command* command = getCommandTable().getCommand(name);
    if (command == nullptr || command->getCmd() == nullptr) return false;
    // The wrapper takes a non-const command, hence the cast; only its state is read here.
    driver::CmdWrapper wrapper(const_cast<driver::Command*>(command));
    return wrapper.isRequest() || wrapper.isPending() || wrapper.isError();
}

bool DriverDevice::isCommandRequested(const std::string& name) const {
    const driver::Command* command = getCommandTable().getCommand(name);
    if (command == nullptr) return false;
    driver::CmdWrapper wrapper(const_cast<driver::Command*>(command));
    // Unlike isCommandActive, a command in state error does not count here, so a failed command is
    // active but not requested.
    return wrapper.isRequest() || wrapper.isPending();
}

void DriverDevice::setLonStatus(const std::string& name, bool set) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("DriverDevice::%s Status %s for Device: %s\n", set ? "Set" : "Delete", name.c_str(),
                      getLogName().c_str());
    updateStatus(name, set);
}

}  // namespace tesk::lon_driver
