/*
 * Drives a Network document through parse, read, assign, clear, equals and redaction, and judges
 * most results by the exact text that stringify gives, so the order of members counts as much as
 * their values. The tests share one full document text and build shorter sources from the same
 * common members. Read and assign treat a missing member differently, and much of the code pins
 * down which members reset, which stay and which vanish. The log check changes the logger's
 * process-wide level and captures stdout, so both have to be put back before the next test runs.
 */
#include "tesk/schema/Network.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Fixtures_testutil.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/Channel.h"
#include "tesk/util/Redact.h"

using fixture::parse;
using fixture::read;
using tesk::base::Logger;
using tesk::schema::Channel;
using tesk::schema::Network;

namespace {

// What f logs at level (the logger writes to stdout).
std::string logOf(Logger::Level level, const std::function<void()>& f) {
    // The level is one value shared by the whole process, so it is remembered here and stored back
    // below; otherwise the level of one call would leak into later tests.
    const int32_t old = Logger::_logLevel.load();
    Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    // f has to return normally, since the capture is ended and the level restored only after it.
    // It must not call logOf itself, because googletest allows one stdout capture at a time.
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    Logger::_logLevel.store(old);
    return out;
}

// Bare members without braces, so that they can be spliced into a larger text. Every value differs
// from, or equals, what the writer prints for these members, and the order is the writer's order.
const std::string commonMeta = R"("id":4,"type":"/~/type/network","tag":{},"status":{},"link":{},"lastUpdate":"")";
// Sets every member this test knows, in the order in which stringify writes them, so the same text
// serves as source and as expected result. The mode is offnet because a reset gives onnet, which
// makes a reset visible.
const std::string full = R"({"meta":{)" + commonMeta +
                         R"(,"handle":7,"networkManagementService":"standalone","networkManagementMode":"offnet",)"
                         R"("address":{"domain":[1,2]},"authenticationKey":"00112233445566778899AABBCCDDEEFF",)"
                         R"("useAuthenticationKey":true,"keepLegacyNames":false}})";

// The members go straight behind the last common member, so a non-empty argument must begin with a
// comma. For example ,"handle":1 gives {"meta":{"id":4, and so on, "lastUpdate":"","handle":1}},
// while an empty argument gives the common members alone.
std::string withMeta(const std::string& members) { return R"({"meta":{)" + commonMeta + members + "}}"; }

// A failed read is reported with EXPECT because the ASSERT macros return without a value and
// cannot be used in a function that returns a Network.
Network fullNetwork() {
    Network network;
    EXPECT_TRUE(read(network, parse(full)));
    return network;
}

TEST(Network, DefaultsAndHandleMinusOne) {
    EXPECT_EQ(Network().stringify(),
              R"({"meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"",)"
              R"("networkManagementService":"managed","networkManagementMode":"onnet"}})")
        << "a new block is managed, and handle -1 is not written";

    // The same missing service has two meanings: a constructed block starts as managed, but
    // reading a meta without that member turns it into standalone. Code that builds a network and
    // then reads into it gets the second value.
    Network network;
    ASSERT_TRUE(read(network, parse(withMeta(""))));
    EXPECT_EQ(network.stringify(),
              withMeta(R"(,"networkManagementService":"standalone","networkManagementMode":"onnet")"))
        << "a block read without the service is standalone";
    EXPECT_FALSE(network.equals(Network()));
}

TEST(Network, FullDocumentRoundTrips) {
    const Network network = fullNetwork();
    EXPECT_EQ(network.stringify(), full);
    // clone hands back a raw pointer to the base class which the caller owns, hence the
    // unique_ptr.
    std::unique_ptr<tesk::base::JsonSchema> clone(network.clone());
    EXPECT_TRUE(clone->equals(network));
    EXPECT_EQ(clone->stringify(), full);
    EXPECT_EQ(network.getMeta().getId(), 4) << "the common members through the envelope's getMeta";
}

// Each source's meta read into a network that holds `full`.
TEST(Network, MetaReadsByMemberRule) {
    // The tail that remains when the source holds no boolean for either flag. Missing flags keep
    // the values from full, whereas the members in defaults fall back to fixed texts.
    const std::string kept = R"(,"useAuthenticationKey":true,"keepLegacyNames":false)";
    const std::string defaults = R"(,"networkManagementService":"standalone","networkManagementMode":"onnet")";
    // The boolean address shows where a rejected read stops: handle is already 1, service and mode
    // are reset and the old address is gone, but the key is still there. In the successful cases
    // without a key it is cleared, so the read must have ended before reaching it.
    const struct {
        const char* name;
        std::string source;
        const char* error;  // null when the read succeeds
        std::string written;
    } cases[] = {
        {"missing_members_reset_and_flags_kept", withMeta(""), nullptr, withMeta(defaults + kept)},
        {"texts_outside_the_tables", withMeta(R"(,"networkManagementService":"Managed","networkManagementMode":1)"),
         nullptr, withMeta(defaults + kept)},
        {"maintenance_and_managed",
         withMeta(R"(,"networkManagementService":"managed","networkManagementMode":"maintenance")"), nullptr,
         withMeta(R"(,"networkManagementService":"managed","networkManagementMode":"maintenance")" + kept)},
        {"integer_address", withMeta(R"(,"address":42)"), nullptr, withMeta(defaults + R"(,"address":42)" + kept)},
        {"array_address", withMeta(R"(,"address":[1,2])"), nullptr,
         withMeta(defaults + R"(,"address":[1,2])" + kept)},
        {"null_address", withMeta(R"(,"address":null)"), nullptr, withMeta(defaults + kept)},
        {"address_of_unsupported_kind", withMeta(R"(,"handle":1,"address":true)"),
         "/meta/address : unsupported type: boolean",
         withMeta(R"(,"handle":1)" + defaults + R"(,"authenticationKey":"00112233445566778899AABBCCDDEEFF")" + kept)},
        {"key_of_another_kind_clears", withMeta(R"(,"authenticationKey":5)"), nullptr, withMeta(defaults + kept)},
        {"flags_only_change_with_booleans", withMeta(R"(,"useAuthenticationKey":1,"keepLegacyNames":true)"), nullptr,
         withMeta(defaults + R"(,"useAuthenticationKey":true,"keepLegacyNames":true)")},
    };
    for (const auto& c : cases) {
        // A new full network for each case, so that what one source resets cannot hide what the
        // next one does.
        Network network = fullNetwork();
        std::string error;
        EXPECT_EQ(read(network, parse(c.source), &error), c.error == nullptr) << c.name;
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error) << c.name;
        }
        // Compared after a rejected read as well, because a rejection does not bring back the
        // members that were already changed.
        EXPECT_EQ(network.stringify(), c.written) << c.name;
    }
}

