#pragma once
#include <map>
#include <mutex>
#include <string>

#include "tesk/base/ProgId.h"

namespace tesk::ifaceform {

// Finds the device interface file (XIF) of a program id in a resource folder. Static only.
class Util {
public:
    Util() = delete;

    // The first ".xif" file (any letter case) below folder + "/type/dev/LON/" whose content
    // holds the program id as eight hex pairs joined by ":" (any letter case); folder null or
    // empty means ".". The walk is depth first with the entries of each folder in name order
    // and does not follow links to folders. The answer, also "none" (empty path), is kept
    // for the rest of the process under the program id alone. True when path is not empty.
    [[nodiscard]] static bool findXifFile(const base::ProgId& programId, std::string& path, const char* folder);

private:
    static std::map<base::ProgId, std::string> _cache;
    static std::mutex _cacheMutex;
};

}  // namespace tesk::ifaceform
