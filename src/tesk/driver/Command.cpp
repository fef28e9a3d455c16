/*
 * Holds a command's fragment beside a copy of the state last exchanged and sends the fragment when
 * the two differ. Handing out the changeable fragment raises a flag; commit lowers it, compares,
 * stamps the time, sends a PUT and renews the copy.
 */
#include "tesk/driver/Command.h"

#include <string>

#include "tesk/base/Logger.h"
#include "tesk/driver/Document.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::Cmd;

namespace {
Cmd* copyOf(const Cmd* cmd) { return cmd ? static_cast<Cmd*>(cmd->clone()) : nullptr; }
}  // namespace

Command::Command() = default;

// The origin is cloned from the new _cmd, which works because _cmd is declared before _cfgOrigin
// and so is initialised first.
Command::Command(const Command& other)
    : _name(other._name),
      _cmd(copyOf(other._cmd.get())),
      _cfgOrigin(copyOf(_cmd.get())),
      _masterDocId(other._masterDocId),
      _masterDoc(other._masterDoc) {}

Command::~Command() = default;

Cmd* Command::getCmdChangeable() {
    if (_masterDoc != nullptr) _masterDoc->setCfgChanged(true);
    _cmdChanged = true;
    return _cmd.get();
}

void Command::setCmd(Cmd* cmd) {
    _cmd.reset(cmd);
    if (_masterDoc != nullptr) _masterDoc->setCfgChanged(true);
    _cfgOrigin.reset(copyOf(cmd));
    _cmdChanged = false;
}

Cmd* Command::releaseCmd() { return _cmd.release(); }

void Command::populateCfgOrigin() {
    _cfgOrigin.reset(copyOf(_cmd.get()));
    _cmdChanged = false;
}

void Command::setMasterDoc(Document* document) {
    _masterDoc = document;
    _masterDocId = document != nullptr ? document->getRID() : 0;
}

void Command::refreshMasterDoc() {
    // The search goes by RID, so the old pointer, which may dangle by now, is not touched.
    _masterDoc = dynamic_cast<Document*>(base::Unique::find(_masterDocId));
    if (_masterDoc == nullptr) _masterDocId = 0;
}

base::Uri Command::calculateUri(const std::string& suffix) const {
    std::string docId = _masterDoc != nullptr ? util::UriUtils::getDocumentId(_masterDoc->getUri())
                                              : util::UriUtils::noValue;
    // A document not yet placed under a URL (the driver's own before the platform sent it) is
    // still named by its meta id: "/~/cmd//..." would reach no one.
    if (docId.empty() && _masterDoc != nullptr) docId = std::to_string(_masterDoc->getId());
    // A document without a URL and with meta id 57 gives "/~/cmd/57/state/addObject" for the
    // command addObject.
    const std::string text = "/~/cmd/" + base::Uri::escapePart(docId) + suffix;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[Command::calculateUri]  '%s'\n", text.c_str());
    return base::Uri(text);
}

void Command::setLastUpdateToNow(const timespec* time) {
    if (!_cmd) return;
    timespec now{};
    if (time == nullptr) time = &util::DateTimeUtils::nowRealTime(now);
    _cmd->setLastUpdate(util::DateTimeUtils::toIsoTimeString(*time, true));
}

void Command::commit() {
    if (!_cmd || !_cmdChanged) return;
    _cmdChanged = false;
    // The flag says that a change was possible, this comparison whether there was one. It has to
    // precede the time stamp below, or the new time itself could count as a difference.
    if (_cfgOrigin && _cfgOrigin->equals(*_cmd)) return;
    setLastUpdateToNow();
    auto* request = new RestRequest();
    request->setMethod(RestRequest::PUT);
    request->setHttpStatus(200);
    // A name may hold a slash; escaped, it stays one segment.
    request->setUri(calculateUri("/state/" + base::Uri::escapePart(_name)));
    auto* body = new json::Value();
    _cmd->toJson(*body);
    request->setBody(body);
    (void)DocumentImpl::sendOutward(_masterDoc != nullptr ? _masterDoc->getDriver() : nullptr, request,
                                    "Command::commit");
    // The result of sendOutward is not looked at: from here the state counts as sent, and an
    // unchanged one is not sent again.
    _cfgOrigin.reset(copyOf(_cmd.get()));
}

}  // namespace tesk::driver
