/*
 * Checks how a REST configuration and the datapoint that holds it are read from JSON, written
 * back, compared and copied. Most cases fill an object first and then read into it, so that
 * anything the read fails to reset shows up in the written text. Results are compared as compact
 * JSON, which makes member order part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>

#include "FragmentTest.h"
#include "tesk/schema/fragment/app/Rest.h"
#include "tesk/schema/fragment/dp/cfg/Rest.h"

using fragtest::text;
using tesk::schema::fragment::dp::cfg::Rest;
namespace app = tesk::schema::fragment::app;

namespace {

TEST(RestMethods, TextsAreExactAndCaseSensitive) {
    const struct {
        const char* text;
        Rest::Method method;
    } cases[] = {
        {"POST", Rest::METHOD_POST}, {"PUT", Rest::METHOD_PUT},         {"GET", Rest::METHOD_GET},
        {"DELETE", Rest::METHOD_DELETE}, {"HEAD", Rest::METHOD_HEAD},   {"get", Rest::METHOD_Invalid},
        {"Get", Rest::METHOD_Invalid},   {"PATCH", Rest::METHOD_Invalid}, {"", Rest::METHOD_Invalid},
        {" GET", Rest::METHOD_Invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rest::toMethod(c.text), c.method) << c.text;
        // Several texts share METHOD_Invalid, so only valid methods can be turned back into their
        // text: "PATCH" gives METHOD_Invalid, which gives "".
        if (c.method != Rest::METHOD_Invalid) {
            EXPECT_EQ(Rest::toString(c.method), c.text);
        }
    }
    EXPECT_EQ(Rest::toString(static_cast<Rest::Method>(5)), "");
    EXPECT_EQ(Rest::toString(Rest::METHOD_Invalid), "");
}

// Written in method order POST, PUT, GET, DELETE, HEAD whatever the input order; names and
// values it cannot use are skipped, and the read never fails.
TEST(RestMethods, ReadSkipsWhatItCannotUseWriteInMethodOrder) {
    const struct {
        const char* source;
        const char* written;
    } cases[] = {
        {R"({"methods":{"GET":true,"PUT":true}})", R"({"methods":{"PUT":true,"GET":true}})"},
        {R"({"methods":{"HEAD":true,"DELETE":true,"POST":true}})",
         R"({"methods":{"POST":true,"DELETE":true,"HEAD":true}})"},
        {R"({"methods":{"GET":false}})", R"({"methods":{}})"},
        {R"({"methods":{}})", R"({"methods":{}})"},
        {R"({"methods":{"get":true,"POST":1,"PATCH":true}})", R"({"methods":{}})"},
        {R"({"methods":["GET"]})", R"({"methods":{}})"},
        {R"({})", R"({"methods":{}})"},
        {R"({"acceptStream":"yes"})", R"({"methods":{}})"},
        {R"({"methods":{"GET":true},"acceptStream":false})", R"({"methods":{"GET":true},"acceptStream":false})"},
    };
    for (const auto& c : cases) {
        // The target starts with HEAD and acceptStream set. For the source {} the expected text is
        // {"methods":{}}, so a read must drop both old settings even when the source names
        // neither.
        Rest set;
        set.setMethod(Rest::METHOD_HEAD, true);
        set.setAcceptStream(true);
        const auto r = fragtest::read(set, c.source);
        // Skipped members must also leave the stack's path empty, just as used ones do.
        EXPECT_TRUE(r.ok && r.pathEmpty) << c.source;
        EXPECT_EQ(text(set), c.written) << c.source;
    }
    // A "methods" member of another kind in the target is emptied into an object.
    tesk::json::Value target = fragtest::parse(R"({"methods":[1]})");
    Rest().toJson(target);
    EXPECT_EQ(text(target), R"({"methods":{}})");
}

// The flag has three states: absent, false and true. Absent differs from false here, although
// neither asks for a stream, and clearing the flag returns it to absent.
TEST(RestMethods, AcceptStreamComparedByPresence) {
    Rest absent, presentFalse, presentTrue, otherTrue;
    presentFalse.setAcceptStream(false);
    presentTrue.setAcceptStream(true);
    otherTrue.setAcceptStream(true);
    EXPECT_FALSE(absent.equals(presentFalse));
    EXPECT_FALSE(presentFalse.equals(presentTrue));
    EXPECT_TRUE(presentTrue.equals(otherTrue));
    presentTrue.clearAcceptStream();
    EXPECT_TRUE(presentTrue.equals(absent));
    otherTrue.setMethod(Rest::METHOD_GET, true);
    EXPECT_FALSE(otherTrue.equals(presentFalse));
    // Assignment has to carry over the method set as well as the flag; the target had no method
    // before.
    presentFalse = otherTrue;
    EXPECT_TRUE(presentFalse.equals(otherTrue));
    EXPECT_TRUE(presentFalse.hasMethod(Rest::METHOD_GET));
}

TEST(RestDatapoint, MissingMembersResetToDefaults) {
    // An unset value is written as an explicit null, while acceptStream is left out when absent.
    const char* const kDefault = R"({"dat":{"status":{},"lastUpdate":"","value":null},"cfg":{"methods":{}}})";
    for (const char* source : {"{}", "null", R"({"dat":null,"cfg":null})"}) {
        // Each source meets a filled object, so an absent member, a null member and a null
        // document all have to clear the old content.
        app::Rest rest;
        rest.getDat().setLastUpdate("t0");
        rest.getDat().getStatus()["offline"] = true;
        rest.getCfg().setMethod(Rest::METHOD_PUT, true);
        const auto r = fragtest::read(rest, source);
        EXPECT_TRUE(r.ok) << source;
        EXPECT_EQ(text(rest), kDefault) << source;
    }
    app::Rest rest;
    const auto ok = fragtest::read(rest, R"({"dat":{"value":1},"cfg":{"methods":{"PUT":true}}})");
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(text(rest), R"({"dat":{"status":{},"lastUpdate":"","value":1},"cfg":{"methods":{"PUT":true}}})");
    app::Rest copy(rest);
    EXPECT_TRUE(copy.equals(rest));
    // Changing the copy must not reach the source object; if they shared the configuration, the
    // two would still be equal.
    copy.getCfg().setMethod(Rest::METHOD_PUT, false);
    EXPECT_FALSE(copy.equals(rest));

    // A null inside "status" fails the read, unlike a null "dat", which resets to defaults. Only
    // the failure is checked, not what the object holds afterwards.
    const auto failed = fragtest::read(rest, R"({"dat":{"status":{"a":null}}})");
    EXPECT_FALSE(failed.ok);
}

}  // namespace
