// The driver's handling of the plug-in's own messages.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "ZOV_driver/core/DevDeleteMessage.h"
#include "ZOV_driver/hostni/DeviceApplicationDownloadStatusMessage.h"
#include "ZOV_driver/commission/DeviceApplicationStateResultMessage.h"
#include "ZOV_driver/commission/DeviceCommissionResultMessage.h"
#include "ZOV_driver/commission/DeviceQueryResultMessage.h"
#include "ZOV_driver/commission/DeviceQueryStatusResultMessage.h"
#include "ZOV_driver/commission/DeviceSendBindingResultMessage.h"
#include "ZOV_driver/core/DpCfgChangeMessage.h"
#include "ZOV_driver/core/DpCfgMessage.h"
#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/core/DriverBusInterface.h"
#include "ZOV_driver/core/DpFailUpdateMessage.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/device/LonScanner.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/DeviceServiceTask.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/hostnode/ExplicitLonMessage.h"
#include "ZOV_driver/hostnode/ExplicitLonResponse.h"
#include "ZOV_driver/device/ExplicitMessagingFB.h"
#include "ZOV_driver/device/FTPreceivedMessage.h"
#include "ZOV_driver/device/FileTransferResultMessage.h"
#include "ZOV_driver/core/InterfaceMessage.h"
#include "ZOV_driver/core/IsiDrumMessage.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/commission/RouterCommissionResultMessage.h"
#include "ZOV_driver/core/ServicePinMessage.h"
#include "ZOV_driver/core/SysLogMessage.h"
#include "ZOV_driver/cfgsrv/ConfigServerMessage.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/Unique.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "ZOV_driver/lon/ServerChangeMessage.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {

using base::Logger;
using driver::BusCallbacks;
using driver::CmdTableWrapper;

namespace {

const char* okText(bool ok) { return ok ? "OK" : "ERROR"; }

// "servicePinMessages" keeps at most this many senders.
constexpr std::size_t kMaxServicePinMembers = 256;

// The number of a member key this handler made: decimal digits without sign or leading zero,
// at most nine of them. Any other key (the platform may write the value) gives -1.
int64_t memberNumber(const std::string& key) {
    // Nine digits keep the number below 1,000,000,000, so neither the sum here nor the step to the
    // next number can overflow. "42" gives 4 * 10 + 2 = 42, while "007" and "4a" give -1.
    if (key.empty() || key.size() > 9 || key[0] == '0') return -1;
    int64_t number = 0;
    for (const char c : key) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The member with the lowest number: members are numbered from 1 as they come; keys of
// another form count as older than all of them.
std::string oldestMember(const json::Value& value) {
    std::string oldest;
    int64_t lowest = 0;
    for (const auto& member : value.getPropertyMap()) {
        const int64_t number = memberNumber(member.first);
        // The first member is taken whatever its number, since lowest has no meaning before that.
        // Of the keys "3", "x" and "1" the result is "x", as its -1 is below 1.
        if (oldest.empty() || number < lowest) {
            oldest = member.first;
            lowest = number;
        }
    }
    return oldest;
}

// The LON scanner block of a network-interface device; null when it has none.
LonScanner* lonScannerOf(DriverDevice* device) {
    // A null device is allowed: dynamic_cast of null gives null, and so does a device that is no
    // network interface.
    auto* ni = dynamic_cast<driver::NetworkInterface*>(device);
    return ni != nullptr ? dynamic_cast<LonScanner*>(ni->getScanner(LonScanner::type)) : nullptr;
}

// A device announced itself as a Query ID answer would: Neuron ID, then program id.
std::array<uint8_t, 14> queryIdAnswer(const NeuronId& id, const base::ProgId& programId) {
    std::array<uint8_t, 14> answer{};
    // The id fills bytes 0 to 5 and the program id bytes 6 to 13, which makes up the 14 bytes of
    // the array.
    std::memcpy(answer.data(), id.getData(), 6);
    std::memcpy(answer.data() + 6, programId.getData(), 8);
    return answer;
}
const char* trueText(bool on) { return on ? "TRUE" : "FALSE"; }

// The text goes through "%s", so a percent sign in it is not read as a format.
void trace(const char* text) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("%s", text);
}

// Messages name a datapoint by id because it can be deleted while they wait in the queue. The
// result is null if the object is gone or is no DriverDp, and callers must check for that.
DriverDp* findDriverDp(int64_t rid) { return dynamic_cast<DriverDp*>(base::Unique::find(rid)); }

// Only the presence of the "offline" entry counts, not its value. A datapoint without data is not
// offline.
bool isOffline(const driver::Dp& dp) {
    const auto* dat = dp.dat();
    return dat != nullptr && dat->getStatus().find("offline") != dat->getStatus().end();
}

void setConfigSourceExternal(DriverDevice& device) { device.setConfigSourceExternal(); }
void resetNode(DriverDevice& device) { device.requestReset(); }
void startStatusPoll(DriverDevice& device) { device.startStatusPollTimer(); }
// A device learns its channel from the subnet's channel id.
void validateSubnetChannelId(DriverDevice& device, int32_t id) { device.validateSubnetChannelId(id); }

}  // namespace

