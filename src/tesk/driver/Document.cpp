/*
 * Keeps one document of the driver and carries its local changes to the platform. Changing
 * accessors set a changed flag, and commit() then sends either the differences from the origin or
 * the whole document. An update is framed by beforeUpdate(), which saves a copy of the current
 * document, and afterUpdate(), which inherits from that copy, runs the hook and drops it. Links
 * become subscriptions in the driver's related object table after creation and after each update.
 * Many hooks are empty here and leave the behaviour to subclasses.
 */
#include "tesk/driver/Document.h"

#include <exception>

#include "tesk/base/Credentials.h"
#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Service.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/Credentials.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::Object;
using util::SchemaUtil;
using util::UriUtils;

const std::string Document::str_SYS = "sys";

namespace {

const std::string s_maintenance = "maintenance";
const std::string s_authenticate = "authenticate";
const std::string s_user = "user";
const std::string s_password = "password";
const std::string s_clientName = "clientName";
const std::string s_persistent = "persistent";
const std::string s_true = "true";
const std::string s_metaLink = "meta/link/";
const std::string s_metaHost = "/meta/host";

const char* tf(bool b) { return b ? "T" : "F"; }

// The tag "x" gives the path "sys/x".
std::string sysTagPath(const std::string& tag) { return Document::str_SYS + "/" + tag; }

// The text of a string argument; null for any other kind or when absent.
const std::string* stringArg(const schema::fragment::Cmd::ArgMap& args, const std::string& name) {
    auto it = args.find(name);
    if (it == args.end() || !it->second.isString()) return nullptr;
    // Points into args, so it is valid only as long as that entry exists.
    return &it->second.asString();
}

// The host of a cached service document; null for anything else.
const std::string* serviceHostOf(const base::JsonSchema* object) {
    const auto* service = dynamic_cast<const schema::Service*>(object);
    return service != nullptr ? service->getMeta().getHost() : nullptr;
}

// Device documents keep the credentials in their meta block, without the password.
bool dropDeviceCredentials(Object* cfg) {
    // True only when something was removed, which tells the caller whether to mark the document as
    // changed.
    auto* device = dynamic_cast<schema::Device*>(cfg);
    if (device == nullptr || !device->getMeta().hasCredentials()) return false;
    device->getMeta().clearCredentials();
    return true;
}

// Builds a new credentials block that replaces the former one as a whole, so a client name that is
// not given does not survive from before. Only the fact that a password was given is stored. False
// when the document is not a device.
bool setDeviceCredentials(Object* cfg, const std::string& user, bool passwordGiven, const std::string* clientName) {
    auto* device = dynamic_cast<schema::Device*>(cfg);
    if (device == nullptr) return false;
    auto* credentials = new schema::fragment::Credentials();
    credentials->setUser(user);
    credentials->setPassword(passwordGiven);
    if (clientName != nullptr) credentials->setClientName(*clientName);
    device->getMeta().setCredentials(credentials);
    return true;
}

}  // namespace

Document::Document() : _impl(new DocumentImpl(this)), _maintenance(new Maintenance(this)), _commandTable(this) {}

Document::~Document() {
    // Subscriptions are kept in the driver's table under this document's RID; without this they
    // would outlast the document.
    if (_driver != nullptr) {
        if (RelatedObjectTable* table = _driver->getRelatedObjectTable()) table->removeSubscriptions(getRID());
    }
}

// ---- hooks with their base behaviour ---------------------------------------------------

void Document::onCredentialsUpdate() {}
void Document::onCredentialsDelete() {}
void Document::onAuthenticate(const base::Credentials&) {}
// commit() reads this flag to decide whether to look for differences, and clears it through the
// same method.
void Document::setCfgChanged(bool changed) { _cfgChanged = changed; }

// Compares the current document with the copy saved by beforeUpdate(), so it is meaningful until
// afterUpdate() drops that copy. Without a saved copy the answer is false; with a saved copy but
// no current document it is true.
bool Document::hasChanged() {
    bool changed = false;
    if (_cfgOld && _cfg) {
        // Stripping alters its argument, so it works on clones and the two real documents stay
        // complete.
        std::unique_ptr<Object> current(static_cast<Object*>(_cfg->clone()));
        std::unique_ptr<Object> previous(static_cast<Object*>(_cfgOld->clone()));
        stripCfgForCompare(*current);
        stripCfgForCompare(*previous);
        changed = !current->equals(*previous);
    } else if (_cfgOld) {
        changed = true;
    }
    if (_cfgOld && Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Document::hasChanged] ->%s\n", tf(changed));
    return changed;
}

