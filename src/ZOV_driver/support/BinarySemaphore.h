#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tesk::lon_ltip_config_server {

// A semaphore whose count is 0 or 1, created free (count 1); any thread may give it.
class BinarySemaphore {
public:
    // Waits for the count (timeoutMs < 0: without limit); false only on a time-out.
    bool take(int64_t timeoutMs = -1) {
        std::unique_lock<std::mutex> lock(_mutex);
        if (timeoutMs < 0)
            _cond.wait(lock, [this] { return _free; });
        else if (!_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return _free; }))
            return false;
        _free = false;
        return true;
    }
    // Makes the count 1; a give while free has no further effect.
    void give() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _free = true;
        }
        _cond.notify_one();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _free = true;
};

}  // namespace tesk::lon_ltip_config_server
