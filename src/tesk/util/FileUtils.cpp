/*
 * Searches a directory tree for the first file or folder with a given name and returns its path,
 * or an empty text. Both public methods give the root a trailing slash and share one walk, which
 * is told the wanted kind. A file's path is returned whole, while a folder's loses the root
 * prefix. Among several matches the winner depends on the order in which the file system lists the
 * entries.
 */
#include "tesk/util/FileUtils.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <exception>

#include "tesk/base/Logger.h"

namespace tesk::util {

namespace fs = boost::filesystem;
using tesk::base::Logger;

namespace {

enum class Wanted { File, Folder };

// Compares the last path component only, so a name containing a slash matches nothing.
bool nameMatches(const fs::path& entry, const std::string& name, bool caseSensitive) {
    const fs::path last = entry.filename();
    if (caseSensitive) return last == fs::path(name);
    return boost::algorithm::iequals(last.string(), name);
}

// The first entry below dir (normalised) of the wanted kind whose name matches; empty when none.
std::string locate(const std::string& dir, const std::string& name, bool caseSensitive, Wanted wanted,
                   const char* where) {
    // With an error code, a root that is missing or cannot be read is reported here instead of
    // thrown.
    boost::system::error_code ec;
    fs::file_status rootStatus = fs::status(dir, ec);
    if (ec || !fs::exists(rootStatus) || !fs::is_directory(rootStatus)) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[FileUtils::%s] invalid directory: %s\n", where, dir.c_str());
        return std::string();
    }

    // Links to directories are matched (status follows them) but never entered.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    if (ec) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[FileUtils::%s] %s: %s\n", where, dir.c_str(), ec.message().c_str());
        return std::string();
    }
    while (it != end) {
        const fs::path& path = it->path();
        // An entry whose status cannot be read is logged and skipped, and the walk goes on,
        // whereas a failed increment below ends the search.
        try {
            fs::file_status status = fs::status(path);
            if (fs::is_directory(status)) {
                // A folder is tested before the walk enters it, so an outer match wins over one
                // nested inside it.
                if (wanted == Wanted::Folder && nameMatches(path, name, caseSensitive)) return path.string();
            } else if (fs::is_regular_file(status)) {
                if (wanted == Wanted::File && nameMatches(path, name, caseSensitive)) return path.string();
            } else if (Logger::isEnabled(Logger::DEBUG)) {
                Logger::debug("[FileUtils::%s] other type: %s\n", where, path.filename().string().c_str());
            }
        } catch (const std::exception& e) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[FileUtils::%s] %s: %s\n", where, path.filename().string().c_str(), e.what());
        }
        // The reference path belongs to the iterator's current entry and must not be used after
        // this step, which is why the message below names dir.
        it.increment(ec);
        if (ec) {
            // The walk cannot step on (a folder vanished or cannot be read): end it.
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[FileUtils::%s] %s: %s\n", where, dir.c_str(), ec.message().c_str());
            return std::string();
        }
    }
    return std::string();
}

// With the slash in place the paths found begin with exactly this text, which locateFolder relies
// on when it cuts the root off.
std::string normalised(const std::string& dir) {
    if (dir.empty()) return "./";
    if (dir.back() != '/') return dir + '/';
    return dir;
}

}  // namespace

std::string FileUtils::locateFile(const std::string& dir, const std::string& name, bool caseSensitive) {
    return locate(normalised(dir), name, caseSensitive, Wanted::File, "locateFile");
}

std::string FileUtils::locateFolder(const std::string& dir, const std::string& name, bool caseSensitive) {
    const std::string root = normalised(dir);
    std::string found = locate(root, name, caseSensitive, Wanted::Folder, "locateFolder");
    if (found.empty()) return found;
    if (found.compare(0, root.size(), root) != 0) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[FileUtils::locateFolder] found path '%s' has not expected prefix '%s'\n", found.c_str(),
                            root.c_str());
        return std::string();
    }
    // The root ends in a slash, so the rest has no leading one: "res/A/B" below "res/" gives
    // "A/B".
    return found.substr(root.size());
}

}  // namespace tesk::util
