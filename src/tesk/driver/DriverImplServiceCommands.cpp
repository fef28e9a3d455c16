// Service commands: one-shot commands answered on their service URI and never stored.
#include <memory>

#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Document.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::Cmd;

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

}  // namespace tesk::driver
