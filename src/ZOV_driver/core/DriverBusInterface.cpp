/*
 * Turns datapoint reads and writes into messages for the low-level task and converts values
 * between JSON and raw bytes. readDp and writeDp settle what needs no message on the spot through
 * BusCallbacks; the rest goes through sendRequest, which notes the transaction as pending and
 * gives the message to the task's queue. Reads of remote devices first pass _polls, and
 * transactionEnded must be told of each end so that the reads held there are asked for again.
 */
#include "ZOV_driver/core/DriverBusInterface.h"

#include <set>

#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/json/Value.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::lon_driver {

using base::Logger;
using driver::BusCallbacks;

namespace {

// Null when the datapoint's driver is of another class, so callers have to check it.
LonDriver* lonDriver(const driver::Dp& dp) { return dynamic_cast<LonDriver*>(dp.getDriver()); }

std::string hexOf(const base::Buffer& raw) {
    std::string out;
    util::BinaryUtils::bufferToString(out, raw);
    return out;
}

// Values of these two types are bytes already and can go round the type manager.
bool isRawType(const std::string& valueType) {
    return valueType == driver::Dp::typeString || valueType == driver::Dp::typeRawHex;
}

}  // namespace

// A read whose end never comes stops counting as out after the host interface's completion wait.
DriverBusInterface::DriverBusInterface() : _polls(HostNI::SILENT_READ_SHARE, HostNI::COMPLETION_WAIT_MS) {}

DriverBusInterface::~DriverBusInterface() = default;

// A missing task counts as busy. sendRequest uses the task without a check of its own, so readDp
// and writeDp must ask here first. One queued message is enough to turn the next request back.
bool DriverBusInterface::isLowLevelTaskBusy(LonDriver& driver) {
    LonLowLevelTask* task = driver.getLowLevelTask();
    return task == nullptr || task->getMessageQueue()->getSize() > 0;
}

// Completes the message from the device and the datapoint, and sends it. The caller must have set
// dpId and, for a write, the write flag and data, because the pending entry copies the first two.
// Returns the transaction id under which the result will be matched.
int32_t DriverBusInterface::sendRequest(LonDriver& driver, DriverDevice& device, DriverDp& dp, DpDataMessage* m) {
    m->local = device.hasNiLink();
    m->hostHandle = device.getHandle();
    m->routerDevice = device.isRouter();
    m->routerFarSide = device.isRouter() && device.isRouterFarSide();
    if (m->routerFarSide) {
        // A far half is addressed by its partner's Neuron ID together with the routerFarSide flag;
        // without a partner the message keeps its default ID.
        DriverDevice* far = driver.getRouterPartner(device);
        if (far != nullptr) m->neuronId = far->getNeuronId();
    } else {
        m->neuronId = device.getNeuronId();
    }
    m->subnet = device.getSubnet();
    m->node = device.getNodeId();
    m->deviceId = device.getCfg() != nullptr ? device.getId() : -1;
    // The host node's own datapoints are not written over the network: no need to ask.
    if (m->local) {
        m->nvUpdateMode = DpDataMessage::UM_Selector;
    } else {
        // The device's version is asked for as a step of its own; until its answer is in, the
        // NVs go the way the driver knows without it (an empty query asks nothing).
        device.requestVersionQuery();
        // Plain index is preferred, then extended index, and the selector is what remains when the
        // device uses neither.
        m->nvUpdateMode = device.usesSetNvByIndex(DriverDeviceBinding::VersionQuery()) ? DpDataMessage::UM_Index
                          : device.usesExtendedUpdate()                                ? DpDataMessage::UM_ExtendedIndex
                                                                                       : DpDataMessage::UM_Selector;
    }
    // Set before getTransactionTiming, so both fields hold a usable value whatever that call does
    // with them.
    m->transactionTimer = 512;
    m->retryCount = 3;
    device.getTransactionTiming(m->transactionTimer, m->retryCount);
    const int32_t selector = dp.getSelector();
    // A negative selector is sent as 0; the cast alone would turn -1 into 65535, which looks like
    // a real value.
    m->selector = static_cast<uint16_t>(selector < 0 ? 0 : selector);
    m->nvIndex = dp.getHandle();
    m->direction = dp.getDirection();
    // Only the selector mode depends on a known selector, so the index modes stay as chosen. Local
    // devices were given the selector mode above and can end up here too.
    if (m->nvUpdateMode == DpDataMessage::UM_Selector && !driver.isManagementServiceEnabled() && dp.selectorUnknown)
        m->nvUpdateMode = DpDataMessage::UM_SelectorUnknown;
    // A local device that is not a router uses id 0 and draws no number; a local router half gets
    // one of its own, like a remote device.
    const int32_t transactionId = m->local && !m->routerDevice ? 0 : driver.nextTransactionId();
    m->transactionId = transactionId;
    // Noted before the send, because the result may come back before send returns. After the send
    // the message belongs to the queue and may be gone, which is why the id is kept in a local
    // variable.
    driver.getPendingTransactions()[transactionId] = LonDriver::PendingTransaction{m->dpId, m->write};
    // The queue owns the message, also when the send fails.
    (void)driver.getLowLevelTask()->getMessageQueue()->send(m, base::MessageQueue::msg_timeout_default,
                                                            base::MessageQueue::normal);
    return transactionId;
}

