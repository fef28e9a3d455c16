#include "tesk/base/QueueRegistry.h"

#include "tesk/base/MessageQueueImpl.h"
#include "tesk/util/StringUtils.h"

namespace tesk::base {

QueueRegistry& QueueRegistry::getInstance() {
    static QueueRegistry instance;
    return instance;
}

void QueueRegistry::add(MessageQueueImpl* queue) {
    std::lock_guard<std::mutex> lock(_mutex);
    _queues.insert(queue);
}

void QueueRegistry::remove(MessageQueueImpl* queue) {
    std::lock_guard<std::mutex> lock(_mutex);
    _queues.erase(queue);
}

void QueueRegistry::enableStatistics(bool on) {
    std::lock_guard<std::mutex> lock(_mutex);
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
    _unnamedCounter = 0;
    for (MessageQueueImpl* queue : _queues) {
        QueueStatistics stats = queue->getStatistics(reset);
        std::string name = queue->getName();
        if (name.empty()) name = util::StringUtils::toString(static_cast<int>(++_unnamedCounter));
        result.emplace_back(std::move(name), stats);
    }
    return result;
}

}  // namespace tesk::base
