// The driver's handlers of the documents it manages: the list, the about document, the
// driver document, networks, channels, web services and devices.
#include <memory>
#include <set>
#include <type_traits>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/ChannelImpl.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Network.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/ScannerLink.h"
#include "tesk/driver/TypeUtil.h"
#include "tesk/driver/WebService.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Iface.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using util::StringUtils;
using util::UriUtils;

namespace {

const std::string s_about = "about";
const std::string s_unknown = "unknown";
const std::string s_meta = "meta";

bool isWhole(const base::Uri& uri) { return UriUtils::isWholeDocument(uri); }

// Null stands both for an id that is not in the map and for an entry holding a null pointer;
// callers treat the two alike.
template <class Map>
typename Map::mapped_type objectUnder(const Map& map, const std::string& id) {
    auto it = map.find(id);
    return it != map.end() ? it->second : nullptr;
}

// Linear search by pointer, for when the key the object is stored under is no longer certain.
// Returns end() if the object is not in the map.
template <class Map, class T>
typename Map::iterator entryOfObject(Map& map, const T* object) {
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->second == object) return it;
    return map.end();
}

// The body read as a schema object of class S, cloned for the caller; throws "Doc cannot be
// converted" without one.
template <class S>
std::unique_ptr<S> typedBody(RestRequest& request) {
    // A missing body and a body of another class both end as null here. The clone leaves the
    // request's own object untouched, so callers can fill in ids and release the copy into setCfg.
    const auto* body = dynamic_cast<const S*>(request.getBodyAsSchemaObj());
    if (body == nullptr) throw std::string(RestErrors::sCannotConvert);
    return std::unique_ptr<S>(static_cast<S*>(body->clone()));
}

// Both callers allocate the body with new and hand the finished request straight to sendOutward,
// keeping no pointer to either.
RestRequest* newPut(const base::Uri& uri, json::Value* body) {
    auto* request = new RestRequest();
    request->setMethod(RestRequest::PUT);
    request->setHttpStatus(200);
    request->setUri(uri);
    request->setBody(body);
    return request;
}

// The format must hold exactly one %s, which takes the URI. The URI is turned into text only if
// DEBUG is enabled.
void logUri(const char* format, const base::Uri& uri) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug(format, uri.toString().c_str());
}

}  // namespace

// ---- GET -------------------------------------------------------------------------------

void Driver::processRestList(RestRequest& request) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::processRestList] Uri: %s\n", request.getUri().toString().c_str());
    // Outside this mode, or before the driver is initialized, nothing is sent, not even an empty
    // list.
    if (!isInterfaceMode(DIM_Oribel) || !isDriverInitialized()) return;
    auto* list = new json::Value(json::JT_Array);
    for (const auto& cached : getRelatedObjectCache()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Driver::processRestList] Add: %s from ObjCache\n", cached.first.c_str());
        // The cache is keyed by URI, so the id has to be cut out first: "/~/42" gives 42. The
        // registries below are keyed by the id itself.
        list->append(json::Value(StringUtils::toInt32(UriUtils::getDocumentId(base::Uri(cached.first)))));
    }
    // Generic because the four maps hold different object types. Their text keys go into the list
    // as numbers.
    auto add = [&](const auto& map, const char* format) {
        for (const auto& entry : map) {
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug(format, entry.first.c_str());
            list->append(json::Value(StringUtils::toInt32(entry.first)));
        }
    };
    add(_networks, "[Driver::processRestList] Add: %s from networks\n");
    add(_channels, "[Driver::processRestList] Add: %s from channels\n");
    add(_webServices, "[Driver::processRestList] Add: %s from webservices\n");
    add(_devices, "[Driver::processRestList] Add: %s from devices\n");
    (void)DocumentImpl::sendOutward(this, newPut(request.getUri(), list), "Driver::processRestList");
}

void Driver::processRestGetInvalid(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    const base::Uri::Parts& parts = uri.getParts();
    // An empty second part asks for the list, and "about" in that place asks for the about
    // document, whatever follows it. Anything else is tried as a related object, and 404 is sent
    // only if that fails too.
    if (parts.size() == 2 && parts[1].empty()) {
        processRestList(request);
    } else if (parts.size() >= 2 && parts[1] == s_about) {
        processRestGetAbout(request);
    } else if (!processRestGetRelatedObject(request)) {
        (void)sendRestResponse(uri, 404);
    }
}

