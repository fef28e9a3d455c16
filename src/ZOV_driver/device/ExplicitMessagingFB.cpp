/*
 * Carries explicit messages between datapoint values and the block's task as fixed-layout byte
 * records. Outbound, onDpDatUpdate converts a written value to a record, wraps it in a message and
 * puts that on the task's queue. Inbound, updateMsgIn and updateResponse fill a record on the
 * stack through the matching convert method, and report decodes it for the datapoints of the
 * matching type. The byte positions written here must agree with what those types expect, since
 * the datapoints do the conversion.
 */
#include "ZOV_driver/device/ExplicitMessagingFB.h"

#include <algorithm>
#include <cstring>

#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/hostnode/ExplicitLonMsgOut.h"
#include "ZOV_driver/hostnode/ExplicitMessagingTask.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtRespIn.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/json/Value.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {

using base::Logger;

// These paths are compared whole with getValueType(), so a datapoint whose type differs in one
// character is passed over.
const std::string ExplicitMessagingFB::kMsgOutType = "/~/type/value/LON/8001030000000000-3/UCPTmsgOut";
const std::string ExplicitMessagingFB::kMsgInType = "/~/type/value/LON/8001030000000000-3/UCPTmsgIn";
const std::string ExplicitMessagingFB::kResponseType = "/~/type/value/LON/8001030000000000-3/UCPTresponse";

namespace {

// Fills both inbound records exactly: 13 header bytes + 228 = 241, and 15 + 228 = 243. A larger
// value would write past their end.
constexpr int32_t kMaxData = 228;

std::string hexOf(const uint8_t* data, unsigned length) {
    std::string out;
    util::BinaryUtils::bufferToString(out, data, length, "");
    return out;
}

// High byte first whatever the host's byte order: 228 becomes 0x00 0xE4, 300 becomes 0x01 0x2C.
void putLength(uint8_t* p, int32_t length) {
    p[0] = static_cast<uint8_t>(length >> 8);
    p[1] = static_cast<uint8_t>(length);
}

}  // namespace

ExplicitMessagingFB::ExplicitMessagingFB() : _task(new ExplicitMessagingTask()) {}

// Defined here because the header only forward-declares the task, and unique_ptr needs the
// complete type to delete it.
ExplicitMessagingFB::~ExplicitMessagingFB() = default;

void ExplicitMessagingFB::afterCreate() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ExplicitMessagingFB::afterCreate]");
    if (getDriver() == nullptr || !_task) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[DriverFb::afterCreate] no driver");
        return;
    }
    // The start is the left operand, so it runs at every log level; a failed start is only logged
    // and creation goes on.
    if (!_task->start("ExplicitMessaging") && Logger::isEnabled(Logger::ERROR))
        Logger::error("[ExplicitMessagingFB::afterCreate] task not started\n");
    driver::Fb::afterCreate();
}

void ExplicitMessagingFB::onDpDatUpdate(const std::string& dpId, driver::Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("ExplicitMessagingFB::onDpUpdate: for DP: %s", dpId.c_str());
    auto* ldp = dynamic_cast<DriverDp*>(&dp);
    if (ldp == nullptr || dp.getValueType() != kMsgOutType) return;
    const json::Value* value = getDpValueObj(dpId);
    base::Buffer raw;
    // A missing value, a failed conversion or an empty result ends the update without sending
    // anything.
    if (value == nullptr || !ldp->convertToRaw(*value, raw) || raw.getSize() == 0) return;
    // Zero-filled first, so a shorter raw value is padded to 255 bytes; a longer one is cut there.
    uint8_t record[kMsgOutSize] = {};
    std::memcpy(record, raw.getData(), std::min(raw.getSize(), kMsgOutSize));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("ExplicitMessagingFB::onDpUpdate: Size: %d, raw: %s", static_cast<int>(kMsgOutSize),
                      hexOf(raw.getData(), raw.getSize()).c_str());
    auto* message = new ExplicitLonMsgOut(record);
    base::MessageQueue* queue = _task ? _task->getMessageQueue() : nullptr;
    // Without a queue nobody has taken the message over, so it is deleted here.
    if (queue == nullptr) {
        delete message;
        return;
    }
    // The queue owns the message from here on, also when the send fails.
    if (!queue->send(message, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal) &&
        Logger::isEnabled(Logger::WARN))
        Logger::warning("ExplicitMessagingFB::onDpUpdate: the task's queue is full, the request is dropped\n");
}

