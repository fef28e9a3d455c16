#pragma once
#include <map>
#include <set>
#include <string>

namespace tesk::driver {

class Command;
class Document;

// The commands of one document by name, in name order. The table owns its commands:
// replacing, deleting or destroying an entry deletes the command. Every change marks the
// master document changed. Driver thread only.
class CommandTable {
public:
    using Commands = std::map<std::string, Command*>;

    CommandTable() = default;
    explicit CommandTable(Document* master) : _masterDoc(master) {}
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;
    ~CommandTable();

    Document* getMasterDoc() const { return _masterDoc; }
    void setMasterDoc(Document* master) { _masterDoc = master; }
    const Commands& getCommands() const { return _commands; }

    // The command or null; the table keeps it.
    Command* getCommand(const std::string& name) const;
    // The same; a found command marks the master document changed.
    Command* getCommandChangeable(const std::string& name);
    // Stores command under name (null removes the entry), deleting the command stored there
    // before unless it is the same object. The table takes ownership and becomes the
    // command's master.
    void setCommand(const std::string& name, Command* command);
    void deleteCommand(const std::string& name);
    void deleteAllCommands();
    void getCommandNameSet(std::set<std::string>& names) const;

    // Commits every command, in name order.
    void commit();

private:
    void markMasterChanged();

    Document* _masterDoc = nullptr;
    Commands _commands;
};

}  // namespace tesk::driver
