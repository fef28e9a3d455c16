// Service commands: one-shot commands answered on their service URI and never stored; the
// driver document's own set of them, and its state command "requestMsgPerSecond".
#include <climits>
#include <memory>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Document.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/StringUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::Cmd;

namespace {

// Names of the ten service commands, then the state command's name, which is also the key of its
// report. The rest are argument names, result keys and words compared with argument texts;
// s_enable serves as all three.
const std::string s_ping = "ping";
const std::string s_getDoc = "getDoc";
const std::string s_getStateCmd = "getStateCmd";
const std::string s_getRelated = "getRelated";
const std::string s_setLogLevel = "setLogLevel";
const std::string s_driverInited = "driverInited";
const std::string s_debugMem = "debugMem";
const std::string s_getMsgQueueStatistic = "getMsgQueueStatistic";
const std::string s_enableMsgQueueStatistic = "enableMsgQueueStatistic";
const std::string s_enableMsgQueuePriority = "enableMsgQueuePriority";
const std::string s_requestMsgPerSecond = "requestMsgPerSecond";
const std::string s_level = "level";
const std::string s_threads = "threads";
const std::string s_enable = "enable";
const std::string s_reset = "reset";
const std::string s_true = "true";
const std::string s_note = "note";
const std::string s_updateTime = "updateTime";
const std::string s_msgPerSecond = "msgPerSecond";

// A JSON text counts as true exactly when it is word; any other value by its boolean reading.
bool boolArg(const Cmd* cmd, const std::string& name, const std::string& word, bool missing) {
    // A null fragment and an absent argument both give missing, so each caller picks its own
    // default. With the word "true", the text "true" gives true and the text "1" gives false,
    // while the JSON number 1 goes through asBool.
    if (cmd == nullptr) return missing;
    auto it = cmd->getArg().find(name);
    if (it == cmd->getArg().end()) return missing;
    const json::Value& value = it->second;
    return value.isString() ? value.asString() == word : value.asBool();
}

// The argument's text when it is a JSON text; null otherwise.
const std::string* textArg(const Cmd* cmd, const std::string& name) {
    if (cmd == nullptr) return nullptr;
    auto it = cmd->getArg().find(name);
    if (it == cmd->getArg().end() || !it->second.isString()) return nullptr;
    // Points into the fragment's own argument map, so the pointer is good only while the fragment
    // lives and that argument stays unchanged.
    return &it->second.asString();
}

unsigned int unsignedArg(const Cmd* cmd, const std::string& name) {
    if (cmd == nullptr) return 0;
    auto it = cmd->getArg().find(name);
    if (it == cmd->getArg().end()) return 0;
    const json::Value& value = it->second;
    return value.isString() ? util::StringUtils::toUInt32(value.asString()) : value.asUint32();
}

// The state becomes done on the fragment itself: the last-update text stays as received.
Cmd* setDone(Command& command) {
    // Null when the command has no fragment: handlers that fill in a result skip that step, yet
    // still send their response.
    Cmd* cmd = command.getCmd() != nullptr ? command.getCmdChangeable() : nullptr;
    if (cmd != nullptr) cmd->setProcessingState(Cmd::PS_Done);
    return cmd;
}

void logName(const char* line) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", line);
}

}  // namespace

// Takes over cmd: it is deleted here when no command object is made, and handed to the command
// otherwise. The command itself dies at the end of this method, so nothing reached through
// afterServiceCommand may keep a pointer to it.
void DriverImpl::handleServiceCommand(const std::string& name, Cmd* cmd, Document& document) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverImpl::handleServiceCommand] '%s'\n", name.c_str());
    std::unique_ptr<Command> command(_driver->createCommand(name, cmd));
    if (!command) {
        delete cmd;
        return;
    }
    command->setName(name);
    command->setCmd(cmd);
    command->setMasterDoc(&document);
    if (cmd != nullptr && cmd->getLastUpdate().empty()) command->setLastUpdateToNow();
    document.afterServiceCommand(*command);
}

// ---- the driver document's service commands, in the order they are offered -------------

