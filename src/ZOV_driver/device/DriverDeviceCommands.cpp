// The device's management commands: the pass over them in their fixed order, each command's
// handler and the operations that request them again.
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "ZOV_driver/commission/DeviceApplicationDownloadMessage.h"
#include "ZOV_driver/commission/DeviceApplicationStateMessage.h"
#include "ZOV_driver/commission/DeviceCommissionMessage.h"
#include "ZOV_driver/commission/DeviceQueryBindingMessage.h"
#include "ZOV_driver/commission/DeviceQueryStatusMessage.h"
#include "ZOV_driver/commission/RouterCommissionMessage.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/ProgId.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/app/ScannerApp.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/util/DnsUtils.h"
#include "tesk/util/StringUtils.h"
#include "varkind/ResourceFileSet.h"

namespace tesk::lon_driver {

using base::Logger;
using driver::CmdTableWrapper;
using schema::fragment::Cmd;

namespace {

// These texts are the keys of the command table, and the same texts are used to query, answer and
// request a command.
const std::string cmd_queryStatus = "queryStatus";
const std::string cmd_queryDomain = "queryDomain";
const std::string cmd_fetchProgramId = "fetchProgramId";
const std::string cmd_waitForServicePin = "waitForServicePin";
const std::string cmd_delete = "delete";
const std::string cmd_applicationDownload = "applicationDownload";
const std::string cmd_fetchBindings = "fetchBindings";
const std::string cmd_commission = "commission";
const std::string cmd_reset = "reset";
const std::string cmd_applicationState = "applicationState";
const std::string cmd_updateCpValues = "updateCpValues";
const std::string cmd_readCpValues = "readCpValues";
const std::string cmd_readDpValues = "readDpValues";
const std::string cmd_setConfigServer = "setConfigServer";
const std::string scannerType = "/~/type/fb/LON/scanner";
const std::string errNoCommunication = "Cannot communicate with device";
const std::string errNoCommissionTask = "Commission task does not exist";
const std::string errInvalidConfigServer = "Port or IP address is invalid";

// Passes an unresolvable configuration-server name is tried before it counts as invalid.
constexpr int32_t unresolvedPassLimit = 3;

// Null when the command is not in the table or carries no data. argText and hasArgMember accept
// that null, so callers can pass the result straight on.
const Cmd* cmdOf(const driver::CommandTable& table, const std::string& name) {
    const driver::Command* command = table.getCommand(name);
    return command != nullptr ? command->getCmd() : nullptr;
}

// The text argument; empty when absent or not a text.
std::string argText(const Cmd* cmd, const char* key) {
    // An absent argument and an empty one look the same here; use hasArgMember where the
    // difference matters. Handlers rely on the empty text for their defaults: an absent "desired"
    // counts as commission or online.
    if (cmd == nullptr) return "";
    auto found = cmd->getArg().find(key);
    return found != cmd->getArg().end() && found->second.isString() ? found->second.asString() : "";
}

// Tells an argument that is present, even if empty, from one that was not given.
bool hasArgMember(const Cmd* cmd, const char* key) {
    return cmd != nullptr && cmd->getArg().find(key) != cmd->getArg().end();
}

// Does nothing when the wrapper has no command to offer or the command has no changeable data.
void setArgText(CmdTableWrapper& commands, const std::string& name, const char* key, const std::string& text) {
    driver::Command* command = commands[name].getCmd();
    if (Cmd* cmd = command != nullptr ? command->getCmdChangeable() : nullptr) cmd->getArg()[key] = json::Value(text);
}

// A missing configuration or an unparsable text gives an id that is not valid, so callers check
// isValid before relying on it.
base::ProgId programIdOf(const DriverDevice& device) {
    base::ProgId id;
    if (const schema::Device* cfg = device.getCfg()) (void)id.set(cfg->getMeta().getProgramId());
    return id;
}

// Timing of commissioning requests: the device's retries raised by 6, at most 15.
int32_t raisedRetries(int32_t retries) { return std::min(retries + 6, 15); }

// Compares text only and resolves nothing, so a path with ".." has to be refused beforehand. The
// slash is added so that "/res" covers "/res/a" but not "/resource/a", and the folder itself does
// not count as below itself. An empty folder contains nothing.
bool isBelow(const std::string& path, std::string dir) {
    if (dir.empty()) return false;
    if (dir.back() != '/') dir += '/';
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0;
}

// After this call the message must not be touched any more, so all its fields are filled in
// before.
void sendToTask(base::MessageQueue& queue, base::Message* message) {
    // The queue owns the message, also when the send fails.
    (void)queue.send(message, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

}  // namespace

// ---- framework callbacks ------------------------------------------------------------------

void DriverDevice::beforeCommandUpdate(driver::Command& command, const driver::Command* previous) {
    // Turns the cancelling of a commission or application state command into a request for the
    // opposite. Cancelling "offline", for example, becomes a request for "online", which undoes
    // what may already have been carried out.
    if (Logger::isEnabled(Logger::DEBUG)) {
        if (previous == nullptr)
            Logger::debug("[DriverDevice::beforeCommandUpdate]Device: '%s', newCommand: %s\n", getLogName().c_str(),
                          command.getName().c_str());
        else
            Logger::debug("[DriverDevice::beforeCommandUpdate]Device: '%s', newCommand: %s, oldCommand: %s\n",
                          getLogName().c_str(), command.getName().c_str(), previous->getName().c_str());
    }
    // A status query updated from here on does not count as the device's own check; cmdQueryStatus
    // hands this flag on in its message.
    if (command.getName() == cmd_queryStatus) _ownStatusCheck = false;
    if (previous == nullptr || previous->getName() != command.getName()) return;
    const Cmd* now = command.getCmd();
    const Cmd* before = previous->getCmd();
    // Only the change into the cancelled state counts. A command that was already cancelled before
    // is not turned round a second time.
    if (now == nullptr || before == nullptr || now->getProcessingState() != Cmd::PS_Cancel ||
        before->getProcessingState() == Cmd::PS_Cancel)
        return;
    std::string desired;
    // The opposite is taken from the previous argument, not the new one. Everything but
    // "decommission", including an absent argument, counts as commissioned and is answered with
    // "decommission".
    if (command.getName() == cmd_commission)
        desired = argText(before, "desired") == "decommission" ? "commission" : "decommission";
    else if (command.getName() == cmd_applicationState)
        desired = argText(before, "desired") == "offline" ? "online" : "offline";
    else
        return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::beforeCommandUpdate]Device: '%s', newCommand: %s, newArg: %s\n",
                      getLogName().c_str(), command.getName().c_str(), desired.c_str());
    // If the new command already names the opposite, it is left as it stands, cancelled state
    // included.
    if (argText(now, "desired") == desired) return;
    Cmd* changeable = command.getCmdChangeable();
    // Argument and state are both changed before the command is propagated, so that it goes out as
    // a complete request.
    changeable->getArg()["desired"] = json::Value(desired);
    changeable->setProcessingState(Cmd::PS_Request);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::beforeCommandUpdate]Device: '%s', Propagate Command: %s, newArg: %s\n",
                      getLogName().c_str(), command.getName().c_str(), desired.c_str());
    propagateCommand(command);
}

