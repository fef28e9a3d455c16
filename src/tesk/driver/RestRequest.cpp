/*
 * Holds one REST message as separately owned JSON parts and turns it into the content and topic to
 * publish. Setters replace a part through store or take; a null pointer means the part is absent,
 * and stringify then leaves its member out. prepare takes the topic from the fast-path topic, the
 * kept URI text or the URI, in that order, and has stringify write the content. Log text is
 * checked for secrets first, with secretUrl supplying the URL that names one.
 */
#include "tesk/driver/RestRequest.h"

#include <charconv>
#include <ostream>

#include "tesk/base/EmptyString.h"
#include "tesk/base/JsonSchema.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::driver {

using base::Logger;

const std::string RestRequest::sGET("GET");
const std::string RestRequest::sPOST("POST");
const std::string RestRequest::sPUT("PUT");
const std::string RestRequest::sDELETE("DELETE");
const std::string RestRequest::sFIELD_STATUS("Status");
const std::string RestRequest::sFIELD_HEADERS("headers");
const std::string RestRequest::sFIELD_QUERY("query");
const std::string RestRequest::sFIELD_BODY("body");
const std::string RestRequest::sFIELD_QUERY_STRING("queryString");
const std::string RestRequest::sFIELD_HTTP_STATUS("status");
const std::string RestRequest::sFIELD_ERROR("error");
const std::string RestRequest::sFIELD_RESULT("result");
const std::string RestRequest::sDiscriminator("tesk-discriminator");
const std::string RestRequest::sStandard("standard");
const std::string RestRequest::sCommand("command");
const std::string RestRequest::sSecurity("security");
const std::string RestRequest::sApp("app");
const std::string& RestRequest::sEmpty = base::emptyString;

namespace {

// Replaces an owned value with a copy of value (or with the pointer taken over).
void store(json::Value*& slot, const json::Value& value) {
    // Copied before the delete, so value may be the slot's own object or a part of it, and a copy
    // that throws leaves the slot unchanged.
    json::Value* copy = new json::Value(value);
    delete slot;
    slot = copy;
}

void take(json::Value*& slot, json::Value* value) {
    // Handing back the pointer already held must not free it, or the slot would dangle. A null
    // value empties the slot, which the clear methods rely on.
    if (slot == value) return;
    delete slot;
    slot = value;
}

// Appends members of one compact JSON object to a text, the way the JSON writer would.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : _out(out) { _out.push_back('{'); }
    void finish() { _out.push_back('}'); }

    void member(const std::string& key, const std::string& text) {
        name(key);
        string(text);
    }
    void member(const std::string& key, int64_t number) {
        name(key);
        // An int64_t needs at most 20 characters (19 digits and a sign), so the buffer always
        // suffices and res needs no error check. to_chars writes no terminating zero, hence the
        // explicit length.
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, number);
        _out.append(buf, static_cast<size_t>(res.ptr - buf));
    }
    void member(const std::string& key, const json::Value& value) {
        name(key);
        _out += value.stringify(0);
    }

private:
    void name(const std::string& key) {
        if (!_first) _out.push_back(',');
        _first = false;
        // Keys are the class's constants: plain ASCII, nothing to escape.
        _out.push_back('"');
        _out += key;
        _out.append("\":", 2);
    }
    void string(const std::string& text) {
        // Marks the opening quote, so that on an encoding error only what was appended for this
        // text is logged. The closing quote is written in either case.
        const size_t start = _out.size();
        _out.push_back('"');
        if (!util::JsonUtils::escapeToJson(_out, text)) util::JsonUtils::logEncodingErrors(_out.substr(start + 1));
        _out.push_back('"');
    }

    std::string& _out;
    bool _first = true;
};