void Document::inheritProperties(const Object&) {}
void Document::inheritPropertiesToTemplate(Object&) const {}
void Document::beforeCommandUpdate(Command&, const Command*) {}
void Document::afterCommandUpdate(Command& command) { onCommand(command); }

void Document::onCommand(Command& command) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Document::onCommand] '%s'\n", command.getName().c_str());
}

void Document::onCommandDelete(Command&) {}
void Document::onCommandTimer(CmdTableWrapper&) {}

// "authenticate" is handled by the base class and does not reach onServiceCommand().
void Document::afterServiceCommand(Command& command) {
    if (command.getName() == s_authenticate) {
        handleAuthenticate(command);
        return;
    }
    onServiceCommand(command);
}

void Document::onServiceCommand(Command&) {}
void Document::onStatusChanged() {}
void Document::onSubscriptionUpdate(const std::string&, SubscriptionRequest&) {}
void Document::onRelatedObjectUpdate(const std::string&, const std::string&, const base::JsonSchema&) {}
void Document::onRelatedObjectDelete(const std::string&, const std::string&) {}
void Document::stripCfgForCompare(Object&) {}

void Document::propagateChanges() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Document::propagateChanges][%lld]\n", static_cast<long long>(getRID()));
    _impl->propagateChanges();
}

// Adds one entry per link of the document: the link "channel" becomes the key "meta/link/channel"
// with the link's URL as its value.
void Document::getRelatedObjects(LinkMap& links) {
    if (!_cfg) return;
    const RelatedObjectTable::Cache* cache = _driver != nullptr ? &_driver->getRelatedObjectCache() : nullptr;
    for (const auto& link : _cfg->getMeta().getLink()) {
        const std::string key = s_metaLink + link.first;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Document::getRelatedObjects] subscribe to '%s' '%s'\n", key.c_str(), link.second.c_str());
        links[key] = link.second;
        if (cache == nullptr) continue;
        auto cached = cache->find(link.second);
        if (cached == cache->end()) continue;
        // When the link's target is a cached service document with a host, that host is followed
        // too, under "meta/link/channel/meta/host" in the same example. The entry appears only if
        // the service is already cached when the links are collected.
        const std::string* host = serviceHostOf(cached->second);
        if (host != nullptr && !host->empty()) links[key + s_metaHost] = *host;
    }
}

void Document::subscribeToRelatedObject(const std::string& linkPath, const std::string& url) {
    if (_driver == nullptr) return;
    if (RelatedObjectTable* table = _driver->getRelatedObjectTable())
        (void)table->subscribe(getRID(), linkPath, std::string(), url);
}

void Document::unsubscribeFromRelatedObject(const std::string& linkPath) {
    if (_driver == nullptr) return;
    if (RelatedObjectTable* table = _driver->getRelatedObjectTable())
        table->unsubscribe(getRID(), linkPath, std::string());
}

bool Document::addLastLoggedStatus(const std::string&, bool) { return true; }

// ---- life cycle ------------------------------------------------------------------------

void Document::afterCreate() {
    // Comes first, so links set in onCreate() are already part of the subscriptions.
    onCreate();
    updateRelatedObjectSubscription();
}

void Document::beforeUpdate() { populateCfgOld(); }

void Document::afterUpdate() {
    // Inheritance runs before onUpdate(), so the hook sees the completed document, and before the
    // subscriptions, which follow the final links. The old copy is deleted last because each of
    // the steps before may still compare with it.
    if (_cfgOld) {
        inheritProperties(*_cfgOld);
        inheritLinkProperties(*_cfgOld);
    }
    onUpdate();
    updateRelatedObjectSubscription();
    deleteCfgOld();
}

void Document::beforeDelete() {
    if (_driver != nullptr) {
        // The id is taken out of the driver's document types before onDelete() runs.
        const std::string& id = UriUtils::getDocumentId(_uri);
        if (!id.empty()) _driver->getImpl()->removeDocType(id);
    }
    onDelete();
}

