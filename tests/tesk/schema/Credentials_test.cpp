/*
 * Checks how credentials read and write a user text and a password flag, and how the client name
 * stays with its own object. Reads go into credentials that are already filled, which shows how
 * far a failing read had got.
 */
#include "tesk/schema/fragment/Credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "Fixtures_testutil.h"

using fixture::parse;
using fixture::read;
using tesk::schema::fragment::Credentials;

namespace {

Credentials filled() {
    Credentials c;
    c.setUser("old");
    c.setPassword(true);
    return c;
}

// Each source read into credentials that held user "old" and password true.
TEST(Credentials, ReadsUserTextAndPasswordFlag) {
    // The user is handled before the password. A user of 5 therefore leaves both members as they
    // were, while a bad password alone fails after the missing user has become empty. The flag
    // must be a JSON boolean, so 1 is refused.
    const struct {
        const char* name;
        const char* source;
        const char* error;  // null when the read succeeds
        const char* written;
    } cases[] = {
        {"empty_object_gives_defaults", "{}", nullptr, R"({"user":"","password":false})"},
        {"nulls_like_missing", R"({"user":null,"password":null})", nullptr, R"({"user":"","password":false})"},
        {"round_trip", R"({"user":"admin","password":true})", nullptr, R"({"user":"admin","password":true})"},
        {"user_of_another_kind", R"({"user":5,"password":false})", "/user : user must be string",
         R"({"user":"old","password":true})"},
        {"password_of_another_kind_after_user_was_emptied", R"({"password":"x"})",
         "/password : password must be boolean", R"({"user":"","password":true})"},
        {"password_as_integer", R"({"user":"u","password":1})", "/password : password must be boolean",
         R"({"user":"u","password":true})"},
    };
    for (const auto& c : cases) {
        Credentials credentials = filled();
        std::string error;
        EXPECT_EQ(read(credentials, parse(c.source), &error), c.error == nullptr) << c.name;
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error) << c.name;
        }
        EXPECT_EQ(credentials.stringify(), c.written) << c.name;
    }
}

TEST(Credentials, ClientNameStaysOutOfCopiesComparisonsAndJson) {
    Credentials a = filled();
    a.setClientName("driver-a");

    const Credentials copy(a);
    EXPECT_EQ(copy.getClientName(), "");
    EXPECT_EQ(copy.getUser(), "old");
    EXPECT_TRUE(copy.equals(a)) << "the client name is not compared";

    Credentials b;
    b.setClientName("driver-b");
    // User and password come from a, yet the name set on b before must survive.
    b = a;
    EXPECT_EQ(b.getClientName(), "driver-b") << "assign keeps the target's client name";
    EXPECT_TRUE(b.getPassword());

    EXPECT_EQ(a.stringify(), R"({"user":"old","password":true})");
    // A clientName member in the JSON is neither an error nor taken over.
    EXPECT_TRUE(read(b, parse(R"({"user":"x","clientName":"y"})")));
    EXPECT_EQ(b.getClientName(), "driver-b");
}

}  // namespace