bool beginsWithTilde(const base::Uri& uri) {
    const base::Uri::Parts& parts = uri.getParts();
    // The common case decided without building the text.
    if (uri.isAbsolute() && !parts.empty() && !parts[0].empty()) return parts[0][0] == '~';
    // Relative URIs, those without segments and those with an empty first segment end up here. The
    // size test keeps text[1] in range.
    const std::string text = uri.toString();
    return text.size() >= 2 && text[0] == '/' && text[1] == '~';
}

}  // namespace

// The pointers must start as null, since the setters and the destructor delete whatever they hold.
RestRequest::RestRequest()
    : _method(NO_METHOD),
      _bodySchemaObj(nullptr),
      _body(nullptr),
      _status(nullptr),
      _result(nullptr),
      _query(nullptr),
      _headers(nullptr),
      _fastPathMessage(nullptr),
      _httpStatus(0),
      _persistDB(true) {}

RestRequest::~RestRequest() {
    delete _bodySchemaObj;
    delete _body;
    delete _status;
    delete _result;
    delete _query;
    delete _headers;
    delete _fastPathMessage;
}

RestRequest* RestRequest::createResponse() const {
    RestRequest* response = new RestRequest();
    response->setReqId(getReqId());
    // Assigned directly: setUri would clear the kept text and could repeat the warning about the
    // format.
    response->_uri = _uri;
    response->_uriText = _uriText;
    if (_headers != nullptr) response->setHeaders(*_headers);
    return response;
}

RestRequest::Method RestRequest::parseMethod(const std::string& text) {
    if (text == sGET) return GET;
    if (text == sPOST) return POST;
    if (text == sPUT) return PUT;
    if (text == sDELETE) return DELETE;
    return NO_METHOD;
}

const std::string& RestRequest::method2Str(int32_t method) {
    switch (method) {
    case GET: return sGET;
    case POST: return sPOST;
    case PUT: return sPUT;
    case DELETE: return sDELETE;
    default: return sEmpty;
    }
}

void RestRequest::setUri(const base::Uri& uri) {
    _uri = uri;
    _uriText.clear();
    if (!beginsWithTilde(_uri)) warnUnknownUriFormat();
}

void RestRequest::setUri(base::Uri&& uri) {
    _uri = std::move(uri);
    _uriText.clear();
    if (!beginsWithTilde(_uri)) warnUnknownUriFormat();
}

// Call it after setUri, which clears the kept text. For example, "/~/50%" is read as the segment
// "50%" but written back as "/~/50%25": both texts mean the same URI yet differ, so the original
// is kept. A text that parses to another URI is dropped, so the kept text cannot contradict _uri.
void RestRequest::keepUriText(const std::string& text) {
    // Only a "%" can make the two texts differ.
    if (text.find('%') == std::string::npos || _uri.toString() == text || base::Uri(text) != _uri) {
        _uriText.clear();
        return;
    }
    _uriText = text;
}

void RestRequest::warnUnknownUriFormat() const {
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[RestRequest::setUri] URL has unknown format: %s\n", _uri.toString().c_str());
}

void RestRequest::setBodyAsSchemaObj(base::JsonSchema* object) {
    if (object == _bodySchemaObj) return;
    delete _bodySchemaObj;
    _bodySchemaObj = object;
}

void RestRequest::clearBodySchemaObject() { setBodyAsSchemaObj(nullptr); }

void RestRequest::convertBodyToSchemaObject() {
    // Returning here leaves an object set earlier in place; only a conversion that runs can
    // replace it with null.
    if (_body == nullptr || _method == GET || _method == DELETE) return;
    setBodyAsSchemaObj(util::JsonUtils::createSchemaObj(_uri, *_body));
}

base::JsonSchema* RestRequest::getBodyAsSchemaObj() {
    // An object already held is returned without a look at the body, so after changing the body,
    // clear or convert first. A body that reads as none is tried again on each call.
    if (_bodySchemaObj == nullptr && _body != nullptr) convertBodyToSchemaObject();
    return _bodySchemaObj;
}

// Calling this makes the body present: hasBody turns true and stringify writes the member, even if
// the caller only reads.
json::Value& RestRequest::getBody() {
    if (_body == nullptr) _body = new json::Value();
    return *_body;
}

