/*
 * Carries data point traffic between the driver and the LON stack in both directions. Requests
 * reach process as DpDataMessage objects, and two flags choose the read, write or router handler.
 * Results come back through static callbacks, which wrap them in messages and give them to post
 * for the driver's queue. registerCallbacks must run first, as it sets the queue and driver
 * pointers that the callbacks share; without a queue, messages are dropped. File transfer
 * callbacks are the exception and call the driver's file transfer object directly.
 */
#include "ZOV_driver/core/LonLowLevelTask.h"

#include <cstring>
#include <memory>
#include <string>

#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/core/DpCfgChangeMessage.h"
#include "ZOV_driver/core/DpCfgMessage.h"
#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/core/DpFailUpdateMessage.h"
#include "ZOV_driver/hostnode/ExplicitLonMessage.h"
#include "ZOV_driver/hostnode/ExplicitLonResponse.h"
#include "ZOV_driver/device/FTPreceivedMessage.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/core/IsiDrumMessage.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/ServicePinMessage.h"
#include "ZOV_driver/core/SysLogMessage.h"
#include "platform/LonStack/LtReport.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CMutexLock;

// Static because the stack's callbacks are plain functions with no object to work on, and atomic
// because they can be read on one thread while another sets or clears them. The callbacks load a
// pointer once and test that copy, so a change to null between test and use cannot hit them.
std::atomic<base::MessageQueue*> LonLowLevelTask::s_driverQueue{nullptr};
std::atomic<LonDriver*> LonLowLevelTask::s_driver{nullptr};

namespace {

const char* localText(const DpDataMessage& m) { return m.local ? "local" : "external"; }

// The device is addressed by subnet/node when both are set, else by its Neuron ID.
bool bySubnetNode(const DpDataMessage& m) { return m.subnet != 0 && m.node != 0; }

// The empty last argument is the separator, so the bytes 01 and AB are written with nothing
// between them.
std::string hexOf(const uint8_t* data, unsigned length) {
    std::string out;
    util::BinaryUtils::bufferToString(out, data, length, "");
    return out;
}

}  // namespace

LonLowLevelTask::LonLowLevelTask() : base::Task(10000) {}

// Stops the task while process and its helpers still exist. By the time the base destructor runs,
// this class's part of the object is already gone.
LonLowLevelTask::~LonLowLevelTask() { stop(); }

// The two pointers are stored before the callbacks are installed, so a callback that fires at once
// already finds its queue and driver.
void LonLowLevelTask::registerCallbacks(base::MessageQueue* driverQueue, LonDriver* driver) {
    s_driverQueue.store(driverQueue);
    s_driver.store(driver);
    HostNI::callbacks.externalData = &ExternalDataCallback;
    HostNI::callbacks.externalUpdateFail = &ExternalUpdateFailCallback;
    HostNI::callbacks.servicePinReceived = &ServicePinReceivedCallback;
    HostNI::callbacks.isiDrumReceived = &IsiDrumReceivedCallback;
    HostNI::callbacks.explicitMessageArrives = &ExplicitMessageArrivesCallback;
    HostNI::callbacks.explicitResponseArrives = &ExplicitResponseArrivesCallback;
    HostNI::callbacks.fileTransferMsgArrives = &fileTransferMsgArrivesCallback;
    HostNI::callbacks.fileTransferMsgComplete = &fileTransferMsgCompleteCallback;
    HostNI::callbacks.fileTransferResend = &fileTransferResendCallback;
    HostDevice::callbacks.internalReadData = &InternalReadDataCallback;
    HostDevice::callbacks.internalWriteData = &InternalWriteDataCallback;
    HostDevice::callbacks.internalAddDp = &InternalAddDpCallback;
    HostDevice::callbacks.internalDeleteDp = &InternalDeleteDpCallback;
    HostDevice::callbacks.ftpRegionReceived = &FTPregionReceivedCallback;
    vxlSetReportCallback(&reportCallback);
    const int32_t level = Logger::_logLevel.load();
    if (Logger::isEnabled(Logger::INFO)) Logger::info("LogLevel: %d\n", level);
    vxlSetReportEventLevel(level == Logger::DEBUG ? 2 : 1);
}

