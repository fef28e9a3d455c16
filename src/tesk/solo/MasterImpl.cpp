/*
 * Replays a file of requests into a document store and then sends the stored documents to the
 * driver. Entries of the file and requests arriving as messages both end in processRestRequest,
 * which chooses by method and returns the id of the document it filed, or -1. The ids of filed
 * entries replace backrefs such as $0 in later entries. What goes to the driver is built in
 * propagateAsRest and leaves through the task's router.
 */
#include "tesk/solo/MasterImpl.h"

#include <cstdint>
#include <memory>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/DocumentType.h"
#include "tesk/driver/Request.h"
#include "tesk/driver/RequestFactory.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/TypeUtil.h"
#include "tesk/json/JsonFileReader.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Driver.h"
#include "tesk/solo/Master.h"
#include "tesk/solo/MasterMsg.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/Redact.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::solo {

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using json::Value;
using util::UriUtils;

namespace {

bool debugOn() { return Logger::isEnabled(Logger::DEBUG); }

// Secrets masked, written with the given indentation.
std::string redacted(const Value& value, uint16_t indent) {
    // Masking works on the compact text, so indenting takes a second parse. If the masked text
    // does not parse, the compact form is returned, still masked.
    const std::string compact = util::Redact::text(value.stringify(0));
    if (indent == 0) return compact;
    Value copy;
    json::Parser parser(&copy);
    return parser.parse(compact) == json::Parser::PS_Success ? copy.stringify(indent) : compact;
}

// The segments "meta" and "name" give "/meta/name"; an empty path gives an empty text.
std::string pathText(const util::JsonUtils::PathList& path) {
    std::string text;
    for (const std::string& segment : path) text.append("/").append(segment);
    return text;
}

// The decimal digits from `from` on as a number; saturates far above any array index.
int64_t readDigits(const std::string& text, size_t from, size_t to) {
    int64_t number = 0;
    for (size_t i = from; i < to; ++i) {
        // The limit leaves room for one more digit, even a 9, so the next line cannot overflow.
        // For "12" the number goes from 0 to 1 to 12. The caller has to pass a range that holds
        // digits only.
        if (number > (INT64_MAX - 9) / 10) return INT64_MAX;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

// A plain range check, so it does not depend on the locale and works for negative char values too.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Networks are documents of the driver like channels and devices, and channels refer to them,
// so they follow the driver.
const MasterImpl::Propagated MasterImpl::propagationOrder[8] = {
    {0, "/~/type/host"},    {0, "/~/type/driver"}, {0, "/~/type/network"}, {0, "/~/type/iface"},
    {0, "/~/type/niface"},  {0, "/~/type/channel"}, {0, "/~/type/dev"},    {1, "/~/type/command"},
};

MasterImpl::MasterImpl(Master& master, const std::string& cfgFile) : _master(master), _cfgFile(cfgFile) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[MasterImpl] ctor\n");
}

MasterImpl::~MasterImpl() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[MasterImpl] dtor\n");
}

void MasterImpl::process(base::Message& message) {
    // A master message carries its own action and gets this object to run it on, so a new kind of
    // master message needs no change here.
    if (auto* own = dynamic_cast<MasterMsg*>(&message)) {
        own->execute(*this);
    } else if (auto* request = dynamic_cast<RestRequest*>(&message)) {
        onRestRequest(*request);
    } else if (debugOn()) {
        Logger::debug("[MasterImpl::process] unhandled message\n");
    }
}

void MasterImpl::onStart() {
    if (debugOn()) Logger::debug("[MasterImpl::onStart]\n");
    loadConfig();
    // Runs after loading, when it is known whether the file brought a driver document, and before
    // the sending, so that a driver document created here is sent as well. The last step needs the
    // id found here for its URL.
    ensureDriver();
    propagateConfig();
    propageteDriverInited();
}

void MasterImpl::onRestRequest(RestRequest& request) {
    // The cast to a const reference makes the call use the const getBody, so logging only reads
    // the request.
    if (debugOn())
        Logger::debug("[MasterImpl::onRestRequest] %6s '%s' %s\n", request.getMethodAsString().c_str(),
                      request.getUri().toString().c_str(),
                      util::Redact::toString(request.getUri().toString(),
                                             static_cast<const RestRequest&>(request).getBody())
                          .c_str());
    (void)processRestRequest(request);
}

// ---- the request file ---------------------------------------------------------------------

void MasterImpl::loadConfig() {
    // Without a file this stays null, and processMacro turns it away as no object, which leaves
    // the store empty. A file may hold the list of requests itself or an object with the list
    // under "http".
    Value value;
    if (!_cfgFile.empty()) {
        json::JsonFileReader reader;
        if (!reader.load(_cfgFile.c_str(), value) && Logger::isEnabled(Logger::WARN))
            Logger::warning("failed to parse config file '%s'\n", _cfgFile.c_str());
    }
    if (value.isArray())
        processBatch(value);
    else
        processMacro(value);
}

void MasterImpl::processMacro(Value& value) {
    if (debugOn()) Logger::debug("[MasterImpl::processMacro]\n");
    if (!value.isObject()) {
        if (debugOn()) Logger::debug("[MasterImpl::processMacro] is no object\n");
        return;
    }
    Value* http = value.getProperty("http");
    if (http == nullptr) {
        if (debugOn()) Logger::debug("[MasterImpl::processMacro] has no '%s' property\n", "http");
        return;
    }
    if (!http->isArray()) {
        if (debugOn()) Logger::debug("[MasterImpl::processMacro] http property is not an array\n");
        return;
    }
    processBatch(*http);
}

void MasterImpl::processBatch(Value& requests) {
    if (debugOn()) Logger::debug("[MasterImpl::processBatch]\n");
    // Maps the position of an entry in the list to the id of the document it filed. It fills up as
    // the loop runs, so an entry can refer only to entries before it.
    std::map<int64_t, int32_t> ids;
    const uint32_t count = requests.getSize();
    for (uint32_t index = 0; index < count; ++index) {
        Value element;
        // Takes the entry out of the list without copying it; the list keeps an empty value in its
        // place. Backrefs are then replaced in the entry itself.
        element.swap(requests[index]);
        // A backref that cannot be replaced only causes a warning; the entry is still processed,
        // with the reference left in its text.
        if (!replaceBackrefs(element, ids) && Logger::isEnabled(Logger::WARN))
            Logger::warning("[MasterImpl::processBatch] could not replace all backrefs\n");
        const int32_t id = processJsonRequest(element);
        // The key is the position, not a count of successes. If entry 0 fails and entry 1 is filed
        // as document 0, then $1 becomes 0 and $0 is not found.
        if (id != -1) ids[index] = id;
    }
}

bool MasterImpl::replaceBackrefs(Value& element, const std::map<int64_t, int32_t>& ids) {
    bool all = true;
    const Value* url = element.isObject() ? element.findProperty(RestRequest::urlProperty) : nullptr;
    // Worked out once for the entry, before its texts change: if its URL counts as secret, the
    // debug log masks the changes in all its leaves.
    const bool secretUrl = url != nullptr && url->isString() && util::Redact::isSecretUrl(url->asString());
    (void)util::JsonUtils::traverse(element, [&](const util::JsonUtils::PathList& path, Value& leaf) {
        if (!leaf.isString()) return true;
        const std::string where = pathText(path);
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[MasterImpl::replaceBackref] %s\n", where.c_str());
        std::string& text = leaf.asString();
        // Copied only when debugging, as nothing but the log line below needs the old text.
        const std::string before = debugOn() ? text : std::string();
        bool changed = false;
        size_t at = text.find('$');
        while (at != std::string::npos) {
            size_t end = at + 1;
            while (end < text.size() && isDigit(text[end])) ++end;
            // A dollar sign with no digit after it is ordinary text and stays. Otherwise the
            // digits are taken as far as they go, so $12 means entry 12 and not entry 1 followed
            // by a 2.
            if (end == at + 1) {
                at = text.find('$', at + 1);
                continue;
            }
            const int64_t index = readDigits(text, at + 1, end);
            const auto found = ids.find(index);
            if (found == ids.end()) {
                if (Logger::isEnabled(Logger::WARN)) Logger::warning("backref $%ld  not found\n", static_cast<long>(index));
                all = false;
                // The unknown reference stays as it is, and the search goes on behind its digits,
                // so later references in the same text are still replaced.
                at = text.find('$', end);
                continue;
            }
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[MasterImpl::replaceBackref] found backref $%ld -> %ld\n", static_cast<long>(index),
                              static_cast<long>(found->second));
            const std::string id = std::to_string(found->second);
            text.replace(at, end - at, id);
            changed = true;
            // The search resumes behind the inserted id, since end no longer fits once the length
            // has changed. With entry 0 filed as document 12, "$0/$1" becomes "12/$1" and the
            // search goes on at position 2.
            at = text.find('$', at + id.size());
        }
        if (changed && debugOn()) {
            // Either the entry's URL or the path of this leaf is enough to mask both texts.
            const bool secret = secretUrl || util::Redact::isSecretUrl(where);
            Logger::debug("[MasterImpl::replaceBackref] %s '%s' -> '%s'\n", where.c_str(),
                          secret ? util::Redact::sMask.c_str() : before.c_str(),
                          secret ? util::Redact::sMask.c_str() : text.c_str());
        }
        return true;
    });
    return all;
}

