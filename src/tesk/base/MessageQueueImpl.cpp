#include "tesk/base/MessageQueueImpl.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include "tesk/base/Logger.h"
#include "tesk/base/QueueClock.h"
#include "tesk/base/QueueRegistry.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/TimerPendingRelease.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::base {

using util::DateTimeUtils;

namespace {

constexpr const char* kSendFn = "tesk::base::MessageQueueImpl::send";
constexpr const char* kReceiveFn = "tesk::base::MessageQueueImpl::receive";

// Monotonic nanoseconds; 0 when the clock cannot be read.
int64_t monotonicNs() { return QueueClock::nowNs(); }

}  // namespace

// Source-position line of send and receive; every call site tests the level first.
#define TESK_QUEUE_LOG(level, fn, fmt, ...)                                                          \
    do {                                                                                             \
        if (Logger::isEnabled(level))                                                                \
            Logger::log(level, "[%u][%s][%d] %s, Name: '%s' " fmt, Logger::threadIdHash(), __FILE__, \
                        __LINE__, fn, _name.c_str(), ##__VA_ARGS__);                                 \
    } while (0)

void MessageQueueImpl::List::push(const Entry& entry) {
    if (_size == (_buffer ? _mask + 1 : 0)) {
        uint32_t newCapacity = _buffer ? (_mask + 1) * 2 : 16;
        std::unique_ptr<Entry[]> grown(new Entry[newCapacity]);
        for (uint32_t i = 0; i < _size; ++i) grown[i] = at(i);
        _buffer = std::move(grown);
        _mask = newCapacity - 1;
        _head = 0;
    }
    _buffer[(_head + _size) & _mask] = entry;
    ++_size;
}

MessageQueueImpl::Entry MessageQueueImpl::List::pop() {
    Entry entry = _buffer[_head];
    _head = (_head + 1) & _mask;
    --_size;
    return entry;
}

MessageQueueImpl::Mutex::Mutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

MessageQueueImpl::Condition::Condition() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&_cond, &attr);
    pthread_condattr_destroy(&attr);
}

MessageQueueImpl::Condition::~Condition() { pthread_cond_destroy(&_cond); }

bool MessageQueueImpl::Condition::waitUntil(Lock& lock, const timespec& deadline) {
    return pthread_cond_timedwait(&_cond, lock.mutex()->native(), &deadline) != ETIMEDOUT;
}

namespace {

// The monotonic time timeoutMs from now (the clock of the conditions).
timespec deadlineIn(int32_t timeoutMs) {
    timespec deadline;
    DateTimeUtils::now(deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

}  // namespace

namespace {

// Room for what a list holds before back-pressure sets in, so a busy list stays off the
// overflow list; an unbounded list or a long one gets the largest ring.
uint32_t ringBitsFor(uint32_t capacity) {
    constexpr uint32_t kSmallest = 16;
    constexpr uint32_t kLargest = 8192;
    uint32_t bits = 0;
    while ((1u << bits) < kSmallest || ((1u << bits) < kLargest && (capacity == 0 || (1u << bits) < capacity))) ++bits;
    return bits;
}

}  // namespace

MessageQueueImpl::MessageQueueImpl(uint32_t capacityPerPrio)
    : _capacity(capacityPerPrio),
      _ringMask((1u << ringBitsFor(capacityPerPrio)) - 1),
      _spreadShift(ringBitsFor(capacityPerPrio) - kSpreadBits),
      _admitsByAdding(capacityPerPrio / 2 < (1u << ringBitsFor(capacityPerPrio))) {
    QueueRegistry::getInstance().add(this);
}

MessageQueueImpl::~MessageQueueImpl() {
    while (getSize() > 0) {
        StaticMessage* record = receive(msg_timeout_nowait, low);
        int32_t timerId = StaticMessage::timerIdOf(record);
        delete record;
        TimerPendingRelease::release(timerId);
    }
    QueueRegistry::getInstance().remove(this);
    for (SendSide& side : _send) delete[] side.ring.load();
}

uint32_t MessageQueueImpl::backPressureSleepMs(uint32_t length, uint32_t capacity) {
    const uint32_t half = capacity / 2;
    const uint32_t upper = capacity - half;
    if (length == 0 || length <= half || upper == 0) return 0;
    // A list the owner has filled beyond capacity must not stretch the sleep past 1000 ms
    // (nor overflow the product).
    if (length >= capacity) return 1000;
    return (length - half) * 1000u / upper;
}

int32_t MessageQueueImpl::microsBetween(const timespec& earlier, const timespec& later) {
    if (earlier.tv_sec == 0 || later.tv_sec == 0) return 0;
    int64_t us = static_cast<int64_t>(later.tv_sec - earlier.tv_sec) * 1000000 + later.tv_nsec / 1000 -
                 earlier.tv_nsec / 1000;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(us)));
}

