/*
 * Makes a temporary folder with a path ending in a slash, and removes it with its contents on
 * destruction.
 */
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "HostNodeSupport.h"

namespace tesk::lon_driver::testing {

TempFolder::TempFolder() {
    char pattern[] = "/tmp/hostnode_XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made != nullptr ? std::string(made) + "/" : std::string("/tmp/");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The shared fallback must not be deleted.
    if (path != "/tmp/") std::filesystem::remove_all(path, ignored);
}

}  // namespace tesk::lon_driver::testing
