/*
 * Keeps the origin, a copy of what was last exchanged with the platform, in step with a document's
 * configuration. propagateChanges compares the two and sends what differs; the propagate methods
 * build the messages, and the apply methods then record the same block in the origin so that it is
 * not sent again. Outgoing messages pass through sendRequest to sendOutward, which hands them to
 * the driver's router. In the other direction, applyRestRequest edits one member of a
 * configuration block, and the extension handlers wrap such edits in the document's update steps.
 * In Oribel mode propagateChanges sends only the meta block.
 */
#include "tesk/driver/DocumentImpl.h"

#include <exception>
#include <memory>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Document.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using base::Uri;
using json::Value;
using schema::Object;
using schema::fragment::Cmd;
using util::UriUtils;

namespace {

const char* tf(bool b) { return b ? "T" : "F"; }

// The result is a separate object that the caller must take over, so later changes to the
// configuration do not reach it. A null configuration gives null, which as an origin means that
// there is none.
Object* copyOf(const Object* cfg) { return cfg ? static_cast<Object*>(cfg->clone()) : nullptr; }

// The caller gets a newly allocated body; sendPut passes it on to sendRequest, which places it in
// the request.
Value* jsonOf(const base::JsonSchema& object) {
    auto* body = new Value();
    object.toJson(*body);
    return body;
}

// "/~/cmd/" + id + "/state" (+ name).
Uri commandStateUri(int id, const std::string* name) {
    Uri uri;
    Uri::Parts& parts = uri.getParts();
    parts = {UriUtils::str_tilde, UriUtils::str_command, std::to_string(id),
             UriUtils::str_command_state};
    // With id 7 and the name start the result is /~/cmd/7/state/start. A null name stops at
    // /~/cmd/7/state, which addresses all commands together.
    if (name != nullptr) parts.push_back(*name);
    return uri;
}

}  // namespace

DocumentImplBase::~DocumentImplBase() = default;

// Stores its own copy, so the caller's object need not outlive the call. The copy is made before
// the previous one is released, so passing the credentials stored at present works too.
void DocumentImplBase::setCredentials(const base::Credentials& credentials) {
    _credentials.reset(new base::Credentials(credentials));
}

DocumentImpl::~DocumentImpl() = default;

// A document without a driver counts as not being in this mode.
bool DocumentImpl::interfaceModeOribel() const {
    const Driver* driver = getOwner().getDriver();
    return driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel);
}

bool DocumentImpl::driverInitialized() const {
    const Driver* driver = getOwner().getDriver();
    return driver != nullptr && driver->isDriverInitialized();
}

// Works on a copy, so the owner's URL stays as it is. It adds at most one segment; callers that go
// deeper, as for meta and status, push the rest themselves.
Uri DocumentImpl::docUri(const char* segment) const {
    Uri uri = getOwner().getUri();
    if (segment != nullptr) uri.getParts().emplace_back(segment);
    return uri;
}

// ---- senders ---------------------------------------------------------------------------