int32_t MessageQueueImpl::microsBetween(int64_t earlierNs, int64_t laterNs) {
    // Whole seconds hold whole microseconds, so truncating the totals equals truncating the
    // nanosecond parts.
    constexpr int64_t kSecond = 1000000000;
    if (earlierNs < kSecond || laterNs < kSecond) return 0;
    const int64_t us = laterNs / 1000 - earlierNs / 1000;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(us)));
}

namespace {

// Senders that lose a race for a counter step aside for a growing while, so the winner's cache
// line is not torn away from it at once.
class BackOff {
public:
    void pause() {
        for (uint32_t i = 0; i < _spins; ++i) __builtin_ia32_pause();
        if (_spins < kMost) _spins *= 2;
    }

private:
    static constexpr uint32_t kMost = 64;
    uint32_t _spins = 1;
};

}  // namespace

MessageQueueImpl::Slot* MessageQueueImpl::ringOf(SendSide& side) const {
    Slot* ring = side.ring.load(std::memory_order_acquire);
    if (ring) return ring;
    Slot* fresh = new Slot[_ringMask + 1];
    for (uint32_t i = 0; i <= _ringMask; ++i) slotAt(fresh, i).seq.store(i, std::memory_order_relaxed);
    if (side.ring.compare_exchange_strong(ring, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
        return fresh;
    delete[] fresh;
    return ring;
}

bool MessageQueueImpl::putInRing(uint32_t e, const Entry& entry) {
    SendSide& side = _send[e];
    Slot* ring = ringOf(side);
    BackOff backOff;
    uint32_t tail = side.tail.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slotAt(ring, tail);
        const int32_t lag = static_cast<int32_t>(slot.seq.load(std::memory_order_acquire) - tail);
        if (lag == 0) {
            if (side.tail.compare_exchange_weak(tail, tail + 1, std::memory_order_relaxed)) {
                slot.entry = entry;
                // Sequentially consistent, against a receiver that announces its sleep.
                slot.seq.store(tail + 1);
                return true;
            }
            backOff.pause();
        } else if (lag < 0) {
            return false;  // the slot still holds the record from one round earlier
        } else {
            tail = side.tail.load(std::memory_order_relaxed);
        }
    }
}

void MessageQueueImpl::storeLocked(uint32_t e, const Entry& entry) {
    SendSide& side = _send[e];
    if (!side.overflowing.load(std::memory_order_relaxed) && putInRing(e, entry)) return;
    _take[e].overflow.push(entry);
    side.overflowing.store(true);
}

void MessageQueueImpl::noteLength(uint32_t e, uint32_t admittedAt) {
    SendSide& side = _send[e];
    // The bound is exact often enough; the receiver's line is read only when it might not be.
    uint32_t maximum = side.maximum.load(std::memory_order_relaxed);
    if (admittedAt - side.knownHead.load(std::memory_order_relaxed) <= maximum) return;
    const uint32_t head = _take[e].head.load(std::memory_order_acquire);
    side.knownHead.store(head, std::memory_order_relaxed);
    const int32_t length = static_cast<int32_t>(admittedAt - head);
    if (length <= 0) return;  // taken out already, and others after it
    while (static_cast<uint32_t>(length) > maximum &&
           !side.maximum.compare_exchange_weak(maximum, static_cast<uint32_t>(length), std::memory_order_relaxed)) {
    }
}

void MessageQueueImpl::wakeReceiver() {
    if (!_receiverWaiting.load()) return;
    // Taking the lock orders this after the receiver's last look and its wait.
    { Lock lock(_mutex); }
    _notEmpty.notifyOne();
}

void MessageQueueImpl::claimInRing(uint32_t e, const Entry& entry) {
    SendSide& side = _send[e];
    Slot* ring = ringOf(side);
    const uint32_t pos = side.tail.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = slotAt(ring, pos);
    // The slot is free unless others filled the list far beyond half its capacity since this
    // sender was admitted; then the receiver frees it soon, being behind it in the ring.
    for (uint32_t spins = 0; slot.seq.load(std::memory_order_acquire) != pos; ++spins) {
        if (spins < 64)
            __builtin_ia32_pause();
        else
            std::this_thread::yield();
    }
    slot.entry = entry;
    // Sequentially consistent, against a receiver that announces its sleep.
    slot.seq.store(pos + 1);
}

bool MessageQueueImpl::sendAtOnce(uint32_t e, bool foreign, const Entry& entry, bool& admitted) {
    SendSide& side = _send[e];
    // A sender after a sleep ends the waiting state (and logs it) on the slow path.
    if (foreign && !_notWaiting.load(std::memory_order_relaxed)) return false;
    if (side.overflowing.load(std::memory_order_acquire)) return false;
    uint32_t count = side.admitted.load(std::memory_order_relaxed);
    bool claimed = false;
    if (!foreign) {
        count = side.admitted.fetch_add(1, std::memory_order_relaxed);
    } else if (_admitsByAdding && farBelowHalf(count - side.knownHead.load(std::memory_order_relaxed))) {
        // Far below half the capacity a sender admits itself and claims its slot by additions,
        // which do not fail and retry when many senders meet. Only a sender stopped between
        // the look and the addition for long can find itself beyond half: it takes the
        // admission back and goes the slow way.
        count = side.admitted.fetch_add(1, std::memory_order_relaxed);
        if (!admitsAtOnce(count - side.knownHead.load(std::memory_order_relaxed))) {
            const uint32_t head = _take[e].head.load(std::memory_order_acquire);
            side.knownHead.store(head, std::memory_order_relaxed);
            if (!admitsAtOnce(count - head)) {
                side.admitted.fetch_sub(1, std::memory_order_relaxed);
                return false;
            }
        }
        claimInRing(e, entry);
        claimed = true;
    } else {
        BackOff backOff;
        for (;;) {
            if (!admitsAtOnce(count - side.knownHead.load(std::memory_order_relaxed))) {
                const uint32_t head = _take[e].head.load(std::memory_order_acquire);
                side.knownHead.store(head, std::memory_order_relaxed);
                const int32_t length = static_cast<int32_t>(count - head);
                if (length < 0 || !admitsAtOnce(static_cast<uint32_t>(length))) return false;
            }
            if (side.admitted.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) break;
            backOff.pause();
        }
    }
    admitted = true;
    if (!claimed && !putInRing(e, entry)) return false;
    if (_statistics.load(std::memory_order_relaxed)) {
        side.sent.fetch_add(1, std::memory_order_relaxed);
        noteLength(e, count + 1);
    }
    wakeReceiver();
    return true;
}

bool MessageQueueImpl::send(StaticMessage* record, int32_t timeoutMs, MessagePrio prio) {
    const int32_t timerId = StaticMessage::timerIdOf(record);
    const bool foreign = _capacity != 0 && std::this_thread::get_id() != _owner.load(std::memory_order_relaxed);
    // The clock is read before anything else; a send that had to wait reads it again.
    int64_t sentNs = 0;
    bool haveSent = false;
    if (_timing.load(std::memory_order_relaxed)) {
        sentNs = monotonicNs();
        haveSent = true;
    }
    const uint32_t e = (!_priorityMode.load(std::memory_order_relaxed) && prio != syncResp)
                           ? static_cast<uint32_t>(normal)
                           : static_cast<uint32_t>(prio);
    // Trace lines name the queue, which needs the lock.
    bool admitted = false;
    if (e < PRIO_COUNT && !Logger::isEnabled(Logger::TRACE) &&
        sendAtOnce(e, foreign, Entry{record, sentNs}, admitted))
        return true;

    Lock lock(_mutex);
    if (admitted) {
        // Admitted, but the ring was full: the record joins the overflow list.
        storeLocked(e, Entry{record, sentNs});
        if (_options.statistics) {
            _send[e].sent.fetch_add(1, std::memory_order_relaxed);
            noteLength(e, _send[e].admitted.load(std::memory_order_relaxed));
        }
        lock.unlock();
        wakeReceiver();
        return true;
    }

    if (e >= PRIO_COUNT) {
        if (_options.statistics) ++_refusals.sendErrors;
        TESK_QUEUE_LOG(Logger::WARN, kSendFn, "priority (%d) out of range\n", static_cast<int>(prio));
        lock.unlock();
        delete record;
        TimerPendingRelease::release(timerId);
        return false;
    }
    if (foreign) {
        // The sleep grows with the length: the bound decides unless it asks for one.
        uint32_t length = storedBound(e);
        uint32_t sleepMs = backPressureSleepMs(length, _capacity);
        if (sleepMs != 0) {
            length = storedIn(e);
            sleepMs = backPressureSleepMs(length, _capacity);
        }
        if (sleepMs == 0) {
            if (!_notWaiting.load(std::memory_order_relaxed) && !_notWaiting.exchange(true) &&
                Logger::isEnabled(Logger::INFO))
                Logger::info("Stop waiting on queue Name: '%s' while sending messages\n", _name.c_str());
        } else {
            const std::string name = Logger::isEnabled(Logger::INFO) ? _name : std::string();
            lock.unlock();
            if (sleepMs > 50 && _notWaiting.load(std::memory_order_relaxed) && _notWaiting.exchange(false) &&
                Logger::isEnabled(Logger::INFO))
                Logger::info("Start waiting on queue Name: '%s' for %d ms while sending messages\n", name.c_str(),
                             static_cast<int>(sleepMs));
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[%u][%s][%d] %s, Name: '%s' act size: %d sleep for %d ms for prio: %d\n",
                              Logger::threadIdHash(), __FILE__, __LINE__, kSendFn, name.c_str(),
                              static_cast<int>(length), static_cast<int>(sleepMs), static_cast<int>(e));
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
            lock.lock();
            haveSent = false;
        }

        // A waiting sender keeps one deadline: a wake-up that finds no room waits only for
        // what is left of its timeout.
        bool refused = false;
        bool waitedOut = false;
        bool haveDeadline = false;
        timespec deadline{0, 0};
        for (;;) {
            if (storedBound(e) < _capacity) break;
            uint32_t length = storedIn(e);
            if (length == 0 || length < _capacity) break;
            if (timeoutMs < 1) {
                TESK_QUEUE_LOG(Logger::INFO, kSendFn, "queue full\n");
                refused = true;
                break;
            }
            if (waitedOut) {
                refused = true;
                break;
            }
            if (!haveDeadline) {
                deadline = deadlineIn(timeoutMs);
                haveDeadline = true;
            }
            TESK_QUEUE_LOG(Logger::TRACE, kSendFn, "wait for %d\n", static_cast<int>(timeoutMs));
            // The receiver takes records without this lock: announce the wait, then look again,
            // so either it sees the waiter or this sees the room it made.
            _sendersWaiting[e].fetch_add(1);
            length = storedIn(e);
            if (length == 0 || length < _capacity) {
                _sendersWaiting[e].fetch_sub(1);
                break;
            }
            waitedOut = !_notFull[e].waitUntil(lock, deadline);
            _sendersWaiting[e].fetch_sub(1);
            TESK_QUEUE_LOG(Logger::TRACE, kSendFn, "wait, exit: %d\n", waitedOut ? 1 : 0);
            haveSent = false;
        }
        if (refused) {
            TESK_QUEUE_LOG(Logger::ERROR, kSendFn, "send overflow for priority: %s\n",
                           toString(static_cast<MessagePrio>(e)).c_str());
            if (_options.statistics) {
                ++_refusals.overflows[e];
                ++_refusals.overflowsTotal;
            }
            lock.unlock();
            delete record;
            if (OverflowHandler* handler = overflowHandler()) handler->handle();
            TimerPendingRelease::release(timerId);
            return false;
        }
    }

    if (_options.statistics && _options.timing) {
        if (!haveSent) sentNs = monotonicNs();
    } else {
        sentNs = 0;
    }
    // Senders on the lock-free path admit themselves only below half the capacity, so the
    // checks above still hold for this one.
    const uint32_t admittedAt = _send[e].admitted.fetch_add(1, std::memory_order_relaxed) + 1;
    storeLocked(e, Entry{record, sentNs});
    if (_options.statistics) {
        _send[e].sent.fetch_add(1, std::memory_order_relaxed);
        noteLength(e, admittedAt);
    }
    TESK_QUEUE_LOG(Logger::TRACE, kSendFn, "send a %s message\n", toString(static_cast<MessagePrio>(e)).c_str());
    lock.unlock();
    wakeReceiver();
    return true;
}

