#pragma once
// Internal to the framework: the one implementation of MessageQueue. Users hold a MessageQueue
// from MessageQueue::create; this header is for the queue registry and for tests.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tesk/base/MessageQueue.h"

namespace tesk::base {

class MessageQueueImpl final : public MessageQueue {
public:
    explicit MessageQueueImpl(uint32_t capacityPerPrio);
    // Deletes every record still stored (releasing timer events) and leaves the registry.
    ~MessageQueueImpl() override;

    using MessageQueue::send;
    bool send(StaticMessage* record, int32_t timeoutMs, MessagePrio prio) override;
    StaticMessage* receive(int32_t timeoutMs, MessagePrio minPrio) override;
    uint32_t getSize() const override;
    void setName(const std::string& name) override;
    std::string getName() const override;
    void setOwnerThread(std::thread::id owner) override;
    QueueStatistics getStatistics(bool reset) override;
    QueueOptions getOptions() const override;
    void setOptions(const QueueOptions& options) override;
    void getAllStatistics(json::Value& report, bool reset) override;
    void enableStatistics(bool on) override;
    void setPriorityMode(bool on) override;
    bool forEach(const RecordVisitor& visitor, bool forward) override;

    // This queue's own priority mode (the registry applies the switch for all queues with it).
    void applyPriorityMode(bool on);

    // Back-pressure for a foreign sender whose list holds `length` records: 0 up to half the
    // capacity, then rising linearly to 1000 ms at full capacity and staying there beyond.
    static uint32_t backPressureSleepMs(uint32_t length, uint32_t capacity);
    // later - earlier in microseconds, truncated to 32 bits; 0 when either has no seconds.
    static int32_t microsBetween(const timespec& earlier, const timespec& later);
    // The same over monotonic nanoseconds.
    static int32_t microsBetween(int64_t earlierNs, int64_t laterNs);

private:
    // A mutex that spins briefly before it sleeps: critical sections here are a few dozen
    // instructions, far shorter than a sleep and wake-up in the kernel (measured: a plain
    // futex mutex loses a quarter of the throughput with one sender).
    class Mutex {
    public:
        Mutex();
        ~Mutex() { pthread_mutex_destroy(&_mutex); }
        Mutex(const Mutex&) = delete;
        Mutex& operator=(const Mutex&) = delete;
        void lock() { pthread_mutex_lock(&_mutex); }
        void unlock() { pthread_mutex_unlock(&_mutex); }
        pthread_mutex_t* native() { return &_mutex; }

    private:
        pthread_mutex_t _mutex;
    };
    // Condition on the monotonic clock.
    class Condition {
    public:
        Condition();
        ~Condition();
        Condition(const Condition&) = delete;
        Condition& operator=(const Condition&) = delete;
        // False when the deadline passed.
        bool waitUntil(std::unique_lock<Mutex>& lock, const timespec& deadline);
        void notifyOne() { pthread_cond_signal(&_cond); }

    private:
        pthread_cond_t _cond;
    };
    using Lock = std::unique_lock<Mutex>;

    struct Entry {
        StaticMessage* record;
        int64_t sentNs;  // monotonic send time; 0 when not taken
    };
    // FIFO with constant-time append and take-out; grows by doubling, never refuses.
    class List {
    public:
        List() = default;
        List(const List&) = delete;
        List& operator=(const List&) = delete;
        uint32_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        void push(const Entry& entry);
        Entry pop();
        const Entry& at(uint32_t index) const { return _buffer[(_head + index) & _mask]; }

