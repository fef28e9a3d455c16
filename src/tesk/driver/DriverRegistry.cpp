// The driver's registry: factories, registration, look-ups, deletion, ids and commands.
#include <memory>
#include <type_traits>

#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Network.h"
#include "tesk/driver/NetworkInterfaceDevice.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/WebService.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using util::StringUtils;
using util::UriUtils;

namespace {

const std::string s_niLocal = "/NI/local.json";
const std::string s_meta = "meta";
const std::string s_id = "id";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The number of a canonical decimal id text of 32 bits; false for anything else.
bool canonicalId(const std::string& text, int& id) { return StringUtils::toInt32(text, id); }

template <class Map>
typename Map::mapped_type findIn(const Map& map, const std::string& id) {
    // Null stands for a missing id and for an entry that holds null, as registerDocument leaves
    // one for a moment while it replaces a document.
    auto it = map.find(id);
    return it != map.end() ? it->second : nullptr;
}

// The entry that holds object (by identity), or end.
template <class Map, class T>
typename Map::iterator entryOf(Map& map, const T* object) {
    // Searches by pointer, so the result does not depend on the document's URI matching its key. A
    // null object could match an entry set to null, so callers test object as well as the entry.
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->second == object) return it;
    return map.end();
}

}  // namespace

// ---- factories -------------------------------------------------------------------------

Network* Driver::createNetwork(const schema::Network*) { return new Network(); }
WebService* Driver::createWebService(const schema::WebService*) { return new WebService(); }
Channel* Driver::createChannel(const schema::Channel*) { return new Channel(); }

Device* Driver::createDevice(const schema::Device* cfg) {
    // A configuration type ending in "/NI/local.json" gives a NetworkInterfaceDevice; any other
    // type, and a null configuration, a plain Device.
    if (cfg != nullptr && endsWith(cfg->getMeta().getType(), s_niLocal)) return new NetworkInterfaceDevice();
    return new Device();
}

// ---- registration ----------------------------------------------------------------------

template <class T, class Map>
std::string Driver::registerDocument(T* object, Map& map, DocumentType type) {
    // Takes ownership of object and returns the id it is registered under. The result is empty for
    // null and for an object without a configuration, which is deleted here, so after an empty id
    // the caller must not touch its pointer.
    if (object == nullptr) return std::string();
    object->setDriver(this);
    object->setCfgChanged(true);
    if constexpr (std::is_same_v<T, Device>) object->checkProgIdFromCfg();
    if (object->getCfg() == nullptr) {
        delete object;
        return std::string();
    }
    if (object->getUri().isEmpty()) {
        schema::Object::Meta& meta = *object->getMetaChangeable();
        // Without a URI, a stored id of -1 or more is replaced by a temporary one, while -2 and
        // below is kept: 12 and -1 both get a new id, -7 stays and goes into the URI.
        if (meta.getId() >= -1) {
            meta.setId(_impl->nextTemporaryId());
            object->setCfgChanged(true);
        }
        object->setUri(base::Uri::getIdUri(meta.getId()));
    }
    const std::string id = UriUtils::getDocumentId(object->getUri());
    _impl->addDocType(id, type);
    auto known = map.find(id);
    if (known != map.end()) {
        // Registering the same object again must not delete it. This return also skips markIdInUse
        // and onDeviceRegistered.
        if (known->second == object) return id;
        T* replaced = known->second;
        // Emptied before the delete, so a look-up made while the old document is destroyed gets
        // null and not the dying object.
        known->second = nullptr;
        if constexpr (std::is_same_v<T, Device>) _impl->removeScannerCreatedDevice(replaced);
        delete replaced;
    }
    _impl->markIdInUse(object->getId());
    map[id] = object;
    if constexpr (std::is_same_v<T, Device>) onDeviceRegistered(*object);
    return id;
}

void Driver::onDeviceRegistered(Device&) {}
void Driver::onDeviceChannelChanged(Device&) {}

