// A PUT on one member of a stored state command: "/~/cmd/" + id + "/state/" + name +
// "/processingState", "/lastUpdate", "/arg" (+ argument) or "/result" (+ path).
#include <memory>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Document.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/Redact.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::Cmd;
using util::UriUtils;

namespace {

// Index of segment 7, the first below the fragment word.
constexpr size_t pos_below = UriUtils::pos_cmdArg + 1;

// A count equal to pos_below means that the URI ends at the fragment word; each segment more is
// one step below it.
size_t segmentCount(const RestRequest& request) { return request.getUri().getParts().size(); }

// The body, or null for a request without one.
const json::Value* bodyOf(const RestRequest& request) { return request.hasBody() ? &request.getBody() : nullptr; }

// A missing body and a JSON null mean the same here: remove the value. When this returns false,
// getBody() holds a real value.
bool isNullBody(const RestRequest& request) { return !request.hasBody() || request.getBody().isNull(); }

// Throws for a missing body, for null and for any other non-string, so a number such as 5 is
// refused, not converted. The reference points into the request's body and must not outlive it.
const std::string& textBody(const RestRequest& request) {
    const json::Value* body = bodyOf(request);
    if (body == nullptr || !body->isString()) throw std::string(RestErrors::sCannotConvert);
    return body->asString();
}

}  // namespace

void DriverImpl::processRestPutCommandFragment(Document* document, RestRequest& request) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverImpl::processRestPutCommandFragment]\n");
    if (document == nullptr) throw std::string(RestErrors::sCommandHasNoMasterDoc);
    const base::Uri& uri = request.getUri();
    const std::string& name = UriUtils::getCmdId(uri);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverImpl::processRestPutCommand] fragment of '%s'\n", name.c_str());

    CmdTableWrapper table(&document->getCommandTable());
    Command* stored = table[name].getCmd();
    // Ends the request without an error text and before either hook of the document runs.
    if (stored == nullptr) return;
    Command working;
    working.setName(name);
    // The handlers edit a clone, so whatever they throw leaves the stored command untouched, even
    // when they had already cleared part of it. A command without a fragment starts from an empty
    // one.
    working.setCmd(stored->getCmd() != nullptr ? static_cast<Cmd*>(stored->getCmd()->clone()) : new Cmd());
    Cmd& cmd = *working.getCmdChangeable();

    const std::string& fragment = UriUtils::getPart(uri, UriUtils::pos_processingState);
    if (fragment == UriUtils::str_processingState)
        processRestPutCommandFragment_processingState(cmd, request);
    else if (fragment == UriUtils::str_lastUpdate)
        processRestPutCommandFragment_lastUpdate(cmd, request);
    else if (fragment == UriUtils::str_arg)
        processRestPutCommandFragment_arg(cmd, request);
    else if (fragment == UriUtils::str_result)
        processRestPutCommandFragment_result(cmd, request);

    // This hook must run before the swap: it gets the new state in working and the old one still
    // in stored. Afterwards working has given its fragment away, and the second hook sees the new
    // state in stored.
    document->beforeCommandUpdate(working, stored);
    stored->setCmd(working.releaseCmd());
    document->afterCommandUpdate(*stored);
}

void DriverImpl::processRestPutCommandFragment_processingState(Cmd& cmd, const RestRequest& request) {
    const Cmd::ProcessingState state = Cmd::toProcessingState(textBody(request));
    // Logged before the setter, as cmd still holds the old state here.
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverImpl::processRestPutCommandFragment_processingState] new processingState %s -> %s\n",
                      Cmd::toString(cmd.getProcessingState()).c_str(), Cmd::toString(state).c_str());
    cmd.setProcessingState(state);
}

void DriverImpl::processRestPutCommandFragment_lastUpdate(Cmd& cmd, const RestRequest& request) {
    cmd.setLastUpdate(textBody(request));
}

// Replaces all arguments or changes one, depending on how far the URI reaches. Null is an error
// for the whole set but erases a single argument.
void DriverImpl::processRestPutCommandFragment_arg(Cmd& cmd, const RestRequest& request) {
    const size_t segments = segmentCount(request);
    if (segments == pos_below) {
        const json::Value* body = bodyOf(request);
        base::JsonParsingStack stack;
        // Emptied first so that no old argument survives: a body {"a":"1"} put over {"b":"2"}
        // leaves just "a". If parsing then fails, only the working copy has lost its arguments.
        cmd.getArg().clear();
        if (body == nullptr || !body->isObject() || !cmd.getArg().fromJson(*body, stack)) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[DriverImpl::processRestPutCommandFragment_arg] failed to parse command args: %s\n",
                                body != nullptr ? util::Redact::toString(request.getUri().toString(), *body).c_str()
                                                : "null");
            throw std::string(RestErrors::sCannotConvert);
        }
    } else if (segments == pos_below + 1) {
        const std::string& argName = UriUtils::getPart(request.getUri(), pos_below);
        if (isNullBody(request)) {
            cmd.getArg().erase(argName);
        } else {
            const json::Value* body = bodyOf(request);
            // The pointer cannot be null here, since isNullBody has already ruled out a missing
            // body.
            if (!body->isString()) throw std::string(RestErrors::sCannotConvert);
            cmd.getArg()[argName] = *body;
        }
    } else {
        throw std::string(RestErrors::sUnexpectedUri);
    }
}

void DriverImpl::processRestPutCommandFragment_result(Cmd& cmd, const RestRequest& request) {
    const size_t segments = segmentCount(request);
    if (segments == pos_below) {
        if (isNullBody(request))
            cmd.clearResult();
        else
            cmd.setResult(request.getBody());
        return;
    }
    base::Uri path;
    // The path is relative to the result, so it takes only the segments after the fragment word:
    // ".../result/a/b" gives "a/b".
    path.setAbsolute(false);
    const base::Uri::Parts& parts = request.getUri().getParts();
    for (size_t i = pos_below; i < parts.size(); ++i) path.getParts().push_back(parts[i]);
    auto* result = new json::Value();
    // Handed over before it is filled, so the throw below does not leave it without an owner. The
    // later write through member reaches the command only because cmd keeps this very object. It
    // takes the place of the whole earlier result in the working copy.
    cmd.setResult(result);
    json::Value* member = util::JsonUtils::getChild(*result, path, true);
    // The throw discards the working copy, so the stored result stays as it was.
    if (member == nullptr) throw std::string(RestErrors::sUnexpectedUri);
    *member = request.getBody();
}

}  // namespace tesk::driver