const json::Value& RestRequest::getBody() const { return _body != nullptr ? *_body : json::Value::nullValue; }

void RestRequest::setBody(const json::Value& body) { store(_body, body); }

void RestRequest::setBody(json::Value* body) { take(_body, body); }

void RestRequest::swapBody(json::Value& other) { getBody().swap(other); }

json::Value* RestRequest::releaseBody() {
    // The pointer is cleared so that the destructor does not free what the caller now owns.
    json::Value* body = _body;
    _body = nullptr;
    return body;
}

void RestRequest::clearBody() { take(_body, nullptr); }

void RestRequest::setStatus(const json::Value& status) { store(_status, status); }

void RestRequest::clearStatus() { take(_status, nullptr); }

const json::Value& RestRequest::getResult() const {
    return _result != nullptr ? *_result : json::Value::nullValue;
}

void RestRequest::setResult(const json::Value& result) { store(_result, result); }

void RestRequest::clearResult() { take(_result, nullptr); }

void RestRequest::setQuery(const json::Value& query) { store(_query, query); }

void RestRequest::clearQuery() { take(_query, nullptr); }

void RestRequest::setHeaders(const json::Value& headers) { store(_headers, headers); }

// The topic is not touched here; prepare publishes on whatever setFastPathTopic stored, so set
// both.
void RestRequest::setFastPathMessage(json::Value* message) { take(_fastPathMessage, message); }

RestRequest::Discriminator RestRequest::getDiscriminator() const {
    if (_headers == nullptr || !_headers->isObject()) return standard;
    const json::Value* value = _headers->findProperty(sDiscriminator);
    if (value == nullptr) return standard;
    if (value->isString()) {
        const std::string& text = value->asString();
        if (text.empty() || text == sStandard) return standard;
        if (text == sCommand) return command;
        if (text == sSecurity) return security;
        if (text == sApp) return app;
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[RestRequest::getDiscriminator] unrecognized discriminator: %s\n",
                            util::Redact::toString(*value).c_str());
        return standard;
    }
    if (value->isInteger()) {
        // The cast turns negative numbers into huge ones, so one comparison rejects both ends: -1
        // becomes 18446744073709551615 and gives standard, while 3 passes and gives app.
        const uint64_t number = static_cast<uint64_t>(value->asInt64());
        return number <= static_cast<uint64_t>(app) ? static_cast<Discriminator>(number) : standard;
    }
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[RestRequest::getDiscriminator] discriminator is neither string nor integer: %s\n",
                        util::Redact::toString(*value).c_str());
    return standard;
}

const std::string& RestRequest::disriminatorToString(Discriminator discriminator) {
    switch (discriminator) {
    case standard: return sStandard;
    case command: return sCommand;
    case security: return sSecurity;
    case app: return sApp;
    default: return sEmpty;
    }
}

void RestRequest::stringify(std::string& out) const {
    out.clear();
    if (_fastPathMessage != nullptr) {
        _fastPathMessage->stringify(out, 0);
        return;
    }
    // A PUT to "/~/a" with message id 5, no request id and the body 7 becomes
    // {"method":"PUT","url":"/~/a","msgID":5,"body":7}.
    ObjectWriter w(out);
    if (_method != NO_METHOD) w.member(methodProperty, method2Str(_method));
    if (!_uri.isEmpty()) w.member(urlProperty, _uri.toString());
    if (hasMsgId()) w.member(msgIdProperty, getMsgId());
    if (hasReqId()) w.member(reqIdProperty, getReqId());
    // JSON parts are tested by pointer, so one holding a JSON null is still written; for the texts
    // and the HTTP status, empty and 0 mean absent.
    if (_status != nullptr) w.member(sFIELD_STATUS, *_status);
    if (_headers != nullptr) w.member(sFIELD_HEADERS, *_headers);
    if (_query != nullptr) w.member(sFIELD_QUERY, *_query);
    if (_body != nullptr) w.member(sFIELD_BODY, *_body);
    if (!_queryString.empty()) w.member(sFIELD_QUERY_STRING, _queryString);
    if (_httpStatus != 0) w.member(sFIELD_HTTP_STATUS, static_cast<int64_t>(_httpStatus));
    if (!_error.empty()) w.member(sFIELD_ERROR, _error);
    if (_result != nullptr) w.member(sFIELD_RESULT, *_result);
    w.finish();
}