bool MessageQueueImpl::holdsRecords(uint32_t p) {
    TakeSide& take = _take[p];
    const uint32_t head = take.head.load(std::memory_order_relaxed);
    if (!take.ring) take.ring = _send[p].ring.load(std::memory_order_acquire);
    if (take.ring && slotAt(take.ring, head).seq.load(std::memory_order_acquire) == head + 1) return true;
    if (!_send[p].overflowing.load(std::memory_order_acquire)) return false;
    // The ring ran dry while records wait in the overflow list: move them over.
    Lock lock(_mutex);
    while (!take.overflow.empty() && putInRing(p, take.overflow.at(0))) take.overflow.pop();
    if (take.overflow.empty()) _send[p].overflowing.store(false);
    if (!take.ring) take.ring = _send[p].ring.load(std::memory_order_acquire);
    return slotAt(take.ring, head).seq.load(std::memory_order_acquire) == head + 1;
}

MessageQueueImpl::Entry MessageQueueImpl::takeFrom(uint32_t p) {
    TakeSide& take = _take[p];
    const uint32_t head = take.head.load(std::memory_order_relaxed);
    Slot& slot = slotAt(take.ring, head);
    const Entry entry = slot.entry;
    slot.seq.store(head + _ringMask + 1, std::memory_order_release);
    // Senders wrote the slots and records ahead on other cores: ask for them before they are
    // needed, the slots some lines ahead, the record and message of slots already near. Only
    // behind a backlog: in a short list that would pull lines away from senders still filling them.
    if (take.backlogged) {
        __builtin_prefetch(&slotAt(take.ring, head + kTakeAhead), 1);
        const Slot& near = slotAt(take.ring, head + kTakeAhead / 4);
        if (near.seq.load(std::memory_order_acquire) == head + kTakeAhead / 4 + 1)
            __builtin_prefetch(near.entry.record);
        const Slot& next = slotAt(take.ring, head + kTakeAhead / 8);
        if (next.seq.load(std::memory_order_acquire) == head + kTakeAhead / 8 + 1 && next.entry.record)
            __builtin_prefetch(next.entry.record->getDynamicMessage());
    }
    // Sequentially consistent, against a sender that announces its wait for room.
    take.head.store(head + 1);
    return entry;
}

