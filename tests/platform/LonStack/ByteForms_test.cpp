/*
 * Checks the byte forms of domain, address, NV and status records against written-out bytes.
 * Objects are encoded with toLonTalk and compared with the expected bytes, then decoded with
 * fromLonTalk and compared with their source or read through getters. The domain and status tests
 * also pass a length one byte short and expect a refusal. Timer codes have a test of their own,
 * because address entries store timers as such codes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/LonStack/LtAddressConfiguration.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/LtTimerCodes.h"

namespace {

TEST(ByteForms, DomainEntryRoundTripsAndUnusedEntryIsErased) {
    const uint8_t id[3] = {0x12, 0x34, 0x56};
    const uint8_t key[12] = {1, 2, 3, 4, 5, 6};
    // Of the twelve key bytes only the first six reach the entry. Node 0xF8 loses its top bit and
    // is written as 0x78.
    LtDomainConfiguration entry(0, LtDomain(id, 3), key, 200, 0xF8 /* node keeps 7 bits */);
    uint8_t bytes[15];
    ASSERT_EQ(15, entry.toLonTalk(bytes));
    // The domain id padded to six bytes, subnet, node, id length 3, then six key bytes: 6 + 1 + 1
    // + 1 + 6 = 15.
    const std::vector<uint8_t> expected = {0x12, 0x34, 0x56, 0, 0, 0, 200, 0x78, 3, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes, bytes + 15));
    LtDomainConfiguration back;
    ASSERT_TRUE(back.fromLonTalk(bytes, 15));
    EXPECT_TRUE(back.equals(entry));
    EXPECT_FALSE(back.fromLonTalk(bytes, 14));

    LtDomainConfiguration unused;
    unused.toLonTalk(bytes);
    EXPECT_EQ(std::vector<uint8_t>(15, 0xFF), std::vector<uint8_t>(bytes, bytes + 15));
    // back still holds the used entry from above, so decoding 0xFF bytes has to turn a used entry
    // into an unused one.
    ASSERT_TRUE(back.fromLonTalk(bytes, 15));
    EXPECT_FALSE(back.inUse());
    EXPECT_EQ(0xFF, back.getMarkerByte());
}

TEST(ByteForms, AddressEntriesOfEveryKind) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int type;
    };
    // Turnaround and unbound both begin with 0, so the first byte alone cannot decide the type.
    const Case cases[] = {
        {"subnet/node in domain 1", {0x01, 0x85, 0x23, 0x04, 0x10}, LT_AT_SUBNET_NODE},
        {"group of 5, member 2", {0x85, 0x02, 0x13, 0x54, 0x07}, LT_AT_GROUP},
        {"broadcast", {0x03, 0x01, 0x03, 0x02, 0x00}, LT_AT_BROADCAST},
        {"turnaround", {0x00, 0x01, 0x12, 0x03, 0x00}, LT_AT_TURNAROUND},
        {"unbound", {0, 0, 0, 0, 0}, LT_AT_UNBOUND},
    };
    for (const Case& c : cases) {
        LtAddressConfiguration entry(3);
        ASSERT_TRUE(entry.fromLonTalk(c.bytes.data(), 5)) << c.name;
        EXPECT_EQ(c.type, entry.getAddressType()) << c.name;
        uint8_t out[5];
        entry.toLonTalk(out);
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(out, out + 5)) << c.name;
        EXPECT_EQ(3, entry.getIndex()) << c.name;
    }
    LtAddressConfiguration group(0);
    group.fromLonTalk(cases[1].bytes.data(), 5);
    EXPECT_EQ(5, group.getSize());
    EXPECT_EQ(7, group.getGroup());
    // The fourth byte of the group entry is 0x54; its high nibble, 5, is the receive timer code.
    EXPECT_EQ(LtTimerCodes::rcvCodeToMs(5), group.getRcvTimer());
}

