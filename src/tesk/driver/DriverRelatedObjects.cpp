// Related objects: the platform's documents that the driver's documents link to, kept in the
// related-object table, what the driver answers about them, the platform subscriptions of
// documents, and the rewriting of links when a document id changes.
#include <set>
#include <vector>

#include "tesk/base/JsonSchema.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Network.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/Service.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using util::UriUtils;

namespace {

const std::string s_id = "id";
const std::string s_metaHost = "/meta/host";
const std::string s_host = "host";

// The member is created before the null check, so a null object still gets its URL listed, with
// nothing written under it.
void writeMember(json::Value& out, const std::string& url, const base::JsonSchema* object) {
    json::Value& member = out[url];
    if (object != nullptr) object->toJson(member);
}

// The cache's key for a request's URL: a whole-meta URL stands for its document.
std::string relatedUrl(const base::Uri& uri) {
    // For example "/~/12/meta" gives "/~/12", while a URL that does not name a whole meta is kept
    // as it stands.
    return UriUtils::isWholeMeta(uri) ? UriUtils::cutToDocumentId(uri).toString() : uri.toString();
}

// Takes over the message: without a router it is deleted here and the result is false, otherwise
// the router has it and its own result is passed on. Callers must not touch the message
// afterwards.
bool sendOut(base::MessageRouter* router, base::Message* message) {
    if (router == nullptr) {
        delete message;
        return false;
    }
    return router->send(message, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

// isManagedObj applies this test both to the type known for a document id and to the type read
// from a body.
bool isManagedType(DocumentType type) {
    return type == DT_Driver || type == DT_Network || type == DT_Channel || type == DT_Device || type == DT_WebService;
}

// The meta links of a document, rewritten where rewrite gives a new URL; true when one was.
template <class Rewrite>
bool rewriteLinks(Document& document, const Rewrite& rewrite) {
    schema::Object* cfg = document.getCfgChangeable();
    if (cfg == nullptr) return false;
    bool rewritten = false;
    // Only the link values are replaced, not their names, so the map keeps its shape while it is
    // walked.
    for (auto& link : cfg->getMeta().getLink()) {
        std::string newUrl;
        // newUrl counts only when rewrite returns true; a link it declines stays untouched and
        // does not make the document count as changed.
        if (!rewrite(link.second, newUrl)) continue;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Driver::updateObjectLinkUri]ObjUri: '%s' Change link: '%s' from: '%s' to: '%s'\n",
                          document.getUri().toString().c_str(), link.first.c_str(), link.second.c_str(),
                          newUrl.c_str());
        link.second = newUrl;
        rewritten = true;
    }
    return rewritten;
}

bool rewriteLinkUri(Document& document, const std::string& oldText, const std::string& newText) {
    return rewriteLinks(document, [&](const std::string& url, std::string& out) {
        // The whole text must match: with "/~/12" as the old text, links to "/~/12/meta" or
        // "/~/123" stay as they are.
        if (url != oldText) return false;
        out = newText;
        return true;
    });
}

}  // namespace

// ---- classification --------------------------------------------------------------------

bool Driver::isRelatedObject(const RestRequest& request) const {
    // The URI is cut to its document first, so a request for a part of a cached document counts
    // too. An entry whose object is null also counts, because only the key is looked up.
    const RelatedObjectTable::Cache& cache = getRelatedObjectCache();
    return cache.find(UriUtils::cutToDocumentId(request.getUri()).toString()) != cache.end();
}

// Host, service, niface and iface documents are foreign whatever their id. A driver document is
// foreign only when its id differs from this driver's own, and any other type is not foreign.
bool Driver::isForeignDoc(const base::JsonSchema& object) const {
    if (dynamic_cast<const schema::Host*>(&object) != nullptr || dynamic_cast<const schema::Service*>(&object) != nullptr ||
        dynamic_cast<const schema::Niface*>(&object) != nullptr || dynamic_cast<const schema::Iface*>(&object) != nullptr)
        return true;
    // While this driver has no configuration, -1 stands in for its id. With own id 5, a driver
    // document with id 7 is foreign and one with id 5 is not.
    if (const auto* driver = dynamic_cast<const schema::Driver*>(&object))
        return driver->getMeta().getId() != (getCfg() != nullptr ? getCfg()->getMeta().getId() : -1);
    return false;
}

