/*
 * Turns received JSON text into a RestRequest or a SubscriptionRequest. createRequestFromString
 * parses the text under a limit on the number of values, and createRequestFromJson picks the
 * request class by the method; both catch and log standard exceptions. The two functions behind
 * them then read the members they recognise, with readIds serving both. Input that yields no
 * request gives null, with the reason in failure for text input. The caller owns the returned
 * request. Body and data are swapped out of the parsed value, which should not be reused
 * afterwards.
 */
#include "tesk/driver/RequestFactory.h"

#include <exception>
#include <memory>

#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/util/Redact.h"

namespace tesk::driver {

using base::Logger;

namespace {

// Message and request id; a member of another kind is skipped with a warning. The two
// request classes log with the same texts apart from their number formats.
void readIds(Request& request, const json::Value& value, bool subscription) {
    // {"msgID": 7, "reqID": "a"} sets the message id to 7 and leaves the request id at -1, which
    // hasReqId reports as absent. A wrong id does not drop the request.
    if (const json::Value* id = value.findProperty(Request::msgIdProperty)) {
        if (id->isInteger()) {
            request.setMsgId(id->asInt64());
            if (Logger::isEnabled(Logger::DEBUG)) {
                if (subscription)
                    Logger::debug("[RequestFactory::createRestRequest] msgID = %ld\n", static_cast<long>(request.getMsgId()));
                else
                    Logger::debug("[RequestFactory::createRestRequest] msgID = %lld\n",
                                  static_cast<long long>(request.getMsgId()));
            }
        } else if (Logger::isEnabled(Logger::WARN)) {
            Logger::warning("[RequestFactory::createRestRequest] msgID is not an integer\n");
        }
    }
    if (const json::Value* id = value.findProperty(Request::reqIdProperty)) {
        if (id->isInteger()) {
            request.setReqId(id->asInt64());
            if (Logger::isEnabled(Logger::DEBUG)) {
                if (subscription)
                    Logger::debug("[RequestFactory::createRestRequest] reqID = %ld\n", static_cast<long>(request.getReqId()));
                else
                    Logger::debug("[RequestFactory::createRestRequest] reqID = %lld\n",
                                  static_cast<long long>(request.getReqId()));
            }
        } else if (Logger::isEnabled(Logger::WARN)) {
            // The value comes from the peer, so it is masked before it is logged.
            Logger::warning("[RequestFactory::createRestRequest] reqID is not an integer: %s\n",
                            util::Redact::toString(*id).c_str());
        }
    }
}

// A member that is JSON null counts as missing; any other kind is accepted.
const json::Value* present(const json::Value& value, const std::string& key) {
    const json::Value* member = value.findProperty(key);
    return member != nullptr && !member->isNull() ? member : nullptr;
}

// A member of the wrong kind is treated as missing, so the field keeps its default and the rest is
// still read.
const json::Value* ofKind(const json::Value& value, const std::string& key, json::JsonType kind) {
    const json::Value* member = value.findProperty(key);
    return member != nullptr && member->getType() == kind ? member : nullptr;
}

}  // namespace

std::atomic<std::size_t> RequestFactory::_maxValueCount{RequestFactory::defaultMaxValueCount};

Request* RequestFactory::createRequestFromString(std::string_view text, Mode mode, const std::string& url,
                                                 Failure* failure) {
    // Holds until a request exists: empty text, broken syntax, an unknown method and a caught
    // exception all report F_NoRequest.
    Failure reason = F_NoRequest;
    Request* request = nullptr;
    // Read once, so that the parser, the masked log text and the warning use the same limit even
    // if it changes meanwhile.
    const std::size_t bound = getMaxValueCount();
    try {
        if (!text.empty()) {
            json::Value value;
            json::Parser parser(&value);
            parser.setMaxValues(bound);
            if (parser.parse(text.data(), text.size()) == json::Parser::PS_Success) {
                request = createRequestFromJson(value, mode, url);
                if (request != nullptr) reason = F_None;
            } else if (parser.exceededMaxValues()) {
                // Kept apart from bad syntax, so that the caller can tell an oversized text from a
                // broken one.
                reason = F_TooManyValues;
            } else {
                // What was read goes before the text is read again for the log.
                value.clear();
                // Not the raw text: it may hold a secret, and the peer chooses what it holds.
                if (Logger::isEnabled(Logger::WARN))
                    Logger::warning("[Converter::convertToJsonValue] cannot parse string: %s\n",
                                    util::Redact::text(text, bound, url).c_str());
            }
        }
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[RequestFactory::createRequestFromString] request dropped: %s\n", e.what());
    }
    // Logged just for callers that pass no failure; the others learn of the refusal through it.
    if (reason == F_TooManyValues && failure == nullptr && Logger::isEnabled(Logger::WARN))
        Logger::warning("[RequestFactory::createRequestFromString] text of %ld bytes refused: more than %ld JSON values\n",
                        static_cast<long>(text.size()), static_cast<long>(bound));
    if (failure != nullptr) *failure = reason;
    return request;
}

Request* RequestFactory::createRequestFromJson(json::Value& value, Mode mode, const std::string& url) {
    if (value.isNull()) return nullptr;
    try {
        std::string method;
        // A method that is not a string is used as its JSON text, so the number 5 becomes "5" and
        // is then checked like any other name.
        if (const json::Value* member = value.findProperty(Request::methodProperty))
            method = member->isString() ? member->asString() : member->stringify(0);
        if (method.empty() && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[RequestFactory::createRequestFromJson] missing method %s \n",
                          util::Redact::text(value.stringify(0), 0, url).c_str());
        // An array or a lone number carries no member of a request.
        if (!value.isObject()) return nullptr;

        if (SubscriptionRequest::isSubscriptionMethod(method)) return createSubscriptionRequest(method, mode, value);
        // An empty method passes this test, so an object without one still becomes a RestRequest;
        // a name that neither class knows is refused.
        if (!method.empty() && !RestRequest::isRestMethod(method)) return nullptr;
        // Held by unique_ptr until the end, so an exception in the body conversion or the log line
        // frees it.
        std::unique_ptr<RestRequest> request(createRestRequest(method, mode, value, url));
        request->convertBodyToSchemaObject();
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[RequestFactory::createRequestFromJson] %s \n", request->toLogString().c_str());
        return request.release();
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[RequestFactory::createRequestFromJson] request dropped: %s\n", e.what());
        // The exception ends here, so createRequestFromString sees null and reports F_NoRequest.
        return nullptr;
    }
}

RestRequest* RequestFactory::createRestRequest(const std::string& method, Mode mode, json::Value& value,
                                               const std::string& url) {
    std::unique_ptr<RestRequest> request(new RestRequest());
    request->setMethod(RestRequest::parseMethod(method));
    readIds(*request, value, false);

    // M_UrlFromText takes the URL from the text's own member and ignores the url argument;
    // M_UrlFromCaller does the reverse. With any other mode the URI stays as the constructor left
    // it.
    if (mode == M_UrlFromText) {
        if (const json::Value* text = ofKind(value, Request::urlProperty, json::JT_String)) {
            base::Uri uri;
            (void)uri.parse(text->asString());
            request->setUri(std::move(uri));
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[RequestFactory::createRestRequest] parsed URI %s \n", text->asString().c_str());
        }
    } else if (mode == M_UrlFromCaller) {
        base::Uri uri;
        (void)uri.parse(url);
        request->setUri(std::move(uri));
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[RequestFactory::createRestRequest] URI %s \n", url.c_str());
    }

    // Status and query may be of any kind but null, while the fields read with ofKind must match:
    // an HTTP status sent as "200" is text, not an integer, and is skipped.
    if (const json::Value* status = present(value, RestRequest::sFIELD_STATUS)) request->setStatus(*status);
    if (const json::Value* query = present(value, RestRequest::sFIELD_QUERY)) request->setQuery(*query);
    // Swapped rather than copied, so a large body is not duplicated; value no longer holds it
    // afterwards.
    if (json::Value* body = value.getProperty(RestRequest::sFIELD_BODY)) request->swapBody(*body);
    if (const json::Value* text = ofKind(value, RestRequest::sFIELD_QUERY_STRING, json::JT_String))
        request->setQueryString(text->asString());
    if (const json::Value* headers = ofKind(value, RestRequest::sFIELD_HEADERS, json::JT_Object))
        request->setHeaders(*headers);
    // Only a text result is read; results of other kinds are written but never read back.
    if (const json::Value* result = ofKind(value, RestRequest::sFIELD_RESULT, json::JT_String))
        request->setResult(*result);
    if (const json::Value* status = ofKind(value, RestRequest::sFIELD_HTTP_STATUS, json::JT_Integer))
        request->setHttpStatus(status->asInt32());
    if (const json::Value* error = ofKind(value, RestRequest::sFIELD_ERROR, json::JT_String))
        request->setError(error->asString());
    return request.release();
}

// mode has no effect here: the URL comes from the text whatever the mode. An object that lacks the
// URL, success or data member still gives a request, with that field at its default.
SubscriptionRequest* RequestFactory::createSubscriptionRequest(const std::string& method, Mode /*mode*/,
                                                               json::Value& value) {
    std::unique_ptr<SubscriptionRequest> request(new SubscriptionRequest());
    request->setMethod(SubscriptionRequest::parseMethod(method));
    readIds(*request, value, true);
    if (const json::Value* url = ofKind(value, SubscriptionRequest::subscriptionUrlProperty, json::JT_String)) {
        request->setUrl(url->asString());
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[RequestFactory::createRestRequest] parsed URI %s \n", url->asString().c_str());
    }
    if (const json::Value* success = ofKind(value, SubscriptionRequest::successProperty, json::JT_Boolean))
        request->setSuccess(success->asBool());
    // Like the REST body, data is swapped out of value instead of copied.
    if (json::Value* data = value.getProperty(SubscriptionRequest::dataProperty)) request->swapData(*data);
    return request.release();
}

}  // namespace tesk::driver
