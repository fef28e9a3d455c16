#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tesk::base {

class MessageQueue;

// A small thread ("~To") that reads the wall clock once a second and, when the step between
// two readings is not about one second (below 900 ms or above 1100 ms), posts a clock-change
// record with the whole step into its target queue (timeout 1000 ms, priority timer). The
// pause between readings runs on the monotonic clock.
//
// The driver owns one and starts it with its own queue; the watcher cannot be restarted and
// ends with its owner.
class TimeChangeWatcher {
public:
    // Reads the wall clock in milliseconds.
    using WallClock = int64_t (*)();
    static int64_t wallClockMs();

    TimeChangeWatcher();
    // With another wall clock and pause between readings (tests).
    TimeChangeWatcher(WallClock clock, int32_t periodMs);
    // Ends the thread (at once, not after its pause) and joins it.
    ~TimeChangeWatcher();
    TimeChangeWatcher(const TimeChangeWatcher&) = delete;
    TimeChangeWatcher& operator=(const TimeChangeWatcher&) = delete;

    // Starts watching for the queue (not owned; null: measure only). Does nothing when already
    // running. False (logged) when the thread could not be started.
    [[nodiscard]] bool start(MessageQueue* queue);

    // True when a step between two readings counts as a clock change.
    static bool isClockStep(int64_t stepMs) { return stepMs < 900 || stepMs > 1100; }

private:
    void run();

    MessageQueue* _queue = nullptr;
    std::string _name;
    std::thread _thread;
    std::atomic<bool> _running{false};
    const WallClock _clock;
    const int32_t _periodMs;
    std::mutex _mutex;
    std::condition_variable _wake;
};

}  // namespace tesk::base