// For null the factory makes the network, and the caller learns of it only by the returned id. The
// channel, device and web service variants work alike.
std::string Driver::addInternalNetwork(Network* network) {
    return registerDocument(network != nullptr ? network : createNetwork(nullptr), _networks, DT_Network);
}

std::string Driver::addInternalChannel(Channel* channel) {
    return registerDocument(channel != nullptr ? channel : createChannel(nullptr), _channels, DT_Channel);
}

std::string Driver::addInternalDevice(Device* device) {
    return registerDocument(device != nullptr ? device : createDevice(nullptr), _devices, DT_Device);
}

std::string Driver::_addWebService(WebService* webService) {
    return registerDocument(webService != nullptr ? webService : createWebService(nullptr), _webServices,
                            DT_WebService);
}

namespace {
// A document the driver made itself under a temporary id: the platform hears of it whole.
template <class T>
void announceCreated(T* object, const std::string& id) {
    // object is the pointer the caller passed in, so a document the factory made for a null
    // argument is not announced. Neither is one whose id is not negative.
    if (object == nullptr || !StringUtils::isNegNumber(id)) return;
    object->setSendPost(true);
    object->commit();
    object->afterCreate();
}
}  // namespace

std::string Driver::addNetwork(Network* network) {
    const std::string id = addInternalNetwork(network);
    announceCreated(network, id);
    return id;
}

std::string Driver::addChannel(Channel* channel) {
    const std::string id = addInternalChannel(channel);
    announceCreated(channel, id);
    return id;
}

std::string Driver::addWebService(WebService* webService) {
    const std::string id = _addWebService(webService);
    announceCreated(webService, id);
    return id;
}

std::string Driver::addDevice(Device* device) {
    // The channel is set before registration, so it is in place when onDeviceRegistered and
    // afterCreate run.
    if (device != nullptr) device->setChannel(getChannel(base::Uri(device->getChannelLink())));
    const std::string id = addInternalDevice(device);
    announceCreated(device, id);
    if (device != nullptr && StringUtils::isNegNumber(id)) device->startCommandRetryTimer(_commandRetryTime);
    return id;
}

// ---- look-ups --------------------------------------------------------------------------

Network* Driver::getNetwork(const std::string& id) const { return findIn(_networks, id); }
// The URI look-ups reduce the URI to its document id, so the URI of something inside a document
// finds that document; getDp and getFb rely on this.
Network* Driver::getNetwork(const base::Uri& uri) const { return getNetwork(UriUtils::getDocumentId(uri)); }
Channel* Driver::getChannel(const std::string& id) const { return findIn(_channels, id); }
Channel* Driver::getChannel(const base::Uri& uri) const { return getChannel(UriUtils::getDocumentId(uri)); }
Device* Driver::getDevice(const std::string& id) const { return findIn(_devices, id); }
Device* Driver::getDevice(const base::Uri& uri) const { return getDevice(UriUtils::getDocumentId(uri)); }
Device* Driver::getDevice(int id) const { return getDevice(StringUtils::toString(id)); }
WebService* Driver::getWebService(const std::string& id) const { return findIn(_webServices, id); }
WebService* Driver::getWebService(const base::Uri& uri) const { return getWebService(UriUtils::getDocumentId(uri)); }
WebService* Driver::getWebService(int id) const { return getWebService(StringUtils::toString(id)); }

Dp* Driver::getDp(const base::Uri& uri) const {
    const Device* device = getDevice(uri);
    return device != nullptr ? device->getDp(uri) : nullptr;
}

Fb* Driver::getFb(const base::Uri& uri) const {
    const Device* device = getDevice(uri);
    return device != nullptr ? device->getFb(uri) : nullptr;
}

// Narrower than the non-const look-up: an empty id gives null, not the driver, and networks and
// web services are not searched.
const Document* Driver::getDocument(const std::string& id) const {
    int number = 0;
    if (id.empty() || !canonicalId(id, number)) return nullptr;
    if (getCfg() != nullptr && number == getId()) return this;
    if (const Channel* channel = getChannel(id)) return channel;
    return getDevice(id);
}