// The kind selects the handler and the cast then gives the concrete type; if the two do not agree
// the handler is skipped. There is no early return, so whatever a handler does, the message goes
// on to the base class at the end.
void LonDriver::process(base::Message& message) {
    if (auto* m = dynamic_cast<LonDriverMessage*>(&message)) {
        switch (m->kind) {
            case LonDriverMessage::K_DpData:
                if (auto* r = dynamic_cast<DpDataMessage*>(m)) processDpDataMessage(*r);
                break;
            case LonDriverMessage::K_DpCfg:
                trace("LonDriver::process DpCfgMessage\n");
                if (auto* r = dynamic_cast<DpCfgMessage*>(m)) processDpCfgMessage(*r);
                break;
            case LonDriverMessage::K_DpCfgChange:
                trace("LonDriver::process DpCfgChangeMessage\n");
                if (auto* r = dynamic_cast<DpCfgChangeMessage*>(m)) processDpConfigChangedMessage(*r);
                break;
            case LonDriverMessage::K_DpFailUpdate:
                trace("LonDriver::process DpFailUpdateMessage\n");
                if (auto* r = dynamic_cast<DpFailUpdateMessage*>(m)) processDpFailUpdateMessage(*r);
                break;
            case LonDriverMessage::K_FTPreceived:
                if (auto* r = dynamic_cast<FTPreceivedMessage*>(m)) processFTPReceivedMessage(*r);
                break;
            case LonDriverMessage::K_FileTransferResult:
                if (auto* r = dynamic_cast<FileTransferResultMessage*>(m)) {
                    // A device deleted meanwhile learns nothing.
                    if (auto* device = dynamic_cast<DriverDevice*>(base::Unique::find(r->result.deviceId)))
                        device->EndFileTransferLMFile(r->result.fileIndex, r->result.result, r->result.write,
                                                      r->result.regions, r->result.data);
                }
                break;
            // Nothing but a trace here; the base class call at the end still gets the message.
            // K_DeviceQueryStatus and K_DciConnector are treated the same way.
            case LonDriverMessage::K_DevChange:
                trace("LonDriver::process DevChangeMessage\n");
                break;
            case LonDriverMessage::K_DevDelete:
                trace("LonDriver::process DevDeleteMessage\n");
                if (auto* r = dynamic_cast<DevDeleteMessage*>(m)) processDevDeleteMessage(*r);
                break;
            case LonDriverMessage::K_ServerChange:
                trace("LonDriver::process ServerChangeMessage\n");
                if (auto* r = dynamic_cast<ServerChangeMessage*>(m)) processServerChangeMessage(*r);
                break;
            case LonDriverMessage::K_Interface:
                trace("LonDriver::process InterfaceMessage\n");
                if (auto* r = dynamic_cast<InterfaceMessage*>(m)) processInterfaceMessage(*r);
                break;
            case LonDriverMessage::K_SysLog:
                trace("LonDriver::process SysLogMessage\n");
                if (auto* r = dynamic_cast<SysLogMessage*>(m)) processSysLogMessage(*r);
                break;
            case LonDriverMessage::K_ServicePin:
                trace("LonDriver::process ServicePinMessage\n");
                if (auto* r = dynamic_cast<ServicePinMessage*>(m)) processServicePinMessage(*r);
                break;
            case LonDriverMessage::K_IsiDrum:
                trace("LonDriver::process IsiDrumMessage\n");
                if (auto* r = dynamic_cast<IsiDrumMessage*>(m)) processIsiDrumMessage(*r);
                break;
            case LonDriverMessage::K_ExplicitLonMessage:
                trace("LonDriver::process ExplicitLonMessage\n");
                if (auto* r = dynamic_cast<ExplicitLonMessage*>(m)) processExplicitLonMessage(*r);
                break;
            case LonDriverMessage::K_ExplicitLonResponse:
                trace("LonDriver::process ExplicitLonResponse\n");
                if (auto* r = dynamic_cast<ExplicitLonResponse*>(m)) processExplicitLonResponse(*r);
                break;
            case LonDriverMessage::K_DeviceCommissionResult:
                trace("LonDriver::process DeviceCommissionResultMessage\n");
                if (auto* r = dynamic_cast<DeviceCommissionResultMessage*>(m)) processCommissionResultMessage(*r);
                break;
            case LonDriverMessage::K_RouterCommissionResult:
                trace("LonDriver::process RouterCommissionResultMessage\n");
                if (auto* r = dynamic_cast<RouterCommissionResultMessage*>(m))
                    processRouterCommissionResultMessage(*r);
                break;
            case LonDriverMessage::K_DeviceSendBindingResult:
                trace("LonDriver::process DeviceSendBindingResultMessage\n");
                if (auto* r = dynamic_cast<DeviceSendBindingResultMessage*>(m))
                    processDeviceSendBindingResultMessage(*r);
                break;
            case LonDriverMessage::K_DeviceApplicationDownloadStatus:
                // The trace needs the fields of the concrete message, so it comes after the cast
                // and not before it as in the other cases.
                if (auto* r = dynamic_cast<DeviceApplicationDownloadStatusMessage*>(m)) {
                    if (Logger::isEnabled(Logger::TRACE))
                        Logger::trace("DAD progress: %d, status: %s\n", static_cast<int>(r->progress),
                                      r->status.c_str());
                    processDeviceApplicationDownloadStatus(*r);
                }
                break;
            case LonDriverMessage::K_DeviceQueryResult:
                trace("LonDriver::process DeviceQueryResultMessage\n");
                if (auto* r = dynamic_cast<DeviceQueryResultMessage*>(m)) processDeviceQueryResultMessage(*r);
                break;
            case LonDriverMessage::K_DeviceApplicationStateResult:
                trace("LonDriver::process DeviceApplicationStateResultMessage\n");
                if (auto* r = dynamic_cast<DeviceApplicationStateResultMessage*>(m))
                    processDeviceApplicationStateMessage(*r);
                break;
            case LonDriverMessage::K_DeviceQueryStatus:
                trace("LonDriver::process DeviceQueryStatusMessage\n");
                break;
            case LonDriverMessage::K_DeviceQueryStatusResult:
                trace("LonDriver::process DeviceSattusResultMessage\n");
                if (auto* r = dynamic_cast<DeviceQueryStatusResultMessage*>(m))
                    processDeviceQueryStatusResultMessage(*r);
                break;
            case LonDriverMessage::K_DciConnector:
                trace("LonDriver::process DciConnectortMessage\n");
                break;
            // Kinds without a case here go straight on to the base class.
            default:
                break;
        }
    } else if (auto* exchange = dynamic_cast<LonExchangeMessage*>(&message)) {
        // Reached only by messages that are no LonDriverMessage. Without an exchanges object the
        // answer is dropped here.
        if (_exchanges) _exchanges->complete(*exchange);
    } else if (dynamic_cast<lon_ltip_config_server::ConfigServerMessage*>(&message) != nullptr) {
        trace("LonDriver::process lon_ltip_config_server\n");
        cfgSrvProcess(message);
    }
    // The base class sees the message last, also those handled above, so a handler must neither
    // delete it nor leave it in a state the base class cannot read.
    Driver::process(message);
}

