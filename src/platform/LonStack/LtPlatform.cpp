/*
 * Keeps the persistence folder and the unique ids per application index, and tests or deletes
 * files. The settings are function-local statics behind one mutex, and getters copy values out
 * under it, so no caller holds a reference into shared state. The file functions check the path as
 * text before they ask the file system.
 */
#include "platform/LonStack/LtPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

// Built at first use, so a call during static initialization finds it ready.
std::mutex& platformMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& persistPath() {
    static std::string path;
    return path;
}
std::map<int, LtUniqueId>& uniqueIds() {
    static std::map<int, LtUniqueId> ids;
    return ids;
}

// The driver forms these paths from its own folders; a ".." or a path outside the stack's
// folder would let a stored name reach other files.
bool pathAllowed(const char* path) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    const std::string text(path);
    size_t start = 0;
    // Looks at whole components: "a/../b" is refused, while "a..b" is a single part and passes.
    while (start <= text.size()) {
        const size_t end = text.find('/', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // Takes the mutex itself, so pathAllowed must not be called with it held: std::mutex is not
    // recursive.
    const std::string base = LtPlatform::getPersistPath();
    if (base.empty()) {
        return true;
    }
    // The closing slash keeps sibling folders out: base "/x/lon" must not match "/x/lonely/f". The
    // size test refuses the folder itself.
    const std::string prefix = base.back() == '/' ? base : base + "/";
    return text.compare(0, prefix.size(), prefix) == 0 && text.size() > prefix.size();
}

bool isRegularFile(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void LtPlatform::setPersistPath(const char* path) {
    std::lock_guard<std::mutex> lock(platformMutex());
    persistPath() = path != nullptr ? path : "";
}

std::string LtPlatform::getPersistPath() {
    std::lock_guard<std::mutex> lock(platformMutex());
    return persistPath();
}

void LtPlatform::setUniqueId(int index, const LtUniqueId& id) {
    std::lock_guard<std::mutex> lock(platformMutex());
    uniqueIds()[index] = id;
}

void LtPlatform::clearUniqueId(int index) {
    std::lock_guard<std::mutex> lock(platformMutex());
    uniqueIds().erase(index);
}

// Leaves `id` untouched when the index has no entry.
bool LtPlatform::getUniqueId(int index, LtUniqueId& id) {
    std::lock_guard<std::mutex> lock(platformMutex());
    const auto it = uniqueIds().find(index);
    if (it == uniqueIds().end()) {
        return false;
    }
    id = it->second;
    return true;
}

bool LtIpFileExists(const char* path) { return pathAllowed(path) && isRegularFile(path); }

bool LtIpDeleteFile(const char* path) {
    return pathAllowed(path) && isRegularFile(path) && unlink(path) == 0;
}