// Sends what changed since the last commit. A requested post or a missing origin sends the
// document whole, otherwise a set changed flag sends the differences. Without a document nothing
// is sent, pending commands included.
void Document::commit() {
    if (!_cfg) return;
    bool whole = false;
    if (_sendPost) {
        _sendPost = false;
        whole = true;
    } else if (_impl->getOrigin() == nullptr) {
        whole = true;
    } else if (_cfgChanged) {
        propagateChanges();
    }
    // Cleared on every path, since a whole document covers the single changes as well.
    setCfgChanged(false);
    if (whole) {
        // In this interface mode the meta block is propagated in place of a PUT of the whole
        // document, and only once the driver is initialized.
        if (_driver != nullptr && _driver->isInterfaceMode(Driver::DIM_Oribel)) {
            if (_driver->isDriverInitialized()) _impl->propagateWholeMeta();
        } else {
            (void)_impl->sendPut(_uri, *_cfg, true);
        }
        // Done only after the whole-document branch; the differences sent by propagateChanges()
        // are not followed by a reset here.
        _impl->resetOrigin();
    }
    // Commands have their own state, so they are committed even when the document did not change.
    _commandTable.commit();
}

// ---- access ----------------------------------------------------------------------------

int Document::getId() const { return _cfg ? _cfg->getMeta().getId() : -1; }

// Returns a reference, so the fallback has to be an object that outlives the call rather than a
// temporary.
const std::string& Document::getType() const { return _cfg ? _cfg->getMeta().getType() : base::emptyString; }

// Takes over the absolute flag and the parts only.
void Document::setUri(const base::Uri& uri) {
    _uri.setAbsolute(uri.isAbsolute());
    _uri.getParts() = uri.getParts();
}

// Marks the document as changed when the pointer is handed out, because later writes through it go
// unnoticed. A caller that only reads should use a const accessor, or the next commit searches for
// differences for nothing.
Object* Document::getCfgChangeable() {
    setCfgChanged(true);
    return _cfg.get();
}

const Object::Meta* Document::getMeta() const { return _cfg ? &_cfg->getMeta() : nullptr; }

// Sets the changed flag like getCfgChangeable(), even when there is no document and null is
// returned.
Object::Meta* Document::getMetaChangeable() {
    setCfgChanged(true);
    return _cfg ? &_cfg->getMeta() : nullptr;
}

// Takes ownership of cfg and deletes the former document. Passing the current pointer again is
// allowed: the check keeps reset() from deleting the very object that is to stay.
void Document::setCfg(Object* cfg, bool resetOrigin) {
    if (cfg != _cfg.get()) _cfg.reset(cfg);
    if (resetOrigin) _impl->resetOrigin();
}

// Like setCfg(), but the former document goes to the caller, so pointers into it stay valid while
// the caller keeps it. The result is null when there was none or when cfg is already the current
// document.
std::unique_ptr<Object> Document::replaceCfg(Object* cfg, bool resetOrigin) {
    std::unique_ptr<Object> previous;
    if (cfg != _cfg.get()) {
        previous = std::move(_cfg);
        _cfg.reset(cfg);
    }
    if (resetOrigin) _impl->resetOrigin();
    return previous;
}

DocumentImplBase& Document::getImplBase() { return *_impl; }
const DocumentImplBase& Document::getImplBase() const { return *_impl; }

const base::Credentials* Document::getCredentials() const { return _impl->getCredentials(); }

const Object::Extension* Document::getExtensionObj() const { return _cfg ? _cfg->getExtension() : nullptr; }

Object::Extension* Document::getExtensionObjChangeable() {
    setCfgChanged(true);
    return _cfg ? _cfg->getExtension() : nullptr;
}

// Unlike getExtensionObjChangeable(), this asks the document to add the extension, so the result
// is null only without a document.
Object::Extension* Document::ensureExtensionObj() {
    setCfgChanged(true);
    return _cfg ? &_cfg->addExtension() : nullptr;
}

// The changed flag is set even if the key does not exist.
void Document::clearExtension(const std::string& key) {
    setCfgChanged(true);
    if (_cfg && _cfg->hasExtension()) _cfg->getExtension()->erase(key);
}

bool Document::getLink(const std::string& name, std::string& url) const {
    return getLinkFromObject(_cfg.get(), name, url);
}

