/*
 * Takes a write lock on a file in the database folder and keeps the descriptor in _fd, since
 * closing it gives the lock up. acquire creates the folder, opens the file, locks it and only then
 * writes the pid, so a refused runner leaves the holder's text untouched. Every failure after the
 * open closes the descriptor and leaves _fd as it was.
 */
#include "runner/DbDirLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "runner/ErrorText.h"

namespace tesk::runner {

const std::string DbDirLock::fileName = "runner.lock";

DbDirLock::~DbDirLock() {
    if (_fd >= 0) (void)::close(_fd);
}

bool DbDirLock::acquire(const std::string& dir, std::string& failure) {
    std::error_code ec;
    std::filesystem::create_directories(dir.empty() ? "." : dir, ec);
    if (ec) {
        failure = "cannot create the database folder '" + dir + "': " + ec.message();
        return false;
    }
    const std::string path = (std::filesystem::path(dir.empty() ? "." : dir) / fileName).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        failure = "cannot lock the database folder '" + dir + "': " + errorText(errno);
        return false;
    }
    // A record lock, not flock: the holder's pid comes with the refusal, so that it is right
    // even while the holder has not written it into the file yet.
    struct flock lock {};
    // l_start and l_len stay zero from the braces, which with SEEK_SET locks the whole file
    // however long it is.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        // Saved first, because the F_GETLK call and close below may change errno.
        const int error = errno;
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        // The holder may let go between the two calls: F_GETLK then reports F_UNLCK and the
        // refusal names no pid.
        const bool known = (error == EACCES || error == EAGAIN) && ::fcntl(fd, F_GETLK, &holder) == 0 &&
                           holder.l_type != F_UNLCK && holder.l_pid > 0;
        (void)::close(fd);
        if (error != EACCES && error != EAGAIN)
            failure = "cannot lock the database folder '" + dir + "': " + errorText(error);
        else if (known)
            failure = "the database folder '" + dir + "' is in use by the runner with pid " +
                      std::to_string(static_cast<long>(holder.l_pid));
        else
            failure = "the database folder '" + dir + "' is in use by another runner";
        return false;
    }
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    // Cut before writing: "99\n" written over "12345\n" would leave "99\n45\n".
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        failure = "cannot write the database folder '" + dir + "': " + errorText(errno);
        (void)::close(fd);
        return false;
    }
    _fd = fd;
    return true;
}

}  // namespace tesk::runner
