/*
 * Reads a device's address and network variable tables entry by entry through a query callback. In
 * expanded mode the answer names the index it belongs to, so gaps are skipped and a refusal ends
 * the table normally; otherwise each index must answer. On false, entries read so far remain in
 * the table.
 */
#include "ZOV_driver/commission/BindingTableReader.h"

#include <limits>

namespace tesk::lon_driver {

bool BindingTableReader::readAddressTable(int32_t count, bool expanded, const AddressQuery& query,
                                          AddressConfigTable& table) {
    for (int32_t i = 0; i < count;) {
        LtAddressConfiguration entry(i);
        const HostNI::QueryAnswer answer = query(i, entry);
        if (answer == HostNI::QA_Refused) return expanded;
        if (answer != HostNI::QA_Entry) return false;
        // Example: asked for 2, an expanded device answers with 5; entry 5 is stored and 6 is
        // asked next.
        const int32_t index = expanded ? entry.getIndex() : i;
        // An index behind the one asked would read the table again and again.
        if (index < i || index >= count) return false;
        entry.setIndex(index);
        table.set(index, entry);
        i = index + 1;
    }
    return true;
}

bool BindingTableReader::readNvConfigTable(int32_t nvCount, int32_t aliasCount, bool expanded,
                                           const NvConfigQuery& query, NvConfigTable& table) {
    if (!expanded) {
        // Here aliases continue the NV numbering: 10 NVs and 3 aliases are asked as 0 to 12. The
        // sum is taken in 64 bits so that it cannot overflow.
        const int64_t total = static_cast<int64_t>(nvCount) + aliasCount;
        for (int64_t i = 0; i < total; ++i) {
            const auto index = static_cast<int32_t>(i);
            LtNetworkVariableConfiguration entry;
            if (query(index, false, entry) != HostNI::QA_Entry) return false;
            entry.setIndex(index);
            (void)table.set(index, entry);
        }
        return true;
    }
    for (const bool alias : {false, true}) {
        const int32_t count = alias ? aliasCount : nvCount;
        for (int32_t i = 0; i < count;) {
            LtNetworkVariableConfiguration entry;
            const HostNI::QueryAnswer answer = query(i, alias, entry);
            // Ends this pass only; after the NVs the aliases are still read.
            if (answer == HostNI::QA_Refused) break;
            if (answer != HostNI::QA_Entry) return false;
            const int32_t index = entry.getIndex();
            if (index < i || index >= count) return false;
            // Aliases follow the NVs in the table.
            const int64_t at = alias ? static_cast<int64_t>(nvCount) + index : index;
            // With 10 NVs, alias 2 is stored at 12; a position beyond 32 bits fails before the
            // cast.
            if (at > std::numeric_limits<int32_t>::max()) return false;
            entry.setIndex(static_cast<int32_t>(at));
            (void)table.set(static_cast<int32_t>(at), entry);
            i = index + 1;
        }
    }
    return true;
}

}  // namespace tesk::lon_driver