void DriverDevice::onCommand(driver::Command& command) {
    if (Logger::isEnabled(Logger::DEBUG)) {
        const Cmd* cmd = command.getCmd();
        Logger::debug("[DriverDevice::onCommand] '%s' State: %d\n", command.getName().c_str(),
                      cmd != nullptr ? static_cast<int>(cmd->getProcessingState()) : -1);
    }
    // Of all the commands, only waiting for the service pin asks for a pass from here; an update
    // of another command does not do so by itself.
    if (isRestartPending() || !isCommandActive(cmd_waitForServicePin)) return;
    CmdTableWrapper commands(&getCommandTable());
    onCommandTimer(commands);
}

// Only asks for a pass; the work itself is done in commandPass.
void DriverDevice::onCommandTimer(CmdTableWrapper& /*commands*/) { requestCommandPass(); }

// One pass over the commands, in stages: 0 covers status and domain, 1 the program id, 2 at most
// one of the mutually exclusive commands, and 3 the configuration server and closing status. A
// handler that waits for the network returns an exchange whose continuation calls this again with
// the next stage; otherwise control falls through.
std::unique_ptr<LonExchange> DriverDevice::commandPass(int32_t stage) {
    // This check and the next one run at each entry, so a pass also ends if a restart or an
    // off-net mode came up while an answer was awaited.
    if (isRestartPending()) return nullptr;
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr || !lon->isManagementServiceSet() || lon->getManagementMode() == LonDriverServices::MM_OffNet)
        return nullptr;
    CmdTableWrapper commands(&getCommandTable());
    const bool standalone = lon->isManagementStandalone();
    if (stage == 0) {
        // Every device runs this every few seconds: a table with nothing active costs one walk.
        bool anyActive = false;
        for (const auto& entry : getCommandTable().getCommands()) {
            const Cmd* cmd = entry.second != nullptr ? entry.second->getCmd() : nullptr;
            // A failed command also counts as active, so the pass does not take the shortcut
            // below, which would clear the commandFailed status.
            if (cmd != nullptr && (cmd->getProcessingState() == Cmd::PS_Request ||
                                   cmd->getProcessingState() == Cmd::PS_Pending ||
                                   cmd->getProcessingState() == Cmd::PS_Error)) {
                anyActive = true;
                break;
            }
        }
        if (!anyActive) {
            // While the minimum offline time runs, a device that has an address keeps its present
            // status.
            if (hasAddress() && isInMinOffline()) return nullptr;
            updateStatus("commandFailed", false);
            updateOnNetState();
            return nullptr;
        }
        // Without an address, waiting for the service pin is the one command that can be worked
        // on. All others stay as they are until an address is known.
        if (!hasAddress()) {
            if (isCommandActive(cmd_waitForServicePin)) {
                // A service pin is waited for only by a standalone manager and not for the local
                // interface itself; otherwise the command fails at once.
                if (standalone && !isLocalNi())
                    cmdWaitForServicePin(commands);
                else
                    commands[cmd_waitForServicePin].setError("ManagementService is not set to standalone");
            }
            updateCommandFailedStatus();
            updateOnNetState();
            return nullptr;
        }
        // A failed status query is not given up: the poll timer is started so that it can be tried
        // again.
        if (hasCommandState(cmd_queryStatus, Cmd::PS_Error)) startStatusPollTimer();
        // Does not end the pass. The query goes to the commission queue, and the remaining
        // commands are still looked at.
        if (isCommandActive(cmd_queryStatus) && getNeuronId().isValid()) cmdQueryStatus(commands);
        // Stands after the status query on purpose: during the minimum offline time the status may
        // still be asked for, while the other commands wait.
        if (isInMinOffline()) return nullptr;
        // The pass is left here and resumes at stage 1 once the domain has been dealt with.
        if (isCommandActive(cmd_queryDomain)) return cmdQueryDomain([](DriverDevice& d) { return d.commandPass(1); });
        stage = 1;
    }
    if (stage == 1) {
        if (isCommandActive(cmd_fetchProgramId))
            return cmdFetchProgramId([](DriverDevice& d) { return d.commandPass(2); });
        stage = 2;
    }
    if (stage == 2) {
        // Handlers that may wait receive this and so resume the pass at the closing steps.
        const Then after = [](DriverDevice& d) { return d.commandPass(3); };
        if (isCommandActive(cmd_waitForServicePin)) {
            // The Neuron ID is known or someone else manages the network, so there is nothing to
            // wait for. While this command is active, the commands in the branch below are held
            // back for the pass.
            if (getNeuronId().isValid() || !standalone) commands[cmd_waitForServicePin].setDone();
        } else {
            driver::Channel* channel = getChannel();
            driver::app::ScannerApp* scanner = channel != nullptr ? channel->getScanner(scannerType) : nullptr;
            // A running scan on the channel holds back all the commands below. A device without
            // channel or scanner is treated as not being scanned.
            if (scanner == nullptr || !scanner->isScanning(scannerType)) {
                // Under a foreign manager, only the local interface may be commissioned, reset or
                // switched by this driver. For other devices those commands are cancelled.
                const bool managedGuard = !standalone && !isLocalNi();
                // At most one command of this chain is handled in a pass, and the order is the
                // priority: a delete goes before everything else, and a commission before the
                // application state. The others keep their state for a later pass.
                if (isCommandActive(cmd_delete)) {
                    if (Logger::isEnabled(Logger::DEBUG))
                        Logger::debug("[DriverDevice::%s]Start Delete\n", "tesk::lon_driver::DriverDevice::onCommandTimer");
                    cmdDelete(commands);
                } else if (isCommandActive(cmd_applicationDownload)) {
                    if (Logger::isEnabled(Logger::DEBUG))
                        Logger::debug("[DriverDevice::%s]Start Application Download\n",
                                      "tesk::lon_driver::DriverDevice::onCommandTimer");
                    // Stricter than managedGuard: the local interface is excluded in standalone
                    // mode too.
                    if (standalone && !isLocalNi())
                        cmdApplicationDownload(commands);
                    else
                        commands[cmd_applicationDownload].setCancel();
                } else if (isCommandActive(cmd_fetchBindings)) {
                    return cmdFetchBindings(after);
                } else if (isCommandActive(cmd_commission)) {
                    if (!managedGuard) return cmdCommission(after);
                    commands[cmd_commission].setCancel();
                } else if (isCommandActive(cmd_reset)) {
                    if (!managedGuard) return cmdReset(after);
                    commands[cmd_reset].setCancel();
                } else if (isCommandActive(cmd_applicationState)) {
                    if (managedGuard)
                        commands[cmd_applicationState].setCancel();
                    else
                        cmdSetApplicationState(commands);
                } else if (isCommandActive(cmd_updateCpValues)) {
                    cmdUpdateCPs(commands);
                } else if (isCommandActive(cmd_readCpValues)) {
                    cmdReadCPs(commands);
                } else if (isCommandActive(cmd_readDpValues)) {
                    cmdReadDPs(commands);
                }
            }
        }
    }
    // Stands outside the chain, so it is handled alongside whichever command had its turn. Stage 3
    // matches no block above and begins here.
    if (isCommandActive(cmd_setConfigServer)) cmdSetConfigServer(commands);
    // Runs after the handlers, so an error set in this pass already counts.
    updateCommandFailedStatus();
    updateOnNetState();
    return nullptr;
}

