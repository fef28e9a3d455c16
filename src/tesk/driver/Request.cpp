/*
 * Holds what the driver's request kinds share: process-wide message ids, receive-time arithmetic
 * and text for logs. toString relies on the subclass's stringify, and toLogString masks that text.
 */
#include "tesk/driver/Request.h"

#include <climits>

#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::driver {

std::atomic<int64_t> Request::lastMsgId{Request::emptyMsgId};

const std::string Request::methodProperty("method");
const std::string Request::msgIdProperty("msgID");
const std::string Request::reqIdProperty("reqID");
const std::string Request::urlProperty("url");

Request::Request() : _receiveTime{0, 0}, _msgId(emptyMsgId), _reqId(emptyMsgId), _qos(-1) {}

Request::~Request() = default;

// fetch_add returns the old value: the first call reads -1 and gives 0. Relaxed order is enough,
// as only the number must be unique.
void Request::generateMsgId() { _msgId = lastMsgId.fetch_add(1, std::memory_order_relaxed) + 1; }

void Request::setReceiveTime(const timespec* time) {
    if (time != nullptr) _receiveTime = *time;
    else util::DateTimeUtils::now(_receiveTime);
}

int32_t Request::getProcessingTime(const timespec* time) const {
    timespec to;
    if (time != nullptr) to = *time;
    else util::DateTimeUtils::now(to);
    // A request never stamped counts from the clock's origin, which may lie weeks back.
    const int64_t ms = util::DateTimeUtils::toMs(to) - util::DateTimeUtils::toMs(_receiveTime);
    // 30 days are 2592000000 ms, above the 2147483647 that 32 bits hold, so the result is that
    // maximum instead of a wrapped value.
    if (ms > INT32_MAX) return INT32_MAX;
    if (ms < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(ms);
}

std::string Request::toString() const {
    std::string text;
    stringify(text);
    return text;
}

std::string Request::toLogString() const { return util::Redact::text(toString()); }

}  // namespace tesk::driver