bool Driver::isManagedObj(const base::Uri& uri, const base::JsonSchema* object) const {
    const std::string& id = UriUtils::getDocumentId(uri);
    if (id.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Driver::isManagedObj] no document id in uri: %s\n", uri.toString().c_str());
        return false;
    }
    // A type already known for the id decides alone, and the body is not consulted. Only for an
    // unknown id does the object's own type count, and without an object the answer is then false.
    const DocumentType known = _impl->getDocType(id);
    if (known != DT_invalid) return isManagedType(known);
    return object != nullptr && isManagedType(util::JsonUtils::getDocumentType(object));
}

// ---- REST ------------------------------------------------------------------------------

bool Driver::processRestPutRelatedObject(RestRequest& request) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::processRestPutRelatedObject] %s \n", request.toLogString().c_str());
    base::JsonSchema* object = request.getBodyAsSchemaObj();
    if (object == nullptr) return false;
    // A copy, because the request's URI is replaced for a while below and the original is still
    // needed for the table and for putting it back.
    const base::Uri uri = request.getUri();
    // The two tests are independent, so both can hold for one body. Such a document is still
    // answered below, but neither the cache nor updateObject sees it.
    const bool managed = isManagedObj(uri, object);
    const bool foreign = isForeignDoc(*object);
    RelatedObjectTable* table = getRelatedObjectTable();
    if (foreign) {
        if (!managed) {
            setIdFromUri(uri, object);
            // A true result here ends the call before the cache is updated and before an answer
            // goes out. What is returned then tells only whether the document was cached already.
            if (checkDoubleIfaceHardwarePath(*object)) return isRelatedObject(request);
            table->updateCache(uri.toString(), object);
        }
        fixServiceHostSubscription(request);
        if (UriUtils::isWholeMeta(uri)) {
            (void)processRestGetRelatedObject(request);
        } else {
            // The answer is the related object's meta: the request names it for the call.
            base::Uri metaUri = uri;
            metaUri.getParts().push_back(UriUtils::str_meta);
            request.setUri(metaUri);
            (void)processRestGetRelatedObject(request);
            // The original URI has to be back before the end, since isRelatedObject reads it from
            // the request.
            request.setUri(uri);
        }
    }
    // The order of the conditions matters: updateObject runs for each unmanaged object, foreign or
    // not, and the hook follows only if it returned false for a foreign one.
    if (!managed && !table->updateObject(uri.toString(), object) && foreign) onUnrelatedObjectUpdate(uri, *object);
    return isRelatedObject(request);
}

// Those who follow a service also need the host it names. Each subscriber of the service's URL is
// therefore subscribed to the host's URL, under its own link path with "/meta/host" appended. A
// body that is not a service, an empty host or a URL without followers leaves everything as it is.
void Driver::fixServiceHostSubscription(const RestRequest& request) {
    const auto* service = dynamic_cast<const schema::Service*>(request.getBodyAsSchemaObj());
    if (service == nullptr) return;
    const std::string* host = service->getMeta().getHost();
    if (host == nullptr || host->empty()) return;
    RelatedObjectTable* table = getRelatedObjectTable();
    const std::string url = request.getUri().toString();
    auto followers = table->getSubscribers().find(url);
    if (followers == table->getSubscribers().end()) return;
    // Subscribing tells the followers at once, and they may change the subscriptions.
    const RelatedObjectTable::KeySet keys = followers->second;
    // Copied as well, so that the text does not depend on the request's object while the followers
    // react.
    const std::string hostUrl = *host;
    for (const RelatedObjectKey& key : keys) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Driver::fixServiceHostSubscription] %lld %s: %s\n", static_cast<long long>(key.RID),
                          url.c_str(), hostUrl.c_str());
        (void)table->subscribe(key.RID, key.linkPath + s_metaHost, s_host, hostUrl);
    }
}

