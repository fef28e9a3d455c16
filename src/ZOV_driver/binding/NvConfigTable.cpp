/*
 * Stores NV and alias configurations by index and renders them as JSON. The two counts set the
 * range of indexes that set accepts, so they must be filled before the entries. Entries are held
 * through owning pointers, which is why copying is written out by hand.
 */
#include "ZOV_driver/binding/NvConfigTable.h"

#include <string>

#include "tesk/json/Value.h"

namespace tesk::lon_driver {

namespace {

const char* serviceTypeText(int service) {
    switch (service) {
        case 0: return "acknowledged";
        case 1: return "unacknowledged repeated";
        case 2: return "unacknowledged";
        default: return "";
    }
}

json::Value indexOrUnused(int index) {
    if (index == LtNetworkVariableConfigurationBase::NO_ADDRESS) return json::Value("unused");
    return json::Value(index);
}

}  // namespace

// The member initialisers have already run, so the assignment starts from an empty table with both
// counts at 0.
NvConfigTable::NvConfigTable(const NvConfigTable& other) { *this = other; }

NvConfigTable& NvConfigTable::operator=(const NvConfigTable& other) {
    if (this == &other) return *this;
    clear();
    // The counts go first: set checks each index against them, and with smaller old counts it
    // would refuse valid entries.
    aliasCount = other.aliasCount;
    nvCount = other.nvCount;
    for (const auto& entry : other._entries) set(entry.first, *entry.second);
    return *this;
}

// With nvCount 10 and aliasCount 5 the indexes 0 to 14 are accepted and 15 is refused. An entry
// already under that index is freed, so pointers obtained from get for it become invalid.
bool NvConfigTable::set(int32_t index, const LtNetworkVariableConfiguration& entry) {
    // 64-bit sum: counts near the int limit must not wrap into a negative bound
    if (index < 0 || static_cast<int64_t>(index) >= static_cast<int64_t>(nvCount) + aliasCount) return false;
    _entries[index] = std::make_unique<LtNetworkVariableConfiguration>(entry);
    return true;
}

const LtNetworkVariableConfiguration* NvConfigTable::get(int32_t index) const {
    auto it = _entries.find(index);
    return it != _entries.end() ? it->second.get() : nullptr;
}

void NvConfigTable::toJson(json::Value& out) const {
    out = json::Value(json::JT_Object);
    out["NvCount"] = json::Value(static_cast<int>(nvCount));
    out["AliasCount"] = json::Value(static_cast<int>(aliasCount));
    for (const auto& item : _entries) {
        const LtNetworkVariableConfiguration& nv = *item.second;
        json::Value entry(json::JT_Object);
        entry["serviceType"] = json::Value(serviceTypeText(nv.getServiceType()));
        entry["index"] = json::Value(nv.getIndex());
        entry["selector"] = json::Value(nv.getSelector());
        entry["addressTableIndex"] = indexOrUnused(nv.getAddressTableIndex());
        entry["authenticated"] = json::Value(nv.getAuthenticated() ? 1 : 0);
        entry["output"] = json::Value(nv.getOutput() ? 1 : 0);
        entry["priority"] = json::Value(nv.getPriority() ? 1 : 0);
        entry["turnaround"] = json::Value(nv.getTurnaround() ? 1 : 0);
        if (nv.isAlias()) {
            entry["alias"] = json::Value(1);
            entry["primaryIndex"] = indexOrUnused(nv.getPrimary());
        }
        // Entries share the object with the two counts; their decimal index, such as "12", keeps
        // them apart from those names.
        out[std::to_string(item.first)] = entry;
    }
}

}  // namespace tesk::lon_driver
