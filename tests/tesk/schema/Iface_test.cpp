/*
 * Tests Iface and its Meta: a full JSON round trip, the rules for reading single members, output
 * of enumeration numbers without a text, and equality and copying. Most checks read a document
 * into an Iface and compare the output of stringify, so a member that changed by accident shows up
 * as well. The usb block is a nested object that is replaced, copied and compared as part of the
 * meta.
 */
#include "tesk/schema/Iface.h"

#include <gtest/gtest.h>

#include <string>

#include "Fixtures_testutil.h"

using fixture::parse;
using fixture::read;
using tesk::schema::HardwareType;
using tesk::schema::Iface;

namespace {

// Common meta members with their defaults. The Iface members follow them in the output, so
// expected texts are built by appending to this.
const std::string commonMeta = R"("id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"")";

TEST(Iface, RoundTrip) {
    // The members stand in write order, which lets the output be compared with this text directly.
    // The usb block names two fields, and only those two come back.
    const std::string full =
        R"({"meta":{"id":5,"type":"/~/type/iface","tag":{},"status":{},"link":{},"lastUpdate":"",)"
        R"("class":"tty","devPath":"/dev/ttyUSB0","hardwarePath":"pci-0000:00:14.0-usb-0:2:1.0",)"
        R"("hardwareType":"RS-485","hardwareSubType":"U60","vendorId":1027,"speed":115200,"serial":"S1",)"
        R"("uniqueId":"U1","programId":"9000010000000000","driverType":"LON","usb":{"port":"2","productId":24577}}})";
    Iface iface;
    ASSERT_TRUE(read(iface, parse(full)));
    const Iface::Meta& meta = iface.getMeta();
    EXPECT_EQ(meta.getHardwareType(), tesk::schema::HT_RS485);
    EXPECT_EQ(meta.getSpeed(), 115200);
    ASSERT_NE(meta.getUsb(), nullptr);
    EXPECT_EQ(meta.getUsb()->getProductId(), 24577);
    EXPECT_EQ(iface.stringify(), full);

    Iface back;
    ASSERT_TRUE(read(back, parse(iface.stringify())));
    EXPECT_TRUE(back.equals(iface));

    // An untouched Iface still writes its class, "tty", while the optional members stay out.
    Iface defaults;
    EXPECT_EQ(defaults.stringify(), R"({"meta":{)" + commonMeta + R"(,"class":"tty"}})");
}

TEST(Iface, MetaReadRules) {
    // Gives the members non-default values, so that keeping, resetting and replacing lead to
    // different outputs.
    const std::string configured =
        R"({"meta":{"class":"net","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P","usb":{"port":"1"}}})";
    // The number members follow different rules. speed takes an integer only, so 115200.0 and
    // "115200" both leave 9600 in place, whereas vendorId turns the text "1027" into 0. For
    // programId and driverType a value of the wrong kind makes the whole read fail, but a null
    // programId is ignored.
    const struct {
        const char* name;
        const char* meta;
        bool ok;
        const char* own;  // the members written after the common meta members
    } cases[] = {
        {"missing_members_keep_everything", R"({})", true,
         R"("class":"net","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P","usb":{"port":"1"})"},
        {"unknown_class_and_hardware_type", R"({"class":"NET","hardwareType":"rs-485"})", true,
         R"("class":"tty","hardwareType":"Unknown","vendorId":9,"speed":9600,"programId":"P","usb":{"port":"1"})"},
        {"speed_only_from_an_integer", R"({"speed":115200.0})", true,
         R"("class":"net","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P","usb":{"port":"1"})"},
        {"speed_as_text_is_ignored", R"({"speed":"115200"})", true,
         R"("class":"net","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P","usb":{"port":"1"})"},
        {"speed_integer_is_taken", R"({"speed":115200})", true,
         R"("class":"net","hardwareType":"FTT","vendorId":9,"speed":115200,"programId":"P","usb":{"port":"1"})"},
        {"vendor_id_as_digits_reads_zero", R"({"vendorId":"1027"})", true,
         R"("class":"net","hardwareType":"FTT","vendorId":0,"speed":9600,"programId":"P","usb":{"port":"1"})"},
        {"null_program_id_keeps_it", R"({"programId":null})", true,
         R"("class":"net","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P","usb":{"port":"1"})"},
        {"usb_object_replaces_the_block", R"({"usb":{"product":"x"}})", true,
         R"("class":"net","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P","usb":{"product":"x"})"},
        {"usb_of_another_kind_keeps_the_block", R"({"usb":"x"})", true,
         R"("class":"net","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P","usb":{"port":"1"})"},
        {"program_id_number_fails", R"({"devPath":"/dev/x","programId":5})", false,
         R"("class":"net","devPath":"/dev/x","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P",)"
         R"("usb":{"port":"1"})"},
        {"driver_type_array_fails", R"({"driverType":[]})", false,
         R"("class":"net","hardwareType":"FTT","vendorId":9,"speed":9600,"programId":"P","usb":{"port":"1"})"},
    };
    for (const auto& c : cases) {
        Iface iface;
        ASSERT_TRUE(read(iface, parse(configured)));
        // Receives the fault text of the second read; it is only compared for rows that must fail.
        std::string error;
        EXPECT_EQ(read(iface, parse(std::string(R"({"meta":)") + c.meta + "}"), &error), c.ok) << c.name;
        if (!c.ok) {
            // A wrong kind adds neither a path nor a message, which leaves the separator and the
            // default text.
            EXPECT_EQ(error, " : (no explicit fault message)") << c.name;
        }
        // A failed read is not rolled back. In the programId row devPath is read first and stays
        // "/dev/x", although the read then stops at the number 5.
        EXPECT_EQ(iface.stringify(), R"({"meta":{)" + commonMeta + "," + c.own + "}}") << c.name;
    }
}

TEST(Iface, NumbersOutsideTheTablesWriteEmptyTexts) {
    Iface iface;
    // Neither 7 nor 24 has a text. Both members are written all the same, with an empty string, so
    // the output does not show which number was stored.
    iface.getMeta().setClass(static_cast<Iface::Meta::Class>(7));
    iface.getMeta().setHardwareType(static_cast<HardwareType>(24));
    EXPECT_EQ(iface.stringify(), R"({"meta":{)" + commonMeta + R"(,"class":"","hardwareType":""}})");
}

TEST(Iface, EqualityAndCopies) {
    Iface a;
    a.getMeta().setVendorId(0);
    Iface b;
    EXPECT_FALSE(a.equals(b)) << "a present vendorId 0 differs from an absent one";
    b.getMeta().setVendorId(0);
    EXPECT_TRUE(a.equals(b));

    b.getMeta().setLabel("x");
    EXPECT_FALSE(a.equals(b)) << "a common meta member counts";

    // The block is created here and handed to the meta; the test keeps no pointer to it and does
    // not delete it.
    a.getMeta().setUsb(new tesk::schema::fragment::IfaceUSB());
    a.getMeta().getUsb()->setPort("1");
    b = a;
    EXPECT_TRUE(b.equals(a));
    // A shared block would change in a as well and the two would still compare equal.
    b.getMeta().getUsb()->setPort("2");
    EXPECT_FALSE(b.equals(a)) << "the usb block is copied deeply";

    // b holds a label, a vendorId and a usb block at this point, so the assignment has something
    // to remove.
    b = Iface();
    EXPECT_FALSE(b.getMeta().hasUsb()) << "assign makes members absent that the other lacks";
    EXPECT_FALSE(b.getMeta().hasVendorId());
}

}  // namespace
