/*
 * Checks how IPv4 addresses are parsed, printed and compared. The parsing table runs against an
 * address that already holds a value, so each row shows both whether the text is accepted and what
 * the address holds afterwards. A port suffix and spaces before octets are tolerated and dropped.
 */
#include "tesk/base/AddressIp4.h"

#include <gtest/gtest.h>

using tesk::base::AddressIp4;

namespace {

TEST(AddressIp4, FromString) {
    const struct {
        const char* text;
        bool ok;
        const char* result;  // starting from 9.9.9.9
    } cases[] = {
        {"192.168.1.20", true, "192.168.1.20"},
        {"10.0.0.1:502", true, "10.0.0.1"},
        {" 1. 2. 3. 4", true, "1.2.3.4"},
        {"255.255.255.255", true, "255.255.255.255"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"256.1.1.1", false, "9.9.9.9"},
        {"1.2.3", false, "9.9.9.9"},
        {"1234.1.1.1", false, "9.9.9.9"},
        {"1.2.3.-1", false, "9.9.9.9"},
        {"a.b.c.d", false, "9.9.9.9"},
        {"", false, "9.9.9.9"},
    };
    for (const auto& c : cases) {
        AddressIp4 a("9.9.9.9");
        EXPECT_EQ(a.fromString(c.text), c.ok) << c.text;
        EXPECT_EQ(a.toString(), c.result) << c.text;
    }
}

TEST(AddressIp4, BytesEqualityAndOrder) {
    const unsigned char raw[4] = {10, 0, 0, 2};
    const AddressIp4 a(raw);
    EXPECT_EQ(a.toString(), "10.0.0.2");
    EXPECT_EQ(a, AddressIp4("10.0.0.2"));
    EXPECT_NE(a, AddressIp4("10.0.0.3"));

    const AddressIp4 b("10.1.0.0");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(AddressIp4("127.0.0.1") < AddressIp4("200.0.0.1"));  // octets compare unsigned

    AddressIp4 c("1.2.3.4");
    c.clear();
    EXPECT_EQ(c.toString(), "0.0.0.0");
}

}  // namespace
