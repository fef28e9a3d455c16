// The device's own network-management requests (program id, reset, domain, configuration
// source), where they go, and the small command operations the other device code uses.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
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

// Stores both forms of address and a flag for which one to use. The flag comes from the caller,
// which bases it on the requesting device and not on the target.
void fillHop(ManagementRoute::Hop& hop, const DriverDevice& target, bool byNeuronId, bool farSide) {
    hop.present = true;
    hop.byNeuronId = byNeuronId;
    hop.id = target.getNeuronId();
    hop.subnet = target.getSubnet();
    hop.node = target.getNodeId();
    hop.farSide = farSide;
}

std::string dotted(uint32_t hostOrder) {
    // Sixteen characters hold the longest result: four groups of three digits, three dots and the
    // closing zero. The highest byte is printed first.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (hostOrder >> 24) & 0xFFu, (hostOrder >> 16) & 0xFFu,
                  (hostOrder >> 8) & 0xFFu, hostOrder & 0xFFu);
    return text;
}

// A missing channel or channel configuration gives null, and callers then fall back to their own
// defaults.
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
    // Decided once, by this device's own Neuron ID, and used for both hops even though they may
    // point at other devices.
    const bool byNeuronId = getNeuronId().isValid();
    bool farSide = false;
    if (DriverDevice* target = getManagementTarget(farSide)) fillHop(route.first, *target, byNeuronId, farSide);
    // For a router the far half is added as a second hop, marked as far side. Without a target or
    // far half the hop keeps its initial values.
    if (withRepeat && isRouter())
        if (DriverDevice* other = getRouterFar()) fillHop(route.repeat, *other, byNeuronId, true);
    return route;
}

// A missing command, or one without data, counts as not being in the state, so this also works for
// commands the device never had.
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
    // A missing, zero or negative delay gives 0. Fractions are cut off, so 2.9 becomes 2 and 0.5
    // becomes 0.
    if (meta == nullptr || !meta->hasOfflineDelay() || meta->getOfflineDelay() <= 0.0) return 0;
    return static_cast<int32_t>(meta->getOfflineDelay());
}

// ---- requests to the device ---------------------------------------------------------------

bool DriverDevice::queryDomainEntry(int32_t index, LtDomainConfiguration& entry) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverDevice::queryDomain '%s'\n", getLogName().c_str());
    // An internal application answers in memory, without the host NI and its lock. A local device
    // without one has nobody to ask, and neither has a device without an address.
    if (LtDeviceStack* app = getInternalApp()) return app->getDomainConfiguration(index, entry) == LT_NO_ERROR;
    if (isLocal() || !hasAddress()) return false;
    // The route is put together before the lock is taken, so the lock covers just the lookup of
    // the host NI and the exchange itself.
    const ManagementRoute route = getManagementRoute(true);
    // The guard must live until the query is finished, because the host NI pointer is used under
    // it. The calling thread waits for the answer with the lock held.
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    return ni != nullptr && route.queryDomain(*ni, index, entry);
}

// Asks the target but reports to this device, which becomes the owner in the continuation. Cases
// that need no bus traffic call the continuation at once, the rest later from the finished
// exchange.
std::unique_ptr<LonExchange> DriverDevice::queryDomainOf(DriverDevice& target, int32_t index, DomainThen then) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("DriverDevice::queryDomain '%s'\n", target.getLogName().c_str());
    LtDomainConfiguration entry;
    if (LtDeviceStack* app = target.getInternalApp())
        return then(*this, app->getDomainConfiguration(index, entry) == LT_NO_ERROR, entry);
    if (target.isLocal() || !target.hasAddress()) return then(*this, false, entry);
    // Holds all that the exchange needs. The function that talks to the host NI is given no device
    // and captures nothing, so input and answer both travel through here.
    struct State {
        ManagementRoute route;
        int32_t index = 0;
        bool read = false;
        LtDomainConfiguration entry;
    };
    State state;
    state.route = target.getManagementRoute(true);
    state.index = index;
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) { st.read = ni != nullptr && st.route.queryDomain(*ni, st.index, st.entry); },
        [then](DriverDevice& owner, State& st) { return then(owner, st.read, st.entry); });
}

bool DriverDevice::queryDomain(DomainId& domain, int32_t& subnet, int32_t& node, bool& inUse, int32_t& marker) {
    LtDomainConfiguration entry;
    // Entry 0 is the one read. On failure the output arguments are left untouched, so callers may
    // use them only after a true result.
    if (!queryDomainEntry(0, entry)) return false;
    domain.set(entry.getDomain().getData(), static_cast<unsigned>(entry.getDomain().getLength()));
    subnet = entry.getSubnet();
    node = entry.getNode();
    inUse = entry.inUse();
    marker = entry.getMarkerByte();
    return true;
}

