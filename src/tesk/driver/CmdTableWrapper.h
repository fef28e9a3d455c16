#pragma once
#include <string>

#include "tesk/driver/CmdWrapper.h"

namespace tesk::driver {

class CommandTable;

// Access to a command table by name that creates what is missing. Does not own the table.
class CmdTableWrapper {
public:
    explicit CmdTableWrapper(CommandTable* table = nullptr) : _commandTable(table) {}

    CommandTable* getCommandTable() const { return _commandTable; }

    // The wrapper of the named command. A missing one is created in state error (so it
    // reads as not requested) and counts as changed: the next commit sends it. Without a
    // table the wrapper holds no command.
    CmdWrapper& operator[](const std::string& name);
    bool hasCommand(const std::string& name) const;
    void deleteCommand(const std::string& name);

private:
    CommandTable* _commandTable;
    CmdWrapper _current;
};

}  // namespace tesk::driver
