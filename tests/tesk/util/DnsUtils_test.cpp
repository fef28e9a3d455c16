/*
 * Checks that DnsResolver::resolve turns numeric IPv4 text into a sockaddr_in and refuses the
 * other inputs tried here. The output struct is filled with marker values before each call, so the
 * tests can tell a field that was written from one that was left alone.
 */
#include "tesk/util/DnsUtils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

using tesk::util::DnsUtils;

namespace {

// Differs from both AF_INET and 0, so success, a refusal that clears the family and a refusal that
// writes nothing can be told apart.
constexpr sa_family_t kUntouched = 0x77;

sockaddr_in untouched() {
    sockaddr_in a;
    // With equal bytes throughout, an untouched port reads as 0x5A5A in either byte order.
    std::memset(&a, 0x5A, sizeof a);
    a.sin_family = kUntouched;
    return a;
}

TEST(DnsResolver, ResolvesDottedIpv4Text) {
    const struct {
        const char* text;
        const char* address;
    } cases[] = {
        {"192.168.1.10", "192.168.1.10"},
        {"127.0.0.1", "127.0.0.1"},
        {"10.1", "10.0.0.1"},     // shorter form: the last number fills the rest
        {"0x7f.1", "127.0.0.1"},  // hex number
    };
    for (const auto& c : cases) {
        sockaddr_in out = untouched();
        bool ok = DnsUtils::DnsResolver::resolve(c.text, reinterpret_cast<sockaddr*>(&out), sizeof out);
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(out.sin_family, AF_INET) << c.text;
        EXPECT_EQ(out.sin_port, 0) << c.text;
        char text[INET_ADDRSTRLEN];
        ASSERT_NE(::inet_ntop(AF_INET, &out.sin_addr, text, sizeof text), nullptr);
        EXPECT_STREQ(text, c.address) << c.text;
        // The marker filled sin_zero with 0x5A, so zeros here show that resolve cleared the
        // padding itself.
        const sockaddr_in zero{};
        EXPECT_EQ(std::memcmp(out.sin_zero, zero.sin_zero, sizeof zero.sin_zero), 0) << c.text;
    }
}

TEST(DnsResolver, RefusesWhatIsNoAddress) {
    const struct {
        const char* name;
        const char* text;
        // The length is signed: -1 must be refused, although a plain comparison with the unsigned
        // sizeof would turn it into a huge value and let it pass.
        int length;
        bool nullOut;
        // Empty text or an unusable output leaves the struct alone; text that is tried and refused
        // sets the family to 0. The port stays untouched in both cases.
        sa_family_t family;  // afterwards
    } cases[] = {
        {"Empty", "", sizeof(sockaddr_in), false, kUntouched},
        {"NullOut", "192.168.1.10", sizeof(sockaddr_in), true, kUntouched},
        {"OutTooShort", "192.168.1.10", sizeof(sockaddr_in) - 1, false, kUntouched},
        {"NegativeLength", "192.168.1.10", -1, false, kUntouched},
        {"AnyAddress", "0.0.0.0", sizeof(sockaddr_in), false, 0},
        {"Broadcast", "255.255.255.255", sizeof(sockaddr_in), false, 0},
        {"NameNotLookedUp", "localhost", sizeof(sockaddr_in), false, 0},
        {"NumberTooLarge", "256.1.1.1", sizeof(sockaddr_in), false, 0},
        {"FiveNumbers", "1.2.3.4.5", sizeof(sockaddr_in), false, 0},
        {"WithPort", "10.0.0.1:502", sizeof(sockaddr_in), false, 0},
    };
    for (const auto& c : cases) {
        sockaddr_in out = untouched();
        sockaddr* target = c.nullOut ? nullptr : reinterpret_cast<sockaddr*>(&out);
        EXPECT_FALSE(DnsUtils::DnsResolver::resolve(c.text, target, c.length)) << c.name;
        EXPECT_EQ(out.sin_family, c.family) << c.name;
        EXPECT_EQ(out.sin_port, 0x5A5A) << c.name;
    }
}

}  // namespace
