/*
 * Keeps a document's commands in a map of owned pointers and marks the master document whenever
 * the contents may have changed. Lookups leave ownership with the table, so a returned pointer is
 * good until its entry is replaced or deleted.
 */
#include "tesk/driver/CommandTable.h"

#include "tesk/driver/Command.h"
#include "tesk/driver/Document.h"

namespace tesk::driver {

CommandTable::~CommandTable() {
    for (auto& entry : _commands) delete entry.second;
}

Command* CommandTable::getCommand(const std::string& name) const {
    auto it = _commands.find(name);
    return it == _commands.end() ? nullptr : it->second;
}

Command* CommandTable::getCommandChangeable(const std::string& name) {
    Command* command = getCommand(name);
    if (command != nullptr) markMasterChanged();
    return command;
}

void CommandTable::setCommand(const std::string& name, Command* command) {
    if (command != nullptr) command->setMasterDoc(_masterDoc);
    auto it = _commands.find(name);
    if (it != _commands.end()) {
        // Storing the same object again must not delete it, since the entry goes on pointing to
        // it.
        if (it->second != command) delete it->second;
        if (command != nullptr)
            it->second = command;
        else
            _commands.erase(it);
    } else if (command != nullptr) {
        _commands.emplace(name, command);
    }
    markMasterChanged();
}

void CommandTable::deleteCommand(const std::string& name) {
    auto it = _commands.find(name);
    if (it != _commands.end()) {
        delete it->second;
        _commands.erase(it);
    }
    // Runs for an unknown name as well, so a deletion that finds nothing still marks the document.
    markMasterChanged();
}

void CommandTable::deleteAllCommands() {
    for (auto& entry : _commands) delete entry.second;
    _commands.clear();
    markMasterChanged();
}

void CommandTable::getCommandNameSet(std::set<std::string>& names) const {
    for (const auto& entry : _commands) names.insert(entry.first);
}

void CommandTable::commit() {
    // Walks the live map, so entries must not be removed while the commands commit.
    for (auto& entry : _commands)
        if (entry.second != nullptr) entry.second->commit();
}

void CommandTable::markMasterChanged() {
    if (_masterDoc != nullptr) _masterDoc->setCfgChanged(true);
}

}  // namespace tesk::driver