bool DocumentImpl::sendOutward(Driver* driver, RestRequest* request, const char* who) {
    base::MessageRouter* router = driver != nullptr ? driver->getMessageRouter() : nullptr;
    // Both texts are taken now because the warnings below are written after the request has been
    // deleted or handed to the router.
    const std::string method = request->getMethodAsString();
    const std::string url = request->getUri().toString();
    if (router == nullptr) {
        // Without a router nobody takes the request over, so it is freed here. After a call to
        // send it is treated as handed over, even when the router refuses it, and must not be
        // touched again.
        delete request;
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[%s] no router: %s %s not sent\n", who, method.c_str(), url.c_str());
        return false;
    }
    if (!router->send(request, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[%s] router refused %s %s\n", who, method.c_str(), url.c_str());
        return false;
    }
    return true;
}

// The body alone decides the method: null means DELETE, anything else PUT. A JSON null to be
// stored must therefore come as a Value, not as a null pointer. The body belongs to the request
// from here on.
bool DocumentImpl::sendRequest(const Uri& uri, Value* body, bool persistDB) {
    auto* request = new RestRequest();
    request->setMethod(body != nullptr ? RestRequest::PUT : RestRequest::DELETE);
    request->setHttpStatus(200);
    request->setUri(uri);
    request->setBody(body);
    request->setPersistDB(persistDB);
    return sendOutward(getOwner().getDriver(), request, "DocumentImpl::sendRequest");
}

// The object is turned into JSON during the call, so the message shows its state at this moment
// and later changes do not alter it.
bool DocumentImpl::sendPut(const Uri& uri, const base::JsonSchema& object, bool persistDB) {
    return sendRequest(uri, jsonOf(object), persistDB);
}

bool DocumentImpl::sendDelete(const Uri& uri) { return sendRequest(uri, nullptr, true); }

// ---- propagation -----------------------------------------------------------------------

void DocumentImpl::propagateChanges() {
    // Two comparisons against the origin, meta and extension, each leading to at most one message.
    // A document without an origin gets one first, after which the comparisons find nothing new.
    Document& owner = getOwner();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DocumentImpl::propagateChanges][%lld]\n", static_cast<long long>(owner.getRID()));
    const Object* cfg = owner.getCfg();
    if (cfg == nullptr) return;
    const bool oribel = interfaceModeOribel();

    if (getOrigin() == nullptr) {
        setOrigin(copyOf(cfg));
        // The origin is set before this, so propagateWholeMeta has a copy to write into. It also
        // clears both request flags, which keeps the test below from sending the meta a second
        // time.
        if (oribel) {
            if (driverInitialized())
                propagateWholeMeta();
            else
                owner.setPutResponse(false);
        } else {
            (void)sendPut(owner.getUri(), *cfg, true);
        }
    }

    // The origin cannot be null here: either it existed or the block above made it from a
    // configuration that is not null.
    bool sendMeta = !getOrigin()->getMeta().equals(cfg->getMeta());
    // A requested GET or an accepted PUT is answered even when nothing differs. Before the driver
    // is initialized only the PUT flag is dropped; the GET flag stays set, so a later call can
    // still answer it.
    if (oribel && (owner.getGetRequested() || owner.getPutResponse())) sendMeta = true;
    if (sendMeta) {
        if (oribel) {
            if (driverInitialized())
                propagateWholeMeta();
            else
                owner.setPutResponse(false);
        } else {
            (void)sendPut(docUri(UriUtils::str_meta.c_str()), cfg->getMeta(), true);
            // Without this the next call would find the same difference and send the meta again.
            getOrigin()->getMeta().assign(cfg->getMeta());
        }
    }

    if (!oribel) {
        const Object::Extension* now = cfg->getExtension();
        const Object::Extension* before = getOrigin()->getExtension();
        // They differ when just one of them exists, or when both exist with unequal content. The
        // order protects the dereference: equals is reached only if both are null or both are set,
        // and the test of now rules out the first case. With now null and before set the result is
        // true, and propagateWholeExtension sends a DELETE.
        const bool differ = (now == nullptr) != (before == nullptr) || (now != nullptr && !now->equals(*before));
        if (differ) propagateWholeExtension();
    }
}

void DocumentImpl::propagateWholeDoc() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::propagateWholeDoc]\n");
    // Sends the origin rather than the configuration, with persistDB false. A document that has no
    // origin yet sends nothing.
    if (getOrigin() != nullptr) (void)sendPut(getOwner().getUri(), *getOrigin(), false);
}

void DocumentImpl::propagateWholeMeta() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::propagateWholeMeta]\n");
    Document& owner = getOwner();
    const Object* cfg = owner.getCfg();
    if (cfg == nullptr) return;
    if (interfaceModeOribel()) {
        // False only for a pure answer to a GET. GET set and PUT clear gives false; both set gives
        // true, because the PUT brought something new; both clear, a plain change, gives true as
        // well.
        const bool persist = !(owner.getGetRequested() && !owner.getPutResponse());
        (void)sendPut(docUri(UriUtils::str_meta.c_str()), cfg->getMeta(), persist);
        if (getOrigin() != nullptr)
            getOrigin()->getMeta().assign(cfg->getMeta());
        else
            setOrigin(copyOf(cfg));
    }
    // Cleared only after persist was worked out from them. One message answers both requests, so
    // both go together.
    owner.setPutResponse(false);
    owner.setGetRequested(false);
    applyStatusChangesToOrigin();
}

void DocumentImpl::propagateWholeStatus() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::propagateWholeStatus]\n");
    const Object* cfg = getOwner().getCfg();
    if (cfg == nullptr) return;
    // docUri adds a single segment, so the status part is appended separately to address the whole
    // map below the meta.
    Uri uri = docUri(UriUtils::str_meta.c_str());
    uri.getParts().push_back(UriUtils::str_meta_status);
    (void)sendPut(uri, cfg->getMeta().getStatus(), true);
    applyStatusChangesToOrigin();
}