// False comes back only while the low-level task is busy or absent. True covers a read that was
// sent, answered at once or held in _polls, and also one that is dropped, as for a disabled
// device.
bool DriverBusInterface::readDp(driver::Dp& base) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverBusInterface::readDp Enter RID: %lld\n", static_cast<long long>(base.getRID()));
    auto* dp = dynamic_cast<DriverDp*>(&base);
    if (dp == nullptr) return true;
    auto* device = dynamic_cast<DriverDevice*>(dp->getDevice());
    // Settled ahead of the busy check, since file properties do not go through sendRequest.
    if (dp->isFileProperty()) {
        if (device != nullptr && device->isLocal()) {
            if (!device->isEnabled()) return true;
            // The host node holds the file itself; without it (or a region outside the file)
            // the read is answered without a value.
            json::Value* value = nullptr;
            base::Buffer raw;
            auto* node = dynamic_cast<HostDevice*>(device->getHostNode());
            if (node != nullptr && dp->getCfg() != nullptr &&
                node->readFromFile(dp->getFileIndex(), dp->getFileOffset(), dp->getCfg()->getCfg().getLength(), raw))
                value = dp->convertFromRaw(raw);
            BusCallbacks::valueReceived(dp->getRID(), true, value, false);
            return true;
        }
        (void)dp->readCpFile();
        return true;
    }
    if (device != nullptr && device->hasNiLink() &&
        (device->isRouterLt() || device->isRouterLtIp() || device->isRouterIzoT())) {
        // The half's stack router application reports its tables into the table datapoints;
        // a read it does not answer (no application, no such table) fails, once.
        const std::set<int64_t> answered = device->checkRouterTables();
        if (answered.count(dp->getRID()) == 0) BusCallbacks::valueReceived(dp->getRID(), false, nullptr, false);
        return true;
    }
    LonDriver* driver = lonDriver(*dp);
    // A missing driver is not reported as busy; it passes here and ends with true at the check
    // below.
    if (driver != nullptr && isLowLevelTaskBusy(*driver)) return false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverBusInterface::readDp %lld\n", static_cast<long long>(dp->getRID()));
    if (device == nullptr || !device->isEnabled() || driver == nullptr) return true;
    // The handle becomes the message's NV index, so a negative one has nothing to ask for and is
    // answered below without a value.
    if (dp->getHandle() >= 0 && dp->isBusDp()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverBusInterface::readDp request %lld device '%s' found, Handle: %d\n",
                          static_cast<long long>(dp->getRID()), device->getLogName().c_str(), dp->getHandle());
        // Reads of a device with its own interface link do not compete for the share, so they skip
        // _polls and are never held.
        if (device->hasNiLink()) {
            (void)sendRequest(*driver, *device, *dp, new DpDataMessage(dp->getRID()));
            return true;
        }
        // Taken once, so that the read's age in _polls counts from the moment it was admitted.
        const auto now = DevicePolls::Clock::now();
        _polls.sweep([](base::Unique::RID rid) { return base::Unique::find(rid) != nullptr; });
        if (!_polls.admit(device->getRID(), dp->getRID(), dp->isReadRequested(), now)) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverBusInterface::readDp %lld waits for a read of device '%s' to end\n",
                              static_cast<long long>(dp->getRID()), device->getLogName().c_str());
            // True although nothing was sent: either _polls keeps the read until transactionEnded
            // brings it back, or the same read is out already.
            return true;
        }
        const int32_t transactionId = sendRequest(*driver, *device, *dp, new DpDataMessage(dp->getRID()));
        // Must follow each admitted send: without this entry the end of the transaction would be
        // ignored and the device's next read would not wait for this one.
        _polls.started(device->getRID(), dp->getRID(), transactionId, now);
        return true;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverBusInterface::readDp send response %lld device '%s' found, Handle: %d\n",
                      static_cast<long long>(dp->getRID()), device->getLogName().c_str(), dp->getHandle());
    BusCallbacks::valueReceived(dp->getRID(), true, nullptr, false);
    return true;
}

