/*
 * Checks how a channel document reads, writes, copies and compares its meta block, including the
 * polymorphic port control inside it. JSON text is parsed and read into a Channel, and the text it
 * writes is compared as a whole string, so member order and number format are checked too. The
 * string constants build on one another: the envelope members go into the full document, and
 * withMeta puts a case's own members behind the same envelope. Reading tests start from a channel
 * already filled from the full document, which exposes a member left over from its earlier state.
 */
#include "tesk/schema/Channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Fixtures_testutil.h"
#include "tesk/schema/fragment/portControl/Serial.h"

using fixture::parse;
using fixture::read;
using tesk::schema::Channel;
using tesk::schema::fragment::PortControl;
using tesk::schema::fragment::portControl::Serial;

namespace {

// Holds no enclosing braces and no trailing comma, so further members are appended as text that
// starts with a comma.
const std::string commonMeta = R"("id":3,"type":"/~/type/channel","tag":{},"status":{},"link":{},"lastUpdate":"")";
const std::string serialControl = R"({"type":"/~/type/schema/portControl/serial","baudrate":38400})";
// Built from the two strings above during start-up. Strings at namespace scope in one file are
// initialised in the order of their definitions, so this order must stay.
const std::string fullMeta =
    commonMeta + R"(,"handle":2,"portControl":)" + serialControl +
    R"(,"retryCount":3,"minOfflineTime":-4,"offlineDelay":1.5,"aggregationTime":5,"timeout":6,"maxAge":7,)"
    R"("hardwareType":"TP-FT-10","maxMembers":8,"prioritySlots":9,"roundTrip":10,"numberOfSlots":11,)"
    R"("slotWidth":12,"mode":"staticProxyChain","randomTime":13)";
const std::string full = R"({"meta":{)" + fullMeta + "}}";

// members must be empty or begin with a comma; empty text gives a meta block with the envelope
// members alone.
std::string withMeta(const std::string& members) { return R"({"meta":{)" + commonMeta + members + "}}"; }

TEST(Channel, DefaultMetaWritesHandleAndModeOnly) {
    EXPECT_EQ(Channel().stringify(), R"({"meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"",)"
                                     R"("handle":-1,"mode":"repeatingDisabled"}})");
}

TEST(Channel, FullDocumentRoundTrips) {
    Channel channel;
    ASSERT_TRUE(read(channel, parse(full)));
    EXPECT_EQ(channel.stringify(), full);
    const Channel::Meta& meta = channel.getMeta();
    ASSERT_NE(meta.getPortControl(), nullptr);
    const PortControl& made = *meta.getPortControl();
    // typeid on the reference yields the object's dynamic class, so a generic PortControl made for
    // the serial type text would fail here.
    EXPECT_EQ(typeid(made), typeid(Serial));
    EXPECT_EQ(meta.getOfflineDelay(), 1.5);
    EXPECT_EQ(meta.getMode(), Channel::Meta::MODE_StaticProxyChain);

    std::unique_ptr<tesk::base::JsonSchema> clone(channel.clone());
    EXPECT_TRUE(clone->equals(channel));
    EXPECT_EQ(clone->stringify(), full);
    Channel assigned;
    assigned = channel;
    EXPECT_TRUE(assigned.equals(channel));
    EXPECT_NE(assigned.getMeta().getPortControl(), meta.getPortControl()) << "the port control is copied, not shared";

    // After clear() the whole document equals a new one, so the envelope members, such as the id
    // 3, go back to their defaults as well.
    channel.getMeta().clear();
    EXPECT_TRUE(channel.equals(Channel()));
}