// True for a request but not for a pending command, so a handler that starts with this check does
// not send its message twice. It also establishes that the driver exists, which those handlers
// rely on when they call getLonDriver.
bool DriverDevice::isCommandReady(const std::string& name) const {
    return hasCommandState(name, Cmd::PS_Request) && hasAddress() && getLonDriver() != nullptr && isReachable();
}

// ---- handlers -------------------------------------------------------------------------------

void DriverDevice::cmdQueryStatus(CmdTableWrapper& commands) {
    if (!isCommandReady(cmd_queryStatus)) return;
    // A device with its own interface link is checked internally, without a message. The command
    // is finished at once and a further pass is requested.
    if (hasNiLink()) {
        checkInternalStatus();
        commands[cmd_queryStatus].setDone();
        requestCommandPass();
        return;
    }
    base::MessageQueue* queue = getLonDriver()->getCommissionQueue();
    // Without a queue the command stays requested, and a later pass tries again.
    if (queue == nullptr) return;
    bool farSide = false;
    int32_t timer = 512;
    int32_t retries = 5;
    // The device may have to be reached through another one. Without a target it is addressed
    // directly, as itself and not as a far side.
    DriverDevice* target = getManagementTarget(farSide, timer, retries);
    if (target == nullptr) {
        target = this;
        farSide = false;
    }
    auto* m = new DeviceQueryStatusMessage();
    // The id names this device, whereas the Neuron ID, subnet and node below are those of the
    // target, which may be a different device.
    m->deviceId = getRID();
    m->neuronId = target->getNeuronId();
    m->subnet = target->getSubnet();
    m->node = target->getNodeId();
    m->transactionTimer = timer;
    m->retryCount = retries;
    m->farSide = farSide;
    m->ownDomain = false;
    // The flag is valid for one query: it goes into the message and is cleared, so the next query
    // does not inherit it.
    m->ownCheck = _ownStatusCheck;
    _ownStatusCheck = false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::cmdQueryStatus] send queryStatus msg for NeuronId: %s for Device: %s, Rid: %lld\n",
                      getNeuronId().toString().c_str(), getLogName().c_str(), static_cast<long long>(getRID()));
    sendToTask(*queue, m);
    commands[cmd_queryStatus].setPending();
}

namespace {

// What cmdQueryDomain makes of the domain a device reported.
void takeQueriedDomain(DriverDevice& device, bool standalone, bool read, const LtDomainConfiguration& entry) {
    CmdTableWrapper table(&device.getCommandTable());
    // No answer fails the command and marks the device offline; its stored domain and address stay
    // as they were.
    if (!read) {
        table[cmd_queryDomain].setError(errNoCommunication);
        device.setOnline(false);
        return;
    }
    DomainId found;
    found.set(entry.getDomain().getData(), static_cast<unsigned>(entry.getDomain().getLength()));
    // Under a foreign manager the device's answer is the truth and is taken over. In standalone
    // mode the driver's own plan holds, so a deviation is corrected in the device instead.
    if (!standalone) {
        device.setDomain(found, 0);
        device.setSubnet(entry.getSubnet());
        device.setNodeId(entry.getNode());
    } else if (!(found == device.getDomain(0)) || entry.getSubnet() != device.getSubnet() ||
               entry.getNode() != device.getNodeId()) {
        // If the plan says subnet 1, node 7 and the device reports node 5, destinations are
        // rebound and commissioning is requested again. That needs an explicit "commission"
        // argument and a command not already requested; an absent argument is not enough here.
        device.RebindDestination();
        const Cmd* commission = cmdOf(device.getCommandTable(), cmd_commission);
        if (commission != nullptr && !device.isCommandRequested(cmd_commission) &&
            argText(commission, "desired") == "commission")
            table[cmd_commission].setRequest();
    }
    // The query itself succeeded, even if the answer differed from the plan.
    table[cmd_queryDomain].setDone();
    device.setOnline(true);
}

// The managed form's take-over of the domain after a program id read.
void takeManagedDomain(DriverDevice& device, bool read, const LtDomainConfiguration& entry) {
    // A failed read keeps the stored domain and address and does not affect the result of the
    // program id command.
    if (!read) return;
    DomainId found;
    found.set(entry.getDomain().getData(), static_cast<unsigned>(entry.getDomain().getLength()));
    device.setDomain(found, 0);
    // Destinations are rebound only when the address really differs; the domain is set in any
    // case.
    if (entry.getSubnet() != device.getSubnet() || entry.getNode() != device.getNodeId()) {
        device.setSubnet(entry.getSubnet());
        device.setNodeId(entry.getNode());
        device.RebindDestination();
    }
}

}  // namespace

std::unique_ptr<LonExchange> DriverDevice::cmdQueryDomain(Then then) {
    if (!isCommandReady(cmd_queryDomain)) return next(*this, then);
    // Fixed for the whole command, so both halves of a router are judged by the same rule.
    const bool standalone = isManagementStandalone();
    // The device, then the other side of a router, each with its own command table.
    return queryDomainOf(*this, 0, [standalone, then](DriverDevice& owner, bool read, const LtDomainConfiguration& entry) {
        // The first answer is settled completely before the other half is asked, so a failure on
        // one side does not keep the other from being queried.
        takeQueriedDomain(owner, standalone, read, entry);
        DriverDevice* other = owner.isRouter() ? owner.getRouterFar() : nullptr;
        if (other == nullptr) return next(owner, then);
        return owner.queryDomainOf(
            *other, 0, [standalone, then](DriverDevice& owner2, bool read2, const LtDomainConfiguration& entry2) {
                // The other half is looked up again instead of being captured, because it may have
                // changed while its answer was awaited.
                if (DriverDevice* half = owner2.isRouter() ? owner2.getRouterFar() : nullptr)
                    takeQueriedDomain(*half, standalone, read2, entry2);
                return next(owner2, then);
            });
    });
}

