/*
 * Turns state requests into edits of a command's fragment. The setters first test for a fragment,
 * and several compare the old value too, because asking for the changeable fragment already marks
 * command and master document as changed. State changes go through setCommandState, which also
 * stamps the time; results and progress are edited beside it.
 */
#include "tesk/driver/CmdWrapper.h"

#include "tesk/driver/Command.h"
#include "tesk/json/Value.h"

namespace tesk::driver {

using schema::fragment::Cmd;

namespace {
const std::string s_error = "error";
}

const Cmd* CmdWrapper::cmd() const { return _command != nullptr ? _command->getCmd() : nullptr; }

Cmd* CmdWrapper::changeable() {
    if (cmd() == nullptr) return nullptr;
    return _command->getCmdChangeable();
}

CmdWrapper::ProcessingState CmdWrapper::getCommandState() const {
    return cmd() != nullptr ? cmd()->getProcessingState() : Cmd::PS_Error;
}

// Without a fragment this is false for PS_Error too, although getCommandState then answers
// PS_Error; isError therefore means an existing command in error.
bool CmdWrapper::isCommandState(ProcessingState state) const {
    return cmd() != nullptr && cmd()->getProcessingState() == state;
}

bool CmdWrapper::isRequest() const { return isCommandState(Cmd::PS_Request); }
bool CmdWrapper::isPending() const { return isCommandState(Cmd::PS_Pending); }
bool CmdWrapper::isCancel() const { return isCommandState(Cmd::PS_Cancel); }
bool CmdWrapper::isDone() const { return isCommandState(Cmd::PS_Done); }
bool CmdWrapper::isError() const { return isCommandState(Cmd::PS_Error); }

bool CmdWrapper::setCommandState(ProcessingState state) {
    if (cmd() == nullptr) return false;
    if (cmd()->getProcessingState() == state) return true;
    changeable()->setProcessingState(state);
    _command->setLastUpdateToNow();
    return true;
}

bool CmdWrapper::setRequest() { return setCommandState(Cmd::PS_Request); }

bool CmdWrapper::setPending() {
    if (cmd() == nullptr) return false;
    (void)clearResult();
    // A missing progress is not the same as 0, so its presence is asked first. A command that is
    // already pending at progress 40 goes back to 0 here, while its state and update time stay.
    if (!(cmd()->hasProgress() && cmd()->getProgress() == 0.0)) changeable()->setProgress(0.0);
    return setCommandState(Cmd::PS_Pending);
}

bool CmdWrapper::setDone() {
    if (cmd() == nullptr) return false;
    (void)clearResult();
    if (!(cmd()->hasProgress() && cmd()->getProgress() == 100.0)) changeable()->setProgress(100.0);
    return setCommandState(Cmd::PS_Done);
}

bool CmdWrapper::setCancel() {
    if (cmd() == nullptr) return false;
    (void)clearResult();
    (void)clearProgress();
    return setCommandState(Cmd::PS_Cancel);
}

// The progress is kept: a command that fails at 40 still shows 40, whereas setCancel removes it.
bool CmdWrapper::setError() {
    if (cmd() == nullptr) return false;
    (void)clearResult();
    return setCommandState(Cmd::PS_Error);
}

bool CmdWrapper::setError(const std::string& text) {
    if (cmd() == nullptr) return false;
    (void)setResultError(text);
    return setCommandState(Cmd::PS_Error);
}

bool CmdWrapper::setProgress(double progress) {
    if (cmd() == nullptr) return false;
    if (cmd()->hasProgress() && cmd()->getProgress() == progress) return true;
    changeable()->setProgress(progress);
    return true;
}

bool CmdWrapper::clearProgress() {
    if (cmd() == nullptr) return false;
    if (cmd()->hasProgress()) changeable()->clearProgress();
    return true;
}

bool CmdWrapper::clearResult() {
    if (cmd() == nullptr) return false;
    if (cmd()->hasResult()) changeable()->clearResult();
    return true;
}

bool CmdWrapper::setResult(const json::Value& result) {
    if (cmd() == nullptr) return false;
    changeable()->setResult(result);
    return true;
}

// The text replaces the whole result, not just an "error" member within it.
bool CmdWrapper::setResultError(const std::string& text) {
    if (cmd() == nullptr) return false;
    if (text.empty()) return clearResult();
    json::Value error(json::JT_Object);
    error[s_error] = text;
    changeable()->setResult(error);
    return true;
}

}  // namespace tesk::driver
