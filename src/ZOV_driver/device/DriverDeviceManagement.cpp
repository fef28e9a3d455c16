// The device's own network-management requests (program id, reset, domain, configuration
// source), where they go, and the small command operations the other device code uses.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtDeviceStack.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtProgramId.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/ProgId.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Channel.h"

namespace tesk::lon_driver {

using base::Logger;
using schema::fragment::Cmd;

namespace {

void fillHop(ManagementRoute::Hop& hop, const DriverDevice& target, bool byNeuronId, bool farSide) {
    hop.present = true;
    hop.byNeuronId = byNeuronId;
    hop.id = target.getNeuronId();
    hop.subnet = target.getSubnet();
    hop.node = target.getNodeId();
    hop.farSide = farSide;
}

std::string dotted(uint32_t hostOrder) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFFu, (hostOrder >> 16) & 0xFFu,
                  (hostOrder >> 8) & 0xFFu, hostOrder & 0xFFu);
    return text;
}

const schema::Channel::Meta* channelMetaOf(const DriverDevice& device) {
    const driver::Channel* channel = device.getChannel();
    const schema::Channel* cfg = channel != nullptr ? channel->getCfg() : nullptr;
    return cfg != nullptr ? &cfg->getMeta() : nullptr;
}

}  // namespace

// ---- where requests go -------------------------------------------------------------------

ManagementRoute DriverDevice::getManagementRoute(bool withRepeat) {
    ManagementRoute route;
    getTransactionTiming(route.timerMs, route.retries);
    const bool byNeuronId = getNeuronId().isValid();
    bool farSide = false;
    if (DriverDevice* target = getManagementTarget(farSide)) fillHop(route.first, *target, byNeuronId, farSide);
    if (withRepeat && isRouter())
        if (DriverDevice* other = getRouterFar()) fillHop(route.repeat, *other, byNeuronId, true);
    return route;
}

bool DriverDevice::hasCommandState(const std::string& name, Cmd::ProcessingState state) const {
    const driver::Command* command = getCommandTable().getCommand(name);
    return command != nullptr && command->getCmd() != nullptr && command->getCmd()->getProcessingState() == state;
}

bool DriverDevice::isReachable() const {
    LonDriverServices* lon = getLonDriver();
    return lon != nullptr && lon->isDeviceReachable(*this);
}

int32_t DriverDevice::getChannelOfflineDelay() const {
    const schema::Channel::Meta* meta = channelMetaOf(*this);
    if (meta == nullptr || !meta->hasOfflineDelay() || meta->getOfflineDelay() <= 0.0) return 0;
    return static_cast<int32_t>(meta->getOfflineDelay());
}

// ---- requests to the device ---------------------------------------------------------------

bool DriverDevice::queryDomainEntry(int32_t index, LtDomainConfiguration& entry) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverDevice::queryDomain '%s'\n", getLogName().c_str());
    if (LtDeviceStack* app = getInternalApp()) return app->getDomainConfiguration(index, entry) == LT_NO_ERROR;
    if (isLocal() || !hasAddress()) return false;
    const ManagementRoute route = getManagementRoute(true);
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    return ni != nullptr && route.queryDomain(*ni, index, entry);
}

bool DriverDevice::queryDomain(DomainId& domain, int32_t& subnet, int32_t& node, bool& inUse, int32_t& marker) {
    LtDomainConfiguration entry;
    if (!queryDomainEntry(0, entry)) return false;
    domain.set(entry.getDomain().getData(), static_cast<unsigned>(entry.getDomain().getLength()));
    subnet = entry.getSubnet();
    node = entry.getNode();
    inUse = entry.inUse();
    marker = entry.getMarkerByte();
    return true;
}

bool DriverDevice::readProgramId(base::ProgId& programId) {
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr || !hasAddress()) return false;
    if (LtDeviceStack* app = getInternalApp()) {
        programId.set(app->getProgramIdRef().getData());
        return true;
    }
    if (isLocal()) return false;
    bool farSide = false;
    int32_t timer = 512;
    int32_t retries = 5;
    DriverDevice* target = getManagementTarget(farSide, timer, retries);
    if (target == nullptr) return false;
    LtProgramId read;
    const bool ok = getNeuronId().isValid()
                        ? ni->readProgramId(target->getNeuronId(), timer, retries, read, farSide)
                        : ni->readProgramId(target->getSubnet(), target->getNodeId(), timer, retries, read, farSide);
    if (ok) programId.set(read.getData());
    setOnline(ok);
    return ok;
}

