#pragma once

namespace tesk::driver {

class Document;

// Shows every command of a document once to its beforeCommandUpdate (no previous command),
// as networks, web services and channels do when the driver has become initialised.
class CommandReplay {
public:
    CommandReplay() = delete;

    // who is the log prefix, e.g. "[Network::handleDriverInited]"; the caller logs its own
    // entry line.
    static void replay(Document& document, const char* who);
};

}  // namespace tesk::driver
