#pragma once
#include <cstdint>
#include <set>

namespace tesk::lon_driver {

// A range of integer ids (handles) with the set of those in use. Driver thread only.
class IdPool {
public:
    // Covers minimum..maximum; invalid is the answer of a full pool; round robin starts at
    // cursor.
    IdPool(int32_t minimum, int32_t maximum, int32_t invalid, int32_t cursor);

    // The lowest id of the range not in use; the invalid value when the range is full.
    [[nodiscard]] int32_t getLowestFree() const;
    // The highest id of the range not in use; the invalid value when the range is full.
    [[nodiscard]] int32_t getHighestFree() const;
    // The next id not in use from the cursor on, wrapping to the minimum; the invalid value
    // when the range is full. The cursor moves behind the id found. The id is not marked.
    [[nodiscard]] int32_t getNextFree();

    // Marks id used; ids outside the range are ignored.
    void add(int32_t id);
    // True when id was in use.
    bool remove(int32_t id);
    bool isUsed(int32_t id) const { return _used.count(id) != 0; }
    bool inRange(int64_t id) const { return id >= _minimum && id <= _maximum; }

    int32_t getMinimum() const { return _minimum; }
    int32_t getMaximum() const { return _maximum; }
    int32_t getInvalid() const { return _invalid; }
    int32_t getCursor() const { return _cursor; }
    const std::set<int32_t>& getUsed() const { return _used; }

private:
    std::set<int32_t> _used;
    int32_t _minimum;
    int32_t _maximum;
    int32_t _invalid;
    int32_t _cursor;
};

}  // namespace tesk::lon_driver
