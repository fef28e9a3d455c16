#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "tesk/base/Unique.h"
#include "tesk/base/Uri.h"

namespace tesk::schema::fragment {
class Cmd;
}

namespace tesk::driver {

class Document;

// One named command of a document: its current state fragment and a copy of the state as
// last sent or received, against which the commit decides whether to send. The command owns
// both fragments; it does not own its master document. Driver thread only.
class Command {
public:
    // Empty name, no fragment, no master, unchanged.
    Command();
    // Name and master are copied; the fragment is cloned and the origin becomes a copy of
    // that clone; unchanged.
    Command(const Command& other);
    Command& operator=(const Command&) = delete;
    ~Command();

    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }

    // The fragment, may be null; the command keeps it.
    const schema::fragment::Cmd* getCmd() const { return _cmd.get(); }
    // Marks the master document and this command changed, then gives the fragment.
    schema::fragment::Cmd* getCmdChangeable();
    // Takes ownership of cmd (may be null) as a state both sides know: the origin becomes a
    // copy of it, so it is not sent back. Marks the master document changed.
    void setCmd(schema::fragment::Cmd* cmd);
    // Hands the fragment to the caller; the command is left without.
    [[nodiscard]] schema::fragment::Cmd* releaseCmd();
    const schema::fragment::Cmd* getCfgOrigin() const { return _cfgOrigin.get(); }
    // The origin becomes a copy of the fragment (none without); unchanged.
    void populateCfgOrigin();

    Document* getMasterDoc() const { return _masterDoc; }
    base::Unique::RID getMasterDocId() const { return _masterDocId; }
    // Stores the document and its RID (0 for null).
    void setMasterDoc(Document* document);
    // Looks the master up again by its RID; the RID becomes 0 when it is gone.
    void refreshMasterDoc();

    // "/~/cmd/" + the master's document id + suffix, parsed.
    [[nodiscard]] base::Uri calculateUri(const std::string& suffix) const;
    // The fragment's "lastUpdate" becomes the wall-clock time (or the given one) as ISO text.
    void setLastUpdateToNow(const timespec* time = nullptr);

    bool getCmdChanged() const { return _cmdChanged; }

    // Sends the fragment as a PUT of its state URL when it was handed out for change and
    // differs from the origin.
    void commit();

private:
    // Installs a fresh fragment that the platform has never seen (no origin).
    friend class CmdTableWrapper;

    std::string _name;
    std::unique_ptr<schema::fragment::Cmd> _cmd;
    std::unique_ptr<schema::fragment::Cmd> _cfgOrigin;
    base::Unique::RID _masterDocId = 0;
    Document* _masterDoc = nullptr;
    bool _cmdChanged = false;
};

}  // namespace tesk::driver