TEST(ByteForms, TimerCodesRoundUpAndSaturate) {
    EXPECT_EQ(16, LtTimerCodes::txCodeToMs(0));
    EXPECT_EQ(3072, LtTimerCodes::txCodeToMs(15));
    EXPECT_EQ(128, LtTimerCodes::rcvCodeToMs(0));
    EXPECT_EQ(24576, LtTimerCodes::rcvCodeToMs(15));
    // 17 ms lies between code 0 (16 ms) and code 1 (24 ms) and takes the larger one; 512 ms
    // matches code 10 exactly.
    EXPECT_EQ(1, LtTimerCodes::msToTxCode(17));   // 24 ms
    EXPECT_EQ(10, LtTimerCodes::msToTxCode(512));
    EXPECT_EQ(15, LtTimerCodes::msToTxCode(100000));
}

TEST(ByteForms, NvConfigurationVersionsAndAliases) {
    LtNetworkVariableConfiguration nv(4, LtNetworkVariableConfiguration::NV_TYPE, 1);
    nv.setSelector(0x1234);
    nv.setOutput(true);
    nv.setPriority(true);
    nv.setServiceType(1);
    nv.setAddressTableIndex(20);  // beyond the one-byte form: written as "none"
    uint8_t v1[8];
    ASSERT_EQ(3, nv.toLonTalk(v1, 1));
    // 0xD2 is 0xC0 for the priority and output flags plus 0x12 from the selector. In 0x2F, service
    // type 1 gives 0x20 and the low nibble F stands for no address.
    EXPECT_EQ((std::vector<uint8_t>{0xD2, 0x34, 0x2F}), std::vector<uint8_t>(v1, v1 + 3));
    uint8_t v2[8];
    ASSERT_EQ(5, nv.toLonTalk(v2, 2));
    // Version 2 has two bytes for the address index, so 20 survives as 0x0014 and the nibble that
    // held it is 0.
    EXPECT_EQ((std::vector<uint8_t>{0xD2, 0x34, 0x20, 0x00, 0x14}), std::vector<uint8_t>(v2, v2 + 5));
    LtNetworkVariableConfiguration back(4, LtNetworkVariableConfiguration::NV_TYPE, 1);
    ASSERT_TRUE(back.fromLonTalk(v2, 5, 2));
    EXPECT_EQ(nv, back);

    LtNetworkVariableConfiguration alias(0, LtNetworkVariableConfiguration::ALIAS_TYPE, 0);
    EXPECT_FALSE(alias.inUse());
    const uint8_t aliasBytes[6] = {0x00, 0x05, 0x0F, 0x03, 0x00, 0x03};
    ASSERT_TRUE(alias.fromLonTalk(aliasBytes, 6, 1));
    EXPECT_TRUE(alias.isAlias());
    EXPECT_TRUE(alias.inUse());
    EXPECT_EQ(3, alias.getPrimary());
    // An alias counts as in use even without an address table entry.
    EXPECT_EQ(LtNetworkVariableConfiguration::NO_ADDRESS, alias.getAddressTableIndex());
}

TEST(ByteForms, StatusIsBigEndianAndNeedsFifteenBytes) {
    const uint8_t bytes[15] = {0x01, 0x02, 0, 3, 0, 0, 0, 0, 0xFF, 0xFF, 0x14, 0x04, 7, 0, 0x80};
    LtStatus status;
    ASSERT_TRUE(status.fromLonTalk(bytes, 15));
    EXPECT_EQ(0x0102, status.getTransmitErrors());
    EXPECT_EQ(3, status.getTransactionTimeouts());
    EXPECT_EQ(0xFFFF, status.getMissedMessages());
    EXPECT_EQ(4, status.getNodeState());
    // 0x80 must come back as 128, not as a negative number.
    EXPECT_EQ(0x80, status.getModelNumber());
    LtStatus untouched;
    EXPECT_FALSE(untouched.fromLonTalk(bytes, 14));
    // A refused decode leaves the object as it was constructed.
    EXPECT_TRUE(untouched == LtStatus());
}

}  // namespace
