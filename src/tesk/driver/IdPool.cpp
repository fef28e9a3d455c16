#include "tesk/driver/IdPool.h"

namespace tesk::driver {

IdPool::IdPool(int32_t lowest, int32_t highest, int32_t none, int32_t next)
    : _lowest(lowest), _highest(highest), _none(none), _next(next) {}

int32_t IdPool::nextFree() {
    const int64_t capacity = static_cast<int64_t>(_highest) - _lowest + 1;
    if (static_cast<int64_t>(_inUse.size()) >= capacity) return _none;
    // Not full, so one round over the range finds a free id.
    for (int64_t tries = 0; tries < capacity; ++tries) {
        const int32_t candidate = _next;
        _next = candidate == _highest ? _lowest : candidate + 1;
        if (_inUse.count(candidate) == 0) return candidate;
    }
    return _none;
}

}  // namespace tesk::driver
