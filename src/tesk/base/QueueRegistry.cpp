/*
 * Keeps the set of live message queues and applies settings to them or gathers their statistics in
 * one pass. One mutex guards the set and is held during each pass, while the queues are being
 * called. The JSON and text reports are built from the copied statistics after that mutex is
 * released.
 */
#include "tesk/base/QueueRegistry.h"

#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageQueueImpl.h"
#include "tesk/json/Value.h"
#include "tesk/util/StringUtils.h"

namespace tesk::base {

// The local static is initialised once, even when the first calls come from several threads.
QueueRegistry& QueueRegistry::getInstance() {
    // Never destroyed: a queue of a task still running at exit may deregister after static
    // destructors have run.
    static QueueRegistry* instance = new QueueRegistry;
    return *instance;
}

void QueueRegistry::add(MessageQueueImpl* queue) {
    std::lock_guard<std::mutex> lock(_mutex);
    _queues.insert(queue);
}

// Waits for a running pass to finish; after it returns, the registry no longer touches the queue,
// which must therefore stay usable until then.
void QueueRegistry::remove(MessageQueueImpl* queue) {
    std::lock_guard<std::mutex> lock(_mutex);
    _queues.erase(queue);
}

void QueueRegistry::enableStatistics(bool on) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Replaces all three options at once, with timing following statistics. Queues added later are
    // not affected.
    for (MessageQueueImpl* queue : _queues) queue->setOptions(QueueOptions{on, on, false});
}

void QueueRegistry::setPriorityMode(bool on) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (MessageQueueImpl* queue : _queues) queue->applyPriorityMode(on);
}

std::vector<std::pair<std::string, QueueStatistics>> QueueRegistry::collectStatistics(bool reset) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::pair<std::string, QueueStatistics>> result;
    result.reserve(_queues.size());
    // Restarts the numbering, so unnamed queues are called 1, 2 and so on in each collection, in
    // the order of the set.
    _unnamedCounter = 0;
    for (MessageQueueImpl* queue : _queues) {
        QueueStatistics stats = queue->getStatistics(reset);
        std::string name = queue->getName();
        if (name.empty()) name = util::StringUtils::toString(static_cast<int>(++_unnamedCounter));
        result.emplace_back(std::move(name), stats);
    }
    return result;
}

void QueueRegistry::toJson(json::Value& report, bool reset) {
    // The counters are taken under the registry's mutex, each queue's under its own.
    const auto all = collectStatistics(reset);
    report = json::Value();
    for (const auto& [name, stats] : all) {
        json::Value queue(json::JT_Object);
        // The priorities serve as indexes into the statistics arrays, so their values must run
        // from 0 to PRIO_COUNT - 1.
        for (uint32_t p = 0; p < MessageQueue::PRIO_COUNT; ++p) {
            json::Value& prio = queue[MessageQueue::toString(static_cast<MessageQueue::MessagePrio>(p))];
            prio["actual message count"] = stats.actual[p];
            prio["maximum message count"] = stats.maximum[p];
            prio["received messages"] = stats.received[p];
            prio["sent messages"] = stats.sent[p];
            prio["queue overflows"] = stats.overflows[p];
        }
        queue["sent messages"] = stats.sentTotal;
        queue["queue overflows"] = stats.overflowsTotal;
        queue["send errors"] = stats.sendErrors;
        queue["receive calls"] = stats.receiveCalls;
        queue["received messages"] = stats.receivedTotal;
        // U+00B5 MICRO SIGN in UTF-8.
        queue["maximum time in queue [\xC2\xB5s]"] = stats.maxTimeInQueue;
        queue["average time in queue [\xC2\xB5s]"] = stats.avgTimeInQueue;
        queue["maximum time for processing [\xC2\xB5s]"] = stats.maxTimeProcessing;
        queue["average time for processing [\xC2\xB5s]"] = stats.avgTimeProcessing;
        // The name is the key, so of several queues with one name the last one stays in the
        // report.
        report[name] = std::move(queue);
    }
}

std::string QueueRegistry::toString(bool reset) {
    json::Value report;
    toJson(report, reset);
    return report.stringify(2);
}

}  // namespace tesk::base