// An empty id means the driver itself. A text that is not a canonical 32-bit number finds nothing,
// and the driver's own id wins over a registered document with the same id.
Document* Driver::getDocument(const std::string& id) {
    if (id.empty()) return this;
    int number = 0;
    if (!canonicalId(id, number)) return nullptr;
    if (getCfg() != nullptr && number == getId()) return this;
    if (Network* network = getNetwork(id)) return network;
    if (Channel* channel = getChannel(id)) return channel;
    if (WebService* webService = getWebService(id)) return webService;
    return getDevice(id);
}

// Being const, this goes through the const getDocument, so commands of networks and web services
// are not found here; getCommandChangeable reaches them.
const Command* Driver::getCommand(const base::Uri& uri) const {
    const std::string& docId = UriUtils::getDocumentId(uri);
    const std::string& cmdId = UriUtils::getCmdId(uri);
    if (docId.empty() || cmdId.empty()) return nullptr;
    const Document* document = getDocument(docId);
    return document != nullptr ? document->getCommandTable().getCommand(cmdId) : nullptr;
}

Command* Driver::getCommandChangeable(const base::Uri& uri) {
    const std::string& docId = UriUtils::getDocumentId(uri);
    const std::string& cmdId = UriUtils::getCmdId(uri);
    if (docId.empty() || cmdId.empty()) return nullptr;
    Document* document = getDocument(docId);
    return document != nullptr ? document->getCommandTable().getCommandChangeable(cmdId) : nullptr;
}

// ---- deletion --------------------------------------------------------------------------

void Driver::releaseDocumentId(const Document& document) {
    if (document.getCfg() != nullptr) (void)_impl->releaseId(document.getId());
}

namespace {
// Order matters: the notice takes the URI while the object still exists, beforeDelete runs while
// the document can still be looked up, and the entry goes before the delete so that no look-up
// meets a destroyed object. Null, or an object that is not in the map, is left alone and not
// deleted.
template <class Map, class T>
void deleteWithNotice(Driver& driver, Map& map, T* object) {
    auto entry = entryOf(map, object);
    if (object == nullptr || entry == map.end()) return;
    auto* request = new RestRequest();
    request->setMethod(RestRequest::DELETE);
    request->setHttpStatus(200);
    request->setUri(object->getUri());
    (void)DocumentImpl::sendOutward(&driver, request, "Driver::delete");
    object->beforeDelete();
    (void)driver.getImpl()->releaseId(object->getId());
    map.erase(entry);
    delete object;
}
}  // namespace

void Driver::deleteNetwork(Network* network) { deleteWithNotice(*this, _networks, network); }
void Driver::deleteChannel(Channel* channel) { deleteWithNotice(*this, _channels, channel); }
void Driver::deleteWebService(WebService* webService) { deleteWithNotice(*this, _webServices, webService); }

// Differs from deleteWithNotice: the notice follows the deletion, carries the setPersistDB mark
// and is sent only in DIM_Oribel mode.
void Driver::deleteDevice(Device* device) {
    auto entry = entryOf(_devices, device);
    if (device == nullptr || entry == _devices.end()) return;
    // A copy, because the log and the notice below need the URI, extended by the part "meta",
    // after the device is gone.
    base::Uri uri = device->getUri();
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Driver::deleteDevice - uri beforeDelete() & push_back meta: \"%s\"\n", uri.toString().c_str());
    device->beforeDelete();
    (void)_impl->releaseId(device->getId());
    _devices.erase(entry);
    _impl->removeScannerCreatedDevice(device);
    delete device;
    uri.getParts().push_back(s_meta);
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Driver::deleteDevice - sendRestResponse(\"%s\", 200)\n", uri.toString().c_str());
    if (!isInterfaceMode(DIM_Oribel)) return;
    auto* request = new RestRequest();
    request->setMethod(RestRequest::DELETE);
    request->setHttpStatus(200);
    request->setPersistDB(true);
    request->setUri(uri);
    (void)DocumentImpl::sendOutward(this, request, "Driver::deleteDevice");
}