void Driver::processRestGetAbout(RestRequest&) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::processRestGetAbout]\n");
    if (!isInterfaceMode(DIM_Oribel) || !isDriverInitialized()) return;
    // The GET is answered with a PUT of the document, addressed to the fixed URI /~/about and not
    // to the URI that was asked for.
    auto* body = new json::Value();
    _about.toJson(*body);
    (void)DocumentImpl::sendOutward(this, newPut(base::Uri("/~/about"), body), "Driver::processRestGetAbout");
}

// As with channels, web services and devices below, a URI without an object behind it sends
// nothing from here.
void Driver::processRestGetNetwork(RestRequest& request) {
    if (Network* network = getNetwork(request.getUri())) network->processRestGet(request);
}

void Driver::processRestGetDriver(RestRequest&) {}

void Driver::processRestGetChannel(RestRequest& request) {
    if (Channel* channel = getChannel(request.getUri())) channel->processRestGet(request);
}

void Driver::processRestGetWebService(RestRequest& request) {
    if (WebService* webService = getWebService(request.getUri())) webService->processRestGet(request);
}

void Driver::processRestGetDevice(RestRequest& request) {
    Device* device = getDevice(request.getUri());
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::processRestGetDevice] device: %p for Uri: %s\n", static_cast<const void*>(device),
                      request.getUri().toString().c_str());
    if (device != nullptr) device->processRestGet(request);
}

// ---- PUT of the about document, an undetermined type and the driver document ------------

void Driver::processRestPutAbout(RestRequest& request) {
    // No type URI names the about document, so its body is read as one here.
    if (const auto* about = dynamic_cast<const schema::About*>(request.getBodyAsSchemaObj())) {
        _about.assign(*about);
        return;
    }
    // A body that is not an About object may still be plain JSON. It is parsed into a temporary,
    // so a failed fromJson leaves _about as it was.
    schema::About read;
    base::JsonParsingStack stack;
    // The const reference makes the check below use the const accessors of the request.
    const RestRequest& constRequest = request;
    if (!constRequest.hasBody() || !constRequest.getBody().isObject() || !read.fromJson(constRequest.getBody(), stack))
        throw std::string(RestErrors::sCannotConvert);
    _about.assign(read);
}

void Driver::processRestPutInvalid(RestRequest& request) {
    const base::Uri uri = request.getUri();
    // A whole meta is rewritten as a document that holds nothing else, and then dispatched again:
    // a PUT of {...} to /~/5/meta becomes a PUT of {"meta": {...}} to /~/5. The new URI is no
    // longer a whole meta, so if the type is still undetermined the second pass ends in a 400
    // instead of looping.
    if (UriUtils::isWholeMeta(uri)) {
        request.setUri(UriUtils::cutToDocumentId(uri));
        // Owned here because the content is moved into the new object and the emptied shell must
        // still be freed. Without a body, meta becomes a default json::Value.
        std::unique_ptr<json::Value> old(request.releaseBody());
        auto* wrapped = new json::Value(json::JT_Object);
        (*wrapped)[s_meta] = old != nullptr ? std::move(*old) : json::Value();
        request.setBody(wrapped);
        request.convertBodyToSchemaObject();
        processRestPut(request);
        return;
    }
    (void)sendRestResponse(uri, isWhole(uri) ? 400 : 404);
}

