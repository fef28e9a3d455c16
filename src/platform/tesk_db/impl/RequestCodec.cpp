/*
 * Turns a request into a JSON object text and back. encode() writes the method in every case and
 * the other parts only where the request has them, so an absent key means "not set". decode()
 * reads the same keys: it gives up on text without a usable method, but passes over an optional
 * member of the wrong type. A part added to one side has to be added to the other, or it is lost
 * on the way.
 */
#include "platform/tesk_db/impl/RequestCodec.h"

#include <memory>

#include "tesk/base/Uri.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace tesk::db::impl {

using driver::RestRequest;

namespace {
// These names are part of the encoded text. After a rename, decode() passes over the member in
// text encoded earlier, or refuses that text if it is the method.
const std::string kMethod = "method";
const std::string kUrl = "url";
const std::string kUriText = "uriText";
const std::string kMsgId = "msgID";
const std::string kReqId = "reqID";
// Differs from kHttpStatus only in the case of its first letter; the two are separate members, so
// keys must be compared with case.
const std::string kStatus = "Status";
const std::string kHeaders = "headers";
const std::string kQuery = "query";
const std::string kBody = "body";
const std::string kQueryString = "queryString";
const std::string kHttpStatus = "status";
const std::string kError = "error";
const std::string kResult = "result";
const std::string kFastPath = "fastPath";
const std::string kFastPathTopic = "fastPathTopic";
const std::string kQos = "qos";
const std::string kPersist = "persist";
}  // namespace

std::string RequestCodec::encode(const RestRequest& request) {
    json::Value out(json::JT_Object);
    // Written without a condition, since decode() refuses an object that has no method.
    out[kMethod] = static_cast<int64_t>(request.getMethod());
    if (!request.getUri().isEmpty()) out[kUrl] = request.getUri().toString();
    if (!request.getKeptUriText().empty()) out[kUriText] = request.getKeptUriText();
    if (request.hasMsgId()) out[kMsgId] = request.getMsgId();
    if (request.hasReqId()) out[kReqId] = request.getReqId();
    if (request.getStatus() != nullptr) out[kStatus] = *request.getStatus();
    if (request.getHeaders() != nullptr) out[kHeaders] = *request.getHeaders();
    if (request.getQuery() != nullptr) out[kQuery] = *request.getQuery();
    if (request.hasBody()) out[kBody] = request.getBody();
    if (!request.getQueryString().empty()) out[kQueryString] = request.getQueryString();
    if (request.hasHttpStatus()) out[kHttpStatus] = static_cast<int64_t>(request.getHttpStatus());
    if (request.hasError()) out[kError] = request.getError();
    if (request.hasResult()) out[kResult] = request.getResult();
    if (request.getFastPathMessage() != nullptr) {
        out[kFastPath] = *request.getFastPathMessage();
        out[kFastPathTopic] = request.getFastPathTopic();
    }
    if (request.hasQos()) out[kQos] = static_cast<int64_t>(request.getQos());
    // Only false is written. Without the key decode() leaves the setting of a new request alone,
    // so the round trip needs that setting to start as true.
    if (!request.getPersistDB()) out[kPersist] = false;
    return out.stringify(0);
}

// Returns a new request that the caller owns, or null when the text is not a JSON object or its
// method is missing, not an integer or out of range.
RestRequest* RequestCodec::decode(const std::string& text) {
    json::Parser parser;
    if (parser.parse(text) != json::Parser::PS_Success || parser.getRoot() == nullptr ||
        !parser.getRoot()->isObject())
        return nullptr;
    const json::Value& in = *parser.getRoot();
    const json::Value* method = in.findProperty(kMethod);
    // The range is tested on the 64-bit value before the cast to the enum, so 4294967296 is
    // refused here and never cut down to 32 bits. A method placed after DELETE in the enum needs
    // this upper bound moved.
    if (method == nullptr || !method->isInteger() || method->asInt64() < RestRequest::NO_METHOD ||
        method->asInt64() > RestRequest::DELETE)
        return nullptr;
    auto request = std::make_unique<RestRequest>();
    request->setMethod(static_cast<RestRequest::Method>(method->asInt32()));
    if (const json::Value* v = in.findProperty(kUrl); v != nullptr && v->isString()) {
        request->setUri(base::Uri(v->asString()));
        // Looked at only beside a url that is a string; without one, the kept text is ignored.
        if (const json::Value* kept = in.findProperty(kUriText); kept != nullptr && kept->isString())
            request->keepUriText(kept->asString());
    }
    // A wrong type counts as absent: "msgID": "7" is a string, so the request is returned without
    // a message id.
    if (const json::Value* v = in.findProperty(kMsgId); v != nullptr && v->isInteger()) request->setMsgId(v->asInt64());
    if (const json::Value* v = in.findProperty(kReqId); v != nullptr && v->isInteger()) request->setReqId(v->asInt64());
    // Status, like headers, query, body and result, is handed over with whatever JSON type it has.
    if (const json::Value* v = in.findProperty(kStatus)) request->setStatus(*v);
    if (const json::Value* v = in.findProperty(kHeaders)) request->setHeaders(*v);
    if (const json::Value* v = in.findProperty(kQuery)) request->setQuery(*v);
    if (const json::Value* v = in.findProperty(kBody)) request->setBody(*v);
    if (const json::Value* v = in.findProperty(kQueryString); v != nullptr && v->isString())
        request->setQueryString(v->asString());
    if (const json::Value* v = in.findProperty(kHttpStatus); v != nullptr && v->isInteger())
        request->setHttpStatus(v->asInt32());
    if (const json::Value* v = in.findProperty(kError); v != nullptr && v->isString()) request->setError(v->asString());
    if (const json::Value* v = in.findProperty(kResult)) request->setResult(*v);
    if (const json::Value* v = in.findProperty(kFastPath)) {
        // The setter takes a pointer, so it gets a heap copy instead of the address of a value
        // inside the parsed document.
        request->setFastPathMessage(new json::Value(*v));
        if (const json::Value* topic = in.findProperty(kFastPathTopic); topic != nullptr && topic->isString())
            request->setFastPathTopic(topic->asString());
    }
    if (const json::Value* v = in.findProperty(kQos); v != nullptr && v->isInteger()) request->setQos(v->asInt32());
    if (const json::Value* v = in.findProperty(kPersist); v != nullptr && v->isBoolean())
        request->setPersistDB(v->asBool());
    // Gives up the unique_ptr's ownership; up to here an exception would have freed the request.
    return request.release();
}

// Answers from the request itself, so nothing has to be encoded first.
bool RequestCodec::holdsSecret(const RestRequest& request) { return request.holdsSecret(); }

}  // namespace tesk::db::impl
