/*
 * Walks a document's command names and passes the commands to its update hook, logging on the way.
 * A table with another master is logged as an error and still replayed.
 */
#include "tesk/driver/CommandReplay.h"

#include <string>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Document.h"

namespace tesk::driver {

using base::Logger;

void CommandReplay::replay(Document& document, const char* who) {
    CommandTable& commands = document.getCommandTable();
    if (commands.getMasterDoc() != &document) Logger::error("%s not master doc of cmdTable\n", who);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("%s cmdMap.size=%ld\n", who, static_cast<long>(commands.getCommands().size()));
    // The hook may change the table: walk a copy of the names.
    std::vector<std::string> names;
    for (const auto& entry : commands.getCommands()) names.push_back(entry.first);
    for (const std::string& name : names) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s -> %s\n", who, name.c_str());
        // Looked up afresh by name, so a command the hook has removed meanwhile is skipped; one
        // that is found marks the document changed.
        if (Command* command = commands.getCommandChangeable(name)) document.beforeCommandUpdate(*command, nullptr);
    }
}

}  // namespace tesk::driver