bool MessageQueueImpl::allEmpty() {
    for (uint32_t p = 0; p < PRIO_COUNT; ++p) {
        const TakeSide& take = _take[p];
        const Slot* ring = _send[p].ring.load();
        const uint32_t head = take.head.load(std::memory_order_relaxed);
        if (ring && slotAt(ring, head).seq.load() == head + 1) return false;
        // Waiting records are moved over once the ring is dry; a ring slot still being filled
        // wakes the receiver when it is.
        if (_send[p].overflowing.load() && _send[p].tail.load() == head) return false;
    }
    return true;
}

// Called with the lock held and the queue empty; returns with the lock held. False when it
// gave up (no timeout, or the deadline passed).
bool MessageQueueImpl::waitUntilNotEmpty(Lock& lock, int32_t timeoutMs, const timespec& deadline) {
    if (timeoutMs < 1) {
        TESK_QUEUE_LOG(Logger::TRACE, kReceiveFn, "no message, no timeout\n");
        TESK_QUEUE_LOG(Logger::TRACE, kReceiveFn, "exit\n");
        return false;
    }
    for (;;) {
        // Announce the sleep, then look: a sender publishes, then looks for a sleeper.
        _receiverWaiting.store(true);
        if (!allEmpty()) break;
        TESK_QUEUE_LOG(Logger::TRACE, kReceiveFn, "wait timeout: %d\n", static_cast<int>(timeoutMs));
        const bool timedOut = !_notEmpty.waitUntil(lock, deadline);
        _receiverWaiting.store(false);
        TESK_QUEUE_LOG(Logger::TRACE, kReceiveFn, "exit: %d\n", timedOut ? 1 : 0);
        if (timedOut) {
            TESK_QUEUE_LOG(Logger::TRACE, kReceiveFn, "exit\n");
            return false;
        }
    }
    _receiverWaiting.store(false);
    return true;
}