std::unique_ptr<LonExchange> DriverDevice::cmdFetchProgramId(Then then) {
    if (!isCommandReady(cmd_fetchProgramId)) return next(*this, then);
    return readProgramIdStep([then](DriverDevice& owner, bool ok, const base::ProgId& read) -> std::unique_ptr<LonExchange> {
        // What follows the read, once a Change State after a failure is out.
        auto rest = [ok, read, then](DriverDevice& d) -> std::unique_ptr<LonExchange> {
            // Each continuation builds its wrapper from the device it is given; the one of the
            // pass that started the command is gone by then.
            CmdTableWrapper commands(&d.getCommandTable());
            if (!ok) {
                commands[cmd_fetchProgramId].setError(errNoCommunication);
                return next(d, then);
            }
            const base::ProgId own = programIdOf(d);
            // A device without a program id adopts the one it reports. The id is set first, then
            // the device is built from its XIF, and the table sizes are loaded last.
            if (!own.isValid() && read.isValid()) {
                d.setProgId(read);
                d.createFromXif();
                d.reloadTableSizes();
                commands[cmd_fetchProgramId].setDone();
            } else if (!d.isRouter()) {
                // An ordinary device keeps its configured id; the one read must be compatible with
                // it. This also catches the case where neither id is valid.
                if (read.isCompatibleWith(own))
                    commands[cmd_fetchProgramId].setDone();
                else
                    commands[cmd_fetchProgramId].setError("Program Id don't match");
            } else if (DriverUtil::getDeviceTypeForProgramId(read).find("Router") != std::string::npos) {
                // For a router the ids need not agree. It is enough that the type name for the id
                // contains "Router", and the id read then replaces the stored one.
                d.setProgId(read);
                commands[cmd_fetchProgramId].setDone();
            } else {
                commands[cmd_fetchProgramId].setError("Router Program Id don't match");
            }
            // Under a foreign manager the domain and address are read as well, after the command
            // has already got its result.
            if (d.isManagementStandalone()) return next(d, then);
            return d.queryDomainOf(d, 0, [then](DriverDevice& d2, bool readDomain, const LtDomainConfiguration& entry) {
                takeManagedDomain(d2, readDomain, entry);
                return next(d2, then);
            });
        };
        // A successful read, or a failure with no commissioning requested, needs no state change
        // and is settled at once.
        if (ok || !owner.isCommandRequested(cmd_commission)) return rest(owner);
        // A device that is to be commissioned and does not tell its program id goes unconfigured.
        bool farSide = false;
        int32_t timer = 512;
        int32_t retries = 5;
        DriverDevice* target = owner.getManagementTarget(farSide, timer, retries);
        // Nobody to send the state change to, so the failure is reported directly.
        if (target == nullptr) return rest(owner);
        // Copies of what the call needs, so that the network part does not refer to the target
        // device.
        struct State {
            NeuronId id;
            int32_t timer = 0;
            int32_t retries = 0;
            bool farSide = false;
        };
        return makeLonCall<DriverDevice, State>(
            State{target->getNeuronId(), timer, retries, farSide},
            [](HostNI* ni, State& st) {
                // The result does not matter: ok is already false here, and rest reports the
                // failed read either way.
                if (ni != nullptr) (void)ni->changeState(st.id, st.timer, st.retries, 2, st.farSide);
            },
            [rest](DriverDevice& d, State&) { return rest(d); });
    });
}

// Matches service pin messages, which the local interface's scanner collects in a data point, to
// this device. The request phase clears old messages, and the pending phase searches those that
// have come in since.
void DriverDevice::cmdWaitForServicePin(CmdTableWrapper& commands) {
    LonDriverServices* lon = getLonDriver();
    DriverDevice* ni = lon != nullptr ? lon->getLocalNI() : nullptr;
    const base::Uri uri(ni != nullptr ? ni->getUri().toString() + "/fb/scanner/dp/servicePinMessages" : "");
    driver::Dp* dp = ni != nullptr ? ni->getDp(uri) : nullptr;
    // An all-ones Neuron ID also counts as given, so the device does not wait for a pin message in
    // that case.
    const bool hasId = getNeuronId().isValid() || getNeuronId().isAllOnes();
    if (hasCommandState(cmd_waitForServicePin, Cmd::PS_Request)) {
        if (dp != nullptr) {
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Found Dp with uri: %s\n", uri.toString().c_str());
            // Old messages are dropped first; otherwise a pin pressed before this request could be
            // taken for the answer.
            if (auto* dat = dp->datChangeable()) dat->setValue(new json::Value());
        }
        if (hasId)
            commands[cmd_waitForServicePin].setDone();
        else
            commands[cmd_waitForServicePin].setPending();
        return;
    }
    if (!hasCommandState(cmd_waitForServicePin, Cmd::PS_Pending)) return;
    // The Neuron ID may have been supplied in another way while the command was pending.
    if (hasId) {
        commands[cmd_waitForServicePin].setDone();
        return;
    }
    // Nothing announced yet, so the command stays pending. A data point that was found also
    // implies a driver, which is why lon is used unchecked below.
    if (dp == nullptr || !dp->getCurrentValue().isObject()) return;
    const base::ProgId own = programIdOf(*this);
    for (const auto& member : dp->getCurrentValue().getPropertyMap()) {
        if (!member.second.isObject()) continue;
        const json::Value* uid = member.second.findProperty("uniqueId");
        const json::Value* prog = member.second.findProperty("programId");
        // Entries that lack either id, or hold it as something other than text, are passed over
        // without failing the command.
        if (uid == nullptr || !uid->isString() || prog == nullptr || !prog->isString()) continue;
        NeuronId id;
        id.fromString(uid->asString());
        base::ProgId announced;
        if (!id.isValid() || !announced.set(prog->asString()) || !announced.isValid()) continue;
        // A Neuron ID that already belongs to a device is skipped, so two devices cannot end up
        // with the same one through this path.
        if (lon->getDeviceByNeuronId(id) != nullptr) continue;
        // A device with a program id accepts an exact match only; without one it takes the first
        // new device that announces itself.
        if (own.isValid() && !(own == announced)) continue;
        setNeuronId(id);
        // The announced id is adopted, and the device is built from its XIF before the table sizes
        // are loaded, as after a fetched program id.
        if (!own.isValid()) {
            setProgId(announced);
            createFromXif();
            reloadTableSizes();
        }
        commands[cmd_waitForServicePin].setDone();
        // The device can be addressed from now on, so its status is checked right away.
        checkStatus();
        return;
    }
}

void DriverDevice::cmdDelete(CmdTableWrapper& commands) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::%s]Enter\n", "tesk::lon_driver::DriverDevice::cmdDelete");
    if (!hasCommandState(cmd_delete, Cmd::PS_Request) && !hasCommandState(cmd_delete, Cmd::PS_Pending)) return;
    // Marked done before the deletion is posted. The posted request carries just the object id,
    // and this handler takes nothing down itself.
    commands[cmd_delete].setDone();
    if (LonDriverServices* lon = getLonDriver()) lon->postDeviceDelete(getRID());
}

// Turns the name in a download command into a path, or into an empty text if it is not allowed. A
// relative name is taken from the resource folder; an absolute one must lie below the resource
// folder or the configured image folder. With "/res/" as resource folder, "a.bin" becomes
// "/res/a.bin", and "/tmp/a.bin" is refused unless the image folder covers it.
std::string DriverDevice::resolveApplicationImage(const std::string& name) const {
    // No "..", no NUL, whether the name is absolute or not.
    if (name.empty() || !varkind::ResourceFileSet::isConfined(name[0] == '/' ? name.substr(1) : name)) return "";
    const std::string resDir = getDriver() != nullptr ? getDriver()->getResDir() : "";
    // Folder and name are joined as they are, with no slash put between them.
    if (name[0] != '/') return resDir.empty() ? "" : resDir + name;
    std::string imageDir;
    // The parameter is optional. If it is not set, imageDir stays empty, and isBelow accepts
    // nothing for an empty folder.
    if (getDriver() != nullptr) (void)getDriver()->getOptionalParam("applicationImageDir", imageDir);
    return isBelow(name, resDir) || isBelow(name, imageDir) ? name : "";
}

