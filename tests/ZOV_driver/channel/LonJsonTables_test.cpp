/*
 * Checks the conversion of LON address tables, binding lists and type numbers into the names and
 * JSON objects shown to users of the driver. Number-to-name functions are tested first, since the
 * table writers put such names into their output. The table tests fill a structure, convert it and
 * compare the complete JSON, so an extra key fails as well as a missing one.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZOV_driver/channel/LonJsonTables.h"
#include "tesk/json/Converter.h"

namespace tesk::lon_driver {
namespace {

// A parse failure is reported with the text but does not stop the test; the value is returned as
// it is.
json::Value parse(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

// Type 0 has a display name but an empty key name. Numbers outside the table, such as 4 in a gap
// or -1 and 256 beyond its ends, give empty text from both functions.
TEST(LonJsonTables, AddressTypesHaveADisplayAndAKeyName) {
    struct Case {
        int32_t type;
        const char* display;
        const char* key;
    } cases[] = {
        {0, "unbound", ""},        {1, "subnet node", "subnet_node"},  {2, "unique id", "unique_id"},
        {3, "broadcast", "broadcast"}, {35, "broadcast group", "broadcast_group"}, {128, "group", "group"},
        {129, "group ack", "group_ack"}, {130, "turnaround", "turnaround"}, {255, "local", "local"},
        {4, "", ""},               {-1, "", ""},                       {256, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addressTypeName(c.type), c.display) << c.type;
        EXPECT_EQ(addressTypeToString(c.type), c.key) << c.type;
    }
}

// Unknown numbers do not survive a round trip: 3 becomes the empty text, and the empty text
// becomes 14. The match is exact, so a capital letter or a trailing blank also leads to 14.
TEST(LonJsonTables, ServiceTypeNamesRoundTripAndOthersAreFourteen) {
    for (int32_t i = 0; i <= 2; ++i) EXPECT_EQ(serviceTypeFromString(serviceTypeToString(i)), i);
    EXPECT_EQ(serviceTypeToString(3), "");
    EXPECT_EQ(serviceTypeToString(-1), "");
    for (const char* text : {"Acknowledged", "", "acknowledged ", "ack"}) EXPECT_EQ(serviceTypeFromString(text), 14) << text;
}

TEST(LonJsonTables, AddressTableWritesTheKeysOfEachEntryType) {
    // Every entry carries its own retry and timers, so a mix-up between entries shows.
    auto entry = [](int index, int type) {
        // The values follow from the index: entry 7 gets retry 7, receive timer 700, repeat timer
        // 70 and transmit timer 140. The remainder keeps retry below 16.
        LtAddressConfiguration e(index);
        e.setAddressType(type);
        e.setRetry(index % 16);
        e.setRcvTimer(index * 100);
        e.setRptTimer(index * 10);
        e.setTxTimer(index * 20);
        return e;
    };
    AddressConfigTable table;
    // AddressCount reports these 15 slots although four are filled; the other slots get no key in
    // the output.
    table.count = 15;
    LtAddressConfiguration group = entry(3, 128);
    // The group number is written twice, as "group" and as "destId".
    group.setGroup(5);
    group.setMember(2);
    group.setSize(4);
    table.set(3, group);
    LtAddressConfiguration node = entry(1, 1);
    node.setSubnet(9);
    // Node 17 appears under the key "destNodeId", not under "node".
    node.setNode(17);
    table.set(1, node);
    LtAddressConfiguration broadcast = entry(7, 35);
    broadcast.setSubnet(2);
    broadcast.setBacklog(6);
    broadcast.setMaxResponses(1);
    table.set(7, broadcast);
    // Type 2 adds no keys of its own, so this entry shows the six common ones alone.
    table.set(10, entry(10, 2));

    json::Value out;
    addressTableToJson(table, out);
    EXPECT_EQ(out, parse(R"({"AddressCount": 15,
        "1": {"index": 1, "addressType": "subnet node", "retry": 1, "rcvTimer": 100, "rptTimer": 10, "txTimer": 20,
              "destNodeId": 17, "subnet": 9},
        "3": {"index": 3, "addressType": "group", "retry": 3, "rcvTimer": 300, "rptTimer": 30, "txTimer": 60,
              "group": 5, "destId": 5, "member": 2, "size": 4},
        "7": {"index": 7, "addressType": "broadcast group", "retry": 7, "rcvTimer": 700, "rptTimer": 70, "txTimer": 140,
              "maxResponses": 1, "backlog": 6, "subnet": 2},
        "10": {"index": 10, "addressType": "unique id", "retry": 10, "rcvTimer": 1000, "rptTimer": 100, "txTimer": 200}})"))
        << out.stringify(1);
}

TEST(LonJsonTables, BindingsAreNumberedInKeyOrderAndOmitUnsetNumbers) {
    // The list is ordered by key and keeps entries with equal keys. The numbers in the output come
    // from that order: "a" is added after "b" and still becomes "0".
    BindingList bindings;
    BindingInfo plain;
    plain.source = "dev1/blk/nvoOut";
    plain.target = "dev2/blk/nviIn";
    plain.values[BindingInfo::AddressType] = 1;
    // Zero is a value like any other and is written. SourceAliasIndex is never assigned for this
    // binding, so its key is missing from the output.
    plain.values[BindingInfo::AddressIndex] = 0;
    plain.values[BindingInfo::ServiceType] = 0;
    plain.values[BindingInfo::Selector] = 100;
    plain.values[BindingInfo::DestinationAliasIndex] = 2;
    bindings.emplace("b", plain);
    BindingInfo group;
    group.source = "s";
    group.target = "t";
    // Address type 0 and the unknown service type 9 have no key name, so their keys are written
    // with empty text and not left out.
    group.values[BindingInfo::AddressType] = 0;
    group.values[BindingInfo::AddressIndex] = 4;
    group.values[BindingInfo::ServiceType] = 9;
    group.values[BindingInfo::Selector] = 12;
    group.values[BindingInfo::SourceAliasIndex] = 0;
    group.values[BindingInfo::GroupId] = 7;
    group.values[BindingInfo::GroupSize] = 0;
    group.values[BindingInfo::GroupMember] = 1;
    bindings.emplace("a", group);

    json::Value out;
    bindingsToJson(bindings, out);
    EXPECT_EQ(out, parse(R"({
        "0": {"a": {"Source": "s", "SourceAliasIndex": 0, "Destination": "t", "Selector": 12, "AddressType": "",
                    "ServiceType": "", "AddressIndex": 4, "GroupId": 7, "GroupSize": 0, "GroupMember": 1}},
        "1": {"b": {"Source": "dev1/blk/nvoOut", "Destination": "dev2/blk/nviIn", "DestinationAliasIndex": 2,
                    "Selector": 100, "AddressType": "subnet_node", "ServiceType": "acknowledged",
                    "AddressIndex": 0}}})"))
        << out.stringify(1);

    json::Value empty;
    bindingsToJson({}, empty);
    // An empty list gives an empty object, not a null value.
    EXPECT_EQ(empty, json::Value(json::JT_Object));

    // One output bound to two inputs reports both, in the order they were found.
    BindingInfo second = plain;
    second.target = "dev3/blk/nviIn";
    // The second "b" does not replace the first. With "a" at number 0, the two take numbers 1 and
    // 2, each holding its own object under "b".
    bindings.emplace("b", second);
    json::Value both;
    bindingsToJson(bindings, both);
    ASSERT_EQ(3u, both.getSize());
    EXPECT_EQ("dev2/blk/nviIn", both["1"]["b"]["Destination"].asString());
    EXPECT_EQ("dev3/blk/nviIn", both["2"]["b"]["Destination"].asString());
}

}  // namespace
}  // namespace tesk::lon_driver
