#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tesk::lon_ltip_config_server {

// Counters of a TMessageQueue.
class MessageQueueStatistic {
public:
    virtual ~MessageQueueStatistic() = default;
    uint64_t m_taken = 0;    // handed out
    uint64_t m_offered = 0;  // handed in, accepted or not
    uint64_t m_dropped = 0;  // refused because the queue was full
};

// A bounded FIFO of owned pointers (capacity 0: unbounded) whose taker may wait.
template <typename T>
class TMessageQueue : public MessageQueueStatistic {
public:
    explicit TMessageQueue(size_t capacity) : _capacity(capacity) {}
    ~TMessageQueue() override {
        for (T* e : _list) delete e;
    }
    TMessageQueue(const TMessageQueue&) = delete;
    TMessageQueue& operator=(const TMessageQueue&) = delete;

    // Takes ownership on success; when the queue is full returns false and the caller
    // keeps (and frees) the element.
    [[nodiscard]] bool push(T* element) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++m_offered;
            if (_capacity != 0 && _list.size() >= _capacity) {
                ++m_dropped;
                return false;
            }
            _list.push_back(element);
        }
        _cond.notify_one();
        return true;
    }

    // Hands out the oldest element (now owned by the caller) and returns 0, waiting up to
    // timeoutMs for one (0 or less: no wait); -1 when none came.
    int pop(T*& element, int32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_list.empty() && timeoutMs > 0)
            _cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !_list.empty(); });
        if (_list.empty()) return -1;
        element = _list.front();
        _list.pop_front();
        ++m_taken;
        return 0;
    }

    // Frees every element and zeroes the counters.
    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        for (T* e : _list) delete e;
        _list.clear();
        m_taken = m_offered = m_dropped = 0;
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _list.size();
    }
    size_t capacity() const { return _capacity; }
    // Fill level in per mille, 0 for an unbounded queue.
    int32_t fillLevel() const {
        if (_capacity == 0) return 0;
        std::lock_guard<std::mutex> lock(_mutex);
        return static_cast<int32_t>(_list.size() * 1000 / _capacity);
    }
    // The three counters read under the queue's mutex.
    MessageQueueStatistic statistic() const {
        std::lock_guard<std::mutex> lock(_mutex);
        MessageQueueStatistic s;
        s.m_taken = m_taken;
        s.m_offered = m_offered;
        s.m_dropped = m_dropped;
        return s;
    }

private:
    const size_t _capacity;
    std::deque<T*> _list;
    mutable std::mutex _mutex;
    std::condition_variable _cond;
};

}  // namespace tesk::lon_ltip_config_server