TEST(Network, LegacyNamesAreLoggedWhenTaken) {
    Network network;
    const std::string log =
        logOf(Logger::INFO, [&] { EXPECT_TRUE(read(network, parse(withMeta(R"(,"keepLegacyNames":true)")))); });
    // A search instead of a full comparison, so other output around the line does not matter. The
    // odd spelling is part of the logged text and has to match it.
    EXPECT_NE(log.find("setUssedOldNameSchema(1)\n"), std::string::npos) << log;
    EXPECT_EQ(logOf(Logger::WARN, [&] { EXPECT_TRUE(read(network, parse(full))); }), "");
    // The network already holds a flag from the read before, so silence here shows that the
    // message depends on the key in the source and not on the held value.
    EXPECT_EQ(logOf(Logger::INFO, [&] { EXPECT_TRUE(read(network, parse(withMeta("")))); }), "")
        << "nothing is logged when the key is missing";
}

TEST(Network, AssignKeepsAddressAndKeyTheOtherLacks) {
    Network target = fullNetwork();
    Network other;
    ASSERT_TRUE(read(other, parse(withMeta(R"(,"handle":9,"keepLegacyNames":true)"))));
    // Address and key survive because other has none, yet useAuthenticationKey disappears although
    // it was true. Assign copies the absence of a flag, while a read without the flag would have
    // kept it.
    target = other;
    EXPECT_EQ(target.stringify(),
              withMeta(R"(,"handle":9,"networkManagementService":"standalone","networkManagementMode":"onnet",)"
                       R"("address":{"domain":[1,2]},"authenticationKey":"00112233445566778899AABBCCDDEEFF",)"
                       R"("keepLegacyNames":true)"));
    EXPECT_FALSE(target.equals(other));

    // With an address and a key on the right-hand side nothing old is left over, and the two sides
    // become equal.
    ASSERT_TRUE(read(other, parse(full)));
    target = other;
    EXPECT_TRUE(target.equals(other));

    // Assigning a default network would have left address and key in place, so clear has to do
    // more than assign does.
    target.getMeta().clear();
    EXPECT_TRUE(target.equals(Network())) << "clear drops the address and the key as well";
}

TEST(Network, EqualityComparesFlagsByPresenceAndDocumentClass) {
    Network a, b;
    ASSERT_TRUE(read(a, parse(withMeta(R"(,"keepLegacyNames":false)"))));
    ASSERT_TRUE(read(b, parse(withMeta(""))));
    EXPECT_FALSE(a.equals(b)) << "a present false differs from an absent flag";
    ASSERT_TRUE(read(b, parse(withMeta(R"(,"keepLegacyNames":false)"))));
    EXPECT_TRUE(a.equals(b));
    // The read leaves the flag of b at false, as flags are kept when missing, so the key is the
    // only difference from a.
    ASSERT_TRUE(read(b, parse(withMeta(R"(,"authenticationKey":"k")"))));
    EXPECT_FALSE(a.equals(b));

    Channel channel;
    Network network;
    // Both sides get the same id, and the answer is checked from either side because each class
    // has its own equals.
    channel.getMeta().setId(1);
    network.getMeta().setId(1);
    EXPECT_FALSE(network.equals(channel));
    EXPECT_FALSE(channel.equals(network));
}

// The document keeps the key in the clear for the platform's round trip; a log of it never
// shows it.
TEST(Network, RedactedTextHidesTheKey) {
    tesk::json::Value written;
    fullNetwork().toJson(written);
    const std::string text = tesk::util::Redact::toString(written);
    // The first eight digits are enough to detect the key, even if only a part of it were shown.
    EXPECT_EQ(text.find("00112233"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("authenticationKey":"***")"), std::string::npos) << text;
    // This member's name contains the words of the masked one, so masking has to tell the two
    // names apart.
    EXPECT_NE(text.find(R"("useAuthenticationKey":true)"), std::string::npos) << "flags stay readable";
}

}  // namespace
