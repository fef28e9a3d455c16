#pragma once
#include <cstdint>
#include <string>

#include "tesk/driver/Request.h"

namespace tesk::json {
class Value;
}

namespace tesk::driver {

// A subscription message: subscribe, unsubscribe, changed or acknowledge, full or delta, on
// a URL text, with optional data (owned) and, for acknowledgements, a success flag.
class SubscriptionRequest : public Request {
public:
    // "changed" puts Delta before Full, "acknowledge" Full before Delta.
    enum Method : int32_t {
        SM_invalid = -1,
        SM_subscribeFull = 0,
        SM_subscribeDelta = 1,
        SM_unsubscribeFull = 2,
        SM_unsubscribeDelta = 3,
        SM_changedDelta = 4,
        SM_changedFull = 5,
        SM_acknowledgeFull = 6,
        SM_acknowledgeDelta = 7
    };

    static const std::string invalid;           // "invalid"
    static const std::string subscribeFull;     // "subscribeFull"
    static const std::string subscribeDelta;    // "subscribeDelta"
    static const std::string unsubscribeFull;   // "unsubscribeFull"
    static const std::string unsubscribeDelta;  // "unsubscribeDelta"
    static const std::string changedDelta;      // "changedDelta"
    static const std::string changedFull;       // "changedFull"
    static const std::string acknowledgeFull;   // "acknowledgeFull"
    static const std::string acknowledgeDelta;  // "acknowledgeDelta"
    static const std::string subscriptionUrlProperty;  // "url"
    static const std::string dataProperty;             // "data"
    static const std::string successProperty;          // "success"
    static const std::string& empty;                   // tesk::base::emptyString

    // Method subscribeFull, empty URL, no success, no data.
    SubscriptionRequest();
    ~SubscriptionRequest() override;
    SubscriptionRequest(const SubscriptionRequest&) = delete;
    SubscriptionRequest& operator=(const SubscriptionRequest&) = delete;

    // The method of one of the eight method texts, compared exactly; -1 for any other
    // text, "invalid" included.
    [[nodiscard]] static Method parseMethod(const std::string& text);
    [[nodiscard]] static bool isSubscriptionMethod(const std::string& text) { return parseMethod(text) != SM_invalid; }

    Method getMethod() const { return _method; }
    void setMethod(Method method) { _method = method; }
    // The method's text ("invalid" for -1); the empty text outside -1 to 7.
    const std::string& getMethodAsString() const override;

    const std::string& getUrl() const { return _url; }
    void setUrl(const std::string& url) { _url = url; }

    bool getSuccess() const { return _success; }
    bool hasSuccess() const { return _hasSuccess; }
    // Only acknowledgements carry a success flag: for other methods this changes nothing
    // and warns.
    void setSuccess(bool success);

    // The data, null when absent; the request keeps it.
    const json::Value* getData() const { return _data; }
    bool hasData() const { return _data != nullptr; }
    void setData(const json::Value& data);
    // Exchanges the data's content with other, creating a null data value first when there
    // is none.
    void swapData(json::Value& other);
    void clearData();

    // Compact JSON: method (unless -1), msgID, reqID, url (always), data, success (when set).
    void stringify(std::string& out) const override;
    // Always on the response topic, without a path; always true.
    [[nodiscard]] bool prepare(const std::string& eventTopic, const std::string& responseTopic, std::string& content,
                               std::string& topic) override;

private:
    Method _method;
    std::string _url;
    bool _success;
    bool _hasSuccess;
    json::Value* _data;
};

}  // namespace tesk::driver
