/*
 * Keeps timer entries in order of due time and turns those that are due into records sent to their
 * queues. In each pass, collectDue moves due entries to the outgoing list under the mutex; pass
 * then sends them with the mutex released and _sending set. The due list and its index by id must
 * change together. The loop sleeps on _changed, while _sendDone wakes whoever has to wait for a
 * send to finish. A pending count per timer, raised in fire and lowered by releasePending, holds
 * back recurrent timers.
 */
#include "tesk/base/TimerThread.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/Task.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::base {

namespace {

// One above kMaxWait: run clamps it, so an empty list leads to the long wait_for and not to a wait
// for a due time.
constexpr int32_t kNoEntry = 2147483647;
constexpr int32_t kMaxWait = 2147483646;
constexpr int64_t kSkipRetryMs = 10;

}  // namespace

int64_t TimerThread::monotonicMs() {
    timespec ts;
    return util::DateTimeUtils::toMs(util::DateTimeUtils::now(ts));
}

TimerThread::TimerThread(Clock clock) : _clock(clock ? clock : &TimerThread::monotonicMs) {}

TimerThread::~TimerThread() {
    end();
    std::lock_guard<std::mutex> lock(_mutex);
    _dueById.clear();
    _due.clear();
    _pending.clear();
}

bool TimerThread::start() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_running) return true;
    if (_end || !Thread::start(Task::getCurrentThreadName() + "~Ti")) {
        Logger::error("Cannot start timer thread\n");
        return false;
    }
    // The loop takes the same mutex before it tests this flag, so it cannot see the old value.
    _running = true;
    _changed.notify_all();
    return true;
}

void TimerThread::stop() {
    std::unique_lock<std::mutex> lock(_mutex);
    _running = false;
    _changed.notify_all();
    // The loop thread itself must not wait here: only its own return from the send would clear
    // _sending.
    if (std::this_thread::get_id() != _loopThread) _sendDone.wait(lock, [this] { return !_sending; });
}

void TimerThread::end() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _end = true;
        _running = false;
        _changed.notify_all();
    }
    // The mutex is free again by now: the loop must retake it to leave its wait and see _end, so
    // joining under it would deadlock.
    join();
}

// The id must have no entry yet, or the index would lose the old one while it stays in the list.
// schedule erases first, and collectDue removes the entry before fire puts it back.
void TimerThread::insert(int64_t due, const Entry& entry) {
    // multimap inserts behind entries of equal due time.
    _dueById[entry.timerId] = _due.emplace(due, entry);
}

void TimerThread::eraseEntry(int32_t timerId) {
    auto found = _dueById.find(timerId);
    if (found == _dueById.end()) return;
    // Multimap iterators survive changes to other entries, so the stored one leads straight to the
    // right entry among equal due times.
    _due.erase(found->second);
    _dueById.erase(found);
}

void TimerThread::schedule(int32_t timerId, MessageQueue* queue, int32_t millis, bool recurrent,
                           int32_t firstRecurrentDelay) {
    if (!queue) return;
    std::lock_guard<std::mutex> lock(_mutex);
    // With now 5000, millis 1000 and a first delay of 200, a recurrent timer is due at 5200 and
    // then at 6200.
    const int64_t delay = (recurrent && firstRecurrentDelay >= 0) ? firstRecurrentDelay : millis;
    // Only the due entry is replaced; the pending count stays, so events still waiting keep
    // counting.
    eraseEntry(timerId);
    insert(_clock() + delay, Entry{timerId, queue, millis, recurrent});
    // The loop already waits for an earlier entry unless this one went to the front.
    if (_due.begin()->second.timerId == timerId) _changed.notify_all();
}

void TimerThread::unschedule(int32_t timerId) {
    std::lock_guard<std::mutex> lock(_mutex);
    eraseEntry(timerId);
    _pending.erase(timerId);
}

void TimerThread::releasePending(int32_t timerId) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _pending.find(timerId);
    // A record may still be under way when its timer is unscheduled; its release then finds no
    // count and is ignored.
    if (found == _pending.end()) return;
    if (found->second > 0) --found->second;
    if (found->second == 0) _pending.erase(found);
}

void TimerThread::wakeUp() {
    std::lock_guard<std::mutex> lock(_mutex);
    _changed.notify_all();
}