void MessageQueueImpl::countCall(int64_t& nowNs, bool& haveNow) {
    if (!_options.statistics) return;
    ++_receives.calls;
    if (_options.timing && _receives.processingStartNs != 0) {
        if (!haveNow) {
            nowNs = monotonicNs();
            haveNow = true;
        }
        const int32_t us = microsBetween(_receives.processingStartNs, nowNs);
        _receives.processingUs += us;
        if (us > _receives.maxTimeProcessing) _receives.maxTimeProcessing = us;
        _receives.processingStartNs = 0;
    }
}

void MessageQueueImpl::countTaken(const Entry& entry, uint32_t p, int64_t& nowNs, bool& haveNow) {
    if (!_options.statistics) return;
    ++_receives.received[p];
    ++_receives.total;
    if (_options.timing) {
        if (!haveNow) {
            nowNs = monotonicNs();
            haveNow = true;
        }
        _receives.processingStartNs = nowNs;
        const int32_t us = microsBetween(entry.sentNs, nowNs);
        _take[p].backlogged = us >= kBacklogUs;
        _receives.timeInQueueUs += us;
        if (us > _receives.maxTimeInQueue) _receives.maxTimeInQueue = us;
    }
}

void MessageQueueImpl::wakeSender(uint32_t p) {
    if (_sendersWaiting[p].load() == 0) return;
    // Taking the lock orders this after the waiter's announcement and its wait.
    { Lock lock(_mutex); }
    _notFull[p].notifyOne();
}