void DocumentImpl::propagateStatus(const std::string& name) {
    // In this mode single flags are not addressed; the complete status map goes out instead.
    if (interfaceModeOribel()) {
        propagateWholeStatus();
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::propagateStatus] %s\n", name.c_str());
    const Object* cfg = getOwner().getCfg();
    if (cfg == nullptr) return;
    Uri uri = docUri(UriUtils::str_meta.c_str());
    uri.getParts().push_back(UriUtils::str_meta_status);
    uri.getParts().push_back(name);
    const Object::Meta::StatusMap& status = cfg->getMeta().getStatus();
    auto it = status.find(name);
    // A flag stored as false is not the same as a missing one. The first is sent as a PUT with the
    // body false and kept as false in the origin; the second is sent as a DELETE and erased there.
    const bool present = it != status.end();
    const bool value = present && it->second;
    if (present)
        (void)sendRequest(uri, new Value(value), true);
    else
        (void)sendDelete(uri);
    applyStatusChangeToOrigin(name, present, value);
}

void DocumentImpl::propagateWholeExtension() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::propagateWholeExtension]\n");
    const Object* cfg = getOwner().getCfg();
    const Uri uri = docUri(UriUtils::str_extension.c_str());
    // An extension that no longer exists is reported as a DELETE of its URL, not as an empty
    // object.
    if (cfg != nullptr && cfg->getExtension() != nullptr)
        (void)sendPut(uri, *cfg->getExtension(), true);
    else
        (void)sendDelete(uri);
    applyExtensionChangesToOrigin();
}

void DocumentImpl::propagateCommand(const Command& command) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DocumentImpl::propagateCommand] Cmd: %s\n", command.getName().c_str());
    // A command without state is passed over here, whereas propagateCmdProperty sends a DELETE for
    // it.
    if (command.getCmd() == nullptr) return;
    (void)sendPut(commandStateUri(getOwner().getId(), &command.getName()), *command.getCmd(), true);
}

void DocumentImpl::propagateWholeCommand() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::propagateWholeCommand]\n");
    // Created as an object from the start, so a document without commands sends an empty object.
    // Since the body is never null, this message is always a PUT.
    auto* body = new Value(json::JT_Object);
    for (const auto& entry : getOwner().getCommandTable().getCommands()) {
        // Commands without state are left out of the body instead of appearing with an empty
        // value.
        if (entry.second == nullptr || entry.second->getCmd() == nullptr) continue;
        entry.second->getCmd()->toJson((*body)[entry.first]);
    }
    (void)sendRequest(commandStateUri(getOwner().getId(), nullptr), body, true);
}

// Sends the smallest message that brings one command up to date: a DELETE when it has no state,
// the whole state when it has no origin yet, otherwise the one member that property names. The
// command keeps its own origin, apart from that of the document.
void DocumentImpl::propagateCmdProperty(Command& command, const std::string& property) {
    const std::string& name = command.getName();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::propagateCmdProperty] %s\n", name.c_str());
    // An empty name would leave the URL without a part that tells which command is meant.
    if (name.empty()) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("cannot propagate command with empty name\n");
        return;
    }
    Uri uri = docUri(UriUtils::str_command_state.c_str());
    uri.getParts().push_back(name);
    const Cmd* cmd = command.getCmd();
    if (cmd == nullptr) {
        command.populateCfgOrigin();
        (void)sendDelete(uri);
        return;
    }
    // With no earlier state to build on, one member would not be enough, so the whole state is
    // sent and becomes the origin.
    if (command.getCfgOrigin() == nullptr) {
        (void)sendPut(uri, *cmd, true);
        command.populateCfgOrigin();
        return;
    }
    // The origin is brought in step member by member, so the rest of it stays as last sent.
    auto* origin = const_cast<Cmd*>(command.getCfgOrigin());
    // Compares only the beginning, so a property naming something deeper inside the argument also
    // matches, and the argument is then sent as a whole. A property shorter than the word does not
    // match.
    auto startsWith = [&property](const std::string& word) { return property.compare(0, word.size(), word) == 0; };
    if (startsWith(UriUtils::str_processingState)) {
        uri.getParts().push_back(UriUtils::str_processingState);
        (void)sendRequest(uri, new Value(Cmd::toString(cmd->getProcessingState())), true);
        origin->setProcessingState(cmd->getProcessingState());
    } else if (startsWith(UriUtils::str_lastUpdate)) {
        uri.getParts().push_back(UriUtils::str_lastUpdate);
        (void)sendRequest(uri, new Value(cmd->getLastUpdate()), true);
        origin->setLastUpdate(cmd->getLastUpdate());
    } else if (startsWith(UriUtils::str_arg)) {
        uri.getParts().push_back(UriUtils::str_arg);
        (void)sendPut(uri, cmd->getArg(), true);
        origin->getArg().assign(cmd->getArg());
    } else if (startsWith(UriUtils::str_result)) {
        uri.getParts().push_back(UriUtils::str_result);
        // A result that is gone is removed on both sides: cleared in the origin and sent as a
        // DELETE. Testing first also guards the dereference in the other branch.
        if (!cmd->hasResult()) {
            origin->clearResult();
            (void)sendDelete(uri);
        } else {
            origin->setResult(*cmd->getResult());
            (void)sendRequest(uri, new Value(*cmd->getResult()), true);
        }
    } else if (Logger::isEnabled(Logger::DEBUG)) {
        // An unknown property sends nothing and leaves the command's origin as it was.
        Logger::debug("[DocumentImpl::propagateCmdProperty] unsupported property '%s'\n", property.c_str());
    }
}

