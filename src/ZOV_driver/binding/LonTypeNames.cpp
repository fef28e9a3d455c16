/*
 * Translates address-type and service-type numbers to names and, for service types, back again.
 * Address types are found by searching a small table that pairs a display name with a key; service
 * types index an array directly. Lookups return references to strings that outlive the call, so
 * nothing is copied, and an unknown number yields the shared empty string.
 */
#include "ZOV_driver/binding/LonTypeNames.h"

#include "tesk/base/EmptyString.h"

namespace tesk::lon_driver {

namespace {

struct AddressTypeNames {
    int32_t type;
    std::string display;
    std::string key;
};

const AddressTypeNames addressTypes[] = {
    {0, "unbound", ""},
    {1, "subnet node", "subnet_node"},
    {2, "unique id", "unique_id"},
    {3, "broadcast", "broadcast"},
    {35, "broadcast group", "broadcast_group"},
    {128, "group", "group"},
    {129, "group ack", "group_ack"},
    {130, "turnaround", "turnaround"},
    {255, "local", "local"},
};

const AddressTypeNames* findAddressType(int32_t type) {
    for (const AddressTypeNames& names : addressTypes)
        if (names.type == type) return &names;
    return nullptr;
}

const std::string serviceTypes[] = {"acknowledged", "repeated", "unacknowledged"};

}  // namespace

const std::string& addressTypeName(int32_t type) {
    const AddressTypeNames* names = findAddressType(type);
    return names != nullptr ? names->display : base::emptyString;
}

const std::string& addressTypeToString(int32_t type) {
    const AddressTypeNames* names = findAddressType(type);
    return names != nullptr ? names->key : base::emptyString;
}

const std::string& serviceTypeToString(int32_t type) {
    // The range is tested before the number is used as an index: 2 gives "unacknowledged", while 3
    // and -1 reach the empty string.
    return type >= 0 && type <= 2 ? serviceTypes[type] : base::emptyString;
}

int32_t serviceTypeFromString(const std::string& text) {
    for (int32_t i = 0; i <= 2; ++i)
        if (text == serviceTypes[i]) return i;
    return 14;
}

}  // namespace tesk::lon_driver
