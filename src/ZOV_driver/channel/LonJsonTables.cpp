/*
 * Turns a device's address table and its bindings into JSON objects, one numbered member per
 * entry. Both functions write into the caller's value: one that is not an object is replaced,
 * while an existing object keeps its other members. Pass a fresh value if entries of an earlier
 * call must not remain.
 */
#include "ZOV_driver/channel/LonJsonTables.h"

namespace tesk::lon_driver {

namespace {

// Negative means not set, and the member is then left out; 0 is a valid value and is written.
void putIfSet(json::Value& out, const char* key, int32_t value) {
    if (value >= 0) out[key] = json::Value(value);
}

}  // namespace

void addressTableToJson(const AddressConfigTable& table, json::Value& out) {
    if (!out.isObject()) out = json::Value(json::JT_Object);
    // The table's own count, not the number of entries held: a count of 15 with entries 0 and 4
    // gives "AddressCount" 15 and the members "0" and "4".
    out["AddressCount"] = json::Value(table.count);
    for (const auto& item : table.entries) {
        const LtAddressConfiguration& entry = item.second;
        json::Value o(json::JT_Object);
        o["index"] = json::Value(item.first);
        o["addressType"] = json::Value(addressTypeName(entry.getAddressType()));
        o["retry"] = json::Value(entry.getRetry());
        o["rcvTimer"] = json::Value(entry.getRcvTimer());
        o["rptTimer"] = json::Value(entry.getRptTimer());
        o["txTimer"] = json::Value(entry.getTxTimer());
        // The members above are common to all types; these depend on the type, and an unlisted
        // type gets the common ones only.
        switch (entry.getAddressType()) {
        case 1:
            o["destNodeId"] = json::Value(entry.getNode());
            o["subnet"] = json::Value(entry.getSubnet());
            break;
        case 3:
        case 35:
            o["maxResponses"] = json::Value(entry.getMaxResponses());
            o["backlog"] = json::Value(entry.getBacklog());
            o["subnet"] = json::Value(entry.getSubnet());
            break;
        case 128:
            o["group"] = json::Value(entry.getGroup());
            // The group is written under both names, so readers of either find it.
            o["destId"] = json::Value(entry.getGroup());
            o["member"] = json::Value(entry.getMember());
            o["size"] = json::Value(entry.getSize());
            break;
        default:
            break;
        }
        out[std::to_string(item.first)] = o;
    }
}

void bindingsToJson(const BindingList& bindings, json::Value& out) {
    if (!out.isObject()) out = json::Value(json::JT_Object);
    int i = 0;
    for (const auto& item : bindings) {
        const BindingInfo& b = item.second;
        json::Value o(json::JT_Object);
        o["Source"] = json::Value(b.source);
        putIfSet(o, "SourceAliasIndex", b.values[BindingInfo::SourceAliasIndex]);
        o["Destination"] = json::Value(b.target);
        putIfSet(o, "DestinationAliasIndex", b.values[BindingInfo::DestinationAliasIndex]);
        // Written even when negative, unlike the optional members around it.
        o["Selector"] = json::Value(b.values[BindingInfo::Selector]);
        o["AddressType"] = json::Value(addressTypeToString(b.values[BindingInfo::AddressType]));
        o["ServiceType"] = json::Value(serviceTypeToString(b.values[BindingInfo::ServiceType]));
        o["AddressIndex"] = json::Value(b.values[BindingInfo::AddressIndex]);
        putIfSet(o, "GroupId", b.values[BindingInfo::GroupId]);
        putIfSet(o, "GroupSize", b.values[BindingInfo::GroupSize]);
        putIfSet(o, "GroupMember", b.values[BindingInfo::GroupMember]);
        // The wrapper keeps the binding's key, which the running number in out would otherwise
        // lose.
        json::Value wrapper(json::JT_Object);
        wrapper[item.first] = o;
        out[std::to_string(i++)] = wrapper;
    }
}

}  // namespace tesk::lon_driver
