#pragma once
#include <string>

namespace tesk::runner {

// The database folder is one runner's: an advisory lock on a file in it, which also holds the
// runner's pid for people to read. The system releases the lock when the process ends however it
// ends, so a killed runner leaves nothing that stops the next one.
class DbDirLock {
public:
    static const std::string fileName;  // "runner.lock"

    DbDirLock() = default;
    DbDirLock(const DbDirLock&) = delete;
    DbDirLock& operator=(const DbDirLock&) = delete;
    // Releases the lock.
    ~DbDirLock();

    // Creates the folder when it is missing and locks it. False with the reason when the folder
    // or the file cannot be made or written, or another process holds the lock (named by its pid).
    [[nodiscard]] bool acquire(const std::string& dir, std::string& failure);

private:
    int _fd = -1;
};

}  // namespace tesk::runner
