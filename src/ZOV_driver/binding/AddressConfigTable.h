#pragma once
#include <cstdint>
#include <map>

#include "platform/LonStack/LtAddressConfiguration.h"

namespace tesk::lon_driver {

// A device's address configuration: the table size and the entries by index. A value type.
class AddressConfigTable {
public:
    AddressConfigTable() = default;

    // Stores a copy of entry under index (replacing one there).
    void set(int32_t index, const LtAddressConfiguration& entry) { entries[index] = entry; }
    // The entry of that index; null when there is none. The table keeps it.
    [[nodiscard]] const LtAddressConfiguration* get(int32_t index) const {
        auto it = entries.find(index);
        return it != entries.end() ? &it->second : nullptr;
    }
    void clear() { entries.clear(); }

    int32_t count = 0;
    std::map<int32_t, LtAddressConfiguration> entries;
};

}  // namespace tesk::lon_driver