// The base class handles the value first. The datapoint is looked up by id afterwards, so a value
// for an object that is gone, or is no DriverDp, changes no type.
void LonDriver::processBusCallback_valueReceived(driver::BusCallbackMessage_valueReceived& message) {
    Driver::processBusCallback_valueReceived(message);
    if (DriverDp* dp = findDriverDp(message.getRID())) dp->changeTypeFromNvTypeCp(false);
}

// Does not log directly: the entry is queued with level 2 and comes back through process to
// processSysLogMessage, which hands that level to the system logger. Empty text is dropped, and
// the queue is checked before the message is allocated.
void LonDriver::postLogEntry(const std::string& source, const std::string& text) {
    if (text.empty() || getMessageQueue() == nullptr) return;
    (void)getMessageQueue()->send(new SysLogMessage(2, source, text), base::MessageQueue::msg_timeout_default,
                                  base::MessageQueue::normal);
}

// ---- datapoints ----------------------------------------------------------------------------

void LonDriver::processDpDataMessage(DpDataMessage& m) {
    // Two ways to find the datapoint: the host's own NVs by Neuron ID and NV index, everything
    // else by the transaction that was opened for it. Messages of a router device take the second
    // way even if they are local.
    if (m.local && !m.routerDevice) {
        DriverDevice* device = getDeviceByNeuronId(m.neuronId);
        if (device == nullptr) return;
        std::string key;
        auto* dp = dynamic_cast<DriverDp*>(device->getDpByNvIndex(m.nvIndex, key));
        if (dp == nullptr) return;
        if (m.write) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("Get WriteAck for internal DP Index: '%d', Name: '%s', success: %s\n", m.nvIndex,
                              dp->getReadableName().c_str(), trueText(m.success));
            // The host node has taken the value, whatever the stack said of its propagation.
            BusCallbacks::writeAcknowledge(dp->getRID(), true);
            return;
        }
        // The flag is set before the value is reported below, so that it is already in place when
        // the value is handled.
        if (m.readRequested && isInterfaceMode(DIM_Oribel)) dp->setReadRequested(true);
        // A failed read and an answer without data both give a null value. The success flag is
        // passed on unchanged, so an empty but successful answer is reported as true with no
        // value.
        json::Value* value = m.success && m.data.getSize() > 0 ? dp->convertFromRaw(m.data) : nullptr;
        BusCallbacks::valueReceived(dp->getRID(), m.success, value, false);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Get read received for internal DP Index: '%d', Name: '%s', success: %s, Size: %d\n",
                          m.nvIndex, dp->getReadableName().c_str(), trueText(m.success),
                          static_cast<int>(m.data.getSize()));
        return;
    }
    // An unknown transaction is ignored. Since a finished one is erased below, a repeated answer
    // to the same transaction ends here.
    auto it = _pendingTransactions.find(m.transactionId);
    if (it == _pendingTransactions.end()) return;
    // The fields are copied, but the iterator is used again for the erase further down. What runs
    // in between must therefore leave this entry in the table.
    const PendingTransaction pending = it->second;
    // Also when the datapoint went meanwhile: the reads that waited for this one go on.
    if (auto* bus = dynamic_cast<DriverBusInterface*>(getBusInterface()); bus != nullptr && !pending.write)
        bus->transactionEnded(m.transactionId, m.success);
    DriverDp* dp = findDriverDp(pending.dpId);
    if (dp == nullptr) return;
    const int32_t index = dp->getHandle();
    if (pending.write) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Get WriteAck for external DP Index: '%d', success: %s\n", index, trueText(m.success));
        // Unlike a local write, which is always acknowledged as good, an external one passes on
        // the real result.
        BusCallbacks::writeAcknowledge(pending.dpId, m.success);
        _pendingTransactions.erase(it);
        // The reset comes after the acknowledgement and after the transaction is closed, so the
        // iterator is no longer used from here on.
        if (dp->isRequireReset()) {
            if (auto* device = dynamic_cast<DriverDevice*>(dp->getDevice())) resetNode(*device);
        }
        return;
    }
    // A failed read is still reported, with no value, so that the reader is not left waiting for
    // an answer.
    if (!m.success) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Get Read error for external DP Index: '%d'\n", index);
        BusCallbacks::valueReceived(pending.dpId, false, nullptr, false);
    } else if (m.data.getSize() > 0) {
        json::Value* value = dp->convertFromRaw(m.data);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Get Read value received for external DP Index: '%d' success: '%s'\n", index,
                          trueText(m.success));
        BusCallbacks::valueReceived(pending.dpId, true, value, false);
    } else if (isOffline(*dp)) {
        // The answer is good but carries no data. It is reported, without a value, only for a
        // datapoint that has the offline status; for any other one no callback is made.
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Get Read status received for external DP Index: '%d', success: '%s'\n", index,
                          trueText(m.success));
        BusCallbacks::valueReceived(pending.dpId, true, nullptr, false);
    }
    // All read outcomes meet here, including the one without a callback, so an answered read does
    // not stay pending.
    _pendingTransactions.erase(it);
}