// Only the report callback is removed. The HostNI and HostDevice callbacks stay installed, and the
// null pointers make them harmless: post deletes its message, and the file transfer callbacks
// return without a call.
void LonLowLevelTask::unregisterCallbacks() {
    vxlSetReportCallback(nullptr);
    s_driverQueue.store(nullptr);
    s_driver.store(nullptr);
}

// Takes ownership of the message in both cases: without a queue it is deleted here, otherwise it
// passes to the queue. A caller must not touch the message afterwards, which is why the callbacks
// fill in all fields first and log only their own arguments at the end.
void LonLowLevelTask::post(LonDriverMessage* message) {
    base::MessageQueue* queue = s_driverQueue.load();
    if (queue == nullptr) {
        delete message;
        return;
    }
    // The queue owns the message, also when the send fails.
    (void)queue->send(message, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

// ---- callbacks --------------------------------------------------------------------------

void LonLowLevelTask::dpDataCallback(int32_t transactionId, bool success, const uint8_t* data, int32_t length) {
    // A negative length becomes 0 before the conversion to unsigned, which would otherwise turn -1
    // into a huge size.
    const unsigned n = length > 0 ? static_cast<unsigned>(length) : 0;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::dpDataCallback][transaction: %d, length: %d, %s] SendMessage start\n",
                      transactionId, length, success ? "ONLINE" : "OFFLINE");
    post(new DpDataMessage(transactionId, success, data, n));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::dpDataCallback][transaction: %d, length: %d, %s] SendMessage end\n",
                      transactionId, length, success ? "ONLINE" : "OFFLINE");
}

// The update flag appears only in the log. The driver gets the same message for an update as for a
// read and matches it by the transaction id.
void LonLowLevelTask::ExternalDataCallback(int32_t transactionId, const uint8_t* data, int32_t length, bool success,
                                           bool update) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::ExternalDataCallback][transaction: %d, length: %d, %s, %s Update]\n",
                      transactionId, length, success ? "SUCCESS" : "FAIL", update ? "" : "NOT");
    dpDataCallback(transactionId, success, data, length);
}

// A failed update has its own message type, which carries nothing but the transaction id.
void LonLowLevelTask::ExternalUpdateFailCallback(int32_t transactionId) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::ExternalUpdateFailCallback][transaction: %d] SendMessage start\n",
                      transactionId);
    post(new DpFailUpdateMessage(transactionId));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::ExternalUpdateFailCallback][transaction: %d] SendMessage end\n",
                      transactionId);
}

namespace {
// Builds the answer for a node hosted by the driver itself. Such answers carry transaction id 0
// and are identified by the Neuron ID and NV index instead, so both must be filled in. The caller
// gets ownership and passes it on to post.
DpDataMessage* localResult(const NeuronId& host, int32_t nvIndex, const uint8_t* data, int32_t length, bool success,
                           bool write) {
    auto* m = new DpDataMessage(0, success, data, length > 0 ? static_cast<unsigned>(length) : 0);
    m->neuronId = host;
    m->nvIndex = nvIndex;
    m->local = true;
    m->write = write;
    return m;
}
}  // namespace

// Has two sources: HostDevice calls it with data, and the read handlers below call it to answer a
// request themselves. readRequested is passed through so the receiver can tell the two kinds of
// read apart.
void LonLowLevelTask::InternalReadDataCallback(const NeuronId& host, int32_t nvIndex, const uint8_t* data,
                                               int32_t length, bool success, bool readRequested) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::InternalReadDataCallback][nvIndex: %d, length: %d] SendMessage start\n",
                      nvIndex, length);
    DpDataMessage* m = localResult(host, nvIndex, data, length, success, false);
    m->readRequested = readRequested;
    post(m);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::InternalReadDataCallback][nvIndex: %d, length: %d] SendMessage end\n",
                      nvIndex, length);
}

// The write counterpart of InternalReadDataCallback. The write flag is the only field that sets
// its message apart from a read result.
void LonLowLevelTask::InternalWriteDataCallback(const NeuronId& host, int32_t nvIndex, const uint8_t* data,
                                                int32_t length, bool success) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::InternalWriteDataCallback][nvIndex: %d, length: %d] SendMessage start\n",
                      nvIndex, length);
    post(localResult(host, nvIndex, data, length, success, true));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::InternalWriteDataCallback][nvIndex: %d, length: %d] SendMessage end\n",
                      nvIndex, length);
}

