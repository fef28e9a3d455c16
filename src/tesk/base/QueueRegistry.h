#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tesk/base/QueueStatistics.h"

namespace tesk::json {
class Value;
}

namespace tesk::base {

class MessageQueueImpl;

// The process-wide set of live queues, behind the switches for all queues and the statistics
// report. Lock order: the registry's mutex before any queue's.
class QueueRegistry {
public:
    // Created on first use (safe under concurrent first use); lives until the process ends.
    static QueueRegistry& getInstance();

    // Called by every queue at the end of its construction and during its destruction; the
    // queue must not hold its own lock.
    void add(MessageQueueImpl* queue);
    void remove(MessageQueueImpl* queue);

    // Statistics and timing of every live queue on or off.
    void enableStatistics(bool on);
    // Priority mode of every live queue.
    void setPriorityMode(bool on);

    // Name and statistics (reset as asked) of every live queue, in the registry's order (by
    // object identity). An unnamed queue is named "1", "2", ... in that order.
    std::vector<std::pair<std::string, QueueStatistics>> collectStatistics(bool reset);

    // The statistics report: one object per live queue, keyed by its name (a later queue of
    // the same name replaces an earlier one), with its counters per priority and in total.
    // The value is replaced; it stays null when no queue is alive.
    void toJson(json::Value& report, bool reset);
    // The report as JSON text indented by 2; "null" when no queue is alive.
    std::string toString(bool reset);

    QueueRegistry(const QueueRegistry&) = delete;
    QueueRegistry& operator=(const QueueRegistry&) = delete;

private:
    QueueRegistry() = default;

    std::mutex _mutex;
    std::set<MessageQueueImpl*> _queues;
    uint32_t _unnamedCounter = 0;
};

}  // namespace tesk::base
