#pragma once
#include <cstdint>
#include <string>

namespace tesk::json {
class Value;
}

namespace tesk::driver {

class Request;
class RestRequest;
class SubscriptionRequest;

// Turns the text a transport received into a request: a RestRequest for the four REST
// methods or no method, a SubscriptionRequest for the eight subscription methods. Static
// members only; no state; callable from any thread. Never throws.
class RequestFactory {
public:
    enum Mode : int32_t {
        // The URL of a REST request is the text's member "url".
        M_UrlFromText = 0,
        // The URL is the one the caller passes (derived from an MQTT topic); "url" is ignored.
        M_UrlFromCaller = 1
    };

    RequestFactory() = delete;

    // The request the JSON text describes, owned by the caller; null for an empty text,
    // text that is no JSON, and whatever createRequestFromJson refuses.
    [[nodiscard]] static Request* createRequestFromString(const std::string& text, Mode mode, const std::string& url);
    // The request the value describes, owned by the caller; null for a value that is no
    // JSON object and for a "method" that names no request. Members of the wrong kind are
    // skipped one by one. The members "body" and "data" are moved out of value.
    [[nodiscard]] static Request* createRequestFromJson(json::Value& value, Mode mode, const std::string& url);

private:
    static RestRequest* createRestRequest(const std::string& method, Mode mode, json::Value& value,
                                          const std::string& url);
    static SubscriptionRequest* createSubscriptionRequest(const std::string& method, Mode mode, json::Value& value);
};

}  // namespace tesk::driver
