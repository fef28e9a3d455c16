// The device's service commands: carried out at once and answered exactly once. Those that
// wait on the network run as a service exchange on the service task and are answered when it
// posts its outcome back; those of the local stack run here.
#include <memory>
#include <string>

#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/channel/LonJsonTables.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/device/ServiceExchange.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "platform/LonStack/LtDeviceStack.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtLinkBase.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "platform/LonStack/ip/LtRouterApp.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"

namespace tesk::lon_driver {

using base::Logger;
using driver::CmdWrapper;

namespace {

// These three texts reach the sender only for queryStatus, diagnose and clearStatus.
// completeServiceExchange() fails wink and queryDomain without a text.
const std::string errNoInterface = "Network Interface must be created first!";
const std::string errNoAddress = "NeuronId or Subnet/Node must be set first!";
const std::string errNoAnswer = "Device does not respond!";

// Marks the command done and then stores the result. A null result stores nothing, which is how
// commands without output are answered.
void succeed(driver::Command& command, const json::Value* result) {
    CmdWrapper wrapper(&command);
    (void)wrapper.setDone();
    if (result != nullptr) (void)wrapper.setResult(*result);
}

// An empty text sets only the error state; any other text goes through setError(). Handlers that
// have nothing useful to say call it with the command alone.
void fail(driver::Command& command, const std::string& text = "") {
    CmdWrapper wrapper(&command);
    if (text.empty())
        (void)wrapper.setCommandState(CmdWrapper::ProcessingState::PS_Error);
    else
        (void)wrapper.setError(text);
}

// Used for both sides of the address mismatch message, so expected and reported address read
// alike: subnet 5 and node 12 end in " / 5 / 12" after the domain.
std::string addressText(const DomainId& domain, int32_t subnet, int32_t node) {
    return domain.toString() + " / " + std::to_string(subnet) + " / " + std::to_string(node);
}

}  // namespace

// Picks the handler by command name and sends the response. A handler returns true when the
// command already carries its outcome, and false when runServiceExchange() has queued an exchange
// whose outcome comes later. Exceptions end here, so a throwing handler still leads to a response.
void DriverDevice::onServiceCommand(driver::Command& command) {
    const std::string& name = command.getName();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::onServiceCommand] '%s', Device: %s\n", name.c_str(), getLogName().c_str());
    // Starts as true, so a response is held back only when a handler explicitly returns false.
    bool answerNow = true;
    try {
        if (name == "servicePin")
            answerNow = onServicePin(command);
        else if (name == "setTransceiverType")
            answerNow = onSetTransceiverType(command);
        else if (name == "getStatistic")
            answerNow = getStatistic(command, false);
        else if (name == "clearStatistic")
            answerNow = getStatistic(command, true);
        else if (name == "queryStatus" || name == "diagnose")
            answerNow = onQueryStatus(command);
        else if (name == "clearStatus")
            answerNow = onClearStatus(command);
        else if (name == "startDevice")
            answerNow = onStartDevice(command);
        else if (name == "queryDomain")
            answerNow = onQueryDomain(command);
        else if (name == "wink")
            answerNow = onWink(command);
        else if (name == "getNvTable")
            answerNow = onGetNvTable(command);
        else if (name == "getAddressTable")
            answerNow = onGetAddressTable(command);
        else if (name == "getBindings")
            answerNow = onGetBindings(command);
        else if (name == "measureMargin")
            succeed(command, nullptr);
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[DriverDevice::onServiceCommand] '%s' failed: %s\n", name.c_str(), e.what());
        // The exception text goes to the log only; the sender gets the error state without a text.
        fail(command);
        answerNow = true;
    } catch (...) {
        // Catches whatever does not derive from std::exception, so there is no text to log.
        fail(command);
        answerNow = true;
    }
    // A queued exchange still owes its outcome, so a response sent here would be one too many for
    // that command.
    if (answerNow && getDriver() != nullptr) (void)getDriver()->sendServiceCommandResponse(command);
}

// ---- local stack --------------------------------------------------------------------------