    private:
        std::unique_ptr<Entry[]> _buffer;
        uint32_t _mask = 0;
        uint32_t _head = 0;
        uint32_t _size = 0;
    };
    // The records of one priority. A sender is first admitted (the admitted count less the
    // receiver's head is the list's length, which back-pressure and the full check read), then
    // stores its record without any lock in a ring sized by the capacity: it claims the slot at
    // the ring's tail and publishes it through the slot's sequence number, which the single
    // receiver reads. A sender that the lock-free path cannot settle (back-pressure, a full list, a full
    // ring, trace logging) takes the shared lock. What does not fit the ring waits in the
    // overflow list, which the receiver moves into the ring under the shared lock once the ring
    // has run dry; while records wait there, every sender appends to it, so records in the ring
    // are the older ones.
    struct alignas(32) Slot {
        // pos + 1 once the record for position pos is in; pos + ring size once taken out again.
        std::atomic<uint32_t> seq;
        Entry entry;
    };
    // What every sender writes, on one line, so a send moves a single contended line.
    struct alignas(64) SendSide {
        std::atomic<uint32_t> admitted{0};   // records ever admitted to the list
        std::atomic<uint32_t> tail{0};       // ring positions ever claimed
        std::atomic<uint32_t> knownHead{0};  // a head seen earlier: at most the real one
        std::atomic<uint32_t> maximum{0};
        std::atomic<uint64_t> sent{0};
        std::atomic<bool> overflowing{false};  // the overflow list holds records
        std::atomic<Slot*> ring{nullptr};      // made by the first send that needs it
    };
    struct alignas(64) TakeSide {
        std::atomic<uint32_t> head{0};  // records ever taken out of the ring
        Slot* ring = nullptr;           // the receiver's copy of the ring pointer
        bool backlogged = false;        // the last record taken had waited kBacklogUs or more
        List overflow;                  // under the shared lock
    };
    // Counters only the receiving thread writes (under the take lock), on lines of their own.
    struct ReceiveCounters {
        uint64_t calls = 0;
        uint64_t received[PRIO_COUNT] = {};
        uint64_t total = 0;
        int32_t maxTimeInQueue = 0;
        int32_t maxTimeProcessing = 0;
        int64_t timeInQueueUs = 0;
        int64_t processingUs = 0;
        int64_t processingStartNs = 0;  // 0: no processing interval open
    };
    // Counters of refused sends. sendCalls and sentTotal are not kept: every counted send
    // ends stored, refused for its priority or refused for fullness.
    struct RefusalCounters {
        uint64_t overflows[PRIO_COUNT] = {};
        uint64_t overflowsTotal = 0;
        uint64_t sendErrors = 0;
    };

    // Records admitted to list e and not yet taken out.
    uint32_t storedIn(uint32_t e) const {
        return _send[e].admitted.load(std::memory_order_relaxed) - _take[e].head.load();
    }
    // At least storedIn(e), without touching the receiver's line.
    uint32_t storedBound(uint32_t e) const {
        const SendSide& side = _send[e];
        return side.admitted.load(std::memory_order_relaxed) - side.knownHead.load(std::memory_order_relaxed);
    }
    // Whether a foreign sender finding `length` records may store without sleeping or waiting.
    bool admitsAtOnce(uint32_t length) const {
        return length <= _capacity / 2 && (length == 0 || length < _capacity);
    }
    // Whether a bound read from a count that may be older than the head seen lies kAddingMargin
    // or more below half the capacity.
    bool farBelowHalf(uint32_t bound) const {
        return static_cast<int32_t>(bound) >= 0 && bound + kAddingMargin <= _capacity / 2;
    }
    Slot* ringOf(SendSide& side) const;
    // The slot of a ring position. Neighbouring positions lie on different cache lines, so
    // senders filling them side by side do not pull one line back and forth.
    static constexpr uint32_t kSpreadBits = 3;
    Slot& slotAt(Slot* ring, uint32_t pos) const {
        const uint32_t i = pos & _ringMask;
        return ring[((i & ((1u << kSpreadBits) - 1)) << _spreadShift) | (i >> kSpreadBits)];
    }
    const Slot& slotAt(const Slot* ring, uint32_t pos) const { return slotAt(const_cast<Slot*>(ring), pos); }
    // The send without the shared lock; false when it must take the slow path (nothing done
    // then, or, with `admitted` set, the record is admitted and only needs storing).
    bool sendAtOnce(uint32_t e, bool foreign, const Entry& entry, bool& admitted);
    // Puts an admitted entry at the end of list e: in the ring when it is free to take it, else
    // in the overflow list (under the shared lock).
    void storeLocked(uint32_t e, const Entry& entry);
    // Claims the ring's next slot and fills it; false when the ring is full.
    bool putInRing(uint32_t e, const Entry& entry);
    // Claims the ring's next slot for a sender admitted far below half the capacity and fills
    // it once the receiver has freed it.
    void claimInRing(uint32_t e, const Entry& entry);
    // Senders admitted this far below half the capacity add themselves in without a look back.
    static constexpr uint32_t kAddingMargin = 32;
    // Raises the maximum of list e to a length seen after admitting record number admittedAt.
    void noteLength(uint32_t e, uint32_t admittedAt);
    // Wakes the receiver when it sleeps; called after the record is published, unlocked.
    void wakeReceiver();
    // The receiver: true when list p holds records, looking without the shared lock.
    bool holdsRecords(uint32_t p);
    // The receiver: the oldest record of list p, which holdsRecords found non-empty.
    Entry takeFrom(uint32_t p);
    // How far ahead of its head the receiver asks for slots (two positions share a line).
    static constexpr uint32_t kTakeAhead = 16;
    // A wait in the list that tells of records queued up behind it (timing on only).
    static constexpr int32_t kBacklogUs = 20;
    // Under the shared lock: true when no list holds a record the receiver could take now.
    bool allEmpty();

