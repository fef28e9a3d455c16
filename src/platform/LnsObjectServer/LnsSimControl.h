#pragma once
#include <string>
#include <vector>

#include "platform/LnsObjectServer/LnsPlatform.h"

namespace lns {

// What tests (and the fuzz target) do with the object-server stand-in beyond what the driver
// does: load a description from text, follow the record of calls, read the server's state.
class SimControl {
public:
    SimControl() = delete;

    // Replaces the platform's description by text (as a description file would give it). False
    // and the reason, which names the JSON path, when it is refused; the server then counts as
    // not installed.
    static bool loadDescription(Platform& platform, const std::string& text, std::string* error = nullptr);
    // The reason the last description was refused; empty when it was taken.
    static std::string refusal(Platform& platform);

    // The platform's calls are always recorded; the object server's calls only when on
    // (default off: a large database makes a long record).
    static void recordObjectCalls(Platform& platform, bool on);
    // One line per call, oldest first: "CoGetClassObject", "networks[0].channels[1].name", ...
    static std::vector<std::string> journal(Platform& platform);
    static void clearJournal(Platform& platform);

    // The server's registration, open flag and current locale ("" when none was set).
    static bool isRegistered(Platform& platform);
    static bool isOpen(Platform& platform);
    static std::string currentLocale(Platform& platform);
};

}  // namespace lns
