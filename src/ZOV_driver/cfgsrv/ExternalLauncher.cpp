/*
 * Runs an external program and hands its output, line by line, to the parseLine hook. run() spawns
 * the process with both output streams on pipes and starts a reader thread, which splits the
 * streams into lines, reaps the child and reports the end through onScanDone unless the run was
 * cancelled. The m_running flag permits a start and, once false, makes the reader terminate the
 * child. A launcher that has run needs rearm() before the next run().
 */
#include "ZOV_driver/cfgsrv/ExternalLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tesk/base/Logger.h"

extern char** environ;

namespace tesk::lon_ltip_config_server {

using tesk::base::Logger;

ExternalLauncher::~ExternalLauncher() {
    // Cancelling comes first, as wait() alone would block until the program ends by itself.
    cancel();
    wait();
}

int ExternalLauncher::parseLine(EventBase* /*event*/, const std::string& /*line*/, bool /*error*/) { return 0; }

void ExternalLauncher::onScanDone(EventBase* /*event*/) {}

// The lock is held during the join, so run() and rearm() block until the reader has ended. Hooks
// running on the reader thread must not call this: a thread cannot join itself.
void ExternalLauncher::wait() {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread.joinable()) m_thread.join();
}

bool ExternalLauncher::rearm() {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_thread.joinable()) {
        // A finished thread stays joinable until joined, so this flag tells it from a working one.
        // The join then leaves m_thread empty, as run() requires.
        if (!m_readerDone.load()) return false;
        m_thread.join();
    }
    m_running = true;
    return true;
}

bool ExternalLauncher::run(const std::string& program, const std::vector<std::string>& arguments) {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (!m_running.load()) return false;
    if (m_thread.joinable()) return false;  // one run per launcher
    m_program = program;
    m_arguments = arguments;
    m_commandLine = program;
    for (const std::string& a : arguments) m_commandLine += " " + a;

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the program; the duplicates made on 1 and
    // 2 stay open in it.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[ExternalLauncher::run] no pipe for '%s': %s", program.c_str(), strerror(errno));
        return false;
    }
    // The program's own process: argv is the program and the arguments, one string each.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(m_program.c_str()));
    for (std::string& a : m_arguments) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t child = -1;
    // No PATH search takes place, so the program must be given as a path. The error comes back as
    // the return value, not in errno.
    const int spawnError = posix_spawn(&child, m_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // A failed start still gets a reader thread: run() returns true and the failure arrives
    // through parseLine and onScanDone.
    if (spawnError != 0) child = -1;
    // Reset before the thread starts; done later, it could overwrite the reader's own true and
    // rearm() would keep refusing.
    m_readerDone = false;
    try {
        m_thread = std::thread(&ExternalLauncher::reader, this, child, out[0], err[0], spawnError);
    } catch (const std::system_error&) {
        // Without a reader nobody else would reap the child. The check matters because kill with
        // -1 signals every process it may reach.
        if (child > 0) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    return true;
}

void ExternalLauncher::reader(pid_t child, int out, int err, int spawnError) {
    readLines(child, out, err, spawnError);
    m_readerDone = true;
}

void ExternalLauncher::readLines(pid_t child, int out, int err, int spawnError) {
    std::unique_ptr<EventBase> event(createEvent());
    if (spawnError != 0) {
        ::close(out);
        ::close(err);
        m_lastError = "cannot be started: " + std::string(strerror(spawnError));
        parseLine(event.get(), m_lastError, true);
        onScanDone(event.get());
        return;
    }
    int fds[2] = {out, err};
    std::string pending[2];
    auto deliver = [&](int which, bool flushAll) {
        std::string& text = pending[which];
        for (;;) {
            const size_t end = text.find('\n');
            // Text without a newline waits for more input unless it has reached kMaxLine or the
            // stream has ended.
            if (end == std::string::npos && text.size() < kMaxLine && !(flushAll && !text.empty())) return;
            const size_t cut = end == std::string::npos ? std::min(text.size(), kMaxLine) : std::min(end, kMaxLine);
            std::string line = text.substr(0, cut);
            // The newline is consumed with its line: "ab\ncd" delivers "ab", erases three
            // characters and keeps "cd". If the newline lies beyond kMaxLine, only the piece is
            // cut and the rest follows as further lines.
            text.erase(0, end != std::string::npos && end <= kMaxLine ? end + 1 : cut);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (which == 0)
                m_lastLine = line;
            else
                m_lastError = line;
            if (m_running.load()) parseLine(event.get(), line, which == 1);
            if (text.empty()) return;
        }
    };
    bool cancelled = false;
    // Ends when both pipes report end of file, which is why run() closes its own copies of the
    // write ends.
    while (fds[0] >= 0 || fds[1] >= 0) {
        if (!m_running.load()) {
            cancelled = true;
            ::kill(child, SIGTERM);
            break;
        }
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // The 100 ms limit lets a cancel be noticed while the program is silent.
        if (::poll(p, 2, 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come without POLLIN, so it must lead to a read as well, which drains
            // what is left or finds the end.
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[1024];
            const ssize_t n = ::read(fds[i], chunk, sizeof chunk);
            if (n > 0) {
                pending[i].append(chunk, static_cast<size_t>(n));
                deliver(i, false);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i]);
                fds[i] = -1;
                deliver(i, true);
            }
        }
    }
    for (int& fd : fds)
        if (fd >= 0) ::close(fd);
    // Reaping leaves no zombie and lets onScanDone run only after the program has exited.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The second check covers a cancel that came after the loop had ended.
    if (!cancelled && m_running.load()) onScanDone(event.get());
}

}  // namespace tesk::lon_ltip_config_server
