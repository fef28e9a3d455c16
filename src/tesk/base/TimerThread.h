#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tesk/base/Thread.h"
#include "tesk/base/TimerPendingRelease.h"

namespace tesk::base {

class MessageQueue;

// The one thread that keeps the due times of all running timers and, when one is due, posts
// a timer record into that timer's target queue (timeout 1000 ms, priority timer). It never
// calls a listener.
//
// A timer whose events are not processed is not allowed to pile up: while two of its events
// wait (sent and not yet released), its further periods are skipped and retried every 10 ms;
// a late recurrent timer skips the periods it missed and stays on its grid.
//
// The thread holds no lock of its own while it sends, so scheduling, unscheduling and releases
// never wait for a congested queue, and a queue that refuses a record may release its pending
// count from within the send.
class TimerThread : public Thread, public TimerPendingRelease {
public:
    // Source of "now": monotonic milliseconds.
    using Clock = int64_t (*)();
    static int64_t monotonicMs();

    explicit TimerThread(Clock clock = &TimerThread::monotonicMs);
    // Ends the thread, then discards the due list and the pending counts.
    ~TimerThread() override;

    // Starts the thread ("~Ti") on first use and lets it fire. False (logged) when the thread
    // could not be started or has been ended.
    [[nodiscard]] bool start();
    // Pauses firing; the thread lives on. Returns once no record is being sent any more, so
    // the caller may then destroy the target queues.
    void stop();
    // Ends the thread for good and waits for it (unless called on the thread itself).
    void end();

    // Enters a due time for the timer: now + the first delay (recurrent with a first delay of 0
    // or more), else now + millis. Does nothing for a null queue (not owned).
    void schedule(int32_t timerId, MessageQueue* queue, int32_t millis, bool recurrent, int32_t firstRecurrentDelay);
    // Removes the timer's due entry and forgets its pending count.
    void unschedule(int32_t timerId);
    // One event of the timer was processed or refused.
    void releasePending(int32_t timerId) override;
    // Makes the thread look at its due list at once.
    void wakeUp();

    // Events of the timer sent and not yet released, -1 when it has none.
    int32_t getPendingCount(int32_t timerId) const;
    // Entries in the due list.
    size_t getDueCount() const;
    // The due time of the timer's entry, -1 when it has none.
    int64_t getDueTime(int32_t timerId) const;

protected:
    void run() override;

    // One pass over the due list at the clock's now: sends what is due (no lock held) and
    // returns the milliseconds until the next due entry, 2147483647 for an empty list.
    int32_t fireDue();

private:
    struct Entry {
        int32_t timerId;
        MessageQueue* queue;
        int32_t millis;
        bool recurrent;
    };
    using DueList = std::multimap<int64_t, Entry>;
    struct Outgoing {
        int32_t timerId;
        MessageQueue* queue;
        int64_t timestamp;
    };

    int32_t pass(std::unique_lock<std::mutex>& lock, bool& sent);
    int32_t collectDue();
    void fire(const Entry& entry, int64_t due, int64_t now);
    void insert(int64_t due, const Entry& entry);
    void eraseEntry(int32_t timerId);

    const Clock _clock;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::condition_variable _sendDone;
    DueList _due;
    std::unordered_map<int32_t, DueList::iterator> _dueById;
    bool _running = false;
    bool _end = false;
    bool _sending = false;
    std::thread::id _loopThread;
    int64_t _passNow = 0;  // the now of the last pass over a non-empty list
    std::unordered_map<int32_t, int32_t> _pending;
    // Filled under the lock, sent without it; only one pass runs at a time.
    std::vector<Outgoing> _outgoing;
};

}  // namespace tesk::base