    bool waitUntilNotEmpty(Lock& lock, int32_t timeoutMs, const timespec& deadline);
    // Under the take lock: counts one receive call and ends the open processing interval.
    void countCall(int64_t& nowNs, bool& haveNow);
    // Under the take lock: the statistics of a record taken out of list p.
    void countTaken(const Entry& entry, uint32_t p, int64_t& nowNs, bool& haveNow);
    // Wakes a sender waiting for room in list p; the shared lock must not be held.
    void wakeSender(uint32_t p);

    // Layout: what senders and the receiver both write under the lock shares as few cache
    // lines as possible. The send counters sit in the lists, beside what a sender writes
    // anyway; the receive counters and the read-mostly fields keep lines of their own.
    const uint32_t _capacity;
    const uint32_t _ringMask;     // ring size - 1, a power of two less one
    const uint32_t _spreadShift;  // log2(ring size) - kSpreadBits
    // Half the capacity fits the ring, so an admitted foreign sender finds its slot free.
    const bool _admitsByAdding;
    std::atomic<std::thread::id> _owner{};
    // Copies of the options and the priority mode for senders, which read them unlocked.
    std::atomic<bool> _statistics{true};
    // statistics && timing, for reading the clock before taking the lock.
    std::atomic<bool> _timing{true};
    std::atomic<bool> _priorityMode{false};
    // Controls the start and stop messages of the back-pressure; read outside the lock.
    std::atomic<bool> _notWaiting{true};
    std::string _name;

    alignas(64) mutable Mutex _mutex;
    QueueOptions _options;
    RefusalCounters _refusals;
    std::atomic<uint32_t> _sendersWaiting[PRIO_COUNT] = {};
    // Set by the receiver under the shared lock before it sleeps; read by senders unlocked.
    alignas(64) std::atomic<bool> _receiverWaiting{false};
    SendSide _send[PRIO_COUNT];
    TakeSide _take[PRIO_COUNT];

    // Receive statistics: written by the receiver under this lock of its own, which readers of
    // statistics take too (after the shared lock).
    alignas(64) mutable Mutex _takeMutex;
    ReceiveCounters _receives;

    alignas(64) Condition _notEmpty;
    // One not-full condition per list, so a taken record wakes a sender that can use the room.
    Condition _notFull[PRIO_COUNT];
};

}  // namespace tesk::base