// There are three outcomes. The first whole document, or the one that replaces a placeholder, sets
// the driver up; a document with the driver's own id updates it or goes on as a fragment; one with
// another id is only checked.
void Driver::processRestPutDriver(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    const std::string& docId = UriUtils::getDocumentId(uri);
    if (docId.empty()) throw std::string(RestErrors::sUnexpectedUri);
    // A configuration without meta id is a placeholder the plug-in gave itself before the
    // platform spoke: the platform's first whole driver document replaces it.
    const bool placeholder = getCfg() != nullptr && getCfg()->getMeta().getId() == -1;
    if (getCfg() == nullptr || (placeholder && isWhole(uri))) {
        if (!isWhole(uri)) throw std::string(RestErrors::sCannotProcessFragment);
        std::unique_ptr<schema::Driver> cfg = typedBody<schema::Driver>(request);
        setDefaultId(docId, cfg.get());
        setCfg(cfg.release(), true);
        setUri(UriUtils::cutToDocumentId(uri));
        const std::string subType = TypeUtil::getSubType(getCfg()->getMeta().getType());
        setDriverType(subType.empty() ? s_unknown : subType);
        _impl->addDocType(docId, DT_Driver);
        // Runs last, so that its hooks find the configuration, URI, driver type and document type
        // in place.
        afterCreate();
        return;
    }
    // The id in the URI is text, so the number from the meta is converted before the two are
    // compared.
    if (docId == StringUtils::toString(getCfg()->getMeta().getId())) {
        if (!isWhole(uri)) {
            processRestPutFragment(request);
            return;
        }
        // Converted before anything changes: if the body is not a driver document, this throws
        // while the old configuration is still installed and beforeUpdate has not run.
        std::unique_ptr<schema::Driver> cfg = typedBody<schema::Driver>(request);
        setPutResponse(true);
        beforeUpdate();
        setCfg(cfg.release(), true);
        setUri(UriUtils::cutToDocumentId(uri));
        afterUpdate();
        return;
    }
    // Another driver's document: read, but not kept.
    if (!isWhole(uri)) throw std::string(RestErrors::sCannotProcessFragment);
    // A body of the wrong class still throws here, as it does for the driver's own document. A
    // good one is freed on return.
    std::unique_ptr<schema::Driver> other = typedBody<schema::Driver>(request);
    setDefaultId(docId, other.get());
}

void Driver::processRestPutFragment(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    logUri("[Driver::processRestPutFragment] url='%s'\n", uri);
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    // The tests go from narrow to wide: status, the whole meta, then anything else in the meta. A
    // wider test placed earlier would take the URIs meant for the later ones.
    if (UriUtils::isMetaStatus(uri)) {
        if (debug) Logger::debug("[Driver::processRestPutFragment] status\n");
        processRestPutStatus(request);
    } else if (UriUtils::isWholeMeta(uri)) {
        if (debug) Logger::debug("[Driver::processRestPutFragment] meta\n");
        processRestPutMeta(request);
    } else if (UriUtils::isMeta(uri)) {
        if (debug) Logger::debug("[Driver::processRestPutFragment] meta fragment\n");
        processRest_MetaFragment(request);
    } else {
        if (debug) Logger::debug("[Driver::processRestPutFragment] <<GENERIC>>\n");
        processRest_GenericFragment(request);
    }
}

// ---- PUT of networks, channels, web services and devices ------------------------------

template <class T, class S, class Map>
T* Driver::findForPut(Map& map, const RestRequest& request) {
    // The id in the URI is tried first. If it is unknown, the message id may still lead to an
    // object through _postMapping, which stores RIDs.
    T* object = objectUnder(map, UriUtils::getDocumentId(request.getUri()));
    if (object != nullptr) return object;
    auto mapped = _postMapping.find(request.getMsgId());
    if (mapped == _postMapping.end()) return nullptr;
    // Copied before the erase makes the iterator invalid. A mapping serves only once, and if its
    // RID belongs to an object of another class the result is null, so the PUT goes on as for an
    // unknown document.
    const int64_t rid = mapped->second;
    _postMapping.erase(mapped);
    return dynamic_cast<T*>(base::Unique::find(rid));
}

// Common path for networks, channels and web services: an object that findForPut finds is updated,
// otherwise one is created. A fragment needs an existing object, since there is no configuration
// to apply it to, and throws without one. Devices go through processRestPutDevice instead, because
// their blocks need more care during an update.
template <class T, class S, class Map>
void Driver::putDocument(RestRequest& request, Map& map, const PutTexts& texts, T* (Driver::*create)(const S*),
                         std::string (Driver::*add)(T*)) {
    const base::Uri uri = request.getUri();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", texts.entry);
    const std::string docId = UriUtils::getDocumentId(uri);
    if (docId.empty()) throw std::string(RestErrors::sUnexpectedUri);
    T* object = findForPut<T, S>(map, request);
    if (object != nullptr) {
        logUri(texts.found, uri);
        if (!isWhole(uri)) {
            object->processRestPutFragment(request);
            return;
        }
        // The body is converted first: if that throws, the object still has its old id and
        // configuration.
        std::unique_ptr<S> cfg = typedBody<S>(request);
        setDefaultId(docId, cfg.get());
        (void)processIdChange(cfg->getMeta().getId(), *object);
        object->setPutResponse(true);
        // beforeUpdate still sees the old configuration and afterUpdate the new one, so setCfg has
        // to stay between them.
        object->beforeUpdate();
        object->setCfg(cfg.release(), true);
        object->afterUpdate();
        if constexpr (std::is_same_v<T, WebService>) {
            // For a negative URI the web service is also listed by the scanner of the channel
            // whose type is teskChannelType. The loop does not stop at a match, so with several
            // such channels the last one in map order is used; without one nothing is listed.
            if (uri.isNeg()) {
                Channel* own = nullptr;
                for (const auto& entry : _channels)
                    if (entry.second != nullptr && entry.second->getType() == WebService::teskChannelType)
                        own = entry.second;
                if (own != nullptr) own->getImpl().addToScanner(object->getId());
            }
        }
        return;
    }
    logUri(texts.notFound, uri);
    if (!isWhole(uri)) throw std::string(RestErrors::sCannotProcessFragment);
    createFromPut<T, S>(request, docId, create, add);
}