bool DriverDevice::onServicePin(driver::Command& command) {
    // A router consists of two nodes with a Neuron ID each, so both halves send a service pin
    // message. Other devices send one from their host node.
    if (LtDeviceStack* router = getRouterApp()) {
        (void)router->sendServicePinMessage();
        if (DriverDevice* other = getRouterFar())
            if (LtDeviceStack* otherRouter = other->getRouterApp()) (void)otherRouter->sendServicePinMessage();
    } else if (LtDeviceStack* app = getInternalApp()) {
        (void)app->sendServicePinMessage();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::onServiceCommand] '%s'\n", command.getName().c_str());
    }
    succeed(command, nullptr);
    return true;
}

bool DriverDevice::onSetTransceiverType(driver::Command& command) {
    // The error is set first as the default, so each early return below leaves the command failed.
    // Only a successful change replaces it with done.
    fail(command);
    const schema::fragment::Cmd* cmd = command.getCmd();
    if (cmd == nullptr) return true;
    const auto& args = cmd->getArg();
    // The presence of the argument decides; its value is not read.
    const bool force = args.find("force") != args.end();
    auto type = args.find("transceiverType");
    if (type == args.end() || !type->second.isString()) return true;
    // False comes back when the device has no internal application or when its channel did not
    // accept the type. The command then keeps the error set at the top.
    if (setTransceiverType(type->second.asString(), force)) succeed(command, nullptr);
    return true;
}

// Looks for the statistics in two places: first the channel of the device's own application on the
// local stack, then the ConfigServer's entry for an IP-852 device. The second is tried only when
// there is no local channel. With clear set, the same path also resets the counters.
bool DriverDevice::getStatistic(driver::Command& command, bool clear) {
    const char* kind = clear ? "clearStatistic" : "getStatistic";
    LtDeviceStack* app = getInternalApp();
    LtLogicalChannel* channel = app != nullptr ? app->getChannel() : nullptr;
    if (channel != nullptr) {
        if (dynamic_cast<LtIpLogicalChannel*>(channel) != nullptr) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverDevice::%s IP device] Command: %s, Device: %s\n", kind, command.getName().c_str(),
                              getLogName().c_str());
            // What such a device should report is not settled: an error without text.
            fail(command);
            return true;
        }
        auto* link = dynamic_cast<LtLinkBase*>(app->getLink());
        // Cleared before the counters are read, so the answer to clearStatistic shows them after
        // the reset.
        if (clear && link != nullptr) link->clearStatistics();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::%s LT device] Command: %s, Device: %s\n", kind, command.getName().c_str(),
                          getLogName().c_str());
        json::Value result(json::JT_Object);
        DriverUtil::linkStatisticsToJson(link, result);
        succeed(command, &result);
        return true;
    }
    // Without a local channel the numbers come from the ConfigServer side. Each of the three
    // checks that follow has its own error text, so the sender can tell a missing companion, a
    // disabled one and one outside a channel apart.
    lon_ltip_config_server::CfgSrvDriverDevice* companion = getConfigServerObject();
    if (companion == nullptr) {
        fail(command, "No local device or ConfigServer device found!");
        return true;
    }
    if (companion->isDisabled()) {
        fail(command, "IP-852 device is disabled!");
        return true;
    }
    lon_ltip_config_server::CfgSrvDriverChannel* served = companion->getCfgSrvDriverChannel();
    if (served == nullptr) {
        fail(command, "IP-852 device is not in ConfigServer channel!");
        return true;
    }
    // The id selects the entry in the served channel, both for the command and for the lookup. It
    // is -1 while the device has no configuration.
    const int32_t id = getCfg() != nullptr ? getId() : -1;
    // The engine refreshes (and clears) the block later; the answer shows what it holds now.
    served->setCmdForDev(clear ? 10 : 9, id);
    base::Buffer block;
    // The entry belongs to the channel's model, so it is looked up and read between lockModel()
    // and unlockModel(). The conversion to JSON waits until the lock is released.
    served->lockModel();
    if (lon_ltip_config_server::CLtipDev* entry = served->getDeviceById(id))
        block.setData(entry->m_statistics.data(), static_cast<unsigned int>(entry->m_statistics.size()));
    served->unlockModel();
    // Size 0 covers two cases: no entry with this id, and an entry whose statistics are still
    // empty.
    if (block.getSize() == 0) {
        fail(command, "No statistic values for IP-852 device found!");
        return true;
    }
    json::Value result(json::JT_Object);
    DriverUtil::ipStatisticsToJson(block, false, result);
    succeed(command, &result);
    return true;
}

