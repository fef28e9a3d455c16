/*
 * Finds commands by name in a table, creating a missing one, and hands them out through a single
 * reused wrapper.
 */
#include "tesk/driver/CmdTableWrapper.h"

#include "tesk/driver/Command.h"
#include "tesk/driver/CommandTable.h"

namespace tesk::driver {

using schema::fragment::Cmd;

// The reference is to the member _current, so the next call retargets one obtained earlier.
CmdWrapper& CmdTableWrapper::operator[](const std::string& name) {
    if (_commandTable == nullptr) {
        _current.setCmd(nullptr);
        return _current;
    }
    Command* command = _commandTable->getCommand(name);
    if (command == nullptr) {
        command = new Command();
        command->setName(name);
        command->setMasterDoc(_commandTable->getMasterDoc());
        // Installed directly because setCmd would store an origin copy, and commit would then see
        // nothing to send.
        command->_cmd.reset(new Cmd());
        command->getCmdChangeable()->setProcessingState(Cmd::PS_Error);
        _commandTable->setCommand(name, command);
    }
    _current.setCmd(command);
    return _current;
}

bool CmdTableWrapper::hasCommand(const std::string& name) const {
    return _commandTable != nullptr && _commandTable->getCommand(name) != nullptr;
}

void CmdTableWrapper::deleteCommand(const std::string& name) {
    if (_commandTable != nullptr) _commandTable->deleteCommand(name);
}

}  // namespace tesk::driver
