// The driver's REST handling of command URIs ("/~/cmd/" + document id + "/state" or
// "/service" ...) and the state commands it sends to other documents.
#include <climits>
#include <set>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/MqttControlMessage.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Command.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/StringUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::Cmd;
using util::UriUtils;

namespace {

using StateMap = base::TJsonMap<Cmd>;

const std::string s_setMqttMinMaxMsgCount = "setMqttMinMaxMsgCount";
const std::string s_min = "min";
const std::string s_max = "max";

// The leading "~" counts as a segment: "/~/cmd/12" has 3, "/~/cmd/12/state" 4 and
// "/~/cmd/12/state/" plus a name 5. The handlers below tell the forms apart by these numbers.
size_t segmentCount(const base::Uri& uri) { return uri.getParts().size(); }

// The whole command set of a document: "/~/cmd/" + id, or "/~/" + id sent as a command.
bool isWholeCommandSet(const base::Uri& uri) {
    return segmentCount(uri) == (UriUtils::isCommand(uri) ? 3u : 2u);
}

// An object whose members are all objects. A fragment reader takes any other value for a
// default command, which would replace the stored one with nothing the platform asked for.
bool isFragmentMap(const json::Value& value) {
    // An empty object passes, since it has no member to fail on; {"a":{}} passes as well, {"a":1}
    // does not.
    if (!value.isObject()) return false;
    for (const auto& member : value.getPropertyMap())
        if (!member.second.isObject()) return false;
    return true;
}

// A map of command fragments by name; false (map unusable) for a body of any other form.
bool readStateMap(const RestRequest& request, StateMap& states) {
    // The form is checked before the reader runs, so a body that fails the check leaves the map
    // untouched.
    if (!request.hasBody() || !isFragmentMap(request.getBody())) return false;
    base::JsonParsingStack stack;
    return states.fromJson(request.getBody(), stack);
}

// The command document's states must be fragments too ("state" may be missing or null).
bool hasFragmentStates(const RestRequest& request) {
    const json::Value* state = request.hasBody() ? request.getBody().findProperty("state") : nullptr;
    return state == nullptr || state->isNull() || isFragmentMap(*state);
}

// One command fragment from the body, owned by the caller; null for a body of any other form.
Cmd* readCmd(RestRequest& request) {
    if (!request.hasBody() || !request.getBody().isObject()) return nullptr;
    const auto* cmd = dynamic_cast<const Cmd*>(request.getBodyAsSchemaObj());
    // The typed body stays with the request, so the caller gets a clone that can outlive it.
    return cmd != nullptr ? static_cast<Cmd*>(cmd->clone()) : nullptr;
}

// A JSON text through the strict reader, any other value as its unsigned reading; 0 when
// missing. Kept within the message's signed range.
int32_t windowMark(const Cmd::ArgMap& args, const std::string& name) {
    auto it = args.find(name);
    if (it == args.end()) return 0;
    const json::Value& value = it->second;
    const unsigned int mark = value.isString() ? util::StringUtils::toUInt32(value.asString()) : value.asUint32();
    // 3000000000 fits the unsigned reading but not the message's signed field, so it becomes
    // 2147483647 rather than a negative number.
    return mark > static_cast<unsigned int>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(mark);
}

}  // namespace

// ---- PUT -------------------------------------------------------------------------------