// url is written only on success; a caller may preset a default and ignore a false result.
bool Document::getLinkFromObject(const Object* object, const std::string& name, std::string& url) {
    if (object == nullptr) return false;
    const Object::Meta::LinkMap& links = object->getMeta().getLink();
    auto it = links.find(name);
    if (it == links.end()) return false;
    url = it->second;
    return true;
}

bool Document::hasSysTag(const std::string& tag) const { return hasSysTag(_cfg.get(), tag); }

bool Document::hasSysTag(const Object* object, const std::string& tag) {
    if (object == nullptr) return false;
    try {
        return SchemaUtil::hasDeepTag(object->getMeta().getTag(), sysTagPath(tag));
    } catch (const std::exception&) {
        return false;  // an empty tag name names no tag
    }
}

// Marks the document as changed before it is known whether the tag differs; the result tells
// whether it did.
bool Document::setSysTag(const std::string& tag, bool on) {
    setCfgChanged(true);
    return setSysTag(_cfg.get(), tag, on);
}

bool Document::setSysTag(Object* object, const std::string& tag, bool on) {
    if (object == nullptr) return false;
    const std::string path = sysTagPath(tag);
    try {
        SchemaUtil::Tag& tree = object->getMeta().getTag();
        // Setting a tag that is present, or removing one that is absent, changes nothing and gives
        // false.
        if (SchemaUtil::hasDeepTag(tree, path) == on) return false;
        if (on)
            SchemaUtil::setDeepTag(tree, path);
        else
            SchemaUtil::removeDeepTag(tree, path);
        return true;
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Document::setSysTag] %s\n", e.what());
        return false;
    }
}

bool Document::setStatus(const std::string& name, bool set) {
    if (!_cfg) return false;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[Document::setStatus] id=%d : %s -> %s\n", getId(), name.c_str(), set ? "set" : "delete");
    Object::Meta::StatusMap& status = _cfg->getMeta().getStatus();
    // An empty name or a status already in the wanted state ends here, so repeated calls neither
    // log again nor set the changed flag.
    if (name.empty() || SchemaUtil::isStatus(status, name, set)) return false;
    (void)addLastLoggedStatus(name, set);
    setCfgChanged(true);
    SchemaUtil::setStatus(status, name, set);
    return true;
}

// Sends the status at once instead of waiting for commit(), but only when it really changed.
void Document::updateStatus(const std::string& name, bool set) {
    if (setStatus(name, set)) propagateStatus(name);
}

void Document::setMaintenanceStatus(bool on) {
    // Kept apart from the status map, so hasMaintenanceStatus() is right even without a document,
    // when setStatus() has nowhere to store it.
    _maintenance->on = on;
    updateStatus(s_maintenance, on);
}

bool Document::hasMaintenanceStatus() const { return _maintenance->on; }

// Without a document getId() is -1, so every id except -1 counts as changed.
bool Document::checkObjIdChanged(int id) const { return id != getId(); }

void Document::propagateCommand(Command& command) { _impl->propagateCommand(command); }
void Document::propagateWholeCommand() { _impl->propagateWholeCommand(); }

// ---- protected -------------------------------------------------------------------------

void Document::populateCfgOld() { _cfgOld.reset(_cfg ? static_cast<Object*>(_cfg->clone()) : nullptr); }

void Document::deleteCfgOld() { _cfgOld.reset(); }

// Puts back the previous target of a link whose new target this driver does not know. If "channel"
// pointed to "/5" and now names an unknown "/7", it becomes "/5" again. Only links of the new
// document are visited, so a link that was removed stays removed.
void Document::inheritLinkProperties(const Object& previous) {
    const int id = getId();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Document::inheritLinkProperties] Id: %d\n", id);
    setCfgChanged(true);
    if (!_cfg) return;
    const Object::Meta::LinkMap& previousLinks = previous.getMeta().getLink();
    const RelatedObjectTable::Cache* cache = _driver != nullptr ? &_driver->getRelatedObjectCache() : nullptr;
    for (auto& link : _cfg->getMeta().getLink()) {
        const base::Uri target(link.second);
        const std::string& targetId = UriUtils::getDocumentId(target);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Document::inheritLinkProperties] Id: %d, link: %s, url: %s, Uri: %s\n", id,
                          link.first.c_str(), link.second.c_str(), target.toString().c_str());
        // One hit is enough to keep the new target: a document type known to the driver or a
        // cached related object. Without a driver neither can hold, and each link with a
        // predecessor gets its old target.
        const bool known = _driver != nullptr && _driver->getImpl()->getDocType(targetId) != DT_invalid;
        const bool cached = cache != nullptr && cache->find(link.second) != cache->end();
        if (known || cached) continue;
        auto old = previousLinks.find(link.first);
        if (old == previousLinks.end()) continue;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Document::inheritLinkProperties] Id: %d, Set link: %s from: %s to: url: %s\n", id,
                          link.first.c_str(), link.second.c_str(), old->second.c_str());
        link.second = old->second;
    }
}

