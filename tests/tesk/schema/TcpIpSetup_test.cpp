/*
 * Checks how the network setup and its list of addresses are read, written and copied. Reads go
 * into objects that already hold other values, which separates three outcomes: a member keeps its
 * value, falls back to a default, or takes the new one. Unknown texts and numbers are normalised
 * without failing the read, whereas an empty slot in the address array makes it fail. The results
 * are compared through getters or through the written text, and the last test covers copies and
 * equality.
 */
#include "tesk/schema/fragment/TcpIpSetup.h"

#include <gtest/gtest.h>

#include <string>

#include "Fixtures_testutil.h"

using fixture::parse;
using fixture::read;
using tesk::json::Value;
using tesk::schema::fragment::TcpIpSetup;
using Address = tesk::schema::fragment::TcpIpSetup::Address;

namespace {

// Spelled just as the writer puts it, in member order and without blanks, so the same text serves
// as input and as expected output. The two entries differ in every member, which lets a mix-up or
// a swap show.
const std::string twoAddresses =
    R"({"ethernetBandwidth":"100","address":[)"
    R"({"usage":"lan","address":"10.0.0.2","ipV":4,"netMask":"255.0.0.0","configMode":"static"},)"
    R"({"usage":"","address":"fe80::1","ipV":6,"netMask":"","configMode":"slaac"}]})";

TEST(TcpIpSetup, AddressIsWrittenWithAllFiveMembers) {
    TcpIpSetup setup;
    // Only two members are given; the others must come from the defaults: version 4, empty texts
    // and, for the setup itself, the bandwidth "Auto".
    ASSERT_TRUE(read(setup, parse(R"({"address":[{"address":"10.0.0.2","configMode":"static"}]})")));
    ASSERT_EQ(setup.getAddress().size(), 1u);
    const Address& a = *setup.getAddress().getList()[0];
    EXPECT_EQ(a.getUsage(), "");
    EXPECT_EQ(a.getIpV(), 4);
    EXPECT_EQ(a.getNetMask(), "");
    EXPECT_EQ(a.getConfigMode(), Address::CM_Static);
    EXPECT_EQ(setup.stringify(),
              R"({"ethernetBandwidth":"Auto","address":[)"
              R"({"usage":"","address":"10.0.0.2","ipV":4,"netMask":"","configMode":"static"}]})");

    // The same setup is read again: the list is replaced, not extended, so two addresses are
    // written and not three.
    ASSERT_TRUE(read(setup, parse(twoAddresses)));
    EXPECT_EQ(setup.stringify(), twoAddresses);
    EXPECT_EQ(TcpIpSetup().stringify(), R"({"ethernetBandwidth":"Auto","address":[]})");
}

// One address element read into an address that holds version 6 and mode IPCP.
TEST(TcpIpSetup, AddressNormalisesVersionAndMode) {
    // A version that is present but not 6 becomes 4, even over a held 6: 5 and the text "6" both
    // give 4, while 6.0 counts as 6. A missing or null member keeps what was held. A mode that is
    // not recognised, such as "DHCPv6" or the number 2, becomes DHCP instead of keeping IPCP.
    const struct {
        const char* element;
        int32_t ipV;
        Address::E_ConfigMode mode;
    } cases[] = {
        {R"({"ipV":6})", 6, Address::CM_IPCP},
        {R"({"ipV":4})", 4, Address::CM_IPCP},
        {R"({"ipV":5})", 4, Address::CM_IPCP},
        {R"({"ipV":"6"})", 4, Address::CM_IPCP},
        {R"({"ipV":6.0})", 6, Address::CM_IPCP},
        {R"({"ipV":null,"configMode":null})", 6, Address::CM_IPCP},
        {R"({"configMode":"dhcp"})", 6, Address::CM_DHCP},
        {R"({"configMode":"DHCPv6"})", 6, Address::CM_DHCP},
        {R"({"configMode":2})", 6, Address::CM_DHCP},
        {R"({"configMode":"static"})", 6, Address::CM_Static},
        {R"({"configMode":"slaac"})", 6, Address::CM_Slaac},
    };
    for (const auto& c : cases) {
        // The start values differ from the defaults, 4 and DHCP, so a kept member can be told from
        // a reset one.
        Address a;
        a.setIpV(6);
        a.setConfigMode(Address::CM_IPCP);
        EXPECT_TRUE(read(a, parse(c.element))) << c.element;
        EXPECT_EQ(a.getIpV(), c.ipV) << c.element;
        EXPECT_EQ(a.getConfigMode(), c.mode) << c.element;
    }
    Address stored;
    stored.setIpV(5);
    // The cast is needed to get a mode for which there is no text.
    stored.setConfigMode(static_cast<Address::E_ConfigMode>(0));
    EXPECT_EQ(stored.stringify(), R"({"usage":"","address":"","ipV":4,"netMask":"","configMode":""})")
        << "an unknown version is written as 4, a mode outside the table as the empty text";
}

// Anything but a known text gives Auto, including the bare number 100. Starting from `EB_10` shows
// that the fallback really overwrites the held value.
TEST(TcpIpSetup, BandwidthTexts) {
    const struct {
        const char* member;
        TcpIpSetup::E_EthernetBandwidth bandwidth;
    } cases[] = {
        {R"("10")", TcpIpSetup::EB_10},       {R"("100")", TcpIpSetup::EB_100},
        {R"("1000")", TcpIpSetup::EB_1000},   {R"("10000")", TcpIpSetup::EB_10000},
        {R"("Auto")", TcpIpSetup::EB_Auto},   {R"("auto")", TcpIpSetup::EB_Auto},
        {R"("1G")", TcpIpSetup::EB_Auto},     {"100", TcpIpSetup::EB_Auto},
    };
    for (const auto& c : cases) {
        TcpIpSetup setup;
        setup.setEthernetBandwidth(TcpIpSetup::EB_10);
        // The table entry is pasted in as raw JSON, so its quotes matter: `"100"` with quotes
        // arrives as a text and selects `EB_100`, without them as a number.
        EXPECT_TRUE(read(setup, parse(std::string(R"({"ethernetBandwidth":)") + c.member + "}"))) << c.member;
        EXPECT_EQ(setup.getEthernetBandwidth(), c.bandwidth) << c.member;
    }
    TcpIpSetup setup;
    setup.setEthernetBandwidth(static_cast<TcpIpSetup::E_EthernetBandwidth>(5));
    EXPECT_EQ(setup.stringify(), R"({"ethernetBandwidth":"","address":[]})");
}

// Each source read into a setup that holds twoAddresses.
TEST(TcpIpSetup, ReadsIntoAFilledSetup) {
    // Absent and null members leave the setup alone, but an `address` of another kind, such as a
    // text, clears the list just as `[]` does. No case makes the read fail.
    const struct {
        const char* name;
        std::string source;
        std::string written;
    } cases[] = {
        {"empty_object_keeps_everything", "{}", twoAddresses},
        {"null_members_keep_everything", R"({"ethernetBandwidth":null,"address":null})", twoAddresses},
        {"empty_array_empties_the_list", R"({"address":[]})", R"({"ethernetBandwidth":"100","address":[]})"},
        {"no_array_empties_the_list", R"({"address":"10.0.0.1"})", R"({"ethernetBandwidth":"100","address":[]})"},
        // A JSON null element is no empty entry: the element reads as an address with the
        // defaults, like {}.
        {"null_element_is_a_default_address", R"({"address":[null]})",
         R"({"ethernetBandwidth":"100","address":[)"
         R"({"usage":"","address":"","ipV":4,"netMask":"","configMode":"DHCP"}]})"},
    };
    for (const auto& c : cases) {
        TcpIpSetup setup;
        // Refilled for each case, so that no case sees what an earlier one left.
        ASSERT_TRUE(read(setup, parse(twoAddresses)));
        EXPECT_TRUE(read(setup, parse(c.source))) << c.name;
        EXPECT_EQ(setup.stringify(), c.written) << c.name;
    }
}

TEST(TcpIpSetup, EmptyEntryInTheListFailsWithItsIndex) {
    Value source = parse(R"({"address":[{"address":"10.0.0.1"}]})");
    // Growing the array by hand adds a slot that holds no value at all, which differs from a JSON
    // null element. Index 0 is valid, so the error has to name index 1.
    source["address"].resize(2);
    TcpIpSetup setup;
    std::string error;
    EXPECT_FALSE(read(setup, source, &error));
    EXPECT_EQ(error, "/address[1] : unexpected null-pointer in json-array for schema objects");
}

TEST(TcpIpSetup, CopiesAreDeepAndCompareElementwise) {
    TcpIpSetup setup;
    ASSERT_TRUE(read(setup, parse(twoAddresses)));
    TcpIpSetup copy(setup);
    EXPECT_TRUE(copy.equals(setup));
    // The change goes through the copy's own list entry; if the entries were shared, the original
    // would change too and the two would stay equal.
    copy.getAddress().getList()[1]->setNetMask("ffff::");
    EXPECT_FALSE(copy.equals(setup));
    EXPECT_EQ(setup.getAddress().getList()[1]->getNetMask(), "") << "the copy owns its own addresses";

    // Assignment into an existing setup must give the same result as the copy constructor above.
    TcpIpSetup target;
    target = setup;
    EXPECT_TRUE(target.equals(setup));
    EXPECT_EQ(target.stringify(), twoAddresses);

    TcpIpSetup reversed;
    ASSERT_TRUE(read(reversed, parse(twoAddresses)));
    // Two list entries trade places and the addresses themselves stay unchanged, so only their
    // order can make the setups differ.
    std::swap(reversed.getAddress().getList()[0], reversed.getAddress().getList()[1]);
    EXPECT_FALSE(reversed.equals(setup)) << "the order of the addresses counts";
}

}  // namespace