int32_t MasterImpl::processJsonRequest(Value& value) {
    if (debugOn())
        Logger::debug("[MasterImpl::processJsonRequest]%s\n", value.isNull() ? "(null)" : redacted(value, 3).c_str());
    if (value.isNull()) return -1;
    std::unique_ptr<driver::Request> request(
        driver::RequestFactory::createRequestFromJson(value, driver::RequestFactory::M_UrlFromText, ""));
    // The cast gives null both when the factory returned nothing and when it made another kind of
    // request; both count as not filed. The request is freed on return, so a body that is to stay
    // must be released from it first.
    auto* rest = dynamic_cast<RestRequest*>(request.get());
    return rest != nullptr ? processRestRequest(*rest) : -1;
}

// ---- requests on the store ----------------------------------------------------------------

int32_t MasterImpl::processRestRequest(RestRequest& request) {
    if (debugOn())
        Logger::debug("[MasterImpl::processRestRequest] %6s '%s'\n", request.getMethodAsString().c_str(),
                      request.getUri().toString().c_str());
    switch (request.getMethod()) {
        case RestRequest::GET:
            if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MasterImpl::processRestGet] NOT YET IMPLEMENTED\n");
            return -1;
        case RestRequest::POST:
            return processRestPost(request);
        case RestRequest::PUT:
            return processRestPut(request);
        case RestRequest::DELETE:
            return processRestDelete(request);
        default:
            Logger::error("[MasterImpl::processRestRequest] unsupported method\n");
            return -1;
    }
}

