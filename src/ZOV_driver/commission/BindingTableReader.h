#pragma once
#include <cstdint>
#include <functional>

#include "ZOV_driver/binding/AddressConfigTable.h"
#include "ZOV_driver/binding/NvConfigTable.h"
#include "ZOV_driver/hostni/HostNI.h"

namespace tesk::lon_driver {

// Reads a device's address and NV configuration tables entry by entry through a query of one
// entry. What the device answers decides only how far the read goes: every read ends after at
// most one query per table slot, and no entry lands outside its table.
//
// A refused entry ends the read: as a failure in the plain form, as the end of the table in the
// expanded form (the device has no entry there). No answer at all, an answer too short for an
// entry, and an expanded answer whose index lies before the one asked or past the table end the
// read as a failure.
class BindingTableReader {
public:
    // Asks for the address-table entry at index.
    using AddressQuery = std::function<HostNI::QueryAnswer(int32_t index, LtAddressConfiguration& entry)>;
    // Asks for the NV configuration entry at index; in the expanded form alias names the table
    // (and index counts in it).
    using NvConfigQuery =
        std::function<HostNI::QueryAnswer(int32_t index, bool alias, LtNetworkVariableConfiguration& entry)>;

    // Entries 0 to count - 1 into table, each under its own index.
    static bool readAddressTable(int32_t count, bool expanded, const AddressQuery& query, AddressConfigTable& table);
    // NV entries 0 to nvCount - 1, then the aliases into table from nvCount on; table's counts
    // bound where entries may go.
    static bool readNvConfigTable(int32_t nvCount, int32_t aliasCount, bool expanded, const NvConfigQuery& query,
                                  NvConfigTable& table);
};

}  // namespace tesk::lon_driver