void DriverDevice::cmdApplicationDownload(CmdTableWrapper& commands) {
    static const char* const function = "tesk::lon_driver::DriverDevice::cmdApplicationDownload";
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverDevice::%s]Enter\n", function);
    // A pending download passes through here again and has its file name checked once more, but
    // only a fresh request sends a message.
    const bool requested = hasCommandState(cmd_applicationDownload, Cmd::PS_Request);
    if (getNeuronId().isValid() && isReachable() &&
        (requested || hasCommandState(cmd_applicationDownload, Cmd::PS_Pending))) {
        const Cmd* cmd = cmdOf(getCommandTable(), cmd_applicationDownload);
        if (hasArgMember(cmd, "applicationimage")) {
            const std::string name = argText(cmd, "applicationimage");
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverDevice::%s]Application image name: %s\n", function, name.c_str());
            // Kept apart from the name so that the two errors below can be told from each other:
            // no file given, and a file that is not allowed.
            const std::string path = name.empty() ? "" : resolveApplicationImage(name);
            base::MessageQueue* queue = getLonDriver()->getCommissionQueue();
            if (name.empty()) {
                commands[cmd_applicationDownload].setError("No application file given");
            } else if (path.empty()) {
                // Outside text names the file: only the resource folder and the configured image folder.
                commands[cmd_applicationDownload].setError("Application file not allowed");
            } else if (requested && queue != nullptr) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[DriverDevice::cmdApplicationDownload] Send applicationDownload message to task for "
                                  "NeuronId: %s for Device: %s\n",
                                  getNeuronId().toString().c_str(), getLogName().c_str());
                auto* m = new DeviceApplicationDownloadMessage();
                m->authenticated = false;
                m->neuronId = getNeuronId();
                // The resolved path goes to the task, not the text from the command.
                m->path = path;
                getTransactionTiming(m->transactionTimer, m->retryCount);
                m->offlineDelay = getChannelOfflineDelay();
                sendToTask(*queue, m);
                commands[cmd_applicationDownload].setPending();
            }
        }
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverDevice::%s]Leave\n", function);
}

std::unique_ptr<LonExchange> DriverDevice::cmdFetchBindings(Then then) {
    // The command is not set to pending when its query goes out, so this flag is what stops a
    // later pass from sending a second one.
    if (!isCommandReady(cmd_fetchBindings) || _bindingQueryOutstanding) return next(*this, then);
    return queryDomainOf(*this, 0, [then](DriverDevice& d, bool read, const LtDomainConfiguration& entry) {
        // The address is refreshed if the device answers. If it does not, the stored one is kept
        // and the binding query is sent all the same.
        if (read) {
            DomainId found;
            found.set(entry.getDomain().getData(), static_cast<unsigned>(entry.getDomain().getLength()));
            d.setDomain(found, 0);
            d.setSubnet(entry.getSubnet());
            d.setNodeId(entry.getNode());
        }
        CmdTableWrapper commands(&d.getCommandTable());
        d.sendBindingQuery(commands);
        return next(d, then);
    });
}

// Sends the query for the device's address, variable and alias tables, or records the error if
// there is no queue. The fetch-bindings timer is started in both cases.
void DriverDevice::sendBindingQuery(CmdTableWrapper& commands) {
    base::MessageQueue* queue = getLonDriver() != nullptr ? getLonDriver()->getCommissionQueue() : nullptr;
    if (queue == nullptr) {
        commands[cmd_fetchBindings].setError(errNoCommunication);
        (void)getFetchBindingsTimer().start(this, 10000, false, -1);
        return;
    }
    auto* m = new DeviceQueryBindingMessage();
    m->expanded = hasExpandedNetworkManagement();
    m->neuronId = getNeuronId();
    getTransactionTiming(m->transactionTimer, m->retryCount);
    m->offlineDelay = getChannelOfflineDelay();
    // The table sizes known for this device, which is why they are reloaded whenever a new program
    // id is adopted.
    m->addressCount = getAddressCount();
    m->nvCount = getNvCount();
    m->aliasCount = getAliasCount();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::cmdFetchBindings] send queryBinding msg for NeuronId: %s for Device: %s\n",
                      getNeuronId().toString().c_str(), getLogName().c_str());
    sendToTask(*queue, m);
    // One query at a time: the next pass waits for its result or for the fetch-bindings timer.
    _bindingQueryOutstanding = true;
    (void)getFetchBindingsTimer().start(this, 10000, false, -1);
}

std::unique_ptr<LonExchange> DriverDevice::prepareOtherRouterHalfStep(DriverDevice& other, bool commission,
                                                                      const std::string& desired, Then then) {
    // The other half is named by its object id: its checkChannelId may wait for its answer.
    const base::Unique::RID otherId = other.getRID();
    // Runs on the owner, possibly after a wait, so the other half is looked up by its id. If it no
    // longer exists, the owner's command simply continues.
    auto finish = [otherId, commission, desired, then](DriverDevice& owner) {
        auto* half = dynamic_cast<DriverDevice*>(base::Unique::find(otherId));
        if (half == nullptr) return next(owner, then);
        if (commission) {
            // The subnet and node are settled after the channel check, because that check may have
            // moved the half to another channel.
            half->validateSubnetNode();
            if (LonDriverServices* lon = owner.getLonDriver()) half->setDomain(lon->getNetworkDomain(), 0);
        } else {
            half->clearSubnetNode();
        }
        CmdTableWrapper otherCommands(&half->getCommandTable());
        // Both halves get the same normalised direction, so the other half's own command does not
        // contradict the one being carried out.
        setArgText(otherCommands, cmd_commission, "desired", desired);
        return next(owner, then);
    };
    // Only commissioning needs the channel. For decommissioning the half is finished here without
    // a wait.
    if (commission) return checkChannelIdOf(other, finish);
    return finish(*this);
}

