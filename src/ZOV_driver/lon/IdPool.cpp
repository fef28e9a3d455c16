#include "ZOV_driver/lon/IdPool.h"

namespace tesk::lon_driver {

IdPool::IdPool(int32_t minimum, int32_t maximum, int32_t invalid, int32_t cursor)
    : _minimum(minimum), _maximum(maximum), _invalid(invalid), _cursor(cursor) {}

int32_t IdPool::getLowestFree() const {
    // The used set is ordered: the first gap from the minimum is the answer.
    int64_t candidate = _minimum;
    for (auto it = _used.lower_bound(_minimum); it != _used.end() && candidate <= _maximum; ++it) {
        if (*it != candidate) break;
        ++candidate;
    }
    return candidate <= _maximum ? static_cast<int32_t>(candidate) : _invalid;
}

int32_t IdPool::getHighestFree() const {
    int64_t candidate = _maximum;
    // Walk the used ids downwards from the maximum: the first gap is the answer.
    auto it = _used.upper_bound(_maximum);
    while (it != _used.begin() && candidate >= _minimum) {
        --it;
        if (*it < _minimum || *it != candidate) break;
        --candidate;
    }
    return candidate >= _minimum ? static_cast<int32_t>(candidate) : _invalid;
}

int32_t IdPool::getNextFree() {
    if (_minimum > _maximum) return _invalid;
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(_maximum) - _minimum) + 1;
    if (_used.size() >= span) return _invalid;
    int64_t start = inRange(_cursor) ? _cursor : _minimum;
    // Walk the used ids from the start; a free one exists, so this ends within one wrap.
    int64_t candidate = start;
    auto it = _used.lower_bound(static_cast<int32_t>(candidate));
    for (;;) {
        if (candidate > _maximum) {
            candidate = _minimum;
            it = _used.lower_bound(_minimum);
        }
        if (it == _used.end() || *it != candidate) break;
        ++candidate;
        ++it;
    }
    int32_t found = static_cast<int32_t>(candidate);
    _cursor = found < _maximum ? found + 1 : _minimum;
    return found;
}

void IdPool::add(int32_t id) {
    if (inRange(id)) _used.insert(id);
}

bool IdPool::remove(int32_t id) { return _used.erase(id) != 0; }

}  // namespace tesk::lon_driver