// Each source's meta read into a channel that holds `full`.
TEST(Channel, MetaReadsByMemberRule) {
    // Each source is read over the full channel, and written is the complete expected text. An
    // integer 5 for offlineDelay is stored as a floating value and comes out as 5.0. A retryCount
    // of -1 wraps in 32 bits to 4294967295. A timeout of 6.0 is a number but no integer, so the
    // member is dropped like text would be, and the read still succeeds.
    const struct {
        const char* name;
        std::string source;
        std::string written;
    } cases[] = {
        {"missing_members_reset", withMeta(""), withMeta(R"(,"handle":-1,"mode":"repeatingDisabled")")},
        {"offline_delay_integer", withMeta(R"(,"offlineDelay":5)"),
         withMeta(R"(,"handle":-1,"offlineDelay":5.0,"mode":"repeatingDisabled")")},
        {"offline_delay_text_clears", withMeta(R"(,"offlineDelay":"5")"),
         withMeta(R"(,"handle":-1,"mode":"repeatingDisabled")")},
        {"negative_retry_count_read_unsigned", withMeta(R"(,"retryCount":-1)"),
         withMeta(R"(,"handle":-1,"retryCount":4294967295,"mode":"repeatingDisabled")")},
        {"integer_members_of_another_kind_reset",
         withMeta(R"(,"handle":"2","timeout":6.0,"maxAge":"7","hardwareType":5,"mode":3)"),
         withMeta(R"(,"handle":-1,"mode":"repeatingDisabled")")},
        {"unknown_mode_text", withMeta(R"(,"mode":"static")"), withMeta(R"(,"handle":-1,"mode":"repeatingDisabled")")},
        {"optimized_mode", withMeta(R"(,"mode":"optimizedProxyChain")"),
         withMeta(R"(,"handle":-1,"mode":"optimizedProxyChain")")},
        {"generic_port_control", withMeta(R"(,"portControl":{"type":"/~/type/schema/portControl","baudrate":1})"),
         withMeta(R"(,"handle":-1,"portControl":{"type":"/~/type/schema/portControl"},"mode":"repeatingDisabled")")},
        {"port_control_of_another_kind_is_deleted", withMeta(R"(,"handle":2,"portControl":true)"),
         withMeta(R"(,"handle":2,"mode":"repeatingDisabled")")},
        {"port_control_without_type_is_dropped", withMeta(R"(,"portControl":{"type":5,"baudrate":1})"),
         withMeta(R"(,"handle":-1,"mode":"repeatingDisabled")")},
    };
    for (const auto& c : cases) {
        Channel channel;
        // Each case refills a new channel. ASSERT ends the whole test here, because a case proves
        // nothing about resetting members unless the channel was full before.
        ASSERT_TRUE(read(channel, parse(full)));
        EXPECT_TRUE(read(channel, parse(c.source))) << c.name;
        EXPECT_EQ(channel.stringify(), c.written) << c.name;
    }
}

// Kept as it is: a port control whose type the factory does not know is dropped without a
// fault, so the rest of the channel still reads.
TEST(Channel, UnknownPortControlTypeIsDropped) {
    Channel channel;
    ASSERT_TRUE(read(channel, parse(full)));
    EXPECT_TRUE(read(channel, parse(withMeta(R"(,"portControl":{"type":"/~/type/schema/portControl/usb"},)"
                                             R"("retryCount":2)"))));
    EXPECT_FALSE(channel.getMeta().hasPortControl());
    // retryCount stands behind the dropped member in the source, and 2 differs from the 3 in the
    // full document, so the value must come from this read.
    EXPECT_EQ(channel.getMeta().getRetryCount(), 2u);
}

TEST(Channel, PortControlSetters) {
    Channel::Meta meta;
    Serial serial;
    serial.setBaudrate(9600);
    meta.setPortControl(serial);
    // Changed after the setter ran: the stored fragment must still report 9600, which shows that
    // the reference form keeps a copy.
    serial.setBaudrate(1200);
    ASSERT_NE(meta.getPortControl(), nullptr);
    const PortControl& stored = *meta.getPortControl();
    EXPECT_EQ(typeid(stored), typeid(Serial)) << "the copy keeps the fragment's class";
    EXPECT_EQ(static_cast<const Serial*>(meta.getPortControl())->getBaudrate(), 9600u);

    PortControl* generic = PortControl::create("/~/type/schema/portControl");
    // The pointer form stores this very object, so the test must not delete it.
    meta.setPortControl(generic);
    EXPECT_EQ(meta.getPortControl(), generic) << "the block takes ownership";
    meta.setPortControl(nullptr);
    EXPECT_FALSE(meta.hasPortControl());
}

TEST(Channel, EqualityCoversEveryMember) {
    Channel a, b;
    ASSERT_TRUE(read(a, parse(full)));
    ASSERT_TRUE(read(b, parse(full)));
    EXPECT_TRUE(a.equals(b));
    b.getMeta().setRandomTime(14);
    EXPECT_FALSE(a.equals(b));
    // Assigning a again undoes the previous change, so each inequality below comes from one member
    // alone.
    b = a;
    static_cast<Serial*>(b.getMeta().getPortControl())->setBaudrate(1);
    EXPECT_FALSE(a.equals(b)) << "the port control is compared by content";
    b = a;
    b.getMeta().clearOfflineDelay();
    EXPECT_FALSE(a.equals(b));
    b = a;
    b.getMeta().setHardwareType("FT-X1");
    EXPECT_FALSE(a.equals(b));
}

}  // namespace
