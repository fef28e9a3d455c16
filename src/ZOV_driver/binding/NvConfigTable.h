#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "platform/LonStack/LtNetworkVariableConfiguration.h"

namespace tesk::json {
class Value;
}

namespace tesk::lon_driver {

// A device's NV and alias configuration: the NV and alias counts and the entries by index
// (0 .. nvCount + aliasCount - 1; aliases from nvCount on). A value type: copies are deep.
class NvConfigTable {
public:
    NvConfigTable() = default;
    NvConfigTable(const NvConfigTable& other);
    // Clears, then copies both counts and every entry through set.
    NvConfigTable& operator=(const NvConfigTable& other);
    ~NvConfigTable() = default;

    // Stores a copy of entry under index; false (nothing stored) for an index outside the table.
    bool set(int32_t index, const LtNetworkVariableConfiguration& entry);
    // The entry of that index; null when there is none. The table keeps it.
    [[nodiscard]] const LtNetworkVariableConfiguration* get(int32_t index) const;
    // Drops every entry; the counts stay.
    void clear() { _entries.clear(); }
    [[nodiscard]] size_t size() const { return _entries.size(); }
    // The entries in index order; the table keeps them.
    [[nodiscard]] const std::map<int32_t, std::unique_ptr<LtNetworkVariableConfiguration>>& getEntries() const {
        return _entries;
    }

    // Fills out (made an object) with "NvCount", "AliasCount" and one member per entry by index.
    void toJson(json::Value& out) const;

    int32_t aliasCount = 0;
    int32_t nvCount = 0;

private:
    std::map<int32_t, std::unique_ptr<LtNetworkVariableConfiguration>> _entries;
};

}  // namespace tesk::lon_driver