// Handles both directions, commissioning and decommissioning. There are five cases: the local
// interface, a local RNI, a local router, a remote router and a remote device. The local ones are
// settled in this process, and the remote ones go as a message to the commission task.
std::unique_ptr<LonExchange> DriverDevice::cmdCommission(Then then) {
    CmdTableWrapper commands(&getCommandTable());
    // Remembered for the continuations. A pending command also passes through here, but for remote
    // devices it must not send a second message.
    const bool requested = hasCommandState(cmd_commission, Cmd::PS_Request);
    if (!getNeuronId().isValid() || !(requested || hasCommandState(cmd_commission, Cmd::PS_Pending)))
        return next(*this, then);
    // Commissioning needs the program id, so it is requested first. The commission command keeps
    // its state and is taken up again in a later pass.
    if (!programIdOf(*this).isValid()) {
        commands[cmd_fetchProgramId].setRequest();
        return next(*this, then);
    }
    LonDriverServices* lon = getLonDriver();
    const std::string desiredArg = argText(cmdOf(getCommandTable(), cmd_commission), "desired");
    // Anything but "decommission" means commission, so an absent or unknown argument commissions
    // the device.
    const bool commission = desiredArg != "decommission";
    const std::string desired = commission ? "commission" : "decommission";
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::cmdCommission] requested for NeuronId: %s for Device: %s\n",
                      getNeuronId().toString().c_str(), getLogName().c_str());
    // Decommissioning gives up the device's subnet and node; commissioning first puts the
    // network's domain into entry 0, from where the messages take it.
    if (!commission)
        clearSubnetNode();
    else if (lon != nullptr)
        setDomain(lon->getNetworkDomain(), 0);

    if (isLocalNi()) {
        // Common ending for the immediate and the waiting form of the installation.
        auto settle = [then](DriverDevice& d, bool ok) {
            CmdTableWrapper table(&d.getCommandTable());
            if (ok)
                table[cmd_commission].setDone();
            else
                table[cmd_commission].setError("cannot install domain on local LON Network Interface");
            return next(d, then);
        };
        bool installed = false;
        // True means that the outcome is already known and stands in installed. Otherwise the
        // installation needs a step of its own, which calls settle later.
        if (installDomainHere(commission, installed)) return settle(*this, installed);
        return installDomainStep(commission, settle);
    }
    if (isLocal() && isRni()) {
        (void)setInternalDomain(commission);
        commands[cmd_commission].setDone();
        return next(*this, then);
    }
    if (isLocal() && isRouter()) {
        if (!isReachable()) return next(*this, then);
        // Installs the domain in one half and settles that half's own command. The router tables
        // are set only after the domain has been accepted.
        auto install = [commission](DriverDevice& half) {
            CmdTableWrapper halfCommands(&half.getCommandTable());
            if (half.setInternalDomain(commission)) {
                halfCommands[cmd_commission].setDone();
                half.setRouterTables();
            } else {
                halfCommands[cmd_commission].setError("cannot install domain on local Router");
            }
        };
        // This half, then the other half prepared, asked for and installed, then this half installed.
        auto installBoth = [install, then](DriverDevice& d) {
            if (DriverDevice* other = d.getRouterFar()) {
                CmdTableWrapper otherCommands(&other->getCommandTable());
                // The other half's command is put into the requested state before install gives it
                // its result.
                otherCommands[cmd_commission].setRequest();
                install(*other);
            }
            install(d);
            return next(d, then);
        };
        // Follows the channel check of this half, so that its subnet and node fit the channel it
        // ended up on. The other half is then prepared before either is installed.
        auto afterOwn = [commission, desired, installBoth](DriverDevice& d) {
            if (commission) d.validateSubnetNode();
            if (DriverDevice* other = d.getRouterFar())
                return d.prepareOtherRouterHalfStep(*other, commission, desired, installBoth);
            return installBoth(d);
        };
        if (commission) return checkChannelIdOf(*this, afterOwn);
        return afterOwn(*this);
    }
    // An unreachable remote device keeps its command, which is tried again in a later pass.
    if (!isReachable()) return next(*this, then);
    auto rest = [commission, desired, requested, then](DriverDevice& d) -> std::unique_ptr<LonExchange> {
        CmdTableWrapper table(&d.getCommandTable());
        LonDriverServices* services = d.getLonDriver();
        if (d.isRouter()) {
            // Sends one message for both router halves. Reached directly, or after the other
            // half's channel, address and argument have been prepared.
            auto send = [commission, requested, then](DriverDevice& self) -> std::unique_ptr<LonExchange> {
                CmdTableWrapper selfCommands(&self.getCommandTable());
                DriverDevice* other = self.getRouterFar();
                const bool thisIsFar = self.getRouterSide() == RS_Far;
                // One message configures both sides, so a router half without its partner cannot
                // be commissioned or decommissioned.
                if (other == nullptr) {
                    if (Logger::isEnabled(Logger::DEBUG))
                        Logger::debug(thisIsFar ? "[DriverDevice::cmdCommission] set Error to commission command for "
                                                  "NeuronId: %s RtrFar: %s because there is no Near router\n"
                                                : "[DriverDevice::cmdCommission] set Error to commission command for "
                                                  "NeuronId: %s RtrNear: %s because there is no Far router\n",
                                      self.getNeuronId().toString().c_str(), self.getLogName().c_str());
                    selfCommands[cmd_commission].setError("Cannot find other router side");
                    return next(self, then);
                }
                // The message is already on its way; the command waits for the result.
                if (!requested) return next(self, then);
                // The message distinguishes near and far, whichever half the command was given to,
                // so the two are sorted here.
                DriverDevice& nearHalf = thisIsFar ? *other : self;
                DriverDevice& farHalf = thisIsFar ? self : *other;
                LonDriverServices* lonServices = self.getLonDriver();
                if (lonServices == nullptr || lonServices->getCommissionQueue() == nullptr) {
                    if (Logger::isEnabled(Logger::DEBUG))
                        Logger::debug("[DriverDevice::cmdCommission] Set Error to commission command for NeuronId: %s "
                                      "for Rtr: %s because there is no commissionTask\n",
                                      self.getNeuronId().toString().c_str(), self.getLogName().c_str());
                    selfCommands[cmd_commission].setError(errNoCommissionTask);
                    return next(self, then);
                }
                self.sendRouterCommission(nearHalf, farHalf, commission, self.getRouterMode());
                CmdTableWrapper otherCommands(&other->getCommandTable());
                // Both halves become pending, so the other half's pass does not send the same
                // message again.
                selfCommands[cmd_commission].setPending();
                otherCommands[cmd_commission].setPending();
                return next(self, then);
            };
            DriverDevice* other = d.getRouterFar();
            // The other half is prepared only for a fresh request; a pending one would have its
            // address worked out again for nothing.
            if (other != nullptr && requested) return d.prepareOtherRouterHalfStep(*other, commission, desired, send);
            return send(d);
        }
        if (services == nullptr || services->getCommissionQueue() == nullptr) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverDevice::cmdCommission] Set Error to commission command for NeuronId: %s for "
                              "Device: %s because there is no commissionTask\n",
                              d.getNeuronId().toString().c_str(), d.getLogName().c_str());
            table[cmd_commission].setError(errNoCommissionTask);
            return next(d, then);
        }
        if (!requested) return next(d, then);
        // The tables must be built before sendDeviceCommission copies them into the message.
        d.buildBindingTables();
        auto send = [commission, then](DriverDevice& self) {
            CmdTableWrapper selfCommands(&self.getCommandTable());
            // Pending only if a message really went out; otherwise the command stays requested for
            // another pass.
            if (self.sendDeviceCommission(commission)) selfCommands[cmd_commission].setPending();
            return next(self, then);
        };
        // The configuration source is settled before commissioning. Decommissioning does not need
        // it and sends at once.
        if (commission) return d.configSourceStep(send);
        return send(d);
    };
    // The channel check comes first, then the subnet and node, and then the message, which carries
    // all three. Skipping a step would send an address or channel id from before the check.
    if (commission && requested && lon != nullptr)
        return checkChannelIdOf(*this, [rest](DriverDevice& d) {
            d.validateSubnetNode();
            return rest(d);
        });
    return rest(*this);
}