int32_t MasterImpl::processRestPost(RestRequest& request) {
    if (!UriUtils::isPostUri(request.getUri())) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[MasterImpl::processRestPost] invalid POST url: '%s'\n",
                            request.getUri().toString().c_str());
        return -1;
    }
    // New documents go under the standard discriminator whatever type the body has. The id -1 asks
    // the store to choose one.
    Database::Pos pos{RestRequest::standard, -1};
    (void)_store.updateObj(pos, request.releaseBody());
    // The id the store wrote into pos. It is still -1 if there was no body, because updateObj
    // returns on null before it touches the position.
    return pos.id;
}

int32_t MasterImpl::processRestPut(RestRequest& request) {
    if (!UriUtils::isWholeDocument(request.getUri())) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning(
                "[MasterImpl::processRestPut] currently only whole docs are allowed for PUT, cannot PUT to url: '%s'\n",
                request.getUri().toString().c_str());
        return -1;
    }
    Database::Pos pos;
    // Has to run before the body is released below, because it reads the body to choose the
    // discriminator.
    if (!documentPos(request, "processRestPut", pos)) return -1;
    if (!request.hasBody()) return -1;
    (void)_store.updateObj(pos, request.releaseBody());
    return pos.id;
}

int32_t MasterImpl::processRestDelete(RestRequest& request) {
    if (!UriUtils::isWholeDocument(request.getUri())) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning(
                "[MasterImpl::processRestDelete] currently only whole docs are allowed for DELETE, cannot DELETE url: "
                "'%s'\n",
                request.getUri().toString().c_str());
        return -1;
    }
    Database::Pos pos;
    if (!documentPos(request, "processRestDelete", pos)) return -1;
    // The store removes nothing: the document stays.
    if (!_store.updateObj(pos, nullptr) && debugOn()) Logger::debug("[MasterImpl::processRestDelete] nothing deleted\n");
    // No id comes back, so a backref to a DELETE entry is not found.
    return -1;
}

bool MasterImpl::documentPos(const RestRequest& request, const char* where, Database::Pos& pos) {
    const RestRequest& constRequest = request;
    // The type of the body goes before the URI: a command document is filed under command even if
    // its URL names another discriminator.
    if (driver::TypeUtil::getDocumentType(constRequest.getBody()) == driver::DT_Command) {
        pos.discrim = RestRequest::command;
    } else {
        const RestRequest::Discriminator discrim = request.getDiscriminator();
        // Whatever is neither command nor security is filed as standard, so the store gets no
        // other discriminator from here.
        pos.discrim = discrim == RestRequest::command || discrim == RestRequest::security ? discrim
                                                                                          : RestRequest::standard;
    }
    const std::string& id = UriUtils::getDocumentId(request.getUri());
    // The discriminator is already filled in when false is returned here or below, but the id is
    // not. Callers must not use pos then.
    if (id.empty()) return false;
    int parsed = -1;
    if (!util::StringUtils::toInt32(id, parsed)) {
        // Read leniently this would be document 0, which it does not name.
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[MasterImpl::%s] document id '%s' is no number - ignored\n", where, id.c_str());
        return false;
    }
    pos.id = parsed;
    return true;
}