// ---- ids -------------------------------------------------------------------------------

bool Driver::processIdChange(int32_t newId, Document& document) {
    // Moves a document to newId in the id pools, its configuration, its URI, the links to it, its
    // map and the type record. For a network going from -3 to 120, -3 is released, 120 is marked
    // in use and the map entry moves from "-3" to "120". False means the id stayed as it was.
    const std::string newText = StringUtils::toString(newId);
    bool changed = false;
    // An id that already has a type recorded is refused. As registerDocument records a type for
    // each document it keeps, this stops the new key from pushing out another document.
    if (_impl->getDocType(newText) == DT_invalid && document.checkObjIdChanged(newId)) {
        const base::Uri oldUri = document.getUri();
        const std::string oldText = UriUtils::getDocumentId(oldUri);
        const int32_t oldId = StringUtils::toInt32(oldText);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Driver::processIdChange] Change ID: %d , New ID: %s\n", oldId, newText.c_str());
        _impl->addIdChange(oldId, newId);
        // A document without an id in its URL never held one in the pools.
        if (!oldText.empty()) (void)_impl->releaseId(oldId);
        _impl->markIdInUse(newId);
        if (schema::Object::Meta* meta = document.getMetaChangeable()) meta->setId(newId);
        const base::Uri newUri = base::Uri::getIdUri(newId);
        document.setUri(newUri);
        updateObjectLinkUri(oldUri, newUri);
        const char* format = nullptr;
        auto move = [&](auto& map) {
            using T = std::remove_pointer_t<typename std::remove_reference_t<decltype(map)>::mapped_type>;
            auto* object = dynamic_cast<T*>(&document);
            if (object == nullptr) return false;
            auto entry = map.find(oldText);
            // The old key is erased only if it still leads to this document; if another document
            // holds that key by now, its entry must stay.
            if (entry != map.end() && entry->second == object) map.erase(entry);
            map[newText] = object;
            return true;
        };
        // The type is read under the old id, so this has to come before moveDocType. A document of
        // any other type has no map to move in, but its id, URI and links have changed all the
        // same.
        switch (_impl->getDocType(oldText)) {
            case DT_Network:
                if (move(_networks)) format = "[Driver::processIdChange] Change network ID: %s , New ID: %s\n";
                break;
            case DT_Channel:
                if (move(_channels)) format = "[Driver::processIdChange] Change channel ID: %s , New ID: %s\n";
                break;
            case DT_Device:
                if (move(_devices)) format = "[Driver::processIdChange] Change device ID: %s , New ID: %s\n";
                break;
            case DT_WebService:
                if (move(_webServices)) format = "[Driver::processIdChange] Change webservice ID:  %s , New ID: %s\n";
                break;
            default:
                break;
        }
        if (format != nullptr && Logger::isEnabled(Logger::DEBUG))
            Logger::debug(format, oldText.c_str(), newText.c_str());
        _impl->moveDocType(oldText, newText);
        changed = true;
    }
    // Runs whether or not the id changed, and after the move, so the document already has its
    // final id and URI.
    checkObjectLinkForPreviousChanges(document);
    return changed;
}

// The id in the URI wins over the one in the configuration: with 17 in the URI, a stored 5 becomes
// 17. A URI without an id changes nothing.
void Driver::setIdFromUri(const base::Uri& uri, schema::Object* cfg) {
    const std::string& id = UriUtils::getDocumentId(uri);
    if (cfg == nullptr || id.empty()) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::setIdFromUri] Id: '%s'\n", id.c_str());
    const int32_t number = StringUtils::toInt32(id);
    if (cfg->getMeta().getId() == number) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::setIdFromUri] setId to: '%d'\n", number);
    cfg->getMeta().setId(number);
}

void Driver::setIdFromUri(const base::Uri& uri, base::JsonSchema* object) {
    setIdFromUri(uri, dynamic_cast<schema::Object*>(object));
}

