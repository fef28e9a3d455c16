/*
 * SIGINT and SIGTERM are taken synchronously: the mask from block keeps them pending until the
 * thread made by start collects them with sigwait, so the handler runs as ordinary code that may
 * lock or allocate.
 */
#include "runner/SigintWaiter.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <system_error>

#include "tesk/base/Logger.h"

namespace tesk::runner {

namespace {
// Service managers stop a process with SIGTERM: it gets the same orderly shutdown.
sigset_t sigintSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void SigintWaiter::block() {
    const sigset_t set = sigintSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SigintWaiter::~SigintWaiter() {
    // Destroying a joinable std::thread calls std::terminate, and a join would never return
    // because the loop has no exit.
    if (_thread.joinable()) _thread.detach();
}

bool SigintWaiter::start(std::function<void()> handler) {
    try {
        _thread = std::thread([handler = std::move(handler)] {
            const sigset_t set = sigintSet();
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0 || (signal != SIGINT && signal != SIGTERM)) continue;
                // An exception leaving a thread function ends the process; caught here, it leaves
                // the thread ready for the next signal.
                try {
                    handler();
                } catch (const std::exception& e) {
                    base::Logger::error("[SigintWaiter] %s\n", e.what());
                } catch (...) {
                    base::Logger::error("[SigintWaiter] unknown exception\n");
                }
            }
        });
    } catch (const std::system_error& e) {
        base::Logger::error("[SigintWaiter] cannot start: %s\n", e.what());
        return false;
    }
    return true;
}

}  // namespace tesk::runner
