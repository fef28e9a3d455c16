/*
 * Finds the interface file of a device by content: it walks the type/dev/LON folder below the
 * resource folder and takes the first .XIF file that contains the program id as text. The walk is
 * depth first and in name order, and each candidate is read in blocks with letter case ignored.
 * Results, including misses, are kept in a process-wide cache under a mutex, so a repeated lookup
 * does not touch the disk.
 */
#include "ifaceform/Util.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tesk/base/Logger.h"

using tesk::base::Logger;
namespace fs = std::filesystem;

namespace tesk::ifaceform {

// An empty path records that a search was completed without a match.
std::map<base::ProgId, std::string> Util::_cache;
// Held for the whole search and not just the map access, so concurrent lookups wait for each other
// and the same id is not searched twice.
std::mutex Util::_cacheMutex;

namespace {

// Deeper folders than this are not searched (the walk never follows links, so only a real
// tree that deep is cut).
constexpr int kMaxDepth = 32;

// Changes only ASCII letters, independent of the locale, so other bytes of a file pass through
// unaltered.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool hasXifExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), upper);
    return tail == ".XIF";
}

// Whether the file holds needle (upper case) in any letter case; read in blocks.
bool fileContains(const fs::path& file, const std::string& needle) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened counts as not matching, and the search goes on.
    if (!in) return false;
    std::string window;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last, short read already puts the stream into a failed state, so the byte count
        // decides whether there is data left to examine.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        window.append(block.data(), static_cast<size_t>(got));
        std::transform(window.begin(), window.end(), window.begin(), upper);
        if (window.find(needle) != std::string::npos) return true;
        // The last needle.size() - 1 bytes are kept so that an id split across two blocks is still
        // found; for 23 characters that is 22 bytes.
        if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
    }
    return false;
}

// The path below dir (relative, "/"-joined) of the first matching file, or "".
std::string search(const fs::path& dir, const std::string& needle, const std::string& relative, int depth) {
    if (depth > kMaxDepth) return std::string();
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // A read error ends the listing without throwing; the entries gathered so far are still
    // searched.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // Directory order is unspecified, so sorting makes the choice repeatable when several files
    // contain the id.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string below = relative.empty() ? name : relative + "/" + name;
        std::error_code sec;
        // The status of the entry itself is used, so a link to a folder is not entered and cannot
        // cause a cycle. A link to a regular file is still accepted by the status test below.
        const fs::file_status own = entry.symlink_status(sec);
        if (sec) continue;
        if (fs::is_directory(own)) {
            std::string found = search(entry.path(), needle, below, depth + 1);
            if (!found.empty()) return found;
            continue;
        }
        if (!hasXifExtension(name) || !fs::is_regular_file(entry.status(sec)) || sec) continue;
        if (fileContains(entry.path(), needle)) return below;
    }
    return std::string();
}

}  // namespace

bool Util::findXifFile(const base::ProgId& programId, std::string& path, const char* folder) {
    try {
        std::lock_guard<std::mutex> lock(_cacheMutex);
        auto cached = _cache.find(programId);
        if (cached != _cache.end()) {
            path = cached->second;
            return !path.empty();
        }
        const std::string root = folder != nullptr && *folder != '\0' ? std::string(folder) : std::string(".");
        const std::string base = root + "/type/dev/LON/";
        // The id must be upper case because fileContains converts only the file's text.
        std::string needle = programId.toString(":");
        std::transform(needle.begin(), needle.end(), needle.begin(), upper);
        const std::string found = search(fs::path(base), needle, std::string(), 0);
        path = found.empty() ? std::string() : base + found;
        if (!path.empty() && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[ifaceform::Util::getXIFFile] Found XIF file: '%s' for ProgramId: %s\n", path.c_str(),
                          programId.toString().c_str());
        // Reached only after a search without exception, so a failed one is not remembered and the
        // next call tries again.
        _cache[programId] = path;
        return !path.empty();
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::ERROR)) Logger::error("[ifaceform::Util::findXifFile] %s\n", e.what());
    } catch (...) {
        if (Logger::isEnabled(Logger::ERROR)) Logger::error("[ifaceform::Util::findXifFile] unknown exception\n");
    }
    // After an exception the caller gets an empty path along with false, just as for a miss.
    path.clear();
    return false;
}

}  // namespace tesk::ifaceform