// Returns as readDp does: false only while the low-level task is busy or absent. What is settled
// here is acknowledged here; a write that was sent, or passed to writeCpFile, is not.
bool DriverBusInterface::writeDp(driver::Dp& base, const json::Value& value) {
    if (Logger::isEnabled(Logger::TRACE)) {
        Logger::trace("[DriverBusInterface::writeDp]Enter RID: %lld\n", static_cast<long long>(base.getRID()));
        Logger::trace("[DriverBusInterface::writeDp]Value: %s\n",
                      base.toLogText(value).c_str());
    }
    auto* dp = dynamic_cast<DriverDp*>(&base);
    if (dp == nullptr) return true;
    if (!dp->isBusDp()) {
        BusCallbacks::writeAcknowledge(dp->getRID(), true);
        return true;
    }
    auto* device = dynamic_cast<DriverDevice*>(dp->getDevice());
    if (dp->isFileProperty()) {
        if (device != nullptr && device->isLocal()) {
            // The write is acknowledged with what the host node's file took.
            bool ok = false;
            base::Buffer raw;
            auto* node = dynamic_cast<HostDevice*>(device->getHostNode());
            // The order matters: raw is filled by the conversion and written only if that worked.
            // A disabled device, a missing node or an unsuitable value leaves ok false.
            if (device->isEnabled() && node != nullptr && dp->convertToRaw(value, raw))
                ok = node->writeToFile(dp->getFileIndex(), dp->getFileOffset(), raw);
            BusCallbacks::writeAcknowledge(dp->getRID(), ok);
        } else if (!dp->isConstant()) {
            (void)dp->writeCpFile();
        } else {
            // A constant is not written; the write counts as done and the file is read again
            // instead.
            BusCallbacks::writeAcknowledge(dp->getRID(), true);
            (void)dp->readCpFile();
        }
        return true;
    }
    LonDriver* driver = lonDriver(*dp);
    if (driver != nullptr && isLowLevelTaskBusy(*driver)) return false;
    // Null has no bytes to send, so it counts as done. The test stands after the busy check, so a
    // null write is also turned back while the task is busy.
    if (value.isNull()) {
        BusCallbacks::writeAcknowledge(dp->getRID(), true);
        return true;
    }
    // Datapoints of a router are written only with the management service on; otherwise they fall
    // through to the plain acknowledgement at the end.
    if (device != nullptr && device->isEnabled() && driver != nullptr &&
        (!device->isRouter() || driver->isManagementServiceEnabled())) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverBusInterface::writeDp %lld device '%s' found\n", static_cast<long long>(dp->getRID()),
                          device->getLogName().c_str());
        base::Buffer raw;
        if (!dp->convertToRaw(value, raw)) {
            // A value the type cannot carry is refused, not sent as empty bytes.
            BusCallbacks::writeAcknowledge(dp->getRID(), false);
            return true;
        }
        // Created only after the conversion worked, so the refusal above has no message to free.
        auto* m = new DpDataMessage(dp->getRID());
        // Must be set before sendRequest, which copies it into the pending entry.
        m->write = true;
        m->success = true;
        m->data = raw;
        (void)sendRequest(*driver, *device, *dp, m);
        return true;
    }
    BusCallbacks::writeAcknowledge(dp->getRID(), true);
    return true;
}