// Answers from the cache with a new PUT request of status 200 sent through the router. False means
// that nothing was sent: wrong interface mode, driver not initialized, or no object cached under
// the URL. True does not prove delivery, as the result of sending is dropped.
bool Driver::processRestGetRelatedObject(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::processRestRelatedObject]: Uri: %s\n", uri.toString().c_str());
    if (!isInterfaceMode(DIM_Oribel) || !isDriverInitialized()) return false;
    const bool wholeMeta = UriUtils::isWholeMeta(uri);
    const std::string url = relatedUrl(uri);
    const RelatedObjectTable::Cache& cache = getRelatedObjectCache();
    auto cached = cache.find(url);
    if (cached == cache.end() || cached->second == nullptr) return false;
    auto* answer = new RestRequest();
    answer->setMethod(RestRequest::PUT);
    answer->setHttpStatus(200);
    // The lookup used the document's URL, so the meta segment is put back here: a request for
    // "/~/12/meta" finds "/~/12" and is answered under "/~/12/meta".
    answer->setUri(wholeMeta ? base::Uri(url + "/" + UriUtils::str_meta) : base::Uri(url));
    json::Value whole;
    cached->second->toJson(whole);
    if (!wholeMeta) {
        answer->setBody(whole);
    } else if (const json::Value* meta = whole.findProperty(UriUtils::str_meta)) {
        answer->setBody(*meta);
    }
    (void)sendOut(getMessageRouter(), answer);
    return true;
}

bool Driver::processRestDeleteRelatedObject(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    // A document the driver holds itself is not a related object, so the table and the hook are
    // left alone.
    if (getDocument(UriUtils::getDocumentId(uri)) != nullptr) return false;
    const std::string url = relatedUrl(uri);
    const RelatedObjectTable::Cache& cache = getRelatedObjectCache();
    // Must be read before deleteObject, which may remove the entry; the return value tells whether
    // the object was there when the request came.
    const bool held = cache.find(url) != cache.end();
    if (!getRelatedObjectTable()->deleteObject(url)) onUnrelatedObjectDelete(uri);
    return held;
}

// ---- the "getRelated" service command --------------------------------------------------

void Driver::getRelated(schema::fragment::Cmd& cmd) const {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::getRelated]\n");
    // The result is handed to the command first and then filled in place, so a request that
    // matches nothing still yields an empty object.
    auto* result = new json::Value(json::JT_Object);
    cmd.setResult(result);
    std::string id;
    auto it = cmd.getArg().find(s_id);
    // The id may come as a number: 12 becomes the text "12", because the ids are compared as text.
    // A missing or empty id selects all objects, a leading slash an exact URL, anything else a
    // document id.
    if (it != cmd.getArg().end()) id = it->second.isString() ? it->second.asString() : it->second.stringify(0);
    if (id.empty())
        getAllRelated(*result);
    else if (id[0] == '/')
        getRelatedByUrl(*result, id);
    else
        getAllRelatedById(*result, id);
}

void Driver::getAllRelated(json::Value& out) const {
    // A null value becomes an object even when nothing is found, so the caller gets an empty
    // object and not null.
    if (out.isNull()) out.switchType(json::JT_Object);
    for (const auto& entry : getRelatedObjectCache())
        if (entry.second != nullptr) writeMember(out, entry.first, entry.second);
}

void Driver::getAllRelatedById(json::Value& out, const std::string& docId) const {
    if (out.isNull()) out.switchType(json::JT_Object);
    // The cache is keyed by URL, so finding a document id means parsing each key. Several entries
    // can match, and one without an object is listed too, unlike in getAllRelated.
    for (const auto& entry : getRelatedObjectCache())
        if (UriUtils::getDocumentId(base::Uri(entry.first)) == docId) writeMember(out, entry.first, entry.second);
}

void Driver::getRelatedByUrl(json::Value& out, const std::string& url) const {
    if (out.isNull()) out.switchType(json::JT_Object);
    const RelatedObjectTable::Cache& cache = getRelatedObjectCache();
    // The URL must equal the cache's key; a meta URL is not cut to its document here.
    auto cached = cache.find(url);
    if (cached != cache.end() && cached->second != nullptr) writeMember(out, cached->first, cached->second);
}

// ---- platform subscriptions ------------------------------------------------------------