void TimerThread::fire(const Entry& entry, int64_t due, int64_t now) {
    int32_t& pending = _pending[entry.timerId];
    if (entry.recurrent) {
        int64_t next = due;
        if (now < due) {
            if (Logger::isEnabled(Logger::INFO)) Logger::info("Time overflow!\n");
            next = now;
        }
        // The periods missed are skipped in one step: the next due time is the first point of
        // the grid after now.
        const uint64_t step = static_cast<uint64_t>(std::max<int32_t>(entry.millis, 1));
        // The step is at least 1, so a millis of 0 cannot divide by zero.
        const uint64_t behind = static_cast<uint64_t>(now) - static_cast<uint64_t>(next);
        // Due 1000, millis 100, now 1350: behind is 350, 350 / 100 + 1 = 4 steps, next is 1400.
        // Exactly on time, at 1000, it is 1100.
        next = static_cast<int64_t>(static_cast<uint64_t>(next) + (behind / step + 1) * step);
        if (next < due && Logger::isEnabled(Logger::INFO)) Logger::info("Time overflow\n");
        if (pending >= 2) {
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[TimerThread::fireEvent] skipping timer [ix=%d] %ldms\n", entry.timerId,
                              static_cast<long>(entry.millis));
            // The retry becomes the new due time: skipped at 1000 with millis 100, the timer is
            // due at 1010 and, if it can fire then, next at 1110.
            insert(now + kSkipRetryMs, entry);
            return;
        }
        insert(next, entry);
    }
    // Counted before the send, because the queue may release the count from within it.
    ++pending;
    _outgoing.push_back(Outgoing{entry.timerId, entry.queue, now});
}

int32_t TimerThread::collectDue() {
    if (_due.empty()) return kNoEntry;
    // One reading serves the whole pass. fire puts entries back later than this now, so none comes
    // up twice and the loop ends.
    const int64_t now = _clock();
    _passNow = now;
    int64_t difference = 0;
    while (!_due.empty()) {
        auto front = _due.begin();
        difference = front->first - now;
        if (difference > 0) break;
        const int64_t due = front->first;
        // A copy, since the erase below destroys the node.
        const Entry entry = front->second;
        _dueById.erase(entry.timerId);
        _due.erase(front);
        fire(entry, due, now);
    }
    // Zero or less when the last entry was taken; that pass has records to send, so run looks
    // again before it waits.
    return static_cast<int32_t>(std::min<int64_t>(difference, std::numeric_limits<int32_t>::max()));
}

int32_t TimerThread::pass(std::unique_lock<std::mutex>& lock, bool& sent) {
    // Another pass may be walking _outgoing without the mutex; it must not be refilled until that
    // one is done.
    _sendDone.wait(lock, [this] { return !_sending; });
    const int32_t wait = collectDue();
    sent = !_outgoing.empty();
    if (!sent) return wait;
    _sending = true;
    lock.unlock();
    for (const Outgoing& out : _outgoing) {
        // A timer started while no queue was targeted has nowhere to go.
        if (out.queue == nullptr) {
            releasePending(out.timerId);
            continue;
        }
        // A refusing queue deletes the record and releases its pending count itself.
        if (!out.queue->send(new StaticMessage(TimerEvent(out.timerId, out.timestamp)), MessageQueue::msg_timeout_1sec,
                             MessageQueue::timer) &&
            Logger::isEnabled(Logger::WARN))
            Logger::warning("Cannot send timer event message\n");
    }
    // Still protected by _sending, although the mutex is not held.
    _outgoing.clear();
    lock.lock();
    _sending = false;
    _sendDone.notify_all();
    return wait;
}

int32_t TimerThread::fireDue() {
    std::unique_lock<std::mutex> lock(_mutex);
    bool sent = false;
    return pass(lock, sent);
}

void TimerThread::run() {
    // Timed waits of this thread end at the due millisecond, not up to the kernel's default
    // slack of 50 us later.
    (void)prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    std::unique_lock<std::mutex> lock(_mutex);
    _loopThread = std::this_thread::get_id();
    while (!_end) {
        int32_t wait = kMaxWait;
        if (_running) {
            bool sent = false;
            wait = pass(lock, sent);
            // The list may have changed while the records went out: look again at once.
            if (sent) continue;
            wait = std::clamp(wait, 0, kMaxWait);
            // A due time from another clock means nothing to steady_clock, so such a clock gets
            // the relative wait below. An empty list does not come in here, so _passNow is from
            // this pass.
            if (wait < kMaxWait && _clock == &TimerThread::monotonicMs) {
                // Until the due millisecond itself begins, not a whole millisecond after it:
                // steady_clock is the same monotonic clock.
                const std::chrono::steady_clock::time_point due(std::chrono::milliseconds(_passNow + wait));
                _changed.wait_until(lock, due);
                continue;
            }
        }
        _changed.wait_for(lock, std::chrono::milliseconds(wait));
    }
}

int32_t TimerThread::getPendingCount(int32_t timerId) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _pending.find(timerId);
    return found == _pending.end() ? -1 : found->second;
}

size_t TimerThread::getDueCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _due.size();
}

int64_t TimerThread::getDueTime(int32_t timerId) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _dueById.find(timerId);
    return found == _dueById.end() ? -1 : found->second->first;
}

}  // namespace tesk::base