// Describes a new data point of a hosted node in a DpCfgMessage. The name and type pointers may be
// null and then become empty strings, since constructing a std::string from null is undefined.
void LonLowLevelTask::InternalAddDpCallback(const NeuronId& host, const char* name, const char* typeName,
                                            int32_t length, bool output, int32_t snvtIndex, int32_t nvIndex,
                                            uint32_t attributes) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::InternalAddDpCallback][nvIndex: %d] SendMessage start\n", nvIndex);
    auto* m = new DpCfgMessage();
    m->add = true;
    m->name = name != nullptr ? name : "";
    m->typeName = typeName != nullptr ? typeName : "";
    m->length = length;
    m->snvtIndex = snvtIndex;
    m->nvIndex = nvIndex;
    // Bit 0 alone decides config, while plain requires bits 22 and 30 both to be clear. An
    // attribute value of 1 gives config and plain both true; 0x400000 has bit 22 set and gives
    // both false.
    m->config = (attributes & 1u) != 0;
    m->plain = (attributes & ((1u << 22) | (1u << 30))) == 0;
    m->hostNeuronId = host;
    // 2 stands for an output and 1 for an input.
    m->direction = output ? 2 : 1;
    post(m);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::InternalAddDpCallback][nvIndex: %d] SendMessage end\n", nvIndex);
}

// Uses the same message type as an added data point, but fills in just the host and the NV index,
// which are enough to find the point.
void LonLowLevelTask::InternalDeleteDpCallback(const NeuronId& host, int32_t nvIndex) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::InternalDeleteDpCallback][nvIndex: %d] SendMessage start\n", nvIndex);
    auto* m = new DpCfgMessage();
    m->nvIndex = nvIndex;
    m->hostNeuronId = host;
    post(m);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::InternalDeleteDpCallback][nvIndex: %d] SendMessage end\n", nvIndex);
}

void LonLowLevelTask::ServicePinReceivedCallback(const NeuronId& receiver, const uint8_t* data, int32_t length) {
    // The sender's Neuron ID (6 bytes) and program id (8 bytes); a shorter message is no
    // service pin message.
    if (data == nullptr || length < 14) return;
    // Bytes 0 to 5 are the Neuron ID and bytes 6 to 13 the program id, which is where the minimum
    // of 14 comes from. Bytes after that are ignored.
    const NeuronId sender(data);
    base::ProgId programId;
    programId.set(data + 6);
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Received service pin from source Nid: %s, Received Nid: %s, ProgId: %s & forwarding "
                     "ServicePinMessage to LONdriver for processing\n",
                     sender.toString().c_str(), receiver.toString().c_str(), programId.toString().c_str());
    post(new ServicePinMessage(receiver, sender, programId));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::ServicePinReceivedCallback] SendMessage end\n");
}

// The minimum of 13 bytes covers the Neuron ID in bytes 7 to 12. The domain field keeps its fixed
// place before it, whatever the domain length is.
void LonLowLevelTask::IsiDrumReceivedCallback(const uint8_t* data, int32_t length) {
    // First byte (domain length in its top three bits), domain bytes from the second byte, the
    // sender's Neuron ID from the eighth.
    if (data == nullptr || length < 13) return;
    DomainId domain;
    // A first byte of 0x60 is 011 in its top three bits, so the domain length is 3 and the domain
    // is read from bytes 1 to 3.
    domain.set(data + 1, static_cast<unsigned>(data[0] >> 5));
    const NeuronId sender(data + 7);
    auto* m = new IsiDrumMessage(sender, domain);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::IsiDrumReceivedCallback: Source Nid: %s, Received Nid: %s, ProgId: %s] "
                      "SendMessage start\n",
                      sender.toString().c_str(), domain.toString().c_str(), m->programId.toString().c_str());
    post(m);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonLowLevelTask::IsiDrumReceivedCallback] SendMessage end\n");
}

