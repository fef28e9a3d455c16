#pragma once
#include <cstdint>
#include <set>

namespace tesk::driver {

// A range of document ids and the ones in use. Hands out the next free id round-robin from
// where it last stopped, so a released id is not reused at once. Driver thread only.
class IdPool {
public:
    // Covers lowest..highest; none is the answer of a full pool; the search starts at next.
    IdPool(int32_t lowest, int32_t highest, int32_t none, int32_t next);

    // The next id not in use (not marked here: registration marks it); none when full.
    [[nodiscard]] int32_t nextFree();
    // Ids outside the range (the none value among them) are never in use.
    void markInUse(int64_t id) {
        if (inRange(id)) _inUse.insert(static_cast<int32_t>(id));
    }
    // True when the id was in use.
    bool release(int64_t id) { return inRange(id) && _inUse.erase(static_cast<int32_t>(id)) != 0; }
    bool isInUse(int64_t id) const { return inRange(id) && _inUse.count(static_cast<int32_t>(id)) != 0; }
    std::size_t usedCount() const { return _inUse.size(); }

    int32_t getLowest() const { return _lowest; }
    int32_t getHighest() const { return _highest; }
    int32_t getNone() const { return _none; }
    int32_t getNext() const { return _next; }

private:
    bool inRange(int64_t id) const { return id >= _lowest && id <= _highest; }

    std::set<int32_t> _inUse;
    int32_t _lowest;
    int32_t _highest;
    int32_t _none;
    int32_t _next;
};

}  // namespace tesk::driver
