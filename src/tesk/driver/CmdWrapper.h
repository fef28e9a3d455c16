#pragma once
#include <string>

#include "tesk/schema/fragment/Cmd.h"

namespace tesk::json {
class Value;
}

namespace tesk::driver {

class Command;

// State transitions on one command, made through its changeable fragment so that the master
// document counts as changed. Every operation returns false and changes nothing when there is
// no command or the command has no fragment. Does not own the command.
class CmdWrapper {
public:
    using ProcessingState = schema::fragment::Cmd::ProcessingState;

    explicit CmdWrapper(Command* command = nullptr) : _command(command) {}

    Command* getCmd() const { return _command; }
    void setCmd(Command* command) { _command = command; }

    // error without command or fragment.
    ProcessingState getCommandState() const;
    bool isCommandState(ProcessingState state) const;
    bool isRequest() const;
    bool isPending() const;
    bool isCancel() const;
    bool isDone() const;
    bool isError() const;

    // A state the command already has changes nothing (true); otherwise the state changes
    // and "lastUpdate" becomes now.
    bool setCommandState(ProcessingState state);
    bool setRequest();
    // Removes the result; progress 0.
    bool setPending();
    // Removes the result; progress 100.
    bool setDone();
    // Removes result and progress.
    bool setCancel();
    // Removes the result.
    bool setError();
    // The result becomes {"error": text} (removed for an empty text).
    bool setError(const std::string& text);

    // Leaves the last-update time alone.
    bool setProgress(double progress);
    bool clearProgress();
    bool clearResult();
    bool setResult(const json::Value& result);
    bool setResultError(const std::string& text);

private:
    schema::fragment::Cmd* changeable();
    const schema::fragment::Cmd* cmd() const;

    Command* _command;
};

}  // namespace tesk::driver
