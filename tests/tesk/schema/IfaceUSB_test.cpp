/*
 * Tests the IfaceUSB fragment by reading JSON into it and comparing the text that stringify
 * writes. The cases keep an absent field apart from one that holds 0 or an empty text, in output,
 * equality and assignment.
 */
#include "tesk/schema/fragment/IfaceUSB.h"

#include <gtest/gtest.h>

#include <string>

#include "Fixtures_testutil.h"

using fixture::parse;
using fixture::read;
using tesk::schema::fragment::IfaceUSB;

namespace {

// Lists the fields in write order, so it can be compared with the output as it stands.
const std::string full =
    R"({"port":"/dev/ttyUSB0","interface":"U10","interfaceClass":255,"interfaceSubClass":1,)"
    R"("interfaceProtocol":2,"deviceClass":0,"deviceSubClass":3,"deviceProtocol":4,"productId":24577,)"
    R"("manufacturer":"maker","product":"stick"})";

TEST(IfaceUSB, WritesOnlyPresentFieldsInFieldOrder) {
    IfaceUSB usb;
    ASSERT_TRUE(read(usb, parse(R"({"product":"stick","deviceClass":9})")));
    EXPECT_EQ(usb.stringify(), R"({"deviceClass":9,"product":"stick"})");
    EXPECT_FALSE(usb.hasPort());
    EXPECT_EQ(usb.getPort(), nullptr);

    // Reading over the filled object replaces deviceClass 9 with 0, which is still written because
    // presence decides, not the value.
    ASSERT_TRUE(read(usb, parse(full)));
    EXPECT_EQ(usb.stringify(), full);
    const IfaceUSB copy(usb);
    EXPECT_TRUE(copy.equals(usb));
}

TEST(IfaceUSB, ReadsLeniently) {
    const struct {
        const char* name;
        const char* source;
        const char* written;
    } cases[] = {
        {"null_keeps_the_field", R"({"deviceClass":null,"product":null})", R"({"deviceClass":9,"product":"stick"})"},
        {"number_of_another_kind_is_converted", R"({"deviceClass":true,"productId":"x"})",
         R"({"deviceClass":1,"productId":0,"product":"stick"})"},
        {"text_of_another_kind_reads_empty", R"({"product":7})", R"({"deviceClass":9,"product":""})"},
    };
    for (const auto& c : cases) {
        IfaceUSB usb;
        // Both fields start present, so a null that keeps them differs from a wrong kind that
        // converts: true gives 1, "x" gives 0 and the number 7 gives an empty text.
        ASSERT_TRUE(read(usb, parse(R"({"deviceClass":9,"product":"stick"})")));
        EXPECT_TRUE(read(usb, parse(c.source))) << c.name;
        EXPECT_EQ(usb.stringify(), c.written) << c.name;
    }
}

TEST(IfaceUSB, EqualityCountsPresence) {
    IfaceUSB a, b;
    a.setDeviceClass(0);
    EXPECT_FALSE(a.equals(b)) << "a present 0 differs from an absent number";
    b.setDeviceClass(0);
    EXPECT_TRUE(a.equals(b));
    a.setManufacturer("");
    EXPECT_FALSE(a.equals(b)) << "an empty text differs from an absent one";
    b = a;
    EXPECT_TRUE(b.equals(a));
    // After this clear, a lacks the text that b still holds from the previous assignment.
    a.clearManufacturer();
    b = a;
    EXPECT_FALSE(b.hasManufacturer()) << "assign makes a text absent that the other lacks";
}

}  // namespace