void Driver::processRestPutCommand(RestRequest& request) {
    // Picks the handling by the form of the URI: the whole command set, all states, all services,
    // one command, or a part of a state command. Failures are thrown as RestErrors texts in a
    // std::string, so a caller has to catch that type.
    const base::Uri& uri = request.getUri();
    const std::string& docId = UriUtils::getDocumentId(uri);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::processRestPutCommand] '%s'\n", docId.c_str());
    Document* master = getDocument(docId);
    if (master == nullptr) throw std::string(RestErrors::sCommandHasNoMasterDoc);

    const size_t segments = segmentCount(uri);
    if (isWholeCommandSet(uri)) {
        const auto* commands = dynamic_cast<const schema::Command*>(request.getBodyAsSchemaObj());
        // The typed object alone does not show whether a state was malformed, so the raw body is
        // checked as well, before any stored command is touched.
        if (commands == nullptr || !hasFragmentStates(request)) throw std::string(RestErrors::sCannotConvert);
        replaceStateCommands(*master, commands->getState());
    } else if (UriUtils::isState(uri) && segments == 4) {
        StateMap states;
        if (!readStateMap(request, states)) throw std::string(RestErrors::sCannotConvert);
        replaceStateCommands(*master, states);
    } else if (UriUtils::isService(uri) && segments == 4) {
        StateMap services;
        if (!readStateMap(request, services)) throw std::string(RestErrors::sCannotConvert);
        // Services are carried out one by one and nothing is removed, whereas a PUT of the states
        // replaces the stored set.
        for (const auto& entry : services) {
            if (entry.second == nullptr) continue;
            // The map is local to this branch, so the handler is given a clone of its own.
            _impl->handleServiceCommand(entry.first, static_cast<Cmd*>(entry.second->clone()), *master);
        }
    } else if (UriUtils::isWholeCmd(uri)) {
        Cmd* cmd = readCmd(request);
        if (cmd == nullptr) throw std::string(RestErrors::sCannotConvert);
        const std::string& name = UriUtils::getCmdId(uri);
        // A whole command that is not a service is taken as a state command.
        if (UriUtils::isService(uri))
            _impl->handleServiceCommand(name, cmd, *master);
        else
            addCommand(name, cmd, *master);
    } else if (UriUtils::isState(uri) && segments >= 6) {
        // Six or more segments point inside a state command, below its name.
        _impl->processRestPutCommandFragment(master, request);
    } else {
        throw std::string(RestErrors::sUnexpectedUri);
    }
}

// Makes the stored commands match the given map. With a and b stored and b and c given, b and c
// are added and a is deleted. An empty map therefore removes all that were stored.
void Driver::replaceStateCommands(Document& master, const StateMap& states) {
    std::set<std::string> stale;
    master.getCommandTable().getCommandNameSet(stale);
    for (const auto& entry : states) {
        // A name with a null fragment is not added and also stays in the stale set, so a stored
        // command of that name is deleted below.
        if (entry.second == nullptr) continue;
        addCommand(entry.first, static_cast<Cmd*>(entry.second->clone()), master);
        stale.erase(entry.first);
    }
    for (const std::string& name : stale) {
        Command* command = master.getCommandTable().getCommand(name);
        // An earlier hook or addCommand may already have removed the command, so it is looked up
        // again by name.
        if (command == nullptr) continue;
        // The hook gets a reference to the command and so has to run before the table deletes it.
        master.onCommandDelete(*command);
        master.getCommandTable().deleteCommand(name);
    }
}

// Acts on one command name only, and only while it is in the request state. Its "min" and "max"
// arguments are sent to the router as a control message.
void Driver::preProcessStateCommand(Command& command) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::checkStateCommand] '%s'\n", command.getName().c_str());
    const Cmd* cmd = command.getCmd();
    if (command.getName() != s_setMqttMinMaxMsgCount || cmd == nullptr ||
        cmd->getProcessingState() != Cmd::PS_Request)
        return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Driver::checkStateCommand] found '%s' requested command\n", command.getName().c_str());
    auto* window = new MqttControlMessage(windowMark(cmd->getArg(), s_min), windowMark(cmd->getArg(), s_max));
    base::MessageRouter* router = getMessageRouter();
    // Without a router nobody takes the message over, so it is deleted here.
    if (router == nullptr) {
        delete window;
    } else if (!router->send(window, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal) &&
               Logger::isEnabled(Logger::WARN)) {
        Logger::warning("[Driver::checkStateCommand] router refused the publish window\n");
    }
    // Set whether or not the router took the message, so the same request is not acted on a second
    // time.
    command.getCmdChangeable()->setProcessingState(Cmd::PS_Done);
}

// ---- GET -------------------------------------------------------------------------------