// Three names are tried because they can differ: the kept text may have "%" where the URI writes
// "%25", and a fast-path message goes out under its own topic.
std::string RestRequest::secretUrl() const {
    std::string url = _uri.toString();
    if (util::Redact::isSecretUrl(url)) return url;
    if (util::Redact::isSecretUrl(_uriText)) return _uriText;
    if (util::Redact::isSecretUrl(_fastPathTopic)) return _fastPathTopic;
    return std::string();
}

bool RestRequest::holdsSecret() const {
    // A URL that names a secret is not enough: one of the three values judged with it must hold
    // something to mask. All six values are then also searched on their own, whatever the URL.
    const std::string url = secretUrl();
    if (!url.empty())
        for (const json::Value* value : {_fastPathMessage, _body, _result})
            if (value != nullptr && util::Redact::holdsSecret(url, *value)) return true;
    for (const json::Value* value : {_fastPathMessage, _status, _headers, _query, _body, _result})
        if (value != nullptr && util::Redact::holdsSecret(*value)) return true;
    return false;
}

std::string RestRequest::toLogString() const {
    // The fast-path message carries no URL of its own: the one that names the secret is given.
    if (const std::string url = secretUrl(); !url.empty()) return util::Redact::text(toString(), 0, url);
    // A large request would otherwise be read a second time, whole, for every line that shows it.
    for (const json::Value* value : {_fastPathMessage, _status, _headers, _query, _body, _result})
        if (value != nullptr && util::Redact::holdsSecret(*value)) return Request::toLogString();
    return toString();
}

bool RestRequest::prepare(const std::string& eventTopic, const std::string& responseTopic, std::string& content,
                          std::string& topic) {
    // Tested first because stringify gives the fast-path message the same precedence; otherwise
    // its content could go out on a topic built from the URI.
    if (_fastPathMessage != nullptr) {
        topic = _fastPathTopic;
    } else if (!_uriText.empty()) {
        topic = _httpStatus == 500 ? eventTopic : responseTopic;
        // The text after the first segment, as it came.
        const size_t slash = _uriText.find('/', _uri.isAbsolute() ? 1 : 0);
        // With "/~/a%/b" the search starts behind the leading slash and stops at index 2, so
        // "/a%/b" is appended. A relative "~/a%/b" is searched from 0 and stops at index 1.
        // Without a further slash the base topic stands alone.
        if (slash != std::string::npos) topic.append(_uriText, slash, std::string::npos);
    } else if (!_uri.isEmpty()) {
        // The first segment (the "~" of every document path) is not part of the topic.
        const base::Uri::Parts& parts = _uri.getParts();
        topic = _httpStatus == 500 ? eventTopic : responseTopic;
        // Starting at 1 leaves out the first segment: "/~/a/b" on the response topic "r" gives
        // "r/a/b".
        for (size_t i = 1; i < parts.size(); ++i) {
            topic.push_back('/');
            // Written raw, a "/" inside a segment would add a topic level and a "%" could be taken
            // for the start of an escape, so such segments are escaped.
            if (parts[i].find_first_of("%/") == std::string::npos) topic += parts[i];
            else topic += base::Uri::escapePart(parts[i]);
        }
    }
    stringify(content);
    return true;
}

std::ostream& RestRequest::stream(std::ostream& out) const {
    const std::string text = toString();
    // write is unformatted output, so a field width set on the stream does not pad the text.
    return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace tesk::driver
