#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOV_driver/cfgsrv/EventBase.h"

namespace tesk::lon_ltip_config_server {

// Runs an external program with an argument list and hands each line it writes to parseLine
// (standard output with the error flag clear, error output with it set), on a reader thread of
// its own. The program is started directly: each argument reaches it as one string and no
// command interpreter sees any of them. When the program ends by itself, onScanDone follows.
class ExternalLauncher {
public:
    // Lines longer than this are cut into pieces of this length.
    static constexpr size_t kMaxLine = 4096;

    ExternalLauncher() = default;
    // Cancels a running program (it is terminated) and waits for the reader thread.
    virtual ~ExternalLauncher();
    ExternalLauncher(const ExternalLauncher&) = delete;
    ExternalLauncher& operator=(const ExternalLauncher&) = delete;

    // A new event for one run; the launcher owns and deletes it after the run.
    virtual EventBase* createEvent() { return nullptr; }
    // One output line; error is set for lines of the error output. Reader thread.
    virtual int parseLine(EventBase* event, const std::string& line, bool error);
    // The program has ended (also when it could not be started). Reader thread.
    virtual void onScanDone(EventBase* event);
    virtual void reserved() {}

    // Starts program with the arguments; false when a run is still going on or the reader
    // cannot be started. A program that cannot be executed is reported as an error line.
    bool run(const std::string& program, const std::vector<std::string>& arguments);
    // Clears the running flag: the program is terminated and no more lines are parsed.
    void cancel() { m_running = false; }
    // Makes the launcher ready for another run once the last one has ended (by itself or
    // cancelled): its reader is joined and the running flag set again. False, nothing changed,
    // while that run's reader is still going.
    bool rearm();
    bool isRunning() const { return m_running.load(); }
    // Waits until the reader thread of the last run has finished.
    void wait();

protected:
    std::vector<std::string> m_arguments;
    std::string m_program;
    std::string m_commandLine;  // program and arguments, for the trace lines only
    std::string m_lastLine;
    std::string m_lastError;
    std::atomic<bool> m_running{true};

private:
    void reader(pid_t child, int out, int err, int spawnError);
    void readLines(pid_t child, int out, int err, int spawnError);

    std::mutex m_threadLock;
    std::thread m_thread;
    std::atomic<bool> m_readerDone{false};
};

}  // namespace tesk::lon_ltip_config_server
