#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace tesk::lon_driver {

// One binding as the driver core reports it: source and target datapoint names and nine
// numbers that the driver core fills (-1 until then).
struct BindingInfo {
    std::string source;
    std::string target;
    // The positions of the numbers in values.
    enum Field {
        AddressType = 0,
        AddressIndex,
        ServiceType,
        Selector,
        SourceAliasIndex,
        DestinationAliasIndex,
        GroupId,
        GroupSize,
        GroupMember
    };

    int32_t values[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// Bindings by the source datapoint's name; one source may have several.
using BindingList = std::multimap<std::string, BindingInfo>;

}  // namespace tesk::lon_driver