void Driver::processRestGetCommand(RestRequest& request) {
    // The answer is not returned but sent out by the document's propagate methods; only a missing
    // state command is answered directly, with 404.
    const base::Uri& uri = request.getUri();
    const std::string& docId = UriUtils::getDocumentId(uri);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::processRestGetCommand] '%s'\n", docId.c_str());
    Document* master = getDocument(docId);
    if (master == nullptr) throw std::string(RestErrors::sCommandHasNoMasterDoc);
    if (UriUtils::isState(uri) && segmentCount(uri) == 5) {
        Command* command = master->getCommandTable().getCommandChangeable(UriUtils::getCmdId(uri));
        if (command != nullptr)
            master->propagateCommand(*command);
        else
            (void)sendRestResponse(uri, 404);
    } else if (UriUtils::isService(uri) && segmentCount(uri) == 5) {
        // A single service command is not looked up; the request is answered with the whole
        // command document.
        master->propagateWholeCommand();
    } else if (!UriUtils::isCommand(uri)) {
        throw std::string(RestErrors::sUnexpectedUri);
    } else {
        // Any other command URI ends here, for example "/~/cmd/12" or "/~/cmd/12/state".
        master->propagateWholeCommand();
    }
}

// ---- DELETE ----------------------------------------------------------------------------

void Driver::processRestDeleteCommand(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    Document* master = getDocument(UriUtils::getDocumentId(uri));
    // Unlike PUT and GET, a delete for an unknown document ends quietly, without an error or an
    // answer.
    if (master == nullptr) return;
    CommandTable& table = master->getCommandTable();
    const size_t segments = segmentCount(uri);
    if (isWholeCommandSet(uri) || (UriUtils::isState(uri) && segments == 4)) {
        // The hooks may not change the table while it is walked.
        std::set<std::string> names;
        table.getCommandNameSet(names);
        // All hooks run before the table is emptied, so each still finds its command; a name that
        // has gone in the meantime is skipped.
        for (const std::string& name : names)
            if (Command* command = table.getCommand(name)) master->onCommandDelete(*command);
        table.deleteAllCommands();
        // Only this interface mode gets an answer to the deletion of the whole set, and it repeats
        // the URI as requested.
        if (isInterfaceMode(DIM_Oribel)) {
            auto* answer = new RestRequest();
            answer->setMethod(RestRequest::DELETE);
            answer->setUri(uri);
            answer->setHttpStatus(200);
            answer->setPersistDB(true);
            base::MessageRouter* router = getMessageRouter();
            if (router == nullptr)
                delete answer;
            else
                (void)router->send(answer, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
        }
    } else if (UriUtils::isWholeCmd(uri)) {
        const std::string& name = UriUtils::getCmdId(uri);
        // A command that does not exist is no error: the 200 below is sent either way, so a delete
        // can be repeated.
        if (Command* command = table.getCommand(name)) {
            master->onCommandDelete(*command);
            table.deleteCommand(name);
        }
        (void)sendRestResponse(uri, 200);
    } else {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[Driver::processRestDeleteCommand] delete on document fragment not yet supported, uri: %s\n",
                            uri.toString().c_str());
        // Reached by URIs that name only a part of a command; nothing has been changed by then.
        throw std::string(RestErrors::sUnexpectedUri);
    }
}

// ---- state commands to other documents -------------------------------------------------

void Driver::postStateCommand(const std::string& name, int docId, const Cmd& cmd) {
    auto* request = new RestRequest();
    request->setMethod(RestRequest::POST);
    // The command is only read: its JSON goes into a new value that is handed to the request, so
    // the caller keeps its Cmd.
    auto* body = new json::Value();
    cmd.toJson(*body);
    request->setBody(body);
    sendStateCommand(name, docId, request);
}

void Driver::deleteStateCommand(const std::string& name, int docId) {
    auto* request = new RestRequest();
    request->setMethod(RestRequest::DELETE);
    // The delete carries an empty object as its body.
    request->setBody(json::Value(json::JT_Object));
    sendStateCommand(name, docId, request);
}

// Completes the request with its URI and passes it to the REST client, so the method and body must
// be set before. No callback is given, so the outcome is not reported to the caller.
void Driver::sendStateCommand(const std::string& name, int docId, RestRequest* request) {
    if (request == nullptr) return;
    // A name may hold a slash; escaped, it stays one segment.
    request->setUri(base::Uri("/~/cmd/" + std::to_string(docId) + "/state/" + base::Uri::escapePart(name)));
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("POST %s\n", request->toLogString().c_str());
    (void)getRestClient()->send(request, nullptr);
}

}  // namespace tesk::driver