// Keeps the datapoints of the host's own NVs in step with the host node: an add creates or updates
// one, anything else deletes it. The NV index, not the name, decides which datapoint is meant.
void LonDriver::processDpCfgMessage(DpCfgMessage& m) {
    DriverDevice* device = getDeviceByNeuronId(m.hostNeuronId);
    if (device == nullptr) return;
    // The device's virtual block (for the host's own NVs) is made by the device code.
    const char* direction = m.direction == 1 ? "Input" : "Output";
    std::string key;
    auto* dp = dynamic_cast<DriverDp*>(device->getDpByNvIndex(m.nvIndex, key));
    if (m.add) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Create internal DP Index: '%d' with name: '%s', %s, SNVTtype: %d, Length: %d, Config: %s\n",
                          m.nvIndex, m.name.c_str(), direction, m.snvtIndex, m.length, trueText(m.config));
        // An add for an index that already has a datapoint updates it, so a repeated add makes no
        // second one.
        if (dp != nullptr)
            dp->updateFromHostNv(m.name, m.length, m.snvtIndex);
        else
            addInternalDp(*device, m);
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Delete internal DP Index: '%d' with name: '%s', %s, SNVTtype: %d, Length: %d, Config: %s\n",
                      m.nvIndex, m.name.c_str(), direction, m.snvtIndex, m.length, trueText(m.config));
    if (dp == nullptr || dp->getFb() == nullptr) return;
    driver::Fb* fb = dp->getFb();
    // The block deletes by name, so the name is fetched while the datapoint exists. After deleteDp
    // neither dp nor its own name may be used; the log line below relies on this copy and on the
    // message.
    const std::string name = fb->getDpId(*dp);
    const bool ok = fb->deleteDp(name);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Delete of internal DP with Index: '%d' and Name: '%s' was %s successful\n", m.nvIndex,
                      name.c_str(), ok ? "" : "NOT");
}

void LonDriver::processDpConfigChangedMessage(DpCfgChangeMessage& m) {
    DriverDp* dp = findDriverDp(m.dpId);
    if (dp == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processDpConfigChangedMessage] for RID: %ld, DP: '%s', Set selector: %d\n",
                      static_cast<long>(m.dpId), dp->getReadableName().c_str(), m.selector);
    // Both belong together: the selector is stored first, and only then is it marked as known.
    dp->setSelector(m.selector);
    dp->selectorUnknown = false;
}

// Repeats a failed update in another way: NV updates by index are switched off for the whole
// device, and the action still pending on the datapoint is started again. The transaction itself
// is not removed here.
void LonDriver::processDpFailUpdateMessage(DpFailUpdateMessage& m) {
    auto it = _pendingTransactions.find(m.transactionId);
    if (it == _pendingTransactions.end()) return;
    DriverDp* dp = findDriverDp(it->second.dpId);
    if (dp == nullptr) return;
    auto* device = dynamic_cast<DriverDevice*>(dp->getDevice());
    if (device == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processDpFailUpdateMessage] for transactionId: %d, RID: %ld, DP: '%s'\n",
                      m.transactionId, static_cast<long>(it->second.dpId), dp->getReadableName().c_str());
    // A device that does not update by index has no other way left to fall back on. Returning here
    // also keeps a further failure from starting the same action over and over.
    if (!device->updatesNvByIndex()) return;
    device->disableNvUpdateByIndex();
    // The pending action tells what to repeat. A read asks the bus again; a write, also one
    // combined with a read, sends the value again. With any other action only the switch above
    // takes effect.
    if (dp->getPendingAction() == driver::Dp::PendingAction_Read)
        dp->getValueFromBus(false, 0, nullptr);
    else if (dp->getPendingAction() == driver::Dp::PendingAction_Write ||
             dp->getPendingAction() == driver::Dp::PendingAction_ReadWrite)
        dp->putValueToBus(false);
}

// Puts a received block into the device's buffer for that file and notes its range. The blocks are
// placed by their offset, so they need not come in order.
void LonDriver::processFTPReceivedMessage(FTPreceivedMessage& m) {
    // The hex text is built only when debug logging is on, as it can be long and nothing else uses
    // it.
    if (Logger::isEnabled(Logger::DEBUG)) {
        std::string hex;
        util::BinaryUtils::bufferToString(hex, m.data);
        Logger::debug("[LonDriver::processFTPReceivedMessage] for NeuronId: %s, FileIndex: %d, offset: %d, length: "
                      "%d, data: %s\n",
                      m.hostNeuronId.toString().c_str(), m.fileIndex, m.offset, static_cast<int>(m.data.getSize()),
                      hex.c_str());
    }
    DriverDevice* device = getDeviceByNeuronId(m.hostNeuronId);
    // A negative offset must be turned away before the cast below, which would make a huge
    // unsigned number of it.
    if (device == nullptr || m.offset < 0) return;
    FileTransferState* record = device->getCpFileInfo(m.fileIndex);
    if (record == nullptr) return;
    // The sum is made in 64 bits: an offset near the top of the int32_t range plus the block's
    // size would overflow in 32.
    const uint64_t end = static_cast<uint64_t>(m.offset) + m.data.getSize();
    // The buffer is not enlarged here. A block at offset 100 with 32 bytes is copied only if the
    // buffer already holds at least 132.
    if (record->data.getSize() >= end && m.data.getSize() > 0)
        std::copy(m.data.getData(), m.data.getData() + m.data.getSize(), record->data.getData() + m.offset);
    mergeReceivedRegion(m.offset, static_cast<int32_t>(m.data.getSize()), record->regionsToRead);
    record->timer.start(device, 1000, false, -1);
}