void Driver::subscribe(bool full, const std::string& url, int64_t rid) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Driver::subscribe] subscribe to url: %s \n", url.c_str());
    // Full and delta subscriptions are counted apart, so one URL can stand in both lists with
    // different subscribers.
    SubscriptionList& list = full ? _fullSubscriptions : _deltaSubscriptions;
    auto listed = list.find(url);
    if (listed != list.end()) {
        listed->second.insert(rid);
        // The platform is asked once for a URL, however many documents want it: if rid 4
        // subscribes and then 9, only the first call sends. A repeated call by the sole subscriber
        // leaves the size at 1 and sends the request again.
        if (listed->second.size() > 1) return;
    } else {
        list[url].insert(rid);
    }
    auto* request = new SubscriptionRequest();
    request->setMethod(full ? SubscriptionRequest::SM_subscribeFull : SubscriptionRequest::SM_subscribeDelta);
    request->setUrl(url);
    (void)sendOut(getMessageRouter(), request);
}

void Driver::unsubscribe(bool full, const std::string& url, int64_t rid) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Driver::unsubscribe] from url: %s  \n", url.c_str());
    SubscriptionList& list = full ? _fullSubscriptions : _deltaSubscriptions;
    auto listed = list.find(url);
    // An rid that was not listed changes nothing, so a surplus call cannot end the subscription
    // others still use.
    if (listed == list.end() || listed->second.erase(rid) == 0) return;
    if (!listed->second.empty()) return;
    // The last subscriber is gone: the entry is dropped, so the next subscribe starts a new one
    // and asks the platform again.
    list.erase(listed);
    auto* request = new SubscriptionRequest();
    request->setMethod(full ? SubscriptionRequest::SM_unsubscribeFull : SubscriptionRequest::SM_unsubscribeDelta);
    request->setUrl(url);
    (void)sendOut(getMessageRouter(), request);
}

// ---- links after id changes ------------------------------------------------------------

void Driver::updateObjectLinkUri(const base::Uri& oldUri, const base::Uri& newUri) {
    const std::string oldText = oldUri.toString();
    const std::string newText = newUri.toString();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::updateObjectLinkUri]OldUri: '%s', newUri: '%s'\n", oldText.c_str(), newText.c_str());
    // Only a document whose link changed is committed now: the renamed document itself is in
    // the middle of taking the platform's id, which must not be sent back to it. A commit may
    // change the maps, so the documents are taken first.
    auto rewriteAll = [&](const auto& map) {
        std::vector<Document*> documents;
        for (const auto& entry : map)
            if (entry.second != nullptr && entry.second->getCfg() != nullptr) documents.push_back(entry.second);
        // Links are rewritten in all documents of the map before the first commit, so a commit
        // does not run while a neighbour in the same map still has the old link.
        std::vector<Document*> rewritten;
        for (Document* document : documents)
            if (rewriteLinkUri(*document, oldText, newText)) rewritten.push_back(document);
        for (Document* document : rewritten) document->commit();
    };
    // The maps are handled one after the other, and each is read only when its turn comes, so
    // changes made by the commits for devices are seen when the channels are collected.
    rewriteAll(_devices);
    rewriteAll(_channels);
    rewriteAll(_networks);
}

// The form for a single document; it changes the links but does not commit.
void Driver::updateObjectLinkUri(const base::Uri& oldUri, const base::Uri& newUri, Document& document) {
    (void)rewriteLinkUri(document, oldUri.toString(), newUri.toString());
}

// Catches up a document whose links still name ids that were replaced earlier. If 12 was changed
// to 57, a link to document 12 becomes the id URI of 57. The document is not committed here.
void Driver::checkObjectLinkForPreviousChanges(Document& document) {
    const DriverImpl::IdChanges& changes = _impl->getIdChanges();
    rewriteLinks(document, [&](const std::string& url, std::string& out) {
        int id = 0;
        // A link whose document id is not a number cannot be among the recorded changes and is
        // kept.
        if (!util::StringUtils::toInt32(UriUtils::getDocumentId(base::Uri(url)), id)) return false;
        auto changed = changes.find(id);
        if (changed == changes.end()) return false;
        // The new URL is built from the new id alone, so further segments of the old link are not
        // carried over.
        out = base::Uri::getIdUri(changed->second).toString();
        return true;
    });
}

}  // namespace tesk::driver