// The message object is built from the stack's structure within the callback, and the driver
// handles it later from its queue.
void LonLowLevelTask::ExplicitMessageArrivesCallback(const LtMsgIn& message) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::ExplicitMessageArrivesCallback] SendMessage start\n");
    post(new ExplicitLonMessage(message));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::ExplicitMessageArrivesCallback] SendMessage end\n");
}

// success and response travel together, and a failed transaction still produces a message, so the
// driver can close the transaction.
void LonLowLevelTask::ExplicitResponseArrivesCallback(int32_t transactionId, bool success, const LtRespIn* response) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::ExplicitResponseArrivesCallback][transaction: %d] SendMessage start\n",
                      transactionId);
    post(new ExplicitLonResponse(transactionId, success, response));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::ExplicitResponseArrivesCallback][transaction: %d] SendMessage end\n",
                      transactionId);
}

// Passes on a received piece of a file for a hosted node. Null data or a length of 0 or less
// leaves the buffer as constructed, while the index and offset are still reported.
void LonLowLevelTask::FTPregionReceivedCallback(const NeuronId& host, int32_t fileIndex, int32_t offset,
                                                int32_t length, const uint8_t* data) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::FTPregionReceivedCallback[index: %d, offset: %d, length: %d]\n", fileIndex,
                      offset, length);
    auto* m = new FTPreceivedMessage();
    m->hostNeuronId = host;
    if (data != nullptr && length > 0) m->data = base::Buffer(data, static_cast<unsigned>(length));
    m->fileIndex = fileIndex;
    m->offset = offset;
    post(m);
}

// This and the next two callbacks work on the caller's thread and do not go through the queue.
// Both the driver and its file transfer object can be absent, in which case the event is dropped.
void LonLowLevelTask::fileTransferMsgArrivesCallback(const LtMsgIn& message) {
    LonDriver* driver = s_driver.load();
    if (driver != nullptr && driver->getFileTransfer() != nullptr) driver->getFileTransfer()->HandleMsgArrives(message);
}

void LonLowLevelTask::fileTransferMsgCompleteCallback(bool success) {
    LonDriver* driver = s_driver.load();
    if (driver != nullptr && driver->getFileTransfer() != nullptr) driver->getFileTransfer()->HandleMsgComplete(success);
}

// Moves the transfer back to the given packet, from which sending then goes on.
void LonLowLevelTask::fileTransferResendCallback(int32_t packet) {
    LonDriver* driver = s_driver.load();
    if (driver != nullptr && driver->getFileTransfer() != nullptr) driver->getFileTransfer()->setResendPosition(packet);
}

// Stack reports take the same queue as data, so log lines reach the driver in order with the
// results posted around them. Null text becomes an empty line.
void LonLowLevelTask::reportCallback(const char* text) {
    post(new SysLogMessage(0, "LON", text != nullptr ? text : ""));
}

// ---- the task ---------------------------------------------------------------------------

void LonLowLevelTask::process(base::Message& message) {
    // DpDataMessage is the one type this task handles. Another type is logged and dropped without
    // an answer, so a new request type needs its own case here.
    auto* dp = dynamic_cast<DpDataMessage*>(&message);
    if (dp == nullptr) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[LonLowLevelTask::process] unknown message received\n");
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("\n[LonLowLevelTask::process] dpMsg->write: %d, dpMsg->routerDevice: %d - start\n",
                      dp->write ? 1 : 0, dp->routerDevice ? 1 : 0);
    // The two flags give four cases. The combined test comes first, because a router write would
    // otherwise be taken for an ordinary write.
    if (dp->write && dp->routerDevice)
        onWriteDpRouter(*dp);
    else if (dp->write)
        onWriteDp(*dp);
    else if (dp->routerDevice)
        onReadDpRouter(*dp);
    else
        onReadDp(*dp);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonLowLevelTask::process] dpMsg->write: %d, dpMsg->routerDevice: %d - end\n\n",
                      dp->write ? 1 : 0, dp->routerDevice ? 1 : 0);
}