// ---- start-up -----------------------------------------------------------------------------

void MasterImpl::ensureDriver() {
    if (debugOn()) Logger::debug("[MasterImpl::ensureDriver]\n");
    _store.processByTypePrefix(RestRequest::standard, "/~/type/driver",
                               [this](const Database::Pos& pos, Database::Object&) {
                                   _driverId = pos.id;
                                   // Ends the walk at the first match. As walks go by ascending
                                   // id, the driver document with the lowest id is taken.
                                   return false;
                               });
    if (_driverId != -1) return;
    schema::Driver driver;
    // The type has to be set before the conversion to JSON: the store caches it from there, and
    // the walks that send the documents find the driver by it.
    driver.getMeta().setType("/~/type/driver");
    auto value = std::make_unique<Value>();
    driver.toJson(*value);
    Database::Pos pos{RestRequest::standard, -1};
    (void)_store.updateObj(pos, value.release());
    // Known only after filing, when the store has chosen the id.
    _driverId = pos.id;
}

void MasterImpl::propagateConfig() {
    if (debugOn()) Logger::debug("[MasterImpl::propagateConfig]\n");
    // The array gives the sending order: one kind is finished before the next begins, by ascending
    // id within a kind. Documents whose discriminator and type match no entry stay in the store
    // and are not sent. A new document type therefore needs an entry, placed behind the kinds it
    // refers to.
    for (const Propagated& kind : propagationOrder) {
        _store.processByTypePrefix(kind.discrim, kind.typePrefix,
                                   [this](const Database::Pos& pos, Database::Object& object) {
                                       // Only reads the document; the store must not change while
                                       // it is being walked.
                                       propagate(pos, object);
                                       return true;
                                   });
    }
}

void MasterImpl::propagate(const Database::Pos& pos, const Database::Object& object) {
    if (debugOn())
        Logger::debug("[MasterImpl::propagate] pos=[%s] type='%s'\n", pos.toString().c_str(), object.type.c_str());
    // updateObj refuses null values, but internalUpdateObj also accepts an object without one.
    if (!object.value) return;
    // A command document goes to its command URL: at "/~/" + id the driver would take it for
    // the document of that id.
    const std::string base = pos.discrim == RestRequest::command ? "/~/cmd/" : "/~/";
    // Standard document 3 goes to "/~/3", command document 4 to "/~/cmd/4". The store keeps the
    // value; it is passed on for reading only.
    propagateAsRest(base + std::to_string(pos.id), object.value.get());
}

void MasterImpl::propageteDriverInited() {
    if (debugOn()) Logger::debug("[MasterImpl::propageteDriverInited]\n");
    if (_driverId == -1 && Logger::isEnabled(Logger::WARN))
        Logger::warning("[MasterImpl::propageteDriverInited] no driver id\n");
    Value body;
    body["processingState"] = Value("request");
    // With driver id 7 the URL is "/~/cmd/7/service/driverInited". It is sent after the documents,
    // with the same priority.
    propagateAsRest("/~/cmd/" + std::to_string(_driverId) + "/service/driverInited", &body);
}

void MasterImpl::propagateAsRest(const std::string& url, const Value* value) {
    auto request = std::make_unique<RestRequest>();
    request->setReceiveTime(nullptr);
    // The value decides the method: with one the request is a PUT, without one a DELETE that has
    // no body.
    if (value != nullptr) {
        request->setMethod(RestRequest::PUT);
        request->setBody(*value);
    } else {
        request->setMethod(RestRequest::DELETE);
    }
    base::Uri uri;
    (void)uri.parse(url);
    // Must come before the body is converted below, since the conversion depends on the URI.
    request->setUri(uri);
    // The driver reads the body as the schema object its URI names, as for a request from a transport.
    if (value != nullptr) request->convertBodyToSchemaObject();
    if (debugOn())
        Logger::debug("[MasterImpl::propagateAsRest] %6s '%s'\n", request->getMethodAsString().c_str(),
                      request->getUri().toString().c_str());
    base::MessageRouter* router = _master.getMessageRouter();
    if (router == nullptr) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[MasterImpl::propagateAsRest] no router - '%s' not sent\n", url.c_str());
        // The request is still owned here, so returning frees it.
        return;
    }
    // Releasing gives up the request, which must not be used after this call; the warning
    // therefore prints the url parameter and not the request's URI.
    if (!router->send(request.release(), MessageQueue::msg_timeout_default, MessageQueue::normal) &&
        Logger::isEnabled(Logger::WARN))
        Logger::warning("[MasterImpl::propagateAsRest] '%s' not delivered\n", url.c_str());
}

}  // namespace tesk::solo