// ---- devices -------------------------------------------------------------------------------

void LonDriver::processDevDeleteMessage(DevDeleteMessage& m) {
    // The id is resolved only now, so a device deleted since the message was posted, or a second
    // delete for the same id, has no effect.
    if (auto* device = dynamic_cast<DriverDevice*>(base::Unique::find(m.deviceId))) deleteDevice(device);
}

// Ends the device's commission command, but only if the result belongs to what the command now
// asks for. Node state and error text come from the message, and the refresh at the end happens
// for any device that is found.
void LonDriver::processCommissionResultMessage(DeviceCommissionResultMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processCommissionResultMessage] for NeuronId: %s with result: %s\n",
                      m.neuronId.toString().c_str(), okText(m.result));
    DriverDevice* device = getDeviceByNeuronId(m.neuronId);
    if (device == nullptr) return;
    CmdTableWrapper cmds(&device->getCommandTable());
    if (cmds.hasCommand("commission")) {
        const driver::Command* command = cmds["commission"].getCmd();
        const schema::fragment::Cmd* cmd = command != nullptr ? command->getCmd() : nullptr;
        // A command without arguments asks for a commission, as cmdCommission reads it: its
        // result must end it too, or it stays pending for good.
        if (cmd != nullptr) {
            // Commission is the default. Only the exact string "decommission" in "desired" changes
            // it; a missing argument, another type or any other text leaves it true.
            bool requestedCommission = true;
            if (cmd->hasArg()) {
                auto desired = cmd->getArg().find("desired");
                if (desired != cmd->getArg().end() && desired->second.isString() &&
                    desired->second.asString() == "decommission")
                    requestedCommission = false;
            }
            if (m.commission) setConfigSourceExternal(*device);
            // The command may have changed while the work ran. If it now says "decommission" and
            // the result of an earlier commission comes in, the command stays pending until its
            // own result arrives.
            if (m.commission == requestedCommission) {
                if (m.result) {
                    device->setBindingNeedsUpdate(false, true);
                    cmds["commission"].setDone();
                } else {
                    cmds["commission"].setError(m.error);
                    // The "de" prefix makes one text serve both directions: "while commissioning"
                    // or "while decommissioning".
                    postLogEntry("Commissioning", "Device with NeuronId: " + m.neuronId.toString() +
                                                      " has the following error while " +
                                                      (m.commission ? "" : "de") + "commissioning: " + m.error);
                    device->setOnline(false);
                }
                // A negative state means that none was read, so the device keeps the one it has.
                // The state is taken over after a failure too, since the node may have changed
                // before the error.
                if (m.nodeState >= 0) device->setNodeState(m.nodeState, true, true, true);
            }
        }
    }
    // Runs also for a device without the command and for a result that did not match it, so its
    // state on the network is checked again in either case.
    device->updateOnNetState();
    device->startStatusTimer(2000);
}

// One message carries the result for both halves of a router. The device with the message's Neuron
// ID takes the near state and its partner the far state.
void LonDriver::processRouterCommissionResultMessage(RouterCommissionResultMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processRouterCommissionResultMessage] for NeuronId: %s with result: %s\n",
                      m.neuronId.toString().c_str(), okText(m.result));
    DriverDevice* device = getDeviceByNeuronId(m.neuronId);
    if (device == nullptr) return;
    // The order of both arrays must agree, as the loop pairs them by index. The partner may be
    // null and is then skipped.
    DriverDevice* halves[2] = {device, getRouterPartner(*device)};
    const int32_t states[2] = {m.nearState, m.farState};
    for (int i = 0; i < 2; ++i) {
        DriverDevice* half = halves[i];
        if (half == nullptr) continue;
        CmdTableWrapper cmds(&half->getCommandTable());
        if (cmds.hasCommand("commission")) {
            // Both halves get the same result and error text, so neither command stays pending
            // when the other one ends.
            if (m.result)
                cmds["commission"].setDone();
            else
                cmds["commission"].setError(m.error);
            if (states[i] >= 0) half->setNodeState(states[i], true, true, true);
        }
        // Outside the check for the command, so a half that has none is refreshed as well.
        half->checkExternalRouterType();
        half->updateOnNetState();
    }
}

