/*
 * Translates subscription messages between method texts, enum values and JSON. One table of texts
 * serves both directions: parseMethod searches it and getMethodAsString indexes it, so its order
 * has to equal the enum's values. The request owns its data value through a raw pointer, which the
 * setters replace and the destructor frees. On the way out, prepare picks the response topic and
 * lets stringify build the content from whatever members are set.
 */
#include "tesk/driver/SubscriptionRequest.h"

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"

namespace tesk::driver {

using base::Logger;

const std::string SubscriptionRequest::invalid("invalid");
const std::string SubscriptionRequest::subscribeFull("subscribeFull");
const std::string SubscriptionRequest::subscribeDelta("subscribeDelta");
const std::string SubscriptionRequest::unsubscribeFull("unsubscribeFull");
const std::string SubscriptionRequest::unsubscribeDelta("unsubscribeDelta");
const std::string SubscriptionRequest::changedDelta("changedDelta");
const std::string SubscriptionRequest::changedFull("changedFull");
const std::string SubscriptionRequest::acknowledgeFull("acknowledgeFull");
const std::string SubscriptionRequest::acknowledgeDelta("acknowledgeDelta");
const std::string SubscriptionRequest::subscriptionUrlProperty("url");
const std::string SubscriptionRequest::dataProperty("data");
const std::string SubscriptionRequest::successProperty("success");
const std::string& SubscriptionRequest::empty = base::emptyString;

namespace {

// Indexed by method value; the texts are the class's constants, so the table is built on
// first use (after they exist) and never changes.
const std::string* const* methodTexts() {
    // Position is meaning here: the text at index 4 is changedDelta because SM_changedDelta is 4.
    // A new method needs an entry at its enum value and a higher kMethodCount.
    static const std::string* const texts[] = {
        &SubscriptionRequest::subscribeFull,   &SubscriptionRequest::subscribeDelta,
        &SubscriptionRequest::unsubscribeFull, &SubscriptionRequest::unsubscribeDelta,
        &SubscriptionRequest::changedDelta,    &SubscriptionRequest::changedFull,
        &SubscriptionRequest::acknowledgeFull, &SubscriptionRequest::acknowledgeDelta,
    };
    return texts;
}
constexpr int kMethodCount = 8;

}  // namespace

SubscriptionRequest::SubscriptionRequest()
    : _method(SM_subscribeFull), _success(false), _hasSuccess(false), _data(nullptr) {}

SubscriptionRequest::~SubscriptionRequest() { delete _data; }

SubscriptionRequest::Method SubscriptionRequest::parseMethod(const std::string& text) {
    const std::string* const* texts = methodTexts();
    // For "changedFull" the loop stops at i = 5, which casts straight to SM_changedFull.
    for (int i = 0; i < kMethodCount; ++i)
        if (text == *texts[i]) return static_cast<Method>(i);
    return SM_invalid;
}

const std::string& SubscriptionRequest::getMethodAsString() const {
    if (_method == SM_invalid) return invalid;
    // Guards the table access against values cast from outside the enum; 8, for example, would
    // read one past the last entry.
    if (_method < 0 || _method >= kMethodCount) return empty;
    return *methodTexts()[_method];
}

void SubscriptionRequest::setSuccess(bool success) {
    // The check uses the method at the time of the call. A new request starts as subscribeFull, so
    // setMethod has to come before setSuccess or the flag is dropped.
    if (_method != SM_acknowledgeFull && _method != SM_acknowledgeDelta) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[SubscriptionRequest::setSuccess] cannot set success property\n");
        return;
    }
    _success = success;
    _hasSuccess = true;
}

void SubscriptionRequest::setData(const json::Value& data) {
    // Copying before deleting keeps the call correct when data refers to this request's own value,
    // and leaves the old value in place if the copy throws.
    json::Value* copy = new json::Value(data);
    delete _data;
    _data = copy;
}

void SubscriptionRequest::swapData(json::Value& other) {
    // Gives the swap something to exchange with. Afterwards hasData() is true even if other was
    // null, and other holds the former data or a null value.
    if (_data == nullptr) _data = new json::Value();
    _data->swap(other);
}

void SubscriptionRequest::clearData() {
    delete _data;
    _data = nullptr;
}

void SubscriptionRequest::stringify(std::string& out) const {
    json::Value object(json::JT_Object);
    if (_method != SM_invalid) object[methodProperty] = getMethodAsString();
    if (hasMsgId()) object[msgIdProperty] = getMsgId();
    if (hasReqId()) object[reqIdProperty] = getReqId();
    object[subscriptionUrlProperty] = _url;
    if (_data != nullptr) object[dataProperty] = *_data;
    // _hasSuccess separates an explicit false, which is written, from a flag that was never set,
    // which is left out.
    if (_hasSuccess) object[successProperty] = _success;
    object.stringify(out, 0);
}

bool SubscriptionRequest::prepare(const std::string& /*eventTopic*/, const std::string& responseTopic,
                                  std::string& content, std::string& topic) {
    topic = responseTopic;
    stringify(content);
    return true;
}

}  // namespace tesk::driver
