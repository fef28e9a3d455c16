#pragma once
// Helpers shared by the queue and task tests.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "tesk/base/Message.h"
#include "tesk/base/TimerPendingRelease.h"

namespace tesk::base::testing {

// A message that counts its live instances, so a test sees exactly when the queue deletes one.
class CountedMessage : public Message {
public:
    explicit CountedMessage(int value = 0) : value(value) { ++live; }
    ~CountedMessage() override { --live; }
    int value;
    static std::atomic<int> live;
};

// Records every timer id released while installed.
class ReleaseRecorder : public TimerPendingRelease {
public:
    ReleaseRecorder() : _previous(TimerPendingRelease::installed()) { TimerPendingRelease::install(this); }
    // Puts back the receiver it replaced (the timer registry's, in a program that has one).
    ~ReleaseRecorder() override { TimerPendingRelease::install(_previous); }
    void releasePending(int32_t timerId) override {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_released[timerId];
    }
    int count(int32_t timerId) {
        std::lock_guard<std::mutex> lock(_mutex);
        return _released.count(timerId) ? _released[timerId] : 0;
    }
    int total() {
        std::lock_guard<std::mutex> lock(_mutex);
        int sum = 0;
        for (const auto& entry : _released) sum += entry.second;
        return sum;
    }

private:
    TimerPendingRelease* _previous;
    std::mutex _mutex;
    std::map<int32_t, int> _released;
};

// An id of a thread that has ended: makes the calling thread a foreign sender.
inline std::thread::id otherThreadId() {
    std::thread::id id;
    std::thread([&id] { id = std::this_thread::get_id(); }).join();
    return id;
}

}  // namespace tesk::base::testing