bool DriverDevice::onStartDevice(driver::Command& command) {
    if (!hasNiLink()) return true;
    startInternal();
    // startInternal() returns nothing, so the outcome is read from the internal application: a
    // node that fails to register is dropped again and leaves none.
    if (getInternalApp() != nullptr)
        succeed(command, nullptr);
    else
        fail(command);
    return true;
}

bool DriverDevice::onGetNvTable(driver::Command& command) {
    json::Value result(json::JT_Object);
    getNvConfig().toJson(result);
    succeed(command, &result);
    return true;
}

bool DriverDevice::onGetAddressTable(driver::Command& command) {
    json::Value result(json::JT_Object);
    addressTableToJson(getAddressConfig(), result);
    succeed(command, &result);
    return true;
}

bool DriverDevice::onGetBindings(driver::Command& command) {
    json::Value result(json::JT_Object);
    // Without driver services the command still succeeds, with an empty object.
    if (LonDriverServices* lon = getLonDriver()) lon->getBindingsJson(*this, result);
    succeed(command, &result);
    return true;
}

// ---- over the network -----------------------------------------------------------------------

bool DriverDevice::onQueryStatus(driver::Command& command) {
    // The local network interface is read straight from the stack and answered at once. Other
    // devices need an exchange, prepared further down.
    if (isLocalNi()) {
        LtDeviceStack* app = getInternalApp();
        LtStatus status;
        if (app == nullptr || app->retrieveStatus(status) != LT_NO_ERROR) {
            fail(command, "Local device not existing!");
            return true;
        }
        json::Value result(json::JT_Object);
        DriverUtil::statusToJson(status, result);
        succeed(command, &result);
        setNodeState(status.getNodeState(), true, true, true);
        return true;
    }
    auto exchange = std::make_unique<ServiceExchange>();
    exchange->exchange = ServiceExchange::SX_QueryStatus;
    exchange->addressable = hasAddress();
    const bool standalone = isManagementStandalone();
    // In standalone management the driver's own address is the reference, and the device's report
    // is checked against it. This needs a full address: subnet 3 with node 0 asks for no check.
    // Otherwise the device is the reference, and its domain, subnet and node are taken over,
    // provided that its Neuron ID is valid.
    if (standalone && getSubnet() >= 1 && getNodeId() >= 1)
        exchange->domainStep = ServiceExchange::DS_Check;
    else if (!standalone && getNeuronId().isValid())
        exchange->domainStep = ServiceExchange::DS_TakeOver;
    // True only for a device that is neither local nor has an application on the local stack. When
    // it is false, completeServiceExchange() reads the domain itself.
    exchange->domainOverNetwork = getInternalApp() == nullptr && !isLocal();
    return runServiceExchange(command, std::move(exchange));
}

bool DriverDevice::onClearStatus(driver::Command& command) {
    if (LtDeviceStack* app = getInternalApp()) {
        // The status is cleared first and then read back, so the result shows the state after
        // clearing.
        LtStatus status;
        (void)app->clearStatus();
        (void)app->retrieveStatus(status);
        json::Value result(json::JT_Object);
        DriverUtil::statusToJson(status, result);
        succeed(command, &result);
        return true;
    }
    if (isLocal()) return true;
    auto exchange = std::make_unique<ServiceExchange>();
    exchange->exchange = ServiceExchange::SX_ClearStatus;
    exchange->addressable = hasAddress();
    return runServiceExchange(command, std::move(exchange));
}