// An external read is only started here, and its data comes later through ExternalDataCallback.
// When nothing could be sent, the failure is reported at once, so the driver does not wait for a
// transaction that does not exist.
void LonLowLevelTask::onReadDp(DpDataMessage& m) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[LonLowLevelTask::onReadDp %s][nvIndex: %d][Rid: %lld] start\n", localText(m), m.nvIndex,
                      static_cast<long long>(m.dpId));
    if (!m.local) {
        bool sent = false;
        {
            // The inner block ends the stack lock before the failure is posted. Posting can wait
            // on a full driver queue, which must not happen while the stack is held.
            CMutexLock guard;
            HostNI* ni = HostNI::getInstance(guard);
            if (ni != nullptr) {
                // Subnet/node takes precedence over the Neuron ID. With neither one usable, sent
                // stays false and the read is answered as failed.
                if (bySubnetNode(m))
                    sent = ni->fetchNv(m.transactionId, m.subnet, m.node, m.nvIndex, m.transactionTimer, m.retryCount);
                else if (m.neuronId.isValid())
                    sent = ni->fetchNv(m.transactionId, m.neuronId, m.nvIndex, m.transactionTimer, m.retryCount);
            }
        }
        if (!sent) dpDataCallback(m.transactionId, false, nullptr, 0);
    } else if (m.nvIndex < 0) {
        // Without a valid index a local answer could not be matched by NV index, so this one is
        // given by transaction id.
        dpDataCallback(m.transactionId, false, nullptr, 0);
    } else {
        // The node is looked up by its handle at this moment, as it can have gone since the
        // request was queued. In that case the Neuron ID from the message is used for the answer.
        HostDevice* host = HostDevice::findInstance(m.hostHandle);
        if (host == nullptr)
            InternalReadDataCallback(m.neuronId, m.nvIndex, nullptr, 0, false, m.readRequested);
        else if (!host->readNv(m.nvIndex))
            InternalReadDataCallback(host->getNeuronId(), m.nvIndex, nullptr, 0, true, m.readRequested);
    }
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[LonLowLevelTask::onReadDp %s][nvIndex: %d][Rid: %lld] end\n", localText(m), m.nvIndex,
                      static_cast<long long>(m.dpId));
}

namespace {

// The write's network part under the stack lock; the selector change it learnt goes to
// change. True when the update was sent.
bool sendExternalWrite(DpDataMessage& m, std::unique_ptr<DpCfgChangeMessage>& change) {
    bool sent = false;
    // Held until the function returns, so the selector query and the update that relies on it are
    // not separated by other users of the stack.
    CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni != nullptr) {
        bool addressed = true;
        // The selector is asked for only while it is unknown. The answer is stored in the message
        // and also in change, from which the driver learns it and can fill in later writes itself.
        if (m.nvUpdateMode == DpDataMessage::UM_SelectorUnknown) {
            int32_t selector = -1;
            bool queried = false;
            if (m.node != 0)
                queried = ni->queryNvConfig(m.subnet, m.node, m.nvIndex, m.transactionTimer, m.retryCount, selector);
            else if (m.neuronId.isValid())
                queried = ni->queryNvConfig(m.neuronId, m.nvIndex, m.transactionTimer, m.retryCount, selector);
            else
                addressed = false;  // "No Address"
            if (queried) {
                change.reset(new DpCfgChangeMessage(m.dpId, m.nvIndex, selector));
                m.selector = static_cast<uint16_t>(selector);
                // Changing the mode sends this same write down the selector branch below. A query
                // that returns selector 300 is followed by an update with selector 300, in one
                // pass.
                m.nvUpdateMode = DpDataMessage::UM_Selector;
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[LonLowLevelTask::onWriteDp]Transaction: %d, got NVSelector: %d\n",
                                  m.transactionId, selector);
            } else {
                // Without the selector there is nothing valid to send, so the update is skipped
                // and the caller reports the write as failed.
                addressed = false;
            }
        }
        if (addressed) {
            // After the query above, two ways remain: by selector, or by index for the other
            // modes. The index calls also get the mode, which tells normal from extended indexes.
            if (m.nvUpdateMode == DpDataMessage::UM_Selector) {
                if (bySubnetNode(m))
                    sent = ni->updateNvBySelector(m.transactionId, m.subnet, m.node, m.selector, m.data,
                                                  m.transactionTimer, m.retryCount);
                else if (m.neuronId.isValid())
                    sent = ni->updateNvBySelector(m.transactionId, m.neuronId, m.selector, m.data,
                                                  m.transactionTimer, m.retryCount);
            } else {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[LonLowLevelTask::onWriteDp] update by index (%s)\n",
                                  m.nvUpdateMode == DpDataMessage::UM_ExtendedIndex ? "extended" : "normal");
                if (bySubnetNode(m))
                    sent = ni->updateNvByIndex(m.transactionId, m.subnet, m.node, m.data, m.nvIndex,
                                               m.transactionTimer, m.retryCount, m.nvUpdateMode);
                else if (m.neuronId.isValid())
                    sent = ni->updateNvByIndex(m.transactionId, m.neuronId, m.data, m.nvIndex, m.transactionTimer,
                                               m.retryCount, m.nvUpdateMode);
            }
        }
    }
    return sent;
}

}  // namespace