// Builds and sends the one message for both halves. commission chooses the direction;
// sendDecommission uses it too, without touching the command table.
void DriverDevice::sendRouterCommission(DriverDevice& nearHalf, DriverDevice& farHalf, bool commission,
                                        int32_t routerMode) {
    LonDriverServices* lon = getLonDriver();
    base::MessageQueue* queue = lon != nullptr ? lon->getCommissionQueue() : nullptr;
    if (queue == nullptr) return;
    auto* m = new RouterCommissionMessage();
    m->commission = commission;
    // The router is addressed through its near half; the far half contributes just its subnet,
    // node and channel id.
    m->neuronId = nearHalf.getNeuronId();
    m->domain = nearHalf.getDomain(0);
    m->nearSubnet = nearHalf.getSubnet();
    m->nearNode = nearHalf.getNodeId();
    m->farSubnet = farHalf.getSubnet();
    m->farNode = farHalf.getNodeId();
    int32_t timer = 512;
    int32_t retries = 3;
    nearHalf.getTransactionTiming(timer, retries);
    m->transactionTimer = timer;
    // Commissioning is given more retries than ordinary traffic: 3 become 9, while 10 would become
    // 16 and are limited to 15.
    m->retryCount = raisedRetries(retries);
    m->offlineDelay = getChannelOfflineDelay();
    // The ids are cut to 16 bits; a negative one would wrap, with -1 becoming 65535.
    m->nearChannelId = static_cast<uint16_t>(nearHalf.getChannelId());
    m->farChannelId = static_cast<uint16_t>(farHalf.getChannelId());
    // Mode 5 is sent as 3; other modes go out unchanged, cut to 8 bits.
    m->routerMode = static_cast<uint8_t>(routerMode == 5 ? 3 : routerMode);
    initRoutingTables(*m, &nearHalf, &farHalf);
    if (Logger::isEnabled(Logger::DEBUG)) {
        if (commission)
            Logger::debug("[DriverDevice::cmdCommission] send router commission msg for NeuronId: %s for RtrNear: %s and "
                          "RtrFar: %s, RID: %lld\n",
                          getNeuronId().toString().c_str(), nearHalf.getLogName().c_str(), farHalf.getLogName().c_str(),
                          static_cast<long long>(getRID()));
        else
            Logger::debug("[DriverDevice::sendDecommission] send decommission msg for Router with NeuronId: %s for "
                          "Device: %s, RID: %lld\n",
                          getNeuronId().toString().c_str(), getLogName().c_str(), static_cast<long long>(getRID()));
    }
    sendToTask(*queue, m);
}

// False means that there was no queue and nothing was sent. The caller must then not set the
// command to pending.
bool DriverDevice::sendDeviceCommission(bool commission) {
    LonDriverServices* lon = getLonDriver();
    base::MessageQueue* queue = lon != nullptr ? lon->getCommissionQueue() : nullptr;
    if (queue == nullptr) return false;
    auto* m = new DeviceCommissionMessage();
    m->commission = commission;
    m->local = isLocal();
    m->expanded = hasExpandedNetworkManagement();
    m->authenticated = false;
    int32_t timer = 512;
    int32_t retries = 3;
    getTransactionTiming(timer, retries);
    m->transactionTimer = timer;
    m->retryCount = raisedRetries(retries);
    m->neuronId = getNeuronId();
    m->subnet = getSubnet();
    m->node = getNodeId();
    m->domain = getDomain(0);
    // Copies as many bytes as the message field holds. The temporary program id lives until the
    // end of this statement, so its data may be read directly.
    std::memcpy(m->programId, programIdOf(*this).getData(), sizeof m->programId);
    m->channelId = static_cast<uint16_t>(getChannelId());
    // Takes the tables that cmdCommission built just before. For a decommission they were built as
    // well if it came as a command, but not if it came from sendDecommission.
    copyBindingTables(m->tables, commission);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug(commission ? "[DriverDevice::cmdCommission] send commission msg for NeuronId: %s for Device: %s, "
                                   "RID: %lld\n"
                                 : "[DriverDevice::sendDecommission] send decommission msg for NeuronId: %s for Device: "
                                   "%s, RID: %lld\n",
                      getNeuronId().toString().c_str(), getLogName().c_str(), static_cast<long long>(getRID()));
    sendToTask(*queue, m);
    return true;
}

std::unique_ptr<LonExchange> DriverDevice::cmdReset(Then then) {
    if (!isCommandReady(cmd_reset)) return next(*this, then);
    // The node's answer decides between done and error; the pass goes on in either case.
    return resetNodeStep([then](DriverDevice& d, bool ok) {
        CmdTableWrapper commands(&d.getCommandTable());
        if (ok)
            commands[cmd_reset].setDone();
        else
            commands[cmd_reset].setError(errNoCommunication);
        return next(d, then);
    });
}

void DriverDevice::cmdSetApplicationState(CmdTableWrapper& commands) {
    if (!isCommandReady(cmd_applicationState)) return;
    // Anything but "offline" means online, so an absent argument switches the device on.
    const bool online = argText(cmdOf(getCommandTable(), cmd_applicationState), "desired") != "offline";
    // A device in this process is switched directly and the command is finished without a message.
    if (isLocal()) {
        setOnlineStatus(online);
        commands[cmd_applicationState].setDone();
        return;
    }
    base::MessageQueue* queue = getLonDriver()->getCommissionQueue();
    // Unlike the status query, which stays requested without a queue, this command fails at once.
    if (queue == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::cmdSetApplicationState] Set Error to applicationState command for NeuronId: %s "
                          "for Device: %s because there is no commissionTask\n",
                          getNeuronId().toString().c_str(), getLogName().c_str());
        commands[cmd_applicationState].setError("Communication task does not exist");
        return;
    }
    auto* m = new DeviceApplicationStateMessage();
    m->online = online;
    m->authenticated = false;
    m->router = isRouter();
    m->neuronId = getNeuronId();
    // The flag is required by the call below but not passed on: the message takes only the
    // target's timing, and its Neuron ID is this device's own.
    bool farSide = false;
    (void)getManagementTarget(farSide, m->transactionTimer, m->retryCount);
    m->offlineDelay = getChannelOfflineDelay();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::cmdSetApplicationState] send AppState msg for NeuronId: %s for Device: %s\n",
                      getNeuronId().toString().c_str(), getLogName().c_str());
    sendToTask(*queue, m);
    commands[cmd_applicationState].setPending();
}

// Visits every data point of every function block that is a driver data point. Empty blocks and
// data points of other types are passed over. The key handed to the visitor is the one from the
// block's table.
void DriverDevice::forEachDriverDp(const std::function<void(const std::string&, DriverDp&)>& visit) {
    for (const auto& fbEntry : getFbs()) {
        if (fbEntry.second == nullptr) continue;
        for (const auto& dpEntry : fbEntry.second->getDps())
            if (auto* dp = dynamic_cast<DriverDp*>(dpEntry.second)) visit(dpEntry.first, *dp);
    }
}

void DriverDevice::cmdUpdateCPs(CmdTableWrapper& commands) {
    if (!isCommandReady(cmd_updateCpValues)) return;
    forEachDriverDp([](const std::string& key, DriverDp& dp) {
        // A configuration property without a value is left out, so the device keeps what it has
        // there.
        if (!dp.isCp() || dp.getCurrentValue().isNull()) return;
        if (Logger::isEnabled(Logger::DEBUG)) {
            const std::string text = dp.toLogText(dp.getCurrentValue());
            Logger::debug("[DriverDevice::cmdUpdateCPs] write Cp: %s with value: %s\n", key.c_str(), text.c_str());
        }
        dp.putValueToBus(true);
    });
    // Done means that all the properties were gone through; the outcome of single writes is not
    // examined here.
    commands[cmd_updateCpValues].setDone();
}

void DriverDevice::cmdReadCPs(CmdTableWrapper& commands) {
    if (!isCommandReady(cmd_readCpValues)) return;
    forEachDriverDp([](const std::string& key, DriverDp& dp) {
        // Takes the configuration properties, just as cmdReadDPs takes the data points that are
        // none, so the two commands together cover every driver data point.
        if (!dp.isCp()) return;
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverDevice::cmdReadCPs] Read Cp: %s\n", key.c_str());
        dp.getValueFromBus(false, -1, nullptr);
    });
    // Done once every read has been started from here; the values themselves are not waited for in
    // this method.
    commands[cmd_readCpValues].setDone();
}