void ExplicitMessagingFB::convertMsgIn(const LtMsgIn& message, uint8_t* record) {
    // Clearing first gives defined zeros to the domain bytes (2 to 7) and data bytes that the
    // message does not fill.
    std::memset(record, 0, kMsgInSize);
    const LtIncomingAddress& from = message.getAddress();
    record[0] = static_cast<uint8_t>(message.getServiceType());
    record[1] = static_cast<uint8_t>(from.getDomain().getLength());
    std::memcpy(record + 2, from.getDomain().getData(), static_cast<size_t>(from.getDomain().getLength()));
    record[8] = static_cast<uint8_t>(from.getSubnet());
    record[9] = static_cast<uint8_t>(from.getNode());
    record[10] = static_cast<uint8_t>(message.getCode());
    putLength(record + 11, message.getLength());
    // Only the copy is capped at 228 bytes; the length field above keeps the message's own length.
    std::memcpy(record + 13, message.getData(), static_cast<size_t>(std::min(message.getLength(), kMaxData)));
}

void ExplicitMessagingFB::convertResponse(const LtRespIn* response, int32_t context, bool completed,
                                          uint8_t* record) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("ExplicitMessagingFB::convertResponse");
    std::memset(record, 0, kResponseSize);
    // Only the low 16 bits fit the record, so contexts 1 and 65537 give the same bytes.
    const auto c = static_cast<uint16_t>(context);
    std::memcpy(record, &c, sizeof c);  // host byte order, as the writer gave it
    // Without a response the flag comes from completed, and the length of 1 covers a single data
    // byte, left zero by the memset; address and code stay zero too.
    if (response == nullptr) {
        record[2] = completed ? 1 : 0;
        putLength(record + 13, 1);
        return;
    }
    const LtIncomingAddress& from = response->getAddress();
    // With a response, completed is ignored and bit 0x20 of the code decides: 0x33 gives 1, 0x13
    // gives 0.
    record[2] = (response->getCode() & 0x20) != 0 ? 1 : 0;
    record[3] = static_cast<uint8_t>(from.getDomain().getLength());
    std::memcpy(record + 4, from.getDomain().getData(), static_cast<size_t>(from.getDomain().getLength()));
    record[10] = static_cast<uint8_t>(from.getSubnet());
    record[11] = static_cast<uint8_t>(from.getNode());
    record[12] = static_cast<uint8_t>(response->getCode());
    putLength(record + 13, response->getLength());
    std::memcpy(record + 15, response->getData(), static_cast<size_t>(std::min(response->getLength(), kMaxData)));
}

void ExplicitMessagingFB::report(const std::string& valueType, const uint8_t* record, unsigned size,
                                 const char* what) {
    for (const auto& entry : getDps()) {
        auto* dp = dynamic_cast<DriverDp*>(entry.second);
        if (dp == nullptr || dp->getValueType() != valueType) continue;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("ExplicitMessagingFB::%s: Buffer: %s", what, hexOf(record, size).c_str());
        // Converted anew in each round, so every matching datapoint is handed a value of its own.
        json::Value* value = dp->convertFromRaw(base::Buffer(record, size));
        if (value == nullptr) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("ExplicitMessagingFB::%s: the record does not convert to %s\n", what, valueType.c_str());
            // A failed conversion skips this datapoint only; the others still get the record.
            continue;
        }
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("ExplicitMessagingFB::%s: value: %s", what, value->stringify(2).c_str());
        // The value is not freed here and not touched again after this handover.
        dp->busValueReceived(true, value, false, nullptr);
    }
}

void ExplicitMessagingFB::updateMsgIn(const LtMsgIn& message) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("ExplicitMessagingFB::updateMsgIn");
    uint8_t record[kMsgInSize];
    convertMsgIn(message, record);
    report(kMsgInType, record, kMsgInSize, "updateMsgIn");
}

void ExplicitMessagingFB::updateResponse(int32_t context, bool completed, const LtRespIn* response) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("ExplicitMessagingFB::updateResponse");
    uint8_t record[kResponseSize];
    convertResponse(response, context, completed, record);
    report(kResponseType, record, kResponseSize, "updateResponse");
}

}  // namespace tesk::lon_driver
