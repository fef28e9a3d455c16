#pragma once
#include <functional>
#include <thread>

namespace tesk::runner {

// Platform mapping of the console's Ctrl-C handler: SIGINT, and SIGTERM with it, is blocked in
// every thread (block is called in main before any thread starts, so all threads inherit the
// mask) and one small thread waits for them with sigwait and calls the handler, outside any
// signal context. Every other signal keeps its default handling.
class SigintWaiter {
public:
    // Blocks SIGINT and SIGTERM for the calling thread and the threads it starts from now on.
    static void block();

    SigintWaiter() = default;
    SigintWaiter(const SigintWaiter&) = delete;
    SigintWaiter& operator=(const SigintWaiter&) = delete;
    // The thread is left running: the process ends by an immediate exit.
    ~SigintWaiter();

    // Starts the waiting thread; the handler runs on it once per SIGINT or SIGTERM. False when
    // the thread could not start.
    [[nodiscard]] bool start(std::function<void()> handler);

private:
    std::thread _thread;
};

}  // namespace tesk::runner