// ---- recording in the origin -----------------------------------------------------------

void DocumentImpl::applyMetaChangesToOrigin() {
    // Only the meta is copied, so a changed extension keeps differing from the origin and is still
    // found by propagateChanges.
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::applyMetaChangesToOrigin]\n");
    const Object* cfg = getOwner().getCfg();
    // Without an origin there is no block to write into, so the whole configuration is copied, and
    // all of it counts as exchanged. If the configuration is null too, the origin stays empty.
    if (getOrigin() == nullptr) {
        setOrigin(copyOf(cfg));
        return;
    }
    if (cfg != nullptr) getOrigin()->getMeta().assign(cfg->getMeta());
}

void DocumentImpl::applyStatusChangesToOrigin() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::applyStatusChangesToOrigin]\n");
    const Object* cfg = getOwner().getCfg();
    if (getOrigin() == nullptr) {
        setOrigin(copyOf(cfg));
        return;
    }
    // Narrower than applyMetaChangesToOrigin: a changed name or tag in the meta still differs
    // afterwards and is sent later.
    if (cfg != nullptr) getOrigin()->getMeta().getStatus() = cfg->getMeta().getStatus();
}

// Here set tells whether the flag exists at all and value what it holds, so set with a false value
// stores false, while a cleared set erases the entry. Only this flag is touched; other flags not
// yet sent go on differing from the origin.
void DocumentImpl::applyStatusChangeToOrigin(const std::string& name, bool set, bool value) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DocumentImpl::applyStatusChangeToOrigin] set=%s value=%s\n", tf(set), tf(value));
    if (getOrigin() == nullptr) {
        setOrigin(copyOf(getOwner().getCfg()));
        return;
    }
    Object::Meta::StatusMap& status = getOrigin()->getMeta().getStatus();
    if (set)
        status[name] = value;
    else
        status.erase(name);
}

void DocumentImpl::applyExtensionChangesToOrigin() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DocumentImpl::applyExtensionChangesToOrigin]\n");
    const Object* cfg = getOwner().getCfg();
    if (getOrigin() == nullptr) {
        setOrigin(copyOf(cfg));
        return;
    }
    if (cfg == nullptr) return;
    // The origin must lose its extension as well, or each later comparison would see one side only
    // and send the DELETE again.
    if (cfg->getExtension() != nullptr)
        getOrigin()->setExtension(*cfg->getExtension());
    else
        getOrigin()->clearExtension();
}

// Declares the whole configuration as exchanged; unsent differences in any block end here. Without
// a configuration the origin is dropped.
void DocumentImpl::resetOrigin() { setOrigin(copyOf(getOwner().getCfg())); }

// Returns false only when both the origin and the configuration exist, and then changes nothing.
// With a configuration alone the origin is created, with an origin alone it is dropped, and with
// neither nothing happens; these three cases return true.
bool DocumentImpl::ensureOrigin() {
    const Object* cfg = getOwner().getCfg();
    if (getOrigin() != nullptr && cfg != nullptr) return false;
    if (getOrigin() != nullptr || cfg != nullptr) setOrigin(copyOf(cfg));
    return true;
}

// ---- requests from the platform --------------------------------------------------------