void Driver::setDefaultId(const std::string& id, schema::Object* cfg) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::setDefaultId] Id: '%s'\n", id.c_str());
    // Only an id of -1, which counts as not set, is filled in: with the text "17", -1 becomes 17
    // while 5 stays 5.
    if (cfg == nullptr || cfg->getMeta().getId() != -1) return;
    const int32_t number = StringUtils::toInt32(id);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::setDefaultId] setId to: '%d'\n", number);
    cfg->getMeta().setId(number);
}

// ---- commands --------------------------------------------------------------------------

void Driver::addCommand(const std::string& name, schema::fragment::Cmd* fragment, Document& master) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::addCommand] '%s'\n", name.c_str());
    // The fragment belongs to this method from the call on: it is freed if no command is made, and
    // otherwise release hands it to the command.
    std::unique_ptr<schema::fragment::Cmd> owned(fragment);
    Command* command = createCommand(name, fragment);
    if (command == nullptr) return;
    command->setName(name);
    command->setCmd(owned.release());
    command->setMasterDoc(&master);
    if (command->getCmd() != nullptr) {
        if (command->getCmd()->getLastUpdate().empty()) command->setLastUpdateToNow();
        // A command that arrives as pending before initialisation is turned back into a request,
        // so the steps that follow see it as new and not as under way.
        if (!isDriverInitialized() && command->getCmd()->getProcessingState() == schema::fragment::Cmd::PS_Pending)
            command->getCmdChangeable()->setProcessingState(schema::fragment::Cmd::PS_Request);
    }
    preProcessStateCommand(*command);
    CommandTable& table = master.getCommandTable();
    // Must run before setCommand, while the table still holds the previous command for comparison
    // with the new one.
    master.beforeCommandUpdate(*command, table.getCommand(name));
    table.setCommand(name, command);
    master.afterCommandUpdate(*command);
    if (isInterfaceMode(DIM_Oribel) && isDriverInitialized()) master.propagateCommand(*command);
}

void Driver::getDoc(schema::fragment::Cmd& fragment) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::getDoc]\n");
    const schema::fragment::Cmd::ArgMap& args = fragment.getArg();
    auto arg = args.find(s_id);
    if (arg == args.end()) return;
    std::string id;
    // A JSON text is taken as it is and a number as its text, 12 as "12"; other kinds end the
    // method without a result. As this method is not const, the getDocument that reads an empty id
    // as the driver is the one called.
    if (arg->second.isString())
        id = arg->second.asString();
    else if (arg->second.isNumber() || arg->second.isInteger())
        id = arg->second.stringify(0);
    else
        return;
    const Document* document = getDocument(id);
    if (document == nullptr || document->getCfg() == nullptr) return;
    auto* result = new json::Value();
    document->getCfg()->toJson(*result);
    fragment.setResult(result);
}

// ---- commit and teardown ---------------------------------------------------------------

void Driver::commitNetworks() {
    // An entry can be null while registerDocument replaces a document, hence the test. The loop
    // walks the live map, so a commit must not remove the network it is called on.
    for (const auto& entry : _networks)
        if (entry.second != nullptr) entry.second->commit();
}

void Driver::commitChannels() {
    for (const auto& entry : _channels)
        if (entry.second != nullptr) entry.second->commit();
}

void Driver::commitWebServices() {
    for (const auto& entry : _webServices)
        if (entry.second != nullptr) entry.second->commit();
}

void Driver::notifyChannelsDriverInited() {
    for (const auto& entry : _channels)
        if (entry.second != nullptr) entry.second->handleDriverInited();
}

void Driver::deleteRegisteredDocuments() {
    // Channels first, and each map emptied before the next is deleted: a document's
    // destructor walks the maps that remain.
    auto drain = [](auto& map) {
        // A moved-from map has no guaranteed content, so clear makes sure it is empty. Destructors
        // then find an empty member map and not the pointers being deleted from taken; deleting a
        // null entry does nothing.
        auto taken = std::move(map);
        map.clear();
        for (auto& entry : taken) delete entry.second;
    };
    drain(_channels);
    drain(_devices);
    drain(_networks);
    drain(_webServices);
}

}  // namespace tesk::driver