namespace {

// The lock is released on return, so the host NI may be gone a moment later. The steps use this
// only to give up early and test the pointer again in the exchange.
bool hostNiRegistered() {
    lon_ltip_config_server::CMutexLock guard;
    return HostNI::getInstance(guard) != nullptr;
}

// Where one request of the device goes: the management target by Neuron ID, else by subnet/node.
struct Addressed {
    bool byNeuronId = false;
    NeuronId id;
    int32_t subnet = 0;
    int32_t node = 0;
    int32_t timer = 512;
    int32_t retries = 5;
    bool farSide = false;
};

// Whether the Neuron ID is used depends on the first device, while the ID and subnet/node come
// from the second. They differ when a request goes through a management target; versionStep passes
// the same device twice.
Addressed addressedTo(const DriverDevice& device, const DriverDevice& target, int32_t timer, int32_t retries,
                      bool farSide) {
    Addressed a;
    a.byNeuronId = device.getNeuronId().isValid();
    a.id = target.getNeuronId();
    a.subnet = target.getSubnet();
    a.node = target.getNodeId();
    a.timer = timer;
    a.retries = retries;
    a.farSide = farSide;
    return a;
}

}  // namespace

std::unique_ptr<LonExchange> DriverDevice::readProgramIdStep(ProgramIdThen then) {
    base::ProgId programId;
    // This test comes first, so even an internal application is not read while no host NI is
    // registered or the device has no address.
    if (!hostNiRegistered() || !hasAddress()) return then(*this, false, programId);
    if (LtDeviceStack* app = getInternalApp()) {
        programId.set(app->getProgramIdRef().getData());
        return then(*this, true, programId);
    }
    if (isLocal()) return then(*this, false, programId);
    bool farSide = false;
    int32_t timer = 512;
    int32_t retries = 5;
    // The timing goes in with defaults of 512 and 5, which the lookup of the target can replace.
    DriverDevice* target = getManagementTarget(farSide, timer, retries);
    if (target == nullptr) return then(*this, false, programId);
    struct State {
        Addressed to;
        // Asked and ok are kept apart so that a missing host NI can be told from a node that did
        // not answer.
        bool asked = false;
        bool ok = false;
        LtProgramId read;
    };
    State state;
    state.to = addressedTo(*this, *target, timer, retries, farSide);
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            if (ni == nullptr) return;
            st.asked = true;
            const Addressed& a = st.to;
            st.ok = a.byNeuronId ? ni->readProgramId(a.id, a.timer, a.retries, st.read, a.farSide)
                                 : ni->readProgramId(a.subnet, a.node, a.timer, a.retries, st.read, a.farSide);
        },
        [then](DriverDevice& owner, State& st) {
            base::ProgId id;
            if (st.ok) id.set(st.read.getData());
            // The answer decides the online flag in both directions. If nothing was asked the flag
            // stays, because silence then says nothing about the node.
            if (st.asked) owner.setOnline(st.ok);
            return then(owner, st.ok, id);
        });
}

std::unique_ptr<LonExchange> DriverDevice::resetNodeStep(ResultThen then) {
    if (!hostNiRegistered() || !hasAddress()) return then(*this, false);
    bool farSide = false;
    int32_t timer = 512;
    int32_t retries = 5;
    DriverDevice* target = getManagementTarget(farSide, timer, retries);
    if (target == nullptr) return then(*this, false);
    struct State {
        Addressed to;
        bool local = false;
        bool asked = false;
        bool ok = false;
    };
    State state;
    state.to = addressedTo(*this, *target, timer, retries, farSide);
    state.local = isLocal();
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            if (ni == nullptr) return;
            st.asked = true;
            const Addressed& a = st.to;
            // The reset goes out with the fixed values 128 and 1. The timing found for the target
            // is used only in the status query that follows.
            st.ok = a.byNeuronId ? ni->resetNode(a.id, 128, 1, a.farSide)
                                 : ni->resetNode(a.subnet, a.node, 128, 1, a.farSide);
            // For a local device the result of the reset is final. For others it is overwritten by
            // the status query, so success means the node answered again after its reset.
            if (st.ok && !st.local) {
                // The device needs a moment to come back from its reset.
                const int32_t timer = std::max(a.timer, 1024);
                // Both values are only ever raised: 512 and 5 become 1024 and 5, while 2048 and 3
                // become 2048 and 4.
                const int32_t retries = std::max(a.retries, 4);
                LtStatus status;
                st.ok = a.byNeuronId ? ni->QueryStatus(a.id, timer, retries, status, a.farSide)
                                     : ni->QueryStatus(a.subnet, a.node, timer, retries, status, a.farSide);
            }
        },
        [then](DriverDevice& owner, State& st) {
            if (st.asked) owner.setOnline(st.ok);
            return then(owner, st.ok);
        });
}