void DriverDevice::cmdReadDPs(CmdTableWrapper& commands) {
    if (!isCommandReady(cmd_readDpValues)) return;
    forEachDriverDp([](const std::string& key, DriverDp& dp) {
        // Configuration properties have their own command, readCpValues.
        if (dp.isCp()) return;
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverDevice::cmdReadDPs] Read Dp: %s\n", key.c_str());
        dp.getValueFromBus(true, -1, nullptr);
    });
    commands[cmd_readDpValues].setDone();
}

void DriverDevice::cmdSetConfigServer(CmdTableWrapper& commands) {
    if (!hasCommandState(cmd_setConfigServer, Cmd::PS_Request) || !getNeuronId().isValid()) return;
    const Cmd* cmd = cmdOf(getCommandTable(), cmd_setConfigServer);
    std::string text = argText(cmd, "configServerHostName");
    // The host name goes before the IP argument, which is used only when no name is given. If both
    // are empty, the command is left requested.
    if (text.empty()) text = argText(cmd, "configServerIP");
    if (text.empty()) return;
    sockaddr_in resolved{};
    // Only an IPv4 result is of use. A failed attempt is counted and returns early in the first
    // and second pass; the third one falls through to the error below.
    if (!util::DnsUtils::DnsResolver::resolve(text, reinterpret_cast<sockaddr*>(&resolved), sizeof resolved) ||
        resolved.sin_family != AF_INET) {
        // A name that never resolves must not stay requested for ever.
        if (++_unresolvedConfigServerPasses < unresolvedPassLimit) return;
        // Cleared so that a new request gets its full number of attempts.
        _unresolvedConfigServerPasses = 0;
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[DriverDevice::cmdSetConfigServer] configuration server '%s' of device %s does not resolve\n",
                            text.c_str(), getLogName().c_str());
        commands[cmd_setConfigServer].setError(errInvalidConfigServer);
        checkConfigServerObject();
        return;
    }
    // The attempts must fail one after the other to count, so a success starts the count anew.
    _unresolvedConfigServerPasses = 0;
    // From network to host byte order, which is what the log and setNewCfgServerAddr are given.
    const uint32_t address = ntohl(resolved.sin_addr.s_addr);
    int port = 0;
    const std::string portText = argText(cmd, "configServerPort");
    // A missing or non-numeric port becomes 0, and the check below refuses that.
    if (!util::StringUtils::toInt32(portText, port)) port = 0;
    // The address is stored only for a device with its own interface link. For any other device
    // the command ends with the same error as for a bad address or port.
    if (address == 0 || port == 0 || !hasNiLink()) {
        commands[cmd_setConfigServer].setError(errInvalidConfigServer);
    } else {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Set ConfigServer Address to %08x, Port: %d\n", static_cast<unsigned>(address), port);
        setNewCfgServerAddr(address, 0, port);
        commands[cmd_setConfigServer].setDone();
    }
    // Reached after success and after an error, so the companion object is brought into line with
    // whatever address is now stored.
    checkConfigServerObject();
}

// ---- requests of the other device code ---------------------------------------------------------

void DriverDevice::requestActivation(bool activate) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::requestActivation, request commission for device: %s with neuronId: %s \n",
                      getLogName().c_str(), getNeuronId().toString().c_str());
    // Requests both commands together. commandPass prefers the commission command and handles one
    // of the two per pass, so the application state follows later.
    CmdTableWrapper commands(&getCommandTable());
    commands[cmd_commission].setRequest();
    setArgText(commands, cmd_commission, "desired", activate ? "commission" : "decommission");
    commands[cmd_applicationState].setRequest();
    setArgText(commands, cmd_applicationState, "desired", activate ? "online" : "offline");
}

// Requests commissioning and application state again. A command that exists keeps its argument, so
// a device once decommissioned or set offline is asked for that again; one that does not exist yet
// gets the default.
void DriverDevice::reRequestCommands() {
    CmdTableWrapper commands(&getCommandTable());
    // Has to be asked before the request is made, because afterwards an existing command could not
    // be told from a new one.
    if (commands.hasCommand(cmd_commission)) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::reRequestCommands, request commission for device: %s with neuronId: %s \n",
                          getLogName().c_str(), getNeuronId().toString().c_str());
        commands[cmd_commission].setRequest();
    } else {
        commands[cmd_commission].setRequest();
        setArgText(commands, cmd_commission, "desired", "commission");
    }
    if (commands.hasCommand(cmd_applicationState)) {
        commands[cmd_applicationState].setRequest();
    } else {
        commands[cmd_applicationState].setRequest();
        setArgText(commands, cmd_applicationState, "desired", "online");
    }
}

// Requests a command again when the device's reported status contradicts what was last asked of
// it. Routers, the local interface and managed networks are left out.
void DriverDevice::checkCommandsForReRequest() {
    if (!isManagementStandalone() || isRouter() || isLocalNi()) return;
    CmdTableWrapper commands(&getCommandTable());
    const bool configured = hasStatus("configured", true);
    if (const Cmd* cmd = cmdOf(getCommandTable(), cmd_commission)) {
        const bool commission = argText(cmd, "desired") != "decommission";
        // Only commands that have ended are looked at. A requested or pending one may still bring
        // the device to the wanted state.
        const bool settled = cmd->getProcessingState() == Cmd::PS_Error || cmd->getProcessingState() == Cmd::PS_Done;
        // Two contradictions count: configured although "decommission" was wanted, and
        // unconfigured although commissioning was wanted. A device without an application is left
        // alone.
        if (!hasStatus("applicationless", true) && settled &&
            ((configured && !commission) || (hasStatus("unconfigured", true) && commission))) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::checkCommandsForReRequest, request commission for device: %s with neuronId: "
                              "%s \n",
                              getLogName().c_str(), getNeuronId().toString().c_str());
            commands[cmd_commission].setRequest();
        }
    }
    if (const Cmd* cmd = cmdOf(getCommandTable(), cmd_applicationState)) {
        const bool online = argText(cmd, "desired") != "offline";
        const bool settled = cmd->getProcessingState() == Cmd::PS_Error || cmd->getProcessingState() == Cmd::PS_Done;
        const bool softOffline = hasStatus("softOffline", true);
        // Only a configured device is compared. One that is soft offline while "online" is wanted
        // gets the command again, as does one that is not soft offline while "offline" is wanted.
        if (configured && settled && ((!softOffline && !online) || (softOffline && online)))
            commands[cmd_applicationState].setRequest();
    }
}

// Sends a decommission without going through the command table: no command is requested or set to
// pending, and a failure to send goes unreported.
void DriverDevice::sendDecommission() {
    LonDriverServices* lon = getLonDriver();
    if (!getNeuronId().isValid() || lon == nullptr || !lon->isManagementStandalone() ||
        lon->getCommissionQueue() == nullptr)
        return;
    // For a router both halves are needed, sorted into near and far as in cmdCommission.
    if (isRouter()) {
        DriverDevice* other = getRouterFar();
        if (other == nullptr) return;
        const bool thisIsFar = getRouterSide() == RS_Far;
        sendRouterCommission(thisIsFar ? *other : *this, thisIsFar ? *this : *other, false, 3);
        return;
    }
    (void)sendDeviceCommission(false);
}

}  // namespace tesk::lon_driver