bool DriverImpl::answerPing(Command& command) {
    // False means the name is not this handler's and the next one is tried; true ends the chain in
    // Driver::afterServiceCommand, even if the fragment was null. The other handlers keep the same
    // rule.
    if (command.getName() != s_ping) return false;
    (void)setDone(command);
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

bool DriverImpl::handleGetDoc(Command& command) {
    if (command.getName() != s_getDoc) return false;
    // The state is set before the look-up and stays done if getDoc finds nothing; the response
    // then goes out without a result from it.
    if (Cmd* cmd = setDone(command)) _driver->getDoc(*cmd);
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

bool DriverImpl::handleGetStateCmd(Command& command) {
    if (command.getName() != s_getStateCmd) return false;
    if (Cmd* cmd = setDone(command)) _driver->getStateCmd(*cmd);
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

bool DriverImpl::handleGetRelated(Command& command) {
    if (command.getName() != s_getRelated) return false;
    if (Cmd* cmd = setDone(command)) _driver->getRelated(*cmd);
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

bool DriverImpl::handleSetLogLevel(Command& command) {
    logName("[DriverImpl::handleSetLogLevel]\n");
    if (command.getName() != s_setLogLevel) return false;
    const Cmd* cmd = setDone(command);
    // Both arguments are optional and independent: a command with only threads leaves the log
    // level alone, and an argument that is not a JSON text is ignored.
    if (const std::string* level = textArg(cmd, s_level)) Logger::setLogLevel(level->c_str());
    if (const std::string* threads = textArg(cmd, s_threads))
        Logger::setShowThreads(util::StringUtils::isPositive(*threads));
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

bool DriverImpl::handleDriverInited(Command& command) {
    logName("[DriverImpl::handleDriverInited]\n");
    if (command.getName() != s_driverInited) return false;
    // Read before setDone overwrites it, since the received state carries the direction: PS_Cancel
    // resets the initialised mark, any other state sets it. A null fragment counts as PS_Request
    // and so sets it.
    const Cmd::ProcessingState received =
        command.getCmd() != nullptr ? command.getCmd()->getProcessingState() : Cmd::PS_Request;
    (void)setDone(command);
    (void)_driver->sendServiceCommandResponse(command);
    if (received == Cmd::PS_Cancel)
        _driver->resetDriverInited();
    else
        _driver->setDriverInited();
    return true;
}

bool DriverImpl::handleDebugMem(Command& command) {
    logName("[DriverImpl::handleDebugMem]\n");
    if (command.getName() != s_debugMem) return false;
    if (Cmd* cmd = setDone(command)) {
        // Memory tracking and its statistics are not built: the hooks would run here.
        json::Value result(json::JT_Object);
        // The result repeats enable only if the argument was given: the text "true" yields the
        // enabled wording, the text "no" the disabled one, and without the argument only the note
        // remains.
        if (cmd->getArg().find(s_enable) != cmd->getArg().end())
            result[s_enable] = boolArg(cmd, s_enable, s_true, false) ? "enabled tracking memory"
                                                                     : "disabled tracking memory";
        result[s_note] = "memory statistics printed to console";
        cmd->setResult(result);
    }
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

bool DriverImpl::handleGetMsgQueueStatistic(Command& command) {
    logName("[DriverImpl::handleGetMsgQueueStatistic]\n");
    if (command.getName() != s_getMsgQueueStatistic) return false;
    if (Cmd* cmd = setDone(command)) {
        json::Value report;
        _driver->getMessageQueue()->getAllStatistics(report, boolArg(cmd, s_reset, s_true, false));
        cmd->setResult(report);
    }
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

bool DriverImpl::handleEnableMsgQueueStatistic(Command& command) {
    logName("[DriverImpl::handleEnableMsgQueueStatistic]\n");
    if (command.getName() != s_enableMsgQueueStatistic) return false;
    const Cmd* cmd = setDone(command);
    // A bare command switches statistics on, as an absent enable counts as true here; switching
    // off takes a value that reads as false.
    _driver->getMessageQueue()->enableStatistics(boolArg(cmd, s_enable, s_true, true));
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

bool DriverImpl::handleEnableMsgQueuePriority(Command& command) {
    logName("[DriverImpl::handleEnableMsgQueuePriority]\n");
    if (command.getName() != s_enableMsgQueuePriority) return false;
    const Cmd* cmd = setDone(command);
    // A text must read "enable" to switch the mode on, the text "true" does not; without the
    // argument the mode is switched off.
    _driver->getMessageQueue()->setPriorityMode(boolArg(cmd, s_enable, s_enable, false));
    (void)_driver->sendServiceCommandResponse(command);
    return true;
}

// ---- messages per second ---------------------------------------------------------------

bool DriverImpl::handleRequestMsgPerSec(Command& command) {
    logName("[DriverImpl::handleRequestMsgPerSec]\n");
    if (command.getName() != s_requestMsgPerSecond) return false;
    const Cmd* cmd = command.getCmd();
    // The name matched, so true is returned even where nothing is done: it keeps
    // Driver::afterCommandUpdate from passing the command to Document.
    if (cmd == nullptr) return true;
    // Once the driver is initialised, only a PS_Request sets the timer and renews the report;
    // before that, any state is accepted.
    if (_driver->isDriverInitialized() && cmd->getProcessingState() != Cmd::PS_Request) return true;
    const unsigned int seconds = unsignedArg(cmd, s_updateTime);
    // Values above the signed range are clamped so that they cannot turn into a negative time:
    // 3000000000 becomes 2147483647. An absent updateTime passes 0 to the timer.
    _driver->setEventsPerSecondTimer(seconds > static_cast<unsigned int>(INT32_MAX) ? INT32_MAX
                                                                                   : static_cast<int32_t>(seconds));
    handleSentStatisticUpdate();
    return true;
}

void DriverImpl::handleSentStatisticUpdate() {
    base::MessageRouter* router = _driver->getMessageRouter();
    const int64_t count = router != nullptr ? router->getMessageCount() : 0;
    const int64_t now = static_cast<int64_t>(util::DateTimeUtils::getTimestampInMs());
    // Scaled by 1000 because the time difference is in milliseconds: 50 messages in 2000 ms give
    // 50000 / 2000 = 25 per second. A time difference of 0 reports 0 and avoids the division.
    const float msgDiff = static_cast<float>(count - _lastSentCount) * 1000.0f;
    const int64_t tmeDiff = now - _lastSentTime;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("handleSentStatisticUpdate: msgDiff: %f, tmeDiff: %ld\n", static_cast<double>(msgDiff),
                      static_cast<long>(tmeDiff));
    const float rate = tmeDiff != 0 ? msgDiff / static_cast<float>(tmeDiff) : 0.0f;
    // Each call moves the baseline, so a rate covers the time since the previous call, whatever
    // caused it. A call from handleRequestMsgPerSec thus also shortens the span of the next
    // report.
    _lastSentTime = now;
    _lastSentCount = count;

    CmdTableWrapper commands(&_driver->getCommandTable());
    CmdWrapper& report = commands[s_requestMsgPerSecond];
    (void)report.setDone();
    json::Value result(json::JT_Object);
    result[s_msgPerSecond].setValue(rate);
    (void)report.setResult(result);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Actual Events per second = %f\n", static_cast<double>(rate));
}

// ---- the driver's side -----------------------------------------------------------------

void Driver::afterCommandUpdate(Command& command) {
    if (!_impl->handleRequestMsgPerSec(command)) Document::afterCommandUpdate(command);
}

void Driver::afterServiceCommand(Command& command) {
    DriverImpl& impl = *_impl;
    // The first handler whose name matches ends the chain, as || evaluates no further; a name none
    // of them knows falls through to Document.
    if (impl.answerPing(command) || impl.handleGetDoc(command) || impl.handleGetStateCmd(command) ||
        impl.handleGetRelated(command) || impl.handleSetLogLevel(command) || impl.handleDriverInited(command) ||
        impl.handleDebugMem(command) || impl.handleGetMsgQueueStatistic(command) ||
        impl.handleEnableMsgQueueStatistic(command) || impl.handleEnableMsgQueuePriority(command))
        return;
    Document::afterServiceCommand(command);
}

namespace {

// A document id argument: a JSON text as it is, any other value as compact JSON text; false
// when absent.
bool docIdArg(const Cmd& cmd, std::string& id) {
    auto it = cmd.getArg().find("id");
    if (it == cmd.getArg().end()) return false;
    id = it->second.isString() ? it->second.asString() : it->second.stringify(0);
    return true;
}

}  // namespace

void Driver::getStateCmd(Cmd& cmd) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Driver::getCommand]\n");
    std::string id;
    const std::string* name = textArg(&cmd, "cmd");
    if (!docIdArg(cmd, id) || name == nullptr) return;
    // This method is not const, so the non-const getDocument is chosen: an empty id text means the
    // driver itself, and networks and web services are found too.
    const Document* document = getDocument(id);
    if (document == nullptr || document->getCfg() == nullptr) return;
    const Command* command = document->getCommandTable().getCommand(*name);
    if (command == nullptr || command->getCmd() == nullptr) return;
    auto* result = new json::Value();
    command->getCmd()->toJson(*result);
    cmd.setResult(result);
}

}  // namespace tesk::driver