// Nobody waits for the outcome, so the continuation returns null and the chain ends there. The
// online flag is still updated by the step.
void DriverDevice::requestReset() {
    queueStep(LonExchanges::K_Each, LonExchange::P_Command,
              [](DriverDevice& d) { return d.resetNodeStep([](DriverDevice&, bool) { return nullptr; }); });
}

// ---- steps ---------------------------------------------------------------------------------

void DriverDevice::queueStep(LonExchanges::Kind kind, LonExchange::Priority priority, Step step) {
    LonDriverServices* lon = getLonDriver();
    LonExchanges* exchanges = lon != nullptr ? lon->getExchanges() : nullptr;
    // The device is handed in when the step starts and is not captured here. An owner of another
    // type yields null, which means there is nothing to run.
    LonStepStart start = [step = std::move(step)](base::Unique& owner) -> std::unique_ptr<LonExchange> {
        auto* device = dynamic_cast<DriverDevice*>(&owner);
        return device != nullptr ? step(*device) : nullptr;
    };
    // Without an exchange queue the step is started right here. Callers must therefore be ready
    // for it to have run, with its changes made, before this method returns.
    if (exchanges != nullptr)
        exchanges->queue(*this, kind, priority, std::move(start));
    else
        LonExchanges::runHere(*this, start);
}

void DriverDevice::requestCommandPass() {
    // Every device asks for it every few seconds: its start is no function object of its own.
    LonDriverServices* lon = getLonDriver();
    LonExchanges* exchanges = lon != nullptr ? lon->getExchanges() : nullptr;
    // Built once and shared by all devices, which works because it captures nothing and receives
    // the device as its argument.
    static const LonStepStart start = [](base::Unique& owner) -> std::unique_ptr<LonExchange> {
        auto* device = dynamic_cast<DriverDevice*>(&owner);
        return device != nullptr ? device->commandPass(0) : nullptr;
    };
    if (exchanges != nullptr)
        exchanges->queue(*this, LonExchanges::K_CommandPass, LonExchange::P_Command, start);
    else
        LonExchanges::runHere(*this, start);
}

void DriverDevice::requestVersionQuery() {
    if (isVersionQueried()) return;
    // A valid Neuron ID is enough; without one both node and subnet must be at least 1. Node 5
    // with subnet 0 is not asked.
    if (!getNeuronId().isValid() && (getNodeId() < 1 || getSubnet() < 1)) return;
    queueStep(LonExchanges::K_Version, LonExchange::P_Background, [](DriverDevice& d) { return d.versionStep(); });
}

// Repeats the tests of requestVersionQuery, since the version may have been learned or the address
// lost while the step waited in the queue.
std::unique_ptr<LonExchange> DriverDevice::versionStep() {
    if (isVersionQueried()) return nullptr;
    if (!getNeuronId().isValid() && (getNodeId() < 1 || getSubnet() < 1)) return nullptr;
    struct State {
        Addressed to;
        // Keeps this value if there is no host NI, so applyVersionAnswer can tell a query that was
        // never sent from one that failed.
        QueryResult result = QR_NoInterface;
        int32_t version = 0;
        int32_t capabilities = 0;
    };
    int32_t timer = 512;
    int32_t retries = 5;
    getTransactionTiming(timer, retries);
    State state;
    // The query goes to the device itself and not to a management target, and never to a far side.
    state.to = addressedTo(*this, *this, timer, retries, false);
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            if (ni == nullptr) return;
            const Addressed& a = st.to;
            const bool answered = a.byNeuronId
                                      ? ni->queryVersion(a.id, a.timer, a.retries, st.version, st.capabilities)
                                      : ni->queryVersion(a.subnet, a.node, a.timer, a.retries, st.version, st.capabilities);
            st.result = answered ? QR_Answered : QR_Failed;
        },
        [](DriverDevice& owner, State& st) -> std::unique_ptr<LonExchange> {
            (void)owner.applyVersionAnswer(st.result, st.version, st.capabilities);
            return nullptr;
        });
}

void DriverDevice::setConfigSourceExternal() {
    queueStep(LonExchanges::K_Each, LonExchange::P_Command, [](DriverDevice& d) { return d.configSourceStep(nullptr); });
}