// Counts off one binding message and, if it failed on a commissioned device, asks for a new
// commission instead of sending the binding again.
void LonDriver::processDeviceSendBindingResultMessage(DeviceSendBindingResultMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processDeviceSendBindingResultMessage] for NeuronId: %s with result: %s\n",
                      m.neuronId.toString().c_str(), okText(m.result));
    DriverDevice* device = getDeviceByNeuronId(m.neuronId);
    if (device == nullptr) return;
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[LonDriver::processDeviceSendBindingResultMessage] for NeuronId: %s Device: %s, with result: %s\n",
                     m.neuronId.toString().c_str(), device->getLogName().c_str(), okText(m.result));
    // The count must go down for a failed message as well, so this comes before the result is
    // looked at. Whether any are left is passed on only after a success.
    const bool noneLeft = device->decrementPendingBindingMessages();
    if (m.result) {
        device->setBindingNeedsUpdate(false, noneLeft);
    } else if (device->isCommissioned()) {
        CmdTableWrapper cmds(&device->getCommandTable());
        cmds["commission"].setRequest();
        driver::Command* command = cmds["commission"].getCmd();
        if (schema::fragment::Cmd* cmd = command != nullptr ? command->getCmdChangeable() : nullptr)
            cmd->getArg()["desired"] = json::Value("commission");
    }
}

// The flag and the text together tell three cases apart: not done means progress, done with an
// empty status means success, and done with any text means that this text is the error.
void LonDriver::processDeviceApplicationDownloadStatus(DeviceApplicationDownloadStatusMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processDeviceApplicationDownloadStatus] for NeuronId: %s with done: %s\n",
                      m.neuronId.toString().c_str(), trueText(m.done));
    DriverDevice* device = getDeviceByNeuronId(m.neuronId);
    if (device == nullptr) return;
    CmdTableWrapper cmds(&device->getCommandTable());
    if (!cmds.hasCommand("applicationDownload")) return;
    if (!m.done) {
        cmds["applicationDownload"].setProgress(m.progress);
    } else if (m.status.empty()) {
        cmds["applicationDownload"].setDone();
        // A finished download is followed by a status query. Its answer arrives in
        // processDeviceQueryStatusResultMessage and brings the node state up to date.
        cmds["queryStatus"].setRequest();
    } else {
        cmds["applicationDownload"].setError(m.status);
        postLogEntry("ApplicationDownload", "Device with NeuronId: " + m.neuronId.toString() +
                                                " has the following application load error: " + m.status);
    }
}

// Stores the binding tables read from a device and applies them, or reports the error and starts
// the timer for fetching them.
void LonDriver::processDeviceQueryResultMessage(DeviceQueryResultMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processDeviceQueryResultMessage] for NeuronId: %s with result: %s\n",
                      m.neuronId.toString().c_str(), okText(m.result));
    DriverDevice* device = getDeviceByNeuronId(m.neuronId);
    if (device == nullptr) return;
    // Comes before the check for the command, so that a device without "fetchBindings" also learns
    // that its query was answered, be it well or badly.
    device->noteBindingQueryAnswered(m.result);
    CmdTableWrapper cmds(&device->getCommandTable());
    if (!cmds.hasCommand("fetchBindings")) return;
    if (m.result) {
        cmds["fetchBindings"].setDone();
        // The tables are replaced only after a good read; a failed one leaves the last known
        // tables in place. The NV table is applied from the device's own copy, so it must be
        // stored first.
        device->getQueriedNvConfig() = m.nvConfigTable;
        device->getQueriedAddressConfig() = m.addressTable;
        device->applyQueriedNvConfig(device->getQueriedNvConfig());
    } else {
        cmds["fetchBindings"].setError("Cannot read binding tables");
        // Started only on failure. The error set above stays on the command until something else
        // changes it.
        device->getFetchBindingsTimer().start(device, 10000, false, -1);
    }
}

void LonDriver::processDeviceApplicationStateMessage(DeviceApplicationStateResultMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processDeviceApplicationStateMessage] for NeuronId: %s with result: %s\n",
                      m.neuronId.toString().c_str(), m.result ? "YES" : "NO");
    DriverDevice* device = getDeviceByNeuronId(m.neuronId);
    if (device == nullptr) return;
    // Shared by the device and its router partner. It returns early only for the one without the
    // command, so a missing command on the near half does not keep the far half from being
    // updated.
    auto apply = [&](DriverDevice& d, const std::string& prefix) {
        CmdTableWrapper cmds(&d.getCommandTable());
        if (!cmds.hasCommand("applicationState")) return;
        if (m.result) {
            cmds["applicationState"].setDone();
        } else {
            cmds["applicationState"].setError(m.error);
            postLogEntry("ApplicationState", prefix + m.neuronId.toString() + " has the following error: " + m.error);
        }
        // As in the other results, a negative state means unknown and changes nothing. A valid one
        // is used even when the command failed.
        if (m.nodeState >= 0) d.setNodeState(m.nodeState, true, true, true);
    };
    apply(*device, "Device with NeuronId: ");
    // Either the message or the device may say that this is a router. The message holds a single
    // node state, so the partner gets the same one.
    if (m.router || device->isRouter()) {
        if (DriverDevice* far = getRouterPartner(*device)) apply(*far, "Router device with NeuronId: ");
    }
}

