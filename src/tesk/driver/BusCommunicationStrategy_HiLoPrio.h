#pragma once
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "tesk/driver/BusCommunicationStrategy.h"

namespace tesk::driver {

// The driver's default strategy: reads and writes queue in a high- and a low-priority list,
// merged per datapoint, and are handed to the bus interface one at a time, the whole high
// list before the low one, for as long as the interface takes them. A refused call pauses the
// queue until continueCalls: the driver's continue timer, or the interface's continueCalls
// callback when it promises one. Driver thread only; no lock.
//
// Merging: at most one read per datapoint is queued (a high-priority read moves a low one
// up), a write cancels the queued read, a high-priority write replaces a queued low one, and a
// low-priority write is dropped while any write of the datapoint is queued.
class BusCommunicationStrategy_HiLoPrio : public BusCommunicationStrategy {
public:
    // One queued read or write.
    class QueueElement {
    public:
        QueueElement(int64_t rid, bool isWrite, bool lowPrio, int32_t timeLimit);
        // Copies the value.
        QueueElement(const QueueElement& other);
        QueueElement& operator=(const QueueElement& other);
        QueueElement(QueueElement&&) = default;
        QueueElement& operator=(QueueElement&&) = default;
        ~QueueElement();

        int64_t RID;
        bool isWrite;
        bool lowPrio;
        // 0 or less: none; in ms since queuedAt.
        int32_t timeLimit;
        // Monotonic; set for writes only.
        timespec queuedAt{0, 0};
        // A copy of the value to write; null for reads. Shared with a bus call in progress, so
        // that an element removed during its own call leaves the call a valid value.
        std::shared_ptr<const json::Value> value;
        // Tells elements apart when one is removed and another takes its place.
        uint64_t serial = 0;
    };

    using ElementList = std::list<QueueElement>;

    BusCommunicationStrategy_HiLoPrio() = default;
    BusCommunicationStrategy_HiLoPrio(const BusCommunicationStrategy_HiLoPrio&) = default;
    BusCommunicationStrategy_HiLoPrio& operator=(const BusCommunicationStrategy_HiLoPrio&) = default;
    // Elements still queued go without a callback.
    ~BusCommunicationStrategy_HiLoPrio() override;

    void init() override;
    // Every element of the datapoint goes; a read is reported as a failed value, a write as a
    // failed acknowledgement (through BusCallbacks). Neither ends a pause nor runs the queue.
    void removeForRID(int64_t rid) override;
    void removeReadsForRID(int64_t rid) override;
    // Ends a pause: the driver's continue timer stops and the queue runs.
    void continueCalls() override;
    void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value) override;
    void readFromBus(Dp& dp, bool lowPrio) override;
    // The writes in both lists.
    [[nodiscard]] size_t getQueuedWriteCount() const override;

    // Elements in the high list.
    size_t getHiCount() const { return _hiList.size(); }
    size_t getLoCount() const { return _loList.size(); }
    bool isWaitingForContinue() const { return _waitingForContinue; }

protected:
    void addQueueElement(QueueElement& element);
    void processQueues();
    // True when the element is finished (done, expired or its datapoint gone); false when the
    // bus refused it and the queue now waits for continueCalls.
    bool executeQueueElement(QueueElement& element);
    void waitForContinue();
    void removeHi(const QueueElement& element);
    void removeLo(const QueueElement& element);
    void writesInc(int64_t rid);
    void writesDec(int64_t rid);
    bool writesHas(int64_t rid) const;
    bool readFromBusDirectly(Dp& dp);
    bool writeToBusDirectly(Dp& dp, const json::Value& value);

private:
    // Runs the queue until the lists are empty or the bus refuses a call; the high list first,
    // and again after every low element, so that a high element queued meanwhile goes next.
    void drain();

    ElementList _hiList;
    ElementList _loList;
    std::set<int64_t> _pendingReads;
    std::set<int64_t> _pendingLoWrites;
    std::map<int64_t, int32_t> _pendingWrites;
    bool _waitingForContinue = false;
    // A bus call that queues an element runs the queue from inside processQueues: the outer
    // run goes on with it instead.
    bool _processing = false;
    uint64_t _nextSerial = 1;
};

}  // namespace tesk::driver