std::unique_ptr<LonExchange> DriverDevice::configSourceStep(Then then) {
    // The search runs once and its result is remembered, including a negative one. A device
    // without such a variable is then not searched again on each call.
    if (!_configSourceLookedUp) {
        _configSourceIndex = findConfigSourceNvIndex();
        _configSourceLookedUp = true;
    }
    if (_configSourceIndex < 0) return next(*this, then);
    std::string key;
    auto* dp = dynamic_cast<DriverDp*>(getDpByNvIndex(_configSourceIndex, key));
    if (dp == nullptr || !hostNiRegistered()) return next(*this, then);
    // The update goes out from a service task: with every outgoing message of the host NI
    // taken, its send waits for one.
    struct State {
        Addressed to;
        int32_t selector = 0;
        // The data point is remembered by its RID, not by pointer, because it may be deleted
        // before the exchange ends. It is looked up again afterwards.
        base::Unique::RID dp = base::Unique::InvalidRID;
        bool ni = false;
    };
    int32_t timer = 512;
    int32_t retries = 5;
    getTransactionTiming(timer, retries);
    State state;
    state.to = addressedTo(*this, *this, timer, retries, false);
    state.selector = dp->getSelector();
    state.dp = dp->getRID();
    // Static storage lets both functions below use the byte without capturing it, and keeps it
    // alive for as long as a buffer may point to it.
    static const unsigned char external = 1;
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            if (ni == nullptr) return;
            // Records only that a host NI was there to send through; the result of the send itself
            // is not kept.
            st.ni = true;
            const base::Buffer data(&external, 1);
            const Addressed& a = st.to;
            (void)(a.byNeuronId ? ni->sendNvUpdate(a.id, a.timer, a.retries, st.selector, data)
                                : ni->sendNvUpdate(a.subnet, a.node, a.timer, a.retries, st.selector, data));
        },
        [then](DriverDevice& owner, State& st) {
            // Finds nothing if the data point has gone in the meantime, and then no value is
            // reported. Otherwise the byte just sent is converted and passed on as a received
            // value.
            auto* point = dynamic_cast<DriverDp*>(base::Unique::find(st.dp));
            if (st.ni && point != nullptr) {
                // The callee owns the value.
                driver::BusCallbacks::valueReceived(point->getRID(), true, point->convertFromRaw(base::Buffer(&external, 1)),
                                                    false);
            }
            return next(owner, then);
        });
}

// ---- command bookkeeping ------------------------------------------------------------------

void DriverDevice::updateCommandFailedStatus() {
    static const char* const watched[] = {"commission",   "applicationDownload", "applicationState", "fetchProgramId",
                                          "fetchBindings", "reset",              "queryDomain",      "queryStatus",
                                          "wink",         "waitForServicePin",   "updateCpValues",   "readCpValues",
                                          "readDpValues"};
    // One listed command in error sets the flag, and it is cleared only when none of them is.
    // Commands the device lacks count as not failed.
    bool failed = false;
    for (const char* name : watched) failed = failed || hasCommandState(name, Cmd::PS_Error);
    updateStatus("commandFailed", failed);
}

void DriverDevice::startStatusPollTimer() {
    // A running timer is left alone, so frequent calls cannot keep pushing its end further away.
    if (getStatusTimer().getRunning()) return;
    int32_t ms = 60000;
    const schema::Channel::Meta* meta = channelMetaOf(*this);
    // The channel's time is multiplied by 1000 for the timer: 30 gives 30000. A missing or zero
    // value keeps the default of 60000.
    if (meta != nullptr && meta->hasMinOfflineTime() && meta->getMinOfflineTime() > 0)
        ms = meta->getMinOfflineTime() * 1000;
    startStatusTimer(ms);
}

void DriverDevice::requestSetConfigServer(uint64_t address, int32_t port) {
    // An address of 0 means there is no server to announce, so no command is requested.
    if (address == 0) return;
    static const std::string name = "setConfigServer";
    driver::CmdTableWrapper commands(&getCommandTable());
    commands[name].setRequest();
    driver::Command* command = commands[name].getCmd();
    Cmd* cmd = command != nullptr ? command->getCmdChangeable() : nullptr;
    if (cmd == nullptr) return;
    // Only the low 32 bits are used, in host byte order with the highest byte first. Both
    // arguments, the port too, are stored as text.
    cmd->getArg()["configServerHostName"] = json::Value(dotted(static_cast<uint32_t>(address)));
    cmd->getArg()["configServerPort"] = json::Value(std::to_string(port));
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("send Command %s for device: %s\n", name.c_str(), getLogName().c_str());
}

// An answer ends the wait whether it succeeded or not, which is why the argument is ignored.
// Stopping the timer goes with clearing the flag, as there is nothing left to time out.
void DriverDevice::noteBindingQueryAnswered(bool /*success*/) {
    _bindingQueryOutstanding = false;
    (void)_fetchBindingsTimer.stop();
}

}  // namespace tesk::lon_driver