StaticMessage* MessageQueueImpl::receive(int32_t timeoutMs, MessagePrio minPrio) {
    // One clock reading, taken before looking, serves both the end of the last processing and
    // the take-out, unless the call has to wait.
    int64_t nowNs = 0;
    bool haveNow = false;
    if (_timing.load(std::memory_order_relaxed)) {
        nowNs = monotonicNs();
        haveNow = true;
    }
    const int lowest = minPrio < 0 ? 0 : static_cast<int>(minPrio);
    auto highestHolding = [this](int from) {
        for (int p = static_cast<int>(PRIO_COUNT) - 1; p >= from; --p)
            if (holdsRecords(static_cast<uint32_t>(p))) return p;
        return -1;
    };

    int taken = highestHolding(lowest);
    bool counted = false;
    if (taken < 0) {
        {
            std::lock_guard<Mutex> take(_takeMutex);
            countCall(nowNs, haveNow);
        }
        counted = true;
        // Only a queue that is empty as a whole is waited on.
        if (lowest == 0 || highestHolding(0) < 0) {
            // One deadline for the whole call, so a spurious wake-up does not restart the timeout.
            const timespec deadline = timeoutMs < 1 ? timespec{0, 0} : deadlineIn(timeoutMs);
            for (;;) {
                Lock lock(_mutex);
                bool gaveUp = timeoutMs < 1;
                if (allEmpty()) {
                    gaveUp = !waitUntilNotEmpty(lock, timeoutMs, deadline);
                    haveNow = false;
                }
                lock.unlock();
                taken = highestHolding(lowest);
                // A record still being stored by a sender can be seen before it can be taken:
                // wait for it rather than come back empty-handed.
                if (taken >= 0 || gaveUp || highestHolding(0) >= 0) break;
            }
        }
    }

    StaticMessage* record = nullptr;
    {
        std::lock_guard<Mutex> take(_takeMutex);
        if (!counted) countCall(nowNs, haveNow);
        if (taken >= 0) {
            const Entry entry = takeFrom(static_cast<uint32_t>(taken));
            countTaken(entry, static_cast<uint32_t>(taken), nowNs, haveNow);
            record = entry.record;
        }
    }
    if (Logger::isEnabled(Logger::TRACE)) {
        Lock lock(_mutex);  // the name is guarded by the shared lock
        TESK_QUEUE_LOG(Logger::TRACE, kReceiveFn, "get message\n");
    }
    if (taken >= 0) wakeSender(static_cast<uint32_t>(taken));
    return record;
}

uint32_t MessageQueueImpl::getSize() const {
    std::lock_guard<Mutex> lock(_mutex);
    uint32_t n = 0;
    for (uint32_t p = 0; p < PRIO_COUNT; ++p) n += storedIn(p);
    return n;
}

void MessageQueueImpl::setName(const std::string& name) {
    std::lock_guard<Mutex> lock(_mutex);
    _name = name;
}