// An external write reports through its transaction, a local one through
// InternalWriteDataCallback. As with reads, success of an external write is not answered here but
// comes later from the stack; only a write that was not sent is answered at once.
void LonLowLevelTask::onWriteDp(DpDataMessage& m) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[LonLowLevelTask::onWriteDp %s][nvIndex: %d][Rid: %lld] start\n", localText(m), m.nvIndex,
                      static_cast<long long>(m.dpId));
    if (!m.local) {
        // Posted once the stack lock is released: a full driver queue must not hold the stack.
        std::unique_ptr<DpCfgChangeMessage> change;
        const bool sent = sendExternalWrite(m, change);
        // A learnt selector is posted even when the update itself was not sent, since the query
        // result still holds. It goes ahead of the failure, so the driver sees the selector first.
        if (change) post(change.release());
        if (!sent) dpDataCallback(m.transactionId, false, nullptr, 0);
    } else if (m.nvIndex >= 0) {
        HostDevice* host = HostDevice::findInstance(m.hostHandle);
        if (host == nullptr) {
            InternalWriteDataCallback(m.neuronId, m.nvIndex, nullptr, 0, false);
        } else {
            bool answerNow = true;
            // Empty data writes nothing and goes straight to the answer.
            if (m.data.getSize() > 0) {
                // For this index the caller gets a read result instead of a write result, so
                // answering here as well would produce two replies.
                if (m.nvIndex == host->getStatusNvIndex()) {
                    // The node's own status word is read, not written; the read answers.
                    (void)host->readNv(m.nvIndex);
                    answerNow = false;
                } else {
                    (void)host->writeNv(m.nvIndex, m.data);
                }
            }
            if (answerNow) InternalWriteDataCallback(host->getNeuronId(), m.nvIndex, nullptr, 0, true);
        }
    }
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[LonLowLevelTask::onWriteDp %s][nvIndex: %d][Rid: %lld] end\n", localText(m), m.nvIndex,
                      static_cast<long long>(m.dpId));
}

namespace {
// NV index 0 domain 0 subnets, 1 domain 0 groups, 2 domain 1 subnets, 3 domain 1 groups.
HostNI::RouterTableSelector tableOf(int32_t nvIndex, int32_t quarter) {
    // Index 3 gives domain 1 and the group table; index 2 gives domain 1 and the subnet table. An
    // index outside 0 to 3 is treated as 0. The quarter picks one of the four 8-byte parts of the
    // 32-byte table.
    HostNI::RouterTableSelector s;
    const int32_t table = nvIndex >= 0 && nvIndex <= 3 ? nvIndex : 0;
    s.domain = table / 2;
    s.groupTable = static_cast<uint8_t>(table % 2);
    s.quarter = quarter;
    return s;
}
}  // namespace