bool DriverDevice::onQueryDomain(driver::Command& command) {
    if (LtDeviceStack* app = getInternalApp()) {
        LtDomainConfiguration entry;
        // Entry 0 is the one that installDomainHere() fills with the device's own domain, subnet
        // and node.
        if (app->getDomainConfiguration(0, entry) != LT_NO_ERROR) {
            fail(command);
            return true;
        }
        json::Value result(json::JT_Object);
        DriverUtil::domainToJson(&entry, result);
        succeed(command, &result);
        return true;
    }
    // A local device whose application is not running fails at once instead of queuing a network
    // exchange.
    if (isLocal()) {
        fail(command);
        return true;
    }
    auto exchange = std::make_unique<ServiceExchange>();
    exchange->exchange = ServiceExchange::SX_QueryDomain;
    // Stricter than the other exchanges, which accept whatever hasAddress() accepts: here a valid
    // Neuron ID is required.
    exchange->addressable = getNeuronId().isValid();
    return runServiceExchange(command, std::move(exchange));
}

bool DriverDevice::onWink(driver::Command& command) {
    auto exchange = std::make_unique<ServiceExchange>();
    exchange->exchange = ServiceExchange::SX_Wink;
    exchange->addressable = hasAddress();
    return runServiceExchange(command, std::move(exchange));
}

// Runs the exchange now or queues it, and takes ownership of it either way. True means the command
// has its outcome; false means the outcome is still to come and onServiceCommand() must not
// answer.
bool DriverDevice::runServiceExchange(driver::Command& command, std::unique_ptr<ServiceExchange> exchange) {
    LonDriverServices* lon = getLonDriver();
    LonExchanges* exchanges = lon != nullptr ? lon->getExchanges() : nullptr;
    // Without an exchange queue everything happens on the calling thread: take the route, run,
    // complete. The caller then sends the answer as for a local command.
    if (exchanges == nullptr) {
        exchange->route = getManagementRoute(exchange->exchange != ServiceExchange::SX_Wink);
        LonExchanges::runExchange(*exchange);
        completeServiceExchange(command, *exchange);
        return true;
    }
    // The exchange gets its own copy of the command, because it runs after this method has
    // returned and the caller's reference may no longer be valid.
    exchange->command = std::make_unique<driver::Command>(command);
    exchange->device = getLogName();
    // The route is taken at the device's turn: the steps before it may move the device.
    auto held = std::make_shared<std::unique_ptr<ServiceExchange>>(std::move(exchange));
    // Both callbacks share the exchange through held. The first moves it out when the device's
    // turn comes, which leaves the pointer empty; the second then finds nothing, so an exchange
    // that was started is not reported as dropped as well.
    exchanges->queue(
        *this, LonExchanges::K_Each, LonExchange::P_Answer,
        [held](base::Unique& owner) -> std::unique_ptr<LonExchange> {
            // The cast holds because the work is queued with this device as its owner.
            auto& device = static_cast<DriverDevice&>(owner);
            std::unique_ptr<ServiceExchange> ready = std::move(*held);
            // Empty when the exchange has already been taken; there is then nothing to run.
            if (!ready) return nullptr;
            ready->route = device.getManagementRoute(ready->exchange != ServiceExchange::SX_Wink);
            return ready;
        },
        [held] {
            if (*held) (*held)->dropped();
        });
    // Tells onServiceCommand() that the command is still pending.
    return false;
}