void DocumentImpl::applyRestRequest(base::JsonSchema& target, const std::string& prefix, const RestRequest& request) {
    // The change is made in a JSON copy of the target and read back at the end, so a request
    // refused by an exception on the way leaves the target untouched.
    Value tree;
    target.toJson(tree);
    Uri sub;
    // Splits off the document's URL and the prefix. With the prefix meta, a URL ending in
    // meta/name leaves name as the path inside the target.
    const bool matches = UriUtils::cutDocSubPath(request.getUri(), prefix, sub);
    switch (request.getMethod()) {
        case RestRequest::PUT: {
            if (!matches) throw std::string(RestErrors::sUnexpectedUri);
            Value* member = util::JsonUtils::getChild(tree, sub, true);
            if (member == nullptr) throw std::string(RestErrors::sUnexpectedUri);
            member->clear();
            *member = request.getBody();
            break;
        }
        case RestRequest::DELETE:
            // Unlike a PUT, a DELETE that fits nothing is no error: the tree stays as it is and is
            // read back unchanged.
            if (matches) (void)util::JsonUtils::deleteChild(tree, sub);
            break;
        default:
            throw std::string(RestErrors::sDocNotAccepted);
    }
    base::JsonParsingStack stack;
    if (!target.fromJson(tree, stack) && Logger::isEnabled(Logger::WARN))
        Logger::warning("could not apply url '%s'\n", request.getUri().toString().c_str());
}

void DocumentImpl::putExtensionFragment(const RestRequest& request) {
    Document& owner = getOwner();
    // Other methods and documents without a configuration are ignored without an error, before any
    // update step has begun.
    if (request.getMethod() != RestRequest::PUT || owner.getCfg() == nullptr) return;
    owner.beforeUpdate();
    if (UriUtils::isWholeExtension(request.getUri())) {
        // A body that cannot be read as an extension gives null, without a log entry, and the
        // branch below then removes the present extension. The local pointer frees the parsed
        // object after setExtension has received it by reference.
        std::unique_ptr<Object::Extension> extension(createSchemaObject(request.getBody(), false));
        Object* cfg = owner.getCfgChangeable();
        if (extension)
            cfg->setExtension(*extension);
        else
            cfg->clearExtension();
    } else {
        // Creates an empty extension when there is none, so that a single member can be put into a
        // document that had no extension before. It is not null here, since the configuration was
        // checked above.
        Object::Extension* extension = owner.ensureExtensionObj();
        owner.setCfgChanged(true);
        applyRestRequest(*extension, UriUtils::str_extension, request);
    }
    // Recorded before afterUpdate, so whatever the update hooks then change in the extension
    // differs from the origin and can still be sent.
    applyExtensionChangesToOrigin();
    owner.afterUpdate();
}

void DocumentImpl::deleteExtensionFragment(const RestRequest& request) {
    Document& owner = getOwner();
    // With no extension there is nothing to delete, so the method returns before beforeUpdate and
    // no update hook runs.
    if (request.getMethod() != RestRequest::DELETE || owner.getExtensionObj() == nullptr) return;
    owner.beforeUpdate();
    if (UriUtils::isWholeExtension(request.getUri()))
        owner.getCfgChangeable()->clearExtension();
    else
        applyRestRequest(*owner.getExtensionObjChangeable(), UriUtils::str_extension, request);
    owner.setCfgChanged(true);
    applyExtensionChangesToOrigin();
    owner.afterUpdate();
}

// Gives a new extension that the caller must free, or null when the JSON cannot be read.
// Exceptions thrown while parsing also end as null, so callers need only one test; logErrors
// decides merely whether the reason is logged.
Object::Extension* createSchemaObject(const Value& json, bool logErrors) {
    std::unique_ptr<Object::Extension> extension(new Object::Extension());
    try {
        base::JsonParsingStack stack;
        // Ownership leaves the local pointer only on success; on every other way out it frees the
        // half-filled object.
        if (extension->fromJson(json, stack)) return extension.release();
        if (logErrors && Logger::isEnabled(Logger::WARN))
            Logger::warning("[createSchemaObject][parsing-error] %s\n", stack.getErrorString().c_str());
    } catch (const std::exception& e) {
        if (logErrors && Logger::isEnabled(Logger::WARN))
            Logger::warning("[createSchemaObject][exception] %s\n", e.what());
    } catch (...) {
        if (logErrors && Logger::isEnabled(Logger::WARN)) Logger::warning("[createSchemaObject][exception] (unknown)\n");
    }
    return nullptr;
}

}  // namespace tesk::driver
