/*
 * Checks the DriverUtil conversions that work on the LON stack's own types: transceiver ids, names
 * and comm params, the reconfiguring of a channel, and the JSON texts for status, domain and link
 * statistics. The plain tests pass literal inputs to static functions and compare the results. The
 * fixture runs against LtSimNetwork, which is reached through static calls, so the network is
 * reset around each test and a channel is opened on a simulated interface in between.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ZOV_driver/lon/DriverUtil.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtLinkBase.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/LtXcvrId.h"
#include "support/LogCapture.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Iface.h"

namespace {

using tesk::lon_driver::DriverUtil;

TEST(DriverUtilStackTest, TransceiverNamesUseUnderscoresForSlashes) {
    EXPECT_EQ(4, DriverUtil::getTransceiverId("TP_FT-10"));
    EXPECT_EQ(4, DriverUtil::getTransceiverId("TP/FT-10"));
    EXPECT_EQ(-1, DriverUtil::getTransceiverId("TP_FT-11"));
    EXPECT_EQ("FTT", DriverUtil::getTransceiverDisplayName("TP_FT-10"));
    EXPECT_EQ("", DriverUtil::getTransceiverDisplayName("nothing"));

    const struct {
        int32_t id;
        const char* type;
        const char* name;
    } cases[] = {
        {25, "Ethernet", "IP-10W"},
        {4, "FTT", "TP_FT-10"},
        {2, "Unknown", "Unknown"},  // no stack name: the type stands in
        {-1, "Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        std::string type;
        std::string name;
        DriverUtil::getTransceiverName(c.id, type, name);
        EXPECT_EQ(c.type, type) << c.id;
        EXPECT_EQ(c.name, name) << c.id;
    }
    std::string type;
    std::string name;
    // The seventh byte of this program id is 04, and the name that comes back is the one id 4
    // gives in the table above.
    DriverUtil::getTransceiverName(tesk::base::ProgId("9F:FF:FF:05:00:0A:04:01"), type, name);
    EXPECT_EQ("TP_FT-10", name);
    // The cast selects the channel-pointer overload by its exact type; a null channel gives
    // "Unknown" instead of being dereferenced.
    DriverUtil::getTransceiverName(static_cast<const LtLogicalChannel*>(nullptr), type, name);
    EXPECT_EQ("Unknown", type);

    uint8_t params[16];
    // The comm params of id 17 must lead back to 17, so the look-up works in both directions. A
    // block filled with 0xEE matches no entry and gives -1.
    ASSERT_EQ(LT_NO_ERROR, LtXcvrId::getCommParams(17, params));
    EXPECT_EQ(17, DriverUtil::getTransceiverIdForCommParams(params));
    std::memset(params, 0xEE, sizeof(params));
    EXPECT_EQ(-1, DriverUtil::getTransceiverIdForCommParams(params));
}

TEST(DriverUtilStackTest, ChannelTransceiverFromTheInterfaceDocument) {
    // The checks in here are EXPECT, not ASSERT, because a gtest ASSERT returns without a value
    // and so cannot be used in a lambda that returns an Iface.
    auto ifaceOf = [](const char* meta) {
        tesk::json::Value value;
        tesk::json::Converter converter;
        EXPECT_TRUE(converter.convertToJson(std::string("{\"meta\":") + meta + "}", value));
        tesk::schema::Iface iface;
        tesk::base::JsonParsingStack stack;
        EXPECT_TRUE(iface.fromJson(value, stack));
        return iface;
    };
    std::string type;
    std::string name;
    EXPECT_TRUE(DriverUtil::getChannelTransceiverName(ifaceOf(R"({"hardwareSubType":"PL-20N"})"), type, name));
    EXPECT_EQ("PLA", type);
    EXPECT_EQ("PL-20N", name);
    // An unlisted subtype and a missing one both end in false, so a caller has to look at the
    // result before using type and name.
    EXPECT_FALSE(DriverUtil::getChannelTransceiverName(ifaceOf(R"({"hardwareSubType":"PL-99"})"), type, name));
    EXPECT_FALSE(DriverUtil::getChannelTransceiverName(ifaceOf(R"({})"), type, name));
}

class TransceiverChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Interfaces left by an earlier test would otherwise still be there. The interface has to
        // be added before the channel is constructed, since the channel opens it by name.
        LtSimNetwork::reset();
        ASSERT_TRUE(LtSimNetwork::addInterface("LONX"));
        channel.reset(new LtLtLogicalChannel("LONX", nullptr, nullptr, false));
        ASSERT_EQ(0, channel->getStartError());
    }
    void TearDown() override {
        // The channel goes first, while the interface it was opened on still exists. When SetUp
        // stopped early the pointer is empty and this does nothing.
        channel.reset();
        LtSimNetwork::reset();
    }
    std::unique_ptr<LtLtLogicalChannel> channel;
};

TEST_F(TransceiverChannelTest, WithoutForceOnlyTheChangeBetweenSixteenAndSeventeenIsMade) {
    channel->setXcvrId(16);
    std::string log = tesk::testing::logOf(tesk::base::Logger::INFO, [&] {
        EXPECT_TRUE(DriverUtil::setTransceiverType(channel.get(), "PL-30-LOW", false));
    });
    EXPECT_EQ(17, channel->getXcvrId());
    EXPECT_NE(std::string::npos, log.find("[DriverUtil::setTransceiverType] Write comm params for type: PL-30-LOW"));
    // The new id alone does not prove the change: the link must also hold the 16 bytes that the
    // stack lists for id 17.
    uint8_t written[16];
    uint8_t expected[16];
    ASSERT_EQ(LT_NO_ERROR, dynamic_cast<LtLinkBase*>(channel->getLink())->getCommParams(written));
    ASSERT_EQ(LT_NO_ERROR, LtXcvrId::getCommParams(17, expected));
    EXPECT_EQ(0, std::memcmp(expected, written, 16));

    // Back at 16, the change to id 4 is refused without force and leaves the id alone, while the
    // same change with force succeeds.
    channel->setXcvrId(16);
    EXPECT_FALSE(DriverUtil::setTransceiverType(channel.get(), "TP_FT-10", false));
    EXPECT_EQ(16, channel->getXcvrId());
    EXPECT_TRUE(DriverUtil::setTransceiverType(channel.get(), "PL-30", false));  // already that id
    EXPECT_TRUE(DriverUtil::setTransceiverType(channel.get(), "TP_FT-10", true));
    EXPECT_EQ(4, channel->getXcvrId());
    // Force does not help an unknown name, and a null channel is refused as well.
    EXPECT_FALSE(DriverUtil::setTransceiverType(channel.get(), "no such", true));
    EXPECT_FALSE(DriverUtil::setTransceiverType(nullptr, "TP_FT-10", true));
}

TEST(DriverUtilStackTest, StatusDomainAndLinkAsJsonTexts) {
    LtStatus status;
    status.setTransmitErrors(3);
    status.setNodeState(4);
    // 200 has no text of its own, so it appears as the number. The counters are written as JSON
    // strings, not as numbers.
    status.setErrorLog(200);
    status.setModelNumber(36);
    status.setResetCause(1);
    tesk::json::Value out;
    DriverUtil::statusToJson(status, out);
    EXPECT_EQ(
        R"({"transmissionErrors":"3","transmitTimeouts":"0","receiveTransactionFulls":"0","lostMessages":"0",)"
        R"("missedMessages":"0","resetCause":"PowerUp","state":"Configured Online","error":"200","model":"FT6050"})",
        out.stringify(0));

    tesk::json::Value domain;
    DriverUtil::domainToJson(nullptr, domain);
    EXPECT_TRUE(domain.isNull());
    // Three bytes become six upper-case hex digits, A1B2C3, and the length is reported separately
    // as 3.
    const uint8_t id[3] = {0xA1, 0xB2, 0xC3};
    LtDomainConfiguration entry;
    entry.getDomain().setDomain(id, 3);
    entry.setSubnet(12);
    entry.setNode(7);
    DriverUtil::domainToJson(&entry, domain);
    EXPECT_EQ(R"({"DomainId":"A1B2C3","DomainLength":"3","Subnet":"12","NodeId":"7"})", domain.stringify(0));

    tesk::json::Value link;
    DriverUtil::linkStatisticsToJson(nullptr, link);
    EXPECT_TRUE(link.isNull());
}

}  // namespace