// Creates the object, fills it, registers it and only then runs afterCreate, so the hooks work on
// an object that can already be found. Devices take three extra steps, which if constexpr leaves
// out for the other classes.
template <class T, class S>
T* Driver::createFromPut(RestRequest& request, const std::string& docId, T* (Driver::*create)(const S*),
                         std::string (Driver::*add)(T*)) {
    const base::Uri uri = request.getUri();
    std::unique_ptr<S> cfg = typedBody<S>(request);
    setDefaultId(docId, cfg.get());
    // The create method gets a bare pointer while cfg keeps ownership until the release below. A
    // null result means the document is refused, and the throw then frees the configuration.
    T* object = (this->*create)(cfg.get());
    if (object == nullptr) throw std::string(RestErrors::sDocNotAccepted);
    // Taken before setIdFromUri works on the configuration, so that processIdChange below still
    // gets the id the body brought. For a PUT to /~/-3 with meta id 120, newId is 120.
    const int32_t newId = cfg->getMeta().getId();
    setIdFromUri(uri, cfg.get());
    object->setUri(UriUtils::cutToDocumentId(uri));
    object->setCfg(cfg.release(), true);
    // Set before the device is registered and before afterCreate, so both already find the
    // channel, or null if the link leads to none.
    if constexpr (std::is_same_v<T, Device>) object->setChannel(getChannel(base::Uri(object->getChannelLink())));
    // The object came in by PUT, so it must not be announced with a POST of its own.
    object->setSendPost(false);
    object->setPutResponse(true);
    (void)(this->*add)(object);
    (void)processIdChange(newId, *object);
    if constexpr (std::is_same_v<T, Device>) {
        // The qualified name reaches the getImpl of Document, not one declared in Device.
        if (isInterfaceMode(DIM_Oribel)) object->Document::getImpl().propagateWholeMeta();
    }
    object->afterCreate();
    // setCommandRetryTime reaches only the devices present when it is called, so a new device
    // picks up the stored time here.
    if constexpr (std::is_same_v<T, Device>) object->startCommandRetryTimer(_commandRetryTime);
    return object;
}

void Driver::processRestPutNetwork(RestRequest& request) {
    // The second and third text are used as formats by logUri, so each must keep its single %s.
    // The first is printed as it is.
    static const PutTexts texts = {"[Driver::processRestPutNetwork]\n",
                                   "[Driver::processRestPutNetwork] Network found. Uri: '%s'\n",
                                   "[Driver::processRestPutNetwork] Network NOT found. Uri: '%s'\n"};
    putDocument<Network, schema::Network>(request, _networks, texts, &Driver::createNetwork,
                                          &Driver::addInternalNetwork);
}

void Driver::processRestPutChannel(RestRequest& request) {
    static const PutTexts texts = {"[Driver::processRestPutChannel]\n",
                                   "[Driver::processRestPutChannel] Channel found. Uri: '%s'\n",
                                   "[Driver::processRestPutChannel] Channel NOT found. Uri: '%s'\n"};
    putDocument<Channel, schema::Channel>(request, _channels, texts, &Driver::createChannel,
                                          &Driver::addInternalChannel);
}

void Driver::processRestPutWebService(RestRequest& request) {
    static const PutTexts texts = {"[Driver::processRestPutWebService]\n",
                                   "[Driver::processRestPutWebService] WebService found. Uri: '%s'\n",
                                   "[Driver::processRestPutWebService] Webservice NOT found. Uri: '%s'\n"};
    putDocument<WebService, schema::WebService>(request, _webServices, texts, &Driver::createWebService,
                                                &Driver::_addWebService);
}