// Finds the device by its object id, not by its Neuron ID, so the result reaches the very device
// that was asked even if another one has the same Neuron ID.
void LonDriver::processDeviceQueryStatusResultMessage(DeviceQueryStatusResultMessage& m) {
    auto* device = dynamic_cast<DriverDevice*>(base::Unique::find(m.deviceId));
    if (device == nullptr) return;
    CmdTableWrapper cmds(&device->getCommandTable());
    if (m.success) {
        // A negative channel id means that none was found, as in getSubnetChannelId. The channel
        // is checked only while the management service is enabled.
        if (m.subnetChannelId >= 0 && _managementServiceEnabled) validateSubnetChannelId(*device, m.subnetChannelId);
        if (m.nodeState >= 0) device->setNodeState(m.nodeState, true, true, true);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[LonDriver::processDeviceQueryStatusResultMessage] queryStatus OK for NeuronId: %s for Rid: "
                          "%lld\n",
                          device->getNeuronId().toString().c_str(), static_cast<long long>(m.deviceId));
        // The command is closed before onCommandTimer runs, so that call works on a table in which
        // the query is no longer pending.
        cmds["queryStatus"].setDone();
        device->onCommandTimer(cmds);
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processDeviceQueryStatusResultMessage] queryStatus FAILED for NeuronId: %s for Rid: "
                      "%lld\n",
                      device->getNeuronId().toString().c_str(), static_cast<long long>(m.deviceId));
    // Polling starts after any failed query, whether or not the device is set offline below.
    startStatusPoll(*device);
    // With the management service enabled and no "commission" command a silent device is not an
    // error: the query just counts as done and the online state is left alone. In all other cases
    // the device goes offline and the command gets the error.
    if (!_managementServiceEnabled || cmds.hasCommand("commission")) {
        device->setOnline(false);
        cmds["queryStatus"].setError("Device does not respond!");
    } else {
        cmds["queryStatus"].setDone();
    }
}

// ---- interfaces, logs, scanner, explicit messages -------------------------------------------

void LonDriver::processInterfaceMessage(InterfaceMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonDriver::processInterfaceMessage] %s (%p) -> selftest %s\n", m.name.c_str(),
                      static_cast<void*>(m.channel.get()), m.result ? "OK" : "failed");
    // The channel may have been closed while the check ran, so it is looked up by name. A missing
    // one is not created again.
    auto it = _ltChannels.find(m.name);
    if (it == _ltChannels.end()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[LonDriver::processInterfaceMessage] %s no longer in use\n", m.name.c_str());
    } else if (!m.result) {
        LtChannelEntry& entry = it->second;
        // A good check sets the count back to 0, so it holds the failures in a row and not their
        // total.
        ++entry.failCount;
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("interface check: increase failcount (%zu) for %s\n", entry.failCount, m.name.c_str());
        // Counts 1 to 4 are only logged; the fifth failure in a row reopens the channel.
        if (entry.failCount > 4) {
            if (Logger::isEnabled(Logger::INFO))
                Logger::info("interface check: %zu failed checks, reopen channel with interface %s\n", entry.failCount,
                             m.name.c_str());
            // Reset before the reopening, so the new channel again has five checks to fail. The
            // entry is a reference into _ltChannels and is not used after the call, which may
            // change that table.
            entry.failCount = 0;
            (void)reopenLtChannel(m.name);
        }
    } else {
        // Logged only if there was something to reset; otherwise a healthy channel would write
        // this line after every check.
        if (it->second.failCount != 0 && Logger::isEnabled(Logger::INFO))
            Logger::info("interface check: resetting failcount (%zu) for %s\n", it->second.failCount, m.name.c_str());
        it->second.failCount = 0;
    }
    // Reached after all three outcomes, also for a channel no longer in use, since the checks for
    // the remaining ones must go on. A timer that is already running is left alone.
    if (!_checkLtLinkTimer.getRunning()) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("restart interface check task\n");
        _checkLtLinkTimer.start(this, 60000, false, -1);
    }
}

// The level decides where a text goes: 0 to the debug log, 2 to 5 to the system logger, and 1 to
// either one depending on the text. The first two paths depend on the log level that is switched
// on.
void LonDriver::processSysLogMessage(SysLogMessage& m) {
    switch (m.level) {
        case 0:
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[%s]: %s\n", m.source.c_str(), m.text.c_str());
            break;
        case 1:
            // Level 1 normally stays in the plain info log. A text with "Urgent" or "[RNI]"
            // anywhere in it, matched with exact case, goes to the system logger.
            if (m.text.find("Urgent") == std::string::npos && m.text.find("[RNI]") == std::string::npos) {
                if (Logger::isEnabled(Logger::INFO)) Logger::info("[%s]: %s\n", m.source.c_str(), m.text.c_str());
            } else {
                getSysLogger().log(m.source, static_cast<driver::SysLogger::LogLevel>(m.level), m.text,
                                   driver::SysLogger::ARM_Repeat);
            }
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            getSysLogger().log(m.source, static_cast<driver::SysLogger::LogLevel>(m.level), m.text,
                                   driver::SysLogger::ARM_Repeat);
            break;
        // Levels outside 0 to 5 are dropped, so a number beyond those is not cast to a LogLevel.
        default:
            break;
    }
}