bool DriverDevice::resetNode() {
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr || !hasAddress()) return false;
    bool farSide = false;
    int32_t timer = 512;
    int32_t retries = 5;
    DriverDevice* target = getManagementTarget(farSide, timer, retries);
    if (target == nullptr) return false;
    const bool byNeuronId = getNeuronId().isValid();
    bool ok = byNeuronId ? ni->resetNode(target->getNeuronId(), 128, 1, farSide)
                         : ni->resetNode(target->getSubnet(), target->getNodeId(), 128, 1, farSide);
    if (ok && !isLocal()) {
        // The device needs a moment to come back from its reset.
        timer = std::max(timer, 1024);
        retries = std::max(retries, 4);
        LtStatus status;
        ok = byNeuronId ? ni->QueryStatus(target->getNeuronId(), timer, retries, status, farSide)
                        : ni->QueryStatus(target->getSubnet(), target->getNodeId(), timer, retries, status, farSide);
    }
    setOnline(ok);
    return ok;
}

void DriverDevice::setConfigSourceExternal() {
    if (!_configSourceLookedUp) {
        _configSourceIndex = findConfigSourceNvIndex();
        _configSourceLookedUp = true;
    }
    if (_configSourceIndex < 0) return;
    std::string key;
    auto* dp = dynamic_cast<DriverDp*>(getDpByNvIndex(_configSourceIndex, key));
    if (dp == nullptr) return;
    static const unsigned char external = 1;
    const base::Buffer data(&external, 1);
    {
        lon_ltip_config_server::CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        if (ni == nullptr) return;
        int32_t timer = 512;
        int32_t retries = 5;
        getTransactionTiming(timer, retries);
        (void)(getNeuronId().isValid()
                   ? ni->sendNvUpdate(getNeuronId(), timer, retries, dp->getSelector(), data)
                   : ni->sendNvUpdate(getSubnet(), getNodeId(), timer, retries, dp->getSelector(), data));
    }
    // The callee owns the value.
    driver::BusCallbacks::valueReceived(dp->getRID(), true, dp->convertFromRaw(data), false);
}

// ---- command bookkeeping ------------------------------------------------------------------

void DriverDevice::updateCommandFailedStatus() {
    static const char* const watched[] = {"commission",   "applicationDownload", "applicationState", "fetchProgramId",
                                          "fetchBindings", "reset",              "queryDomain",      "queryStatus",
                                          "wink",         "waitForServicePin",   "updateCpValues",   "readCpValues",
                                          "readDpValues"};
    bool failed = false;
    for (const char* name : watched) failed = failed || hasCommandState(name, Cmd::PS_Error);
    updateStatus("commandFailed", failed);
}

void DriverDevice::startStatusPollTimer() {
    if (getStatusTimer().getRunning()) return;
    int32_t ms = 60000;
    const schema::Channel::Meta* meta = channelMetaOf(*this);
    if (meta != nullptr && meta->hasMinOfflineTime() && meta->getMinOfflineTime() > 0)
        ms = meta->getMinOfflineTime() * 1000;
    startStatusTimer(ms);
}

void DriverDevice::requestSetConfigServer(uint64_t address, int32_t port) {
    if (address == 0) return;
    static const std::string name = "setConfigServer";
    driver::CmdTableWrapper commands(&getCommandTable());
    commands[name].setRequest();
    driver::Command* command = commands[name].getCmd();
    Cmd* cmd = command != nullptr ? command->getCmdChangeable() : nullptr;
    if (cmd == nullptr) return;
    cmd->getArg()["configServerHostName"] = json::Value(dotted(static_cast<uint32_t>(address)));
    cmd->getArg()["configServerPort"] = json::Value(std::to_string(port));
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("send Command %s for device: %s\n", name.c_str(), getLogName().c_str());
}

void DriverDevice::noteBindingQueryAnswered(bool /*success*/) {
    _bindingQueryOutstanding = false;
    (void)_fetchBindingsTimer.stop();
}

}  // namespace tesk::lon_driver
