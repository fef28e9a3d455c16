#pragma once
#include <string>

namespace tesk::util {

// Finds files and folders by name below a root directory. The walk is depth first and does
// not descend into symbolic links to directories, so linked loops cannot trap it.
class FileUtils {
public:
    FileUtils() = delete;

    // Full path (beginning with dir, "/" appended when missing; "./" for an empty dir) of the
    // first regular file below dir named name; the empty text when there is none or dir is no
    // directory. caseSensitive false compares after upper-casing (default locale).
    static std::string locateFile(const std::string& dir, const std::string& name, bool caseSensitive);
    // Path relative to dir of the first directory below it named name (for res/A/B/C and "b",
    // case-insensitive: "A/B"); the empty text when there is none or dir is no directory.
    static std::string locateFolder(const std::string& dir, const std::string& name, bool caseSensitive);
};

}  // namespace tesk::util