// Does two separate things: it records the sender in the receiver's "servicePinMessages" list and,
// if the scanner is set to do so, creates a device for it. The receiver must be known; the sender
// may be null, and then its entry has no "Id".
void LonDriver::processServicePinMessage(ServicePinMessage& m) {
    DriverDevice* receiver = getDeviceByNeuronId(m.receiver);
    if (receiver == nullptr) return;
    DriverDevice* sender = getDeviceByNeuronId(m.sender);
    const std::string senderId = m.sender.toString();
    const std::string programId = m.programId.toString();
    const base::Uri uri(receiver->getUri().toString() + "/fb/scanner/dp/servicePinMessages");
    // A receiver without this datapoint only skips the list; the scanner part below still runs.
    if (driver::Dp* dp = receiver->getDp(uri)) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Found Dp with uri: %s\n", uri.toString().c_str());
        const json::Value& current = dp->getCurrentValue();
        std::string memberKey;
        bool unchanged = false;
        int64_t highest = 0;
        if (current.isObject()) {
            // One pass for two results: the highest number in use and the first member with the
            // sender's id. The loop must not stop at a match, or a higher number behind it would
            // be missed.
            for (const auto& member : current.getPropertyMap()) {
                // Keys of another form give -1 and cannot raise the value, which starts at 0. In
                // an empty list the first key is therefore "1".
                highest = std::max<int64_t>(highest, memberNumber(member.first));
                if (!memberKey.empty() || !member.second.isObject()) continue;
                const json::Value* uid = member.second.findProperty("uniqueId");
                if (uid == nullptr || !uid->isString() || uid->asString() != senderId) continue;
                memberKey = member.first;
                const json::Value* prog = member.second.findProperty("programId");
                const json::Value* id = member.second.findProperty("Id");
                // The entry stands if the program id is the same and, for a known sender, its
                // device id too. For an unknown sender an "Id" left in the entry is not seen as a
                // change.
                unchanged = prog != nullptr && prog->isString() && prog->asString() == programId &&
                            (sender == nullptr || (id != nullptr && id->isInteger() && id->asInt64() == sender->getId()));
            }
        }
        if (!unchanged) {
            // A known sender keeps its key, and with it its age, when its entry is renewed. A new
            // one goes after the highest number: with "4" and "7" in the list it gets "8", and the
            // gap is not filled.
            if (memberKey.empty()) {
                // A key the count skips may still spell the next number: it is never overwritten.
                int64_t next = highest + 1;
                while (current.isObject() && current.findProperty(std::to_string(next)) != nullptr) ++next;
                memberKey = std::to_string(next);
            }
            json::Value entry(json::JT_Object);
            entry["uniqueId"] = json::Value(senderId);
            entry["programId"] = json::Value(programId);
            if (sender != nullptr) entry["Id"] = json::Value(static_cast<int64_t>(sender->getId()));
            // The datapoint's value is const, so a copy is changed and then set as a whole. A
            // value that is no object is replaced by a new list.
            json::Value value = current.isObject() ? current : json::Value(json::JT_Object);
            value[memberKey] = entry;
            // A flood of new Neuron IDs must not grow the list without end: the oldest go.
            while (value.getPropertyMap().size() > kMaxServicePinMembers) value.removeProperty(oldestMember(value));
            // From here on current must not be read, as it refers to the value that is being
            // replaced.
            if (auto* dat = dp->datChangeable()) dat->setValue(new json::Value(value));
        }
        // The time is renewed even if the entry did not change, so pressing the same service pin
        // again can still be noticed.
        dp->setLastUpdateToNow(nullptr);
    }
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Device: %s got ServicePin Message from NeuronId: %s with ProgramId: %s\n",
                     receiver->getLogName().c_str(), senderId.c_str(), programId.c_str());
    LonScanner* scanner = lonScannerOf(receiver);
    auto* channel = dynamic_cast<DriverChannel*>(receiver->getChannel());
    // Without a scanner, without its create option or without a channel for the receiver, the
    // message ends with the list entry.
    if (scanner == nullptr || !scanner->isCreateFromServicePin() || channel == nullptr) return;
    // Counted first, so that the progress reported next already includes this device.
    scanner->countDetected(1);
    scanner->reportProgress(false);
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Device: %s create device via ServicePinMsg for NeuronId: %s with ProgramId: %s on channel: %s\n",
                     receiver->getLogName().c_str(), senderId.c_str(), programId.c_str(),
                     channel->getUri().toString().c_str());
    // The array is a temporary that lives only until the end of this statement. The callee must
    // not keep the pointer for its later work.
    channel->createDeviceLater(queryIdAnswer(m.sender, m.programId).data());
}

// Works like the scanner part of processServicePinMessage, but with the local interface as
// receiver, as the message names none.
void LonDriver::processIsiDrumMessage(IsiDrumMessage& m) {
    // The domain is kept from any such message, before the checks below, so it is known even when
    // no device is created.
    _lastIsiDrumDomain = m.domain;
    LonScanner* scanner = lonScannerOf(_localNI);
    // There may be no local interface yet; lonScannerOf accepts null, while the channel needs the
    // check here.
    auto* channel = _localNI != nullptr ? dynamic_cast<DriverChannel*>(_localNI->getChannel()) : nullptr;
    if (scanner == nullptr || !scanner->isCreateFromIsiDrum() || channel == nullptr) return;
    scanner->countDetected(1);
    scanner->reportProgress(false);
    channel->createDeviceLater(queryIdAnswer(m.sender, m.programId).data());
}

void LonDriver::processExplicitLonMessage(ExplicitLonMessage& m) {
    if (_localNI == nullptr) return;
    // All explicit messaging blocks of the local interface get the message. The cast passes over
    // blocks of other types.
    for (const auto& entry : _localNI->getFbs())
        if (auto* fb = dynamic_cast<ExplicitMessagingFB*>(entry.second)) fb->updateMsgIn(m.message);
}

void LonDriver::processExplicitLonResponse(ExplicitLonResponse& m) {
    if (_localNI == nullptr) return;
    // The blocks get the transaction id along with the result, as the answer goes to all of them
    // and not just to the one that asked. A null response means that none came, which is not the
    // same as an empty one. The pointer leads into the message, so a block must not keep it beyond
    // the message's life.
    for (const auto& entry : _localNI->getFbs())
        if (auto* fb = dynamic_cast<ExplicitMessagingFB*>(entry.second))
            fb->updateResponse(m.transactionId, m.success, m.hasResponse ? &m.response : nullptr);
}

}  // namespace tesk::lon_driver
