#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "tesk/base/QueueOptions.h"
#include "tesk/base/QueueStatistics.h"

namespace tesk::json {
class Value;
}

namespace tesk::base {

class Message;
class StaticMessage;

// The queue of one task: five FIFO lists of records, one per priority, each bounded by the
// capacity given to create (0: unbounded). Any thread sends; only the owning task receives.
//
// Senders other than the owner thread are slowed down once their list is more than half full
// and wait for room (up to their timeout) when it is full; the owner's own sends are never
// delayed or refused. While priority mode is off (the default) every priority but syncResp is
// stored as normal, so only syncResp records overtake.
//
// The queue owns every record handed to send, also when the send fails: a refused record is
// deleted with its message at once.
class MessageQueue {
public:
    enum MessagePrio : int32_t { low = 0, normal = 1, high = 2, timer = 3, syncResp = 4 };

    static constexpr uint32_t PRIO_COUNT = 5;
    // Timeouts in milliseconds; below 1 means: do not wait.
    static constexpr int32_t msg_timeout_nowait = 0;
    static constexpr int32_t msg_timeout_1sec = 1000;
    static constexpr int32_t msg_timeout_default = 10000;
    static constexpr int32_t msg_tiemout_forever = 2147483647;

    // Told about every record that a send refuses because its list stayed full. Runs on the
    // sending thread after the queue's lock was released; the handler is not owned.
    class OverflowHandler {
    public:
        virtual ~OverflowHandler();
        virtual void handle() = 0;
    };

    // Visitor of forEach: record, its index in its list and that list's length; false ends
    // the walk of the current list.
    using RecordVisitor = std::function<bool(StaticMessage*, const int32_t&, const uint32_t&)>;

    MessageQueue() = default;
    MessageQueue(const MessageQueue& other) : _overflowHandler(other._overflowHandler.load()) {}
    MessageQueue& operator=(const MessageQueue&) = delete;
    virtual ~MessageQueue();

    // A new queue with the given capacity per priority (0: unbounded); the caller owns it.
    [[nodiscard]] static MessageQueue* create(uint32_t capacityPerPrio);

    // "prio low" ... "prio syncResp"; "prio not defined" for any other value. The reference
    // stays valid for the life of the process.
    static const std::string& toString(MessagePrio prio);

    // Wraps the message in a new record and sends it. The queue owns the message from this
    // call on, whether the send succeeds or not. True when stored.
    [[nodiscard]] bool send(Message* message, int32_t timeoutMs, MessagePrio prio);

    // Stores the record (true) or deletes it with its message (false). The record may be null;
    // it is then received as null. The queue owns it from this call on.
    [[nodiscard]] virtual bool send(StaticMessage* record, int32_t timeoutMs, MessagePrio prio) = 0;

    // Takes the oldest record of the highest non-empty priority at or above minPrio, waiting up
    // to timeoutMs while the whole queue is empty. Null when nothing was taken (timeout, no
    // wait, only records below minPrio) or when the record taken was a null record. The caller
    // owns the result. Only the owning task calls it.
    [[nodiscard]] virtual StaticMessage* receive(int32_t timeoutMs, MessagePrio minPrio) = 0;

    // Records stored over all priorities.
    virtual uint32_t getSize() const = 0;
    virtual void setName(const std::string& name) = 0;
    virtual std::string getName() const = 0;
    // Binds the queue to the thread that receives from it; that thread's own sends bypass
    // back-pressure and capacity. Called by the owning task from its thread before receiving.
    virtual void setOwnerThread(std::thread::id owner) = 0;
    // A copy of the counters with the averages and current list lengths filled in; reset
    // restarts counting.
    virtual QueueStatistics getStatistics(bool reset) = 0;
    virtual QueueOptions getOptions() const = 0;
    virtual void setOptions(const QueueOptions& options) = 0;
    // Fills the value with the statistics report of every live queue, not only this one
    // (QueueRegistry::toJson); reset restarts their counting.
    virtual void getAllStatistics(json::Value& report, bool reset) = 0;
    // Switches statistics and timing of every live queue.
    virtual void enableStatistics(bool on) = 0;
    // Switches priority mode of every live queue.
    virtual void setPriorityMode(bool on) = 0;
    // Visits the non-null records from priority 4 down to 0, front to back (forward) or back to
    // front. Takes no lock: only while no other thread sends to or receives from the queue.
    // Returns the last visitor result, true when it was never called.
    virtual bool forEach(const RecordVisitor& visitor, bool forward) = 0;

    // The handler told about overflows (not owned; null: none).
    void setOverflowHandler(OverflowHandler* handler) { _overflowHandler.store(handler); }

protected:
    OverflowHandler* overflowHandler() const { return _overflowHandler.load(std::memory_order_acquire); }

private:
    std::atomic<OverflowHandler*> _overflowHandler{nullptr};
};

}  // namespace tesk::base
