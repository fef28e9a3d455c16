/*
 * Checks the two lookups between interface names and IPv4 addresses on the loopback interface, the
 * one whose name and address can be fixed in a test. Both return a bool and write to an output
 * argument, which is filled beforehand with a marker value. A success must replace the marker and
 * a failure must leave it as it was.
 */
#include "tesk/base/NetworkInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tesk/base/AddressIp4.h"

using tesk::base::AddressIp4;
using tesk::base::NetworkInterface;

namespace {

// Compares parsed addresses, so the position in the list does not matter.
bool holds(const std::vector<AddressIp4>& addresses, const char* text) {
    return std::find(addresses.begin(), addresses.end(), AddressIp4(text)) != addresses.end();
}

TEST(NetworkInterface, LoopbackNameAndAddressesMapBothWays) {
    std::vector<AddressIp4> addresses{AddressIp4("9.9.9.9")};
    ASSERT_TRUE(NetworkInterface::getAddresses("lo", addresses));
    EXPECT_TRUE(holds(addresses, "127.0.0.1"));
    EXPECT_FALSE(holds(addresses, "9.9.9.9")) << "the result replaces what out held";

    // 127.0.0.2 and up are the simulated nodes' addresses: no interface holds them, the
    // loopback interface carries them.
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.1.2.3"}) {
        std::string name = "unchanged";
        EXPECT_TRUE(NetworkInterface::getInterface(AddressIp4(address), name)) << address;
        EXPECT_EQ(name, "lo") << address;
    }
}

TEST(NetworkInterface, UnknownOrMalformedNamesAndForeignAddressesFailLeavingOutAlone) {
    // The explicit length 4 keeps the NUL and the x. Read as a C string the name would be "lo" and
    // would be found.
    const std::string withNul("lo\0x", 4);
    const struct {
        const char* name;
        std::string interfaceName;
    } names[] = {
        {"unknown", "no-such-if0"},
        {"empty", ""},
        {"longer than an interface name", std::string(16, 'l')},
        {"embedded NUL", withNul},
    };
    for (const auto& c : names) {
        std::vector<AddressIp4> addresses{AddressIp4("9.9.9.9")};
        EXPECT_FALSE(NetworkInterface::getAddresses(c.interfaceName, addresses)) << c.name;
        // Asserted because front() on an empty vector would be undefined.
        ASSERT_EQ(addresses.size(), 1u) << c.name;
        EXPECT_EQ(addresses.front().toString(), "9.9.9.9") << c.name;
    }

    // TEST-NET-1: documentation addresses no host holds.
    std::string name = "unchanged";
    EXPECT_FALSE(NetworkInterface::getInterface(AddressIp4("192.0.2.77"), name));
    EXPECT_EQ(name, "unchanged");
}

}  // namespace