std::string MessageQueueImpl::getName() const {
    std::lock_guard<Mutex> lock(_mutex);
    return _name;
}

void MessageQueueImpl::setOwnerThread(std::thread::id owner) { _owner.store(owner, std::memory_order_relaxed); }

QueueStatistics MessageQueueImpl::getStatistics(bool reset) {
    std::lock_guard<Mutex> lock(_mutex);
    std::lock_guard<Mutex> take(_takeMutex);
    QueueStatistics copy;
    for (uint32_t p = 0; p < PRIO_COUNT; ++p) {
        copy.sent[p] = _send[p].sent.load(std::memory_order_relaxed);
        copy.sentTotal += copy.sent[p];
        copy.actual[p] = storedIn(p);
        copy.maximum[p] = _send[p].maximum.load(std::memory_order_relaxed);
        copy.overflows[p] = _refusals.overflows[p];
        copy.received[p] = _receives.received[p];
    }
    copy.overflowsTotal = _refusals.overflowsTotal;
    copy.sendErrors = _refusals.sendErrors;
    copy.sendCalls = copy.sentTotal + copy.overflowsTotal + copy.sendErrors;
    copy.receiveCalls = _receives.calls;
    copy.receivedTotal = _receives.total;
    copy.maxTimeInQueue = _receives.maxTimeInQueue;
    copy.maxTimeProcessing = _receives.maxTimeProcessing;
    const uint64_t n = _receives.total;
    if (n != 0) {
        copy.avgTimeInQueue = static_cast<int32_t>(_receives.timeInQueueUs / static_cast<int64_t>(n));
        const uint64_t d = _receives.processingStartNs != 0 ? n - 1 : n;
        if (d > 0) copy.avgTimeProcessing = static_cast<int32_t>(_receives.processingUs / static_cast<int64_t>(d));
    }
    if (reset) {
        for (uint32_t p = 0; p < PRIO_COUNT; ++p) {
            _send[p].sent.store(0, std::memory_order_relaxed);
            _send[p].maximum.store(storedIn(p), std::memory_order_relaxed);
        }
        _refusals = RefusalCounters{};
        _receives = ReceiveCounters{};
    }
    return copy;
}

QueueOptions MessageQueueImpl::getOptions() const {
    std::lock_guard<Mutex> lock(_mutex);
    return _options;
}

void MessageQueueImpl::setOptions(const QueueOptions& options) {
    std::lock_guard<Mutex> lock(_mutex);
    std::lock_guard<Mutex> take(_takeMutex);
    _options = options;
    _statistics.store(options.statistics, std::memory_order_relaxed);
    _timing.store(options.statistics && options.timing, std::memory_order_relaxed);
}

void MessageQueueImpl::getAllStatistics(json::Value& report, bool reset) {
    QueueRegistry::getInstance().toJson(report, reset);
}

void MessageQueueImpl::enableStatistics(bool on) { QueueRegistry::getInstance().enableStatistics(on); }

void MessageQueueImpl::setPriorityMode(bool on) { QueueRegistry::getInstance().setPriorityMode(on); }

void MessageQueueImpl::applyPriorityMode(bool on) {
    std::lock_guard<Mutex> lock(_mutex);
    _priorityMode.store(on, std::memory_order_relaxed);
}

bool MessageQueueImpl::forEach(const RecordVisitor& visitor, bool forward) {
    bool result = true;
    for (int p = static_cast<int>(PRIO_COUNT) - 1; p >= 0; --p) {
        // The ring holds the older records of the list, the overflow list the newer ones.
        const Slot* ring = _send[p].ring.load(std::memory_order_acquire);
        const TakeSide& take = _take[p];
        const uint32_t head = take.head.load(std::memory_order_relaxed);
        uint32_t inRing = 0;
        while (ring && inRing <= _ringMask && slotAt(ring, head + inRing).seq.load(std::memory_order_acquire) ==
                                             head + inRing + 1)
            ++inRing;
        const uint32_t count = inRing + take.overflow.size();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = forward ? i : count - 1 - i;
            StaticMessage* record =
                at < inRing ? slotAt(ring, head + at).entry.record : take.overflow.at(at - inRing).record;
            if (!record) continue;
            const int32_t index = static_cast<int32_t>(at);
            result = visitor(record, index, count);
            if (!result) break;
        }
    }
    return result;
}

}  // namespace tesk::base