// Collects a router table in four queries of 8 bytes each. The first failure ends the loop, and
// the driver then gets a failure without data, never a partly filled table.
void LonLowLevelTask::onReadDpRouter(DpDataMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonLowLevelTask::%s]Enter\n", __func__);
    uint8_t table[32] = {};
    bool ok = true;
    for (int32_t quarter = 0; quarter < 4 && ok; ++quarter) {
        // Taken anew for each quarter, so other work can use the stack between queries. The
        // interface is therefore looked up again each time, as it can change while the lock is
        // free.
        CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        const HostNI::RouterTableSelector s = tableOf(m.nvIndex, quarter);
        ok = ni != nullptr && m.neuronId.isValid() &&
             ni->SendRtrTableQuery(m.neuronId, 512, m.retryCount, s, m.routerFarSide, table + quarter * 8);
        if (Logger::isEnabled(Logger::DEBUG)) {
            Logger::debug("[%s:%d][LonLowLevelTask::%s]Neuron ID: %s, Timer: %d, Retry: %d, Domain: %d, Type: %s, "
                          "Offset: %d, Routert: %s\n",
                          base::sourceFileName(__FILE__), __LINE__, __func__, m.neuronId.toString().c_str(), 512,
                          m.retryCount, s.domain, s.groupTable != 0 ? "Group" : "Subnet", quarter * 8,
                          m.routerFarSide ? "Far" : "Near");
            if (!ok)
                Logger::debug("[%s:%d][LonLowLevelTask::%s]Failed to read router table (Segment: %d)\n",
                              base::sourceFileName(__FILE__), __LINE__, __func__, quarter + 1);
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s:%d][LonLowLevelTask::%s]Router Table: %s\n", base::sourceFileName(__FILE__), __LINE__,
                      __func__, hexOf(table, sizeof table).c_str());
    // An external result goes by transaction id, a local one by Neuron ID and NV index. Data and
    // length change together, so a failure is reported with null and 0.
    if (!m.local)
        dpDataCallback(m.transactionId, ok, ok ? table : nullptr, ok ? 32 : 0);
    else if (m.nvIndex >= 0)
        InternalReadDataCallback(m.neuronId, m.nvIndex, ok ? table : nullptr, ok ? 32 : 0, ok, m.readRequested);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonLowLevelTask::%s]Exit\n", __func__);
}

// Writes a whole 32-byte router table in four parts and then sets the router's mode. The lock is
// released before the result is posted.
void LonLowLevelTask::onWriteDpRouter(DpDataMessage& m) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonLowLevelTask::%s]Enter\n", __func__);
    uint8_t table[32] = {};
    // Shorter data is padded with zeros and longer data is cut at 32 bytes. With 8 bytes given,
    // the first quarter carries them and the other three are written as zeros.
    std::memcpy(table, m.data.getData(), m.data.getSize() < 32 ? m.data.getSize() : 32);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s:%d][LonLowLevelTask::%s]Router Table: %s\n", base::sourceFileName(__FILE__), __LINE__,
                      __func__, hexOf(table, sizeof table).c_str());
    bool ok = false;
    {
        // Unlike in the read, one lock covers all four parts and the mode change, so no other user
        // of the stack comes between them.
        CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        if (ni != nullptr && m.neuronId.isValid()) {
            // Only the last segment decides, as the router applies the table with it.
            for (int32_t quarter = 0; quarter < 4; ++quarter) {
                ok = ni->SendRtrTableUpdate(m.neuronId, m.transactionTimer, m.retryCount, tableOf(m.nvIndex, quarter),
                                            m.routerFarSide, table + quarter * 8);
            }
            if (!ok && Logger::isEnabled(Logger::ERROR))
                Logger::error("Failed to write router table (Segment: %d) to NeuronId: %s\n", 4,
                              m.neuronId.toString().c_str());
            if (ok) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[LonLowLevelTask::%s]Set RouterMode LT_RTR_MODE_INIT_SUBNETS for %s Router with "
                                  "NeuronId: %s\n",
                                  __func__, m.routerFarSide ? "Far" : "Near", m.neuronId.toString().c_str());
                // Runs only after the table was accepted, and its own result replaces ok, so an
                // external write counts as successful only when both steps worked.
                ok = ni->setRouterMode(m.neuronId, m.transactionTimer, m.retryCount, 1, m.routerFarSide);
            }
        }
    }
    if (!m.local)
        dpDataCallback(m.transactionId, ok, nullptr, 0);
    else
        InternalWriteDataCallback(m.neuronId, m.nvIndex, nullptr, 0, true);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonLowLevelTask::%s]Exit\n", __func__);
}

}  // namespace tesk::lon_driver
