#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

    // Why createRequestFromString gave no request.
    enum Failure : int32_t {
        F_None = 0,
        // Empty, no JSON, or no request (createRequestFromJson).
        F_NoRequest = 1,
        // More JSON values than getMaxValueCount: the text was read only up to the bound.
        F_TooManyValues = 2
    };

    // The bound on JSON values (scalars, arrays and objects) in one request's text. A parsed
    // value costs up to about 200 bytes (a member holding an empty object), and a document is
    // held up to three times while it is handled (the body, its schema object, the driver's
    // copy), so a request at the bound stays well below 256 MB. It also bounds what the
    // transports read of a request for their logs.
    static constexpr std::size_t defaultMaxValueCount = 250000;

    RequestFactory() = delete;

    // The request the JSON text describes, owned by the caller; null for an empty text,
    // text that is no JSON, text with more JSON values than the bound, and whatever
    // createRequestFromJson refuses. With failure, the reason is stored there and a text over
    // the bound is left for the caller to report; without, it is warned about here.
    [[nodiscard]] static Request* createRequestFromString(std::string_view text, Mode mode, const std::string& url,
                                                         Failure* failure = nullptr);
    // The request the value describes, owned by the caller; null for a value that is no
    // JSON object and for a "method" that names no request. Members of the wrong kind are
    // skipped one by one. The members "body" and "data" are moved out of value.
    [[nodiscard]] static Request* createRequestFromJson(json::Value& value, Mode mode, const std::string& url);

    // The bound on JSON values of createRequestFromString, for every thread; 0: no bound. Set
    // before the transports start.
    static void setMaxValueCount(std::size_t count) { _maxValueCount.store(count, std::memory_order_relaxed); }
    [[nodiscard]] static std::size_t getMaxValueCount() { return _maxValueCount.load(std::memory_order_relaxed); }

private:
    static RestRequest* createRestRequest(const std::string& method, Mode mode, json::Value& value,
                                          const std::string& url);
    static SubscriptionRequest* createSubscriptionRequest(const std::string& method, Mode mode, json::Value& value);

    static std::atomic<std::size_t> _maxValueCount;
};

}  // namespace tesk::driver