void Document::propagateCmdProperty(Command& command, const std::string& property) {
    _impl->propagateCmdProperty(command, property);
}
void Document::propagateWholeDoc() { _impl->propagateWholeDoc(); }
void Document::propagateWholeExtension() { _impl->propagateWholeExtension(); }
void Document::propagateWholeMeta() { _impl->propagateWholeMeta(); }
void Document::propagateWholeStatus() { _impl->propagateWholeStatus(); }

// The hook runs after the status was passed on for sending. A bare setStatus() does not reach it.
void Document::propagateStatus(const std::string& name) {
    _impl->propagateStatus(name);
    onStatusChanged();
}

// ---- private ---------------------------------------------------------------------------

void Document::updateRelatedObjectSubscription() {
    if (_driver == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[Document::updateRelatedObjectSubscription] no driver : %lld\n",
                          static_cast<long long>(getRID()));
        return;
    }
    RelatedObjectTable* table = _driver->getRelatedObjectTable();
    if (table == nullptr) return;
    // The table receives the complete set of current links each time, not the difference from the
    // last call.
    LinkMap links;
    getRelatedObjects(links);
    table->updateSubscriptions(getRID(), links);
}

// Reads the credentials from the arguments and either passes them on once or makes them
// persistent. Without "persistent" only onAuthenticate() sees them and nothing is stored. With it,
// giving neither user nor password deletes the stored credentials, and giving either one replaces
// them.
void Document::handleAuthenticate(Command& command) {
    schema::fragment::Cmd* cmd = command.getCmdChangeable();
    const std::string* user = nullptr;
    const std::string* password = nullptr;
    const std::string* clientName = nullptr;
    bool persistent = false;
    bool userOrPasswordGiven = false;
    if (cmd != nullptr) {
        cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
        const schema::fragment::Cmd::ArgMap& args = cmd->getArg();
        user = stringArg(args, s_user);
        password = stringArg(args, s_password);
        clientName = stringArg(args, s_clientName);
        // Presence alone counts, so an empty password text still means storing, while leaving out
        // both arguments means deleting.
        userOrPasswordGiven = args.find(s_user) != args.end() || args.find(s_password) != args.end();
        // Accepts the boolean true or exactly the text "true"; "TRUE" or the number 1 leaves the
        // request non-persistent.
        auto p = args.find(s_persistent);
        if (p != args.end())
            persistent = (p->second.isBoolean() && p->second.asBool()) ||
                         (p->second.isString() && p->second.asString() == s_true);
    }
    // Copies the texts, as the pointers lead into the argument map, from which the password is
    // erased before the answer.
    const base::Credentials credentials(user ? *user : std::string(), password ? *password : std::string(),
                                        clientName ? *clientName : std::string());
    if (!persistent) {
        onAuthenticate(credentials);
    } else {
        _impl->clearCredentials();
        if (!userOrPasswordGiven) {
            if (dropDeviceCredentials(_cfg.get())) setCfgChanged(true);
            onCredentialsDelete();
        } else {
            // Document and implementation are both updated before onCredentialsUpdate(), so the
            // hook finds the new values in place. The device document learns only that a password
            // was given.
            if (setDeviceCredentials(_cfg.get(), credentials.getUser(), password != nullptr, clientName))
                setCfgChanged(true);
            _impl->setCredentials(credentials);
            onCredentialsUpdate();
        }
    }

    // The answer goes back to the platform: it must not carry the password.
    if (cmd != nullptr) cmd->getArg().erase(s_password);
    // The answer is sent for every outcome above, as long as there is a driver.
    if (_driver != nullptr) (void)_driver->sendServiceCommandResponse(command);
}

}  // namespace tesk::driver