// Turns the outcome of a finished exchange into the command's state and the device's online or
// node state. It sends no response itself; for a direct run that is left to onServiceCommand().
// The status query goes on below the switch, since its domain step can change the verdict.
void DriverDevice::completeServiceExchange(driver::Command& command, const ServiceExchange& exchange) {
    using X = ServiceExchange;
    const X::Outcome outcome = exchange.outcome;
    const bool textual = exchange.exchange == X::SX_QueryStatus || exchange.exchange == X::SX_ClearStatus;
    // In these cases the device was not asked, so its online state stays as it is. A status
    // command gets the address text for SO_NotAddressable and the interface text for the other
    // two.
    if (outcome == X::SO_NoInterface || outcome == X::SO_NotAddressable || outcome == X::SO_NotRun) {
        fail(command, !textual ? "" : outcome == X::SO_NotAddressable ? errNoAddress : errNoInterface);
        return;
    }
    const bool answered = outcome == X::SO_Answered;
    switch (exchange.exchange) {
        case X::SX_Wink:
            if (answered) {
                succeed(command, nullptr);
                setOnline(true);
            } else {
                fail(command);
                // Only SO_Failed takes the device offline after a wink; another unanswered outcome
                // fails the command and leaves the online state alone.
                if (outcome == X::SO_Failed) setOnline(false);
            }
            return;
        case X::SX_QueryDomain:
            if (answered) {
                json::Value result(json::JT_Object);
                DriverUtil::domainToJson(&exchange.domain, result);
                succeed(command, &result);
                setOnline(true);
            } else {
                fail(command);
                setOnline(false);
            }
            return;
        case X::SX_ClearStatus:
            if (answered) {
                // No result here, unlike the local path, which reads the status back after
                // clearing it.
                succeed(command, nullptr);
                setOnline(true);
            } else {
                fail(command, errNoAnswer);
                setOnline(false);
            }
            return;
        case X::SX_QueryStatus:
            break;
    }
    // The domain the device reports, from the exchange or (its application on the local
    // stack) read now.
    LtDomainConfiguration reported;
    // The exchange brings the domain along when it read it over the network.
    bool domainRead = exchange.domainRead;
    if (domainRead) {
        reported = exchange.domain;
    } else if (!exchange.domainOverNetwork && exchange.domainStep != X::DS_None && (answered || exchange.domainStep == X::DS_TakeOver)) {
        // A check makes sense only once the device has answered. A takeover is tried even without
        // an answer, as the entry is read separately from the status.
        domainRead = queryDomainEntry(0, reported);
    }
    if (!answered) {
        setOnline(false);
        fail(command, errNoAnswer);
    } else {
        json::Value result(json::JT_Object);
        DriverUtil::statusToJson(exchange.status, result);
        const int32_t nodeState = exchange.status.getNodeState();
        // Without an address check the answered status alone decides.
        if (exchange.domainStep != X::DS_Check) {
            succeed(command, &result);
            setNodeState(nodeState, true, true, true);
        } else if (!domainRead) {
            // The status was answered, but an address that cannot be confirmed counts as a failed
            // query, and the device goes offline.
            setOnline(false);
            fail(command, "Domain could not be retrieved!");
        } else {
            DomainId found;
            found.set(reported.getDomain().getData(), static_cast<unsigned>(reported.getDomain().getLength()));
            const DomainId expected = getDomain(0);
            // Domain, subnet and node must all match. If 5 / 12 is expected and the device reports
            // 5 / 13 in the same domain, the command fails and its text names both addresses.
            if (found == expected && reported.getSubnet() == getSubnet() && reported.getNode() == getNodeId()) {
                succeed(command, &result);
                setNodeState(nodeState, true, true, true);
            } else {
                fail(command, "Device reports an incorrect network address: expected address is Domain / Subnet / "
                              "NodeId: " +
                                  addressText(expected, getSubnet(), getNodeId()) +
                                  "; reported address is Domain / Subnet / NodeId: " +
                                  addressText(found, reported.getSubnet(), reported.getNode()));
                // The state the device reported is dropped here and 2 is stored instead, so a
                // wrong address shows in the node state as well as in the answer.
                setNodeState(2, true, true, true);
            }
        }
    }
    // Independent of the status answer: whenever the domain was read, the device's own address
    // replaces the configured one. DS_Check and DS_TakeOver exclude each other, so the address
    // compared above is not overwritten here.
    if (exchange.domainStep == X::DS_TakeOver && domainRead) {
        DomainId found;
        found.set(reported.getDomain().getData(), static_cast<unsigned>(reported.getDomain().getLength()));
        setDomain(found, 0);
        setSubnet(reported.getSubnet());
        setNodeId(reported.getNode());
    }
}

}  // namespace tesk::lon_driver