// Follows the steps of putDocument, but removes dropped blocks before the switch, keeps the old
// configuration alive through the update and tells the scanner about a confirmed device.
void Driver::processRestPutDevice(RestRequest& request) {
    const base::Uri uri = request.getUri();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::processRestPutDevice]\n");
    const std::string docId = UriUtils::getDocumentId(uri);
    if (docId.empty()) throw std::string(RestErrors::sUnexpectedUri);
    Device* device = findForPut<Device, schema::Device>(_devices, request);
    if (device == nullptr) {
        logUri("[Driver::processRestPutDevice] Device NOT found. Uri: '%s'\n", uri);
        if (!isWhole(uri)) {
            // A status for an unknown device is ignored. Any other fragment is an error, because
            // there is no configuration to apply it to.
            if (UriUtils::isMetaStatus(uri)) return;
            throw std::string(RestErrors::sCannotProcessFragment);
        }
        (void)createFromPut<Device, schema::Device>(request, docId, &Driver::createDevice, &Driver::addInternalDevice);
        return;
    }
    logUri("[Driver::processRestPutDevice] Device found. Uri: '%s'\n", uri);
    if (!isWhole(uri)) {
        device->processRestPutFragment(request);
        return;
    }
    std::unique_ptr<schema::Device> cfg = typedBody<schema::Device>(request);
    const bool negative = uri.isNeg();
    setDefaultId(docId, cfg.get());
    (void)processIdChange(cfg->getMeta().getId(), *device);
    device->setPutResponse(true);
    device->beforeUpdate();
    // Blocks that the new configuration no longer names are removed while the old one is still
    // installed. If the device has a, b and c and the body names a and c, keep is {a, c} and b
    // goes. The cast in the loop selects the const getFb, so collecting the names only reads the
    // new configuration.
    std::set<std::string> keep;
    for (const auto& fb : static_cast<const schema::Device&>(*cfg).getFb()) keep.insert(fb.first);
    device->cleanupFbs(keep);
    // Its blocks and datapoints point into the old configuration until afterUpdate has moved
    // them over one by one, and a datapoint's hooks read the others meanwhile.
    const std::unique_ptr<schema::Object> previous = device->replaceCfg(cfg.release(), true);
    // previous lives until the function returns, so the old configuration outlasts this call and
    // the scanner steps below.
    device->afterUpdate();
    if (negative) {
        // The platform confirms a device the driver created: its scanner lists it.
        if (Channel* channel = device->getChannel()) {
            // notifyDeviceCreated gets the first chance, and only if it returns false is the id
            // added to the scanner directly. A device without a channel goes to the ScannerApp
            // recorded as its creator, if there is one.
            if (!channel->getImpl().notifyDeviceCreated(device)) channel->getImpl().addToScanner(device->getId());
        } else if (app::ScannerApp* scanner = _impl->getScannerCreatedDevice(device)) {
            (void)ScannerLink::handleDeviceCreated(*scanner, device);
        }
    }
    // Comes after the look-up above, which needs this record. It runs for URIs that are not
    // negative too, since any whole document for the device settles the matter.
    _impl->removeScannerCreatedDevice(device);
}

// ---- DELETE ----------------------------------------------------------------------------

template <class T, class Map>
void Driver::deleteDocument(RestRequest& request, Map& map) {
    const base::Uri uri = request.getUri();
    auto entry = map.find(UriUtils::getDocumentId(uri));
    T* object = entry != map.end() ? entry->second : nullptr;
    if (object == nullptr) {
        (void)sendRestResponse(uri, 404);
        return;
    }
    // In this mode a DELETE of the whole meta counts as one of the document: /~/5/meta removes
    // object 5. In other modes the same URI is handled as a fragment.
    if (!isWhole(uri) && !(isInterfaceMode(DIM_Oribel) && UriUtils::isWholeMeta(uri))) {
        object->processRestDeleteFragment(request);
        return;
    }
    if constexpr (std::is_same_v<T, Device>) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[Driver::processRestDeleteDevice] - method:\"%s\", uri:\"%s\"\n",
                         request.getMethodAsString().c_str(), uri.toString().c_str());
        // On a refusal the device stays registered and unchanged, and this method sends no answer.
        if (!object->checkDeletionAllowed()) return;
    }
    // The hook runs while the object is still registered and has its id, so it can still be found
    // by others.
    object->beforeDelete();
    // Cleared while the object exists: commitDevices walks plain pointers to the changed devices
    // and calls getUri on each, which must not hit a deleted one.
    object->setCfgChanged(false);
    (void)_impl->releaseId(object->getId());
    // The hooks may have changed the registry: find the entry again.
    auto current = entryOfObject(map, object);
    // If a hook already took the object out of the map there is nothing to erase, but the object
    // is still deleted below.
    if (current != map.end()) map.erase(current);
    if constexpr (std::is_same_v<T, Device>) _impl->removeScannerCreatedDevice(object);
    // Comes after the registry and the scanner record have let go of the pointer. From here on
    // only the copied URI is used.
    delete object;
    if constexpr (std::is_same_v<T, Device>) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[Driver::processRestDeleteDevice] - sendRestResponse(\"%s\", 200)\n", uri.toString().c_str());
    }
    (void)sendRestResponse(uri, 200);
}