// Takes the end of any transaction, since _polls ignores those it does not know. The loop runs
// over a list of its own, so a read that starts from inside it may change _polls.
void DriverBusInterface::transactionEnded(int32_t transactionId, bool answered) {
    for (const DevicePolls::Held& held : _polls.ended(transactionId, answered)) {
        // Looked up by RID, because the datapoint may have been deleted while its read waited.
        auto* dp = dynamic_cast<driver::Dp*>(base::Unique::find(held.dp));
        if (dp == nullptr) continue;
        // Through the datapoint: what keeps a poll from going (a scan, throttling) holds here too.
        if (held.requested)
            dp->getValueFromBus(false, 0, nullptr);
        else
            dp->getValueFromBus(true, -1, nullptr);
    }
}

// Raw types take a buffer as it is or a string parsed into bytes; any other value of such a type
// goes on to the type manager like the rest.
bool DriverBusInterface::jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType,
                                   const driver::Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverBusInterface::jsonToRaw]type: '%s' value: %s\n", valueType.c_str(),
                      dp.toLogText(value).c_str());
    if (isRawType(valueType)) {
        if (value.isBuffer()) {
            out = value.asBuffer();
            return true;
        }
        if (value.isString()) {
            base::Buffer bytes;
            // Parsed into a separate buffer, so a refused string leaves out untouched.
            if (util::BinaryUtils::stringToBuffer(bytes, value.asString(), 0) == 0) return false;
            out = bytes;
            return true;
        }
    }
    LonDriver* driver = lonDriver(dp);
    if (driver == nullptr) return false;
    varkind::TypeManager& types = driver->getTypeManager();
    // Named so that it lives until the conversion has returned; an unnamed temporary would end
    // before it.
    const util::Redact::SecretScope secret = dp.secretScope();
    return types.jsonToRaw(valueType, value, out);
}

// For raw types the bytes become the value unchanged, no driver is needed, and extra is left
// alone.
bool DriverBusInterface::rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType,
                                   const driver::Dp& dp, json::Value* extra) {
    // Raw bytes do not pass through toLogText, so the datapoint's URI decides here whether they
    // are masked.
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverBusInterface::rawToJson] raw: %s\n",
                      util::Redact::isSecretUrl(dp.getUri().toString()) ? util::Redact::sMask.c_str()
                                                                         : hexOf(raw).c_str());
    if (isRawType(valueType)) {
        out = json::Value(raw);
        return true;
    }
    LonDriver* driver = lonDriver(dp);
    if (driver == nullptr) return false;
    varkind::TypeManager& types = driver->getTypeManager();
    const util::Redact::SecretScope secret = dp.secretScope();
    return types.rawToJson(valueType, raw, out, extra);
}

// Checks by converting: the bytes land in a scratch buffer that is thrown away, and only the
// success counts. Raw types get no shortcut here, so each check needs the driver's type manager.
bool DriverBusInterface::checkJsonValue(const json::Value& value, const std::string& valueType,
                                        const driver::Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverBusInterface::checkJsonValue] value: %s\n",
                      dp.toLogText(value).c_str());
    LonDriver* driver = lonDriver(dp);
    if (driver == nullptr) return false;
    varkind::TypeManager& types = driver->getTypeManager();
    base::Buffer scratch;
    const util::Redact::SecretScope secret = dp.secretScope();
    return types.jsonToRaw(types.toTypeId(valueType), value, scratch, static_cast<base::Endianess>(0), true);
}

}  // namespace tesk::lon_driver