void Driver::processRestDeleteAbout(RestRequest&) {}

// The four handlers differ in class and map only. The deletion check, the scanner record and the
// INFO lines are compiled in for Device alone.
void Driver::processRestDeleteNetwork(RestRequest& request) { deleteDocument<Network>(request, _networks); }
void Driver::processRestDeleteChannel(RestRequest& request) { deleteDocument<Channel>(request, _channels); }
void Driver::processRestDeleteDevice(RestRequest& request) { deleteDocument<Device>(request, _devices); }
void Driver::processRestDeleteWebService(RestRequest& request) { deleteDocument<WebService>(request, _webServices); }

// Only a fragment of the driver's own document is acted on. The whole document, and anything under
// another id, is passed over without an answer from here.
void Driver::processRestDeleteDriver(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    const std::string& docId = UriUtils::getDocumentId(uri);
    if (docId.empty()) throw std::string(RestErrors::sUnexpectedUri);
    // The driver's own document is never deleted.
    if (getCfg() != nullptr && docId == StringUtils::toString(getCfg()->getMeta().getId()) && !isWhole(uri))
        processRestDeleteFragment(request);
}

// Unlike the PUT side, which has separate handlers for the meta and its parts, a DELETE tells only
// the status apart and leaves the rest to the generic handler.
void Driver::processRestDeleteFragment(RestRequest& request) {
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    if (UriUtils::isMetaStatus(request.getUri())) {
        if (debug) Logger::debug("[Driver::processRestDeleteFragment] status\n");
        processRestDeleteStatus(request);
    } else {
        if (debug) Logger::debug("[Driver::processRestDeleteFragment] <<GENERIC>>\n");
        processRest_GenericFragment(request);
    }
}

// ---- interface hardware paths ----------------------------------------------------------

bool Driver::checkDoubleIfaceHardwarePath(const base::JsonSchema& object) {
    // The answer is true only if a cached interface with another id has the same hardware path. In
    // other modes, for objects that are not interfaces and for those without a path it is false.
    if (!isInterfaceMode(DIM_Oribel)) return false;
    const auto* iface = dynamic_cast<const schema::Iface*>(&object);
    const std::string* path = iface != nullptr ? iface->getMeta().getHardwarePath() : nullptr;
    if (path == nullptr) return false;
    for (const auto& cached : getRelatedObjectCache()) {
        const auto* other = dynamic_cast<const schema::Iface*>(cached.second);
        if (other == nullptr) continue;
        const std::string* otherPath = other->getMeta().getHardwarePath();
        // An equal id means the cache holds this same interface, which is no double. If the object
        // has id -4 and path "a", a cached -4 is skipped, while a cached 12 with path "a" is a
        // match.
        if (otherPath == nullptr || *otherPath != *path || other->getMeta().getId() == iface->getMeta().getId())
            continue;
        // The platform hears of the interface it already has for this path once more.
        RestRequest again;
        // For a match with id 12 the URI becomes /~/12/meta. The result of the call is ignored:
        // the path counts as taken even if nothing could be sent. The first match ends the search,
        // so at most one interface is reported again.
        again.setMethod(RestRequest::GET);
        again.setUri(base::Uri("/~/" + StringUtils::toString(other->getMeta().getId()) + "/meta"));
        (void)processRestGetRelatedObject(again);
        return true;
    }
    return false;
}

}  // namespace tesk::driver
