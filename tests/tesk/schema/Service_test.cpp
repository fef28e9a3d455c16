/*
 * Tests the Service document, whose meta adds connection values, a map of protocols and optional
 * credentials to the common members. Texts are read into default or full documents, and results
 * are compared as exact JSON. Read, assign and clear treat absent members differently: a read
 * removes the service's own values, while assign and clear keep the texts and timing values.
 * Credentials are held by the document and written in the clear, so the last test runs the usual
 * operations with detailed logging and looks for the password in the captured output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Fixtures_testutil.h"
#include "support/LogCapture.h"
#include "tesk/schema/Object.h"
#include "tesk/schema/Service.h"
#include "tesk/util/Redact.h"

using tesk::testing::logOf;
using fixture::parse;
using fixture::read;
using tesk::base::JsonSchema;
using tesk::base::Logger;
using tesk::json::Value;
using tesk::schema::Object;
using tesk::schema::Service;
using tesk::schema::fragment::ServiceProtocol;

namespace {

const std::string commonMeta = R"("id":3,"type":"/~/type/service","tag":{},"status":{},"link":{},"lastUpdate":"")";
// The protocols come in the order in which they are written, mqtt before ws, and ws has an empty
// status because that member is written even without flags.
const std::string ownMeta =
    R"("serviceType":"mqtt","host":"broker","path":"/p","aggregationTime":1,"retryCount":2,"retryTime":3,)"
    R"("timeout":4,"protocol":{"mqtt":{"port":1883,"status":{"tls":false}},"ws":{"port":80,"status":{}}},)"
    R"("credentials":{"user":"u","password":"s3cret"})";
const std::string fullText = R"({"meta":{)" + commonMeta + "," + ownMeta + "}}";

// Gives each caller its own document, which the tests below change freely.
Service service() {
    Service doc;
    EXPECT_TRUE(read(doc, parse(fullText)));
    return doc;
}

TEST(Service, ReadsIntoADefaultDocument) {
    Service doc;
    ASSERT_TRUE(read(doc, parse(R"({"meta":{"host":"h","timeout":30}})")));
    const Service::Meta& meta = doc.getMeta();
    EXPECT_EQ(*meta.getHost(), "h");
    EXPECT_EQ(meta.getTimeout(), 30u);
    // Members missing from the source stay absent and do not turn into 0 or an empty text, so a
    // caller has to ask has before relying on a value.
    EXPECT_FALSE(meta.hasServiceType() || meta.hasPath() || meta.hasAggregationTime() || meta.hasRetryCount() ||
                 meta.hasRetryTime() || meta.hasCredentials());
    // Protocol is written as {} although nothing was read, while absent credentials are left out
    // altogether.
    EXPECT_EQ(doc.stringify(), R"({"meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"",)"
                               R"("host":"h","timeout":30,"protocol":{}}})");
}

TEST(Service, FullDocumentRoundTrips) {
    const Service doc = service();
    EXPECT_EQ(doc.stringify(), fullText);
    // The entry is followed without a check because fullText lists mqtt. Each entry of the map is
    // a pointer to a protocol object.
    const ServiceProtocol* mqtt = doc.getMeta().getProtocol().find("mqtt")->second;
    EXPECT_EQ(mqtt->getPort(), 1883u);
    // The clone is compared by its text and not with equals, as equality would not notice missing
    // protocols or credentials.
    std::unique_ptr<JsonSchema> clone(doc.clone());
    ASSERT_NE(dynamic_cast<Service*>(clone.get()), nullptr);
    EXPECT_EQ(clone->stringify(), fullText) << "protocols and credentials are copied";
}

// Integers are strict: a text or a number with a fraction is no integer. Protocols require
// an integer port.
TEST(Service, RejectsMembersOfTheWrongKind) {
    // Even 30.0 is refused for timeout, although its value is whole. Strictness reaches into
    // nested objects as well: a null status flag or a numeric user deep inside rejects the whole
    // document.
    const struct {
        const char* name;
        const char* meta;
    } cases[] = {
        {"timeout_as_text", R"({"timeout":"30"})"},
        {"timeout_as_number", R"({"timeout":30.0})"},
        {"host_as_number", R"({"host":5})"},
        {"protocol_without_port", R"({"protocol":{"mqtt":{}}})"},
        {"protocol_with_text_port", R"({"protocol":{"mqtt":{"port":"1883"}}})"},
        {"protocol_null", R"({"protocol":{"mqtt":null}})"},
        {"null_status_flag", R"({"protocol":{"mqtt":{"port":1883,"status":{"a":null}}}})"},
        {"protocol_not_an_object", R"({"protocol":[]})"},
        {"credentials_not_an_object", R"({"credentials":"u:p"})"},
        {"credentials_user_as_number", R"({"credentials":{"user":5}})"},
    };
    for (const auto& c : cases) {
        Service doc;
        Value source;
        // The case gives only the inner object, which is placed under meta here to form a complete
        // document.
        source["meta"] = parse(c.meta);
        std::string error;
        EXPECT_FALSE(read(doc, source, &error)) << c.name;
        // Every one of these rejections gives the same text with an empty path, so the error does
        // not tell which member was at fault.
        EXPECT_EQ(error, " : (no explicit fault message)") << c.name;
    }
}

TEST(Service, ProtocolsAndCredentialsFollowTheirMembers) {
    // Leaves the braces open so that each case can add its tail. The id and type come from the
    // held document, as the sources do not name them, whereas host, path and the timing values are
    // missing here because the read removes them.
    const std::string head = R"({"meta":{)" + commonMeta + R"(,"serviceType":"mqtt")";
    // In the last case the source has only a user, and the old password must not survive beside
    // it: {"user":"u","password":"s3cret"} becomes {"user":"v"}. Assigning credentials behaves
    // differently and keeps the absent member.
    const struct {
        const char* name;
        const char* meta;
        std::string written;
    } cases[] = {
        {"missing_protocol_and_credentials_are_removed", R"({"serviceType":"mqtt"})", head + R"(,"protocol":{}}})"},
        {"protocol_without_status_has_no_flags", R"({"serviceType":"mqtt","protocol":{"mqtt":{"port":1883}}})",
         head + R"(,"protocol":{"mqtt":{"port":1883,"status":{}}}}})"},
        {"credentials_are_read_fresh", R"({"serviceType":"mqtt","credentials":{"user":"v"}})",
         head + R"(,"protocol":{},"credentials":{"user":"v"}}})"},
    };
    for (const auto& c : cases) {
        Service doc = service();
        Value source;
        source["meta"] = parse(c.meta);
        // The text that logOf returns is dropped, since only the outcome of the read counts here.
        logOf(Logger::ERROR, [&] { EXPECT_TRUE(read(doc, source)) << c.name; });
        EXPECT_EQ(doc.stringify(), c.written) << c.name;
    }
}

// Kept as it is: callers compare services by what identifies them, not by how they are
// reached or logged in to.
TEST(Service, EqualityIgnoresProtocolsAndCredentials) {
    const Service full = service();
    Service bare = service();
    // Takes away both things that equality leaves out, so the two documents differ in nothing
    // else.
    bare.getMeta().getProtocol().clear();
    bare.getMeta().clearCredentials();
    EXPECT_TRUE(bare.equals(full));
    EXPECT_TRUE(full.equals(bare));

    using Meta = Service::Meta;
    // Some cases change a value and others remove it, so that equality has to notice a different
    // value as well as an absent one.
    const struct {
        const char* name;
        void (*change)(Meta&);
    } cases[] = {
        {"serviceType", [](Meta& m) { m.clearServiceType(); }},
        {"host", [](Meta& m) { m.setHost("other"); }},
        {"path", [](Meta& m) { m.clearPath(); }},
        {"aggregationTime", [](Meta& m) { m.setAggregationTime(9); }},
        {"retryCount", [](Meta& m) { m.clearRetryCount(); }},
        {"retryTime", [](Meta& m) { m.setRetryTime(9); }},
        {"timeout", [](Meta& m) { m.clearTimeout(); }},
    };
    for (const auto& c : cases) {
        // The copy starts out equal to full, so the one change made to it has to be the reason for
        // the result.
        Service changed = service();
        c.change(changed.getMeta());
        EXPECT_FALSE(changed.equals(full)) << c.name;
    }
    Object envelope;
    // The envelope receives the common members of the service, so what separates them is the
    // class. The question is put to the service, because a plain envelope compares only the
    // members it has itself.
    envelope.assign(full);
    EXPECT_FALSE(full.equals(envelope)) << "the other must be a service";
}

TEST(Service, AssignKeepsAbsentTextsAndReplacesCredentials) {
    Service target = service();
    // A block with a timeout and nothing else, which shows for every other member what assign does
    // when the source lacks it.
    Service::Meta other;
    other.setTimeout(99);
    target.getMeta().assign(other);
    const Service::Meta& meta = target.getMeta();
    ASSERT_TRUE(meta.hasHost());
    // The absent host, like the retry time, leaves the old value in place, and the given timeout
    // replaces 4 by 99. Credentials and protocols follow the source even when it has none, so they
    // are gone.
    EXPECT_EQ(*meta.getHost(), "broker");
    EXPECT_EQ(meta.getTimeout(), 99u);
    EXPECT_EQ(meta.getRetryTime(), 3u);
    EXPECT_FALSE(meta.hasCredentials());
    EXPECT_TRUE(meta.getProtocol().empty());
}

// Kept as it is: clear assigns a default block, and a default block has none of the texts
// and timing values, so they stay.
TEST(Service, ClearKeepsTextsAndTimingValues) {
    Service doc = service();
    doc.getMeta().clear();
    // The common members are back at their defaults, and credentials and protocols are removed, so
    // a cleared block still differs from a new one by its texts and timing values.
    EXPECT_EQ(doc.getMeta().stringify(),
              R"({"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"","serviceType":"mqtt",)"
              R"("host":"broker","path":"/p","aggregationTime":1,"retryCount":2,"retryTime":3,"timeout":4,)"
              R"("protocol":{}})");
}

TEST(Service, CredentialsAssignKeepsAbsentMembers) {
    Service::Meta::Credentials target, userOnly;
    ASSERT_TRUE(read(target, parse(R"({"user":"u","password":"p"})")));
    ASSERT_TRUE(read(userOnly, parse(R"({"user":"v"})")));
    // The user changes from u to v and the password p stays, so the result can pair a new user
    // with an old password. A caller that wants an exact copy has to construct one, as is done for
    // meta below.
    target.assign(userOnly);
    EXPECT_EQ(target.stringify(), R"({"user":"v","password":"p"})");
    EXPECT_FALSE(target.equals(userOnly));

    Service::Meta meta;
    meta.setCredentials(new Service::Meta::Credentials(target));
    // Passing null is a valid way to remove the credentials that were set just before.
    meta.setCredentials(nullptr);
    EXPECT_FALSE(meta.hasCredentials());
}

// The password is a secret: no log line of any level shows it, also when the document is
// read, written, copied and compared, and its redacted form masks it.
TEST(Service, PasswordIsNeverLogged) {
    // The lambda captures nothing and builds its documents inside, so reading, copying and
    // comparing all take place while the output is being captured.
    const std::string log = logOf(Logger::TRACE2, [] {
        Service doc = service();
        Service copy(doc);
        copy.getMeta().clearCredentials();
        EXPECT_TRUE(copy.equals(doc));
        Value written;
        doc.toJson(written);
        // Proves that the secret really is in the written document; without this, the searches
        // that expect to find nothing could pass for the wrong reason.
        EXPECT_NE(written.stringify().find("s3cret"), std::string::npos) << "the document itself keeps it";
        const std::string redacted = tesk::util::Redact::toString(written);
        EXPECT_EQ(redacted.find("s3cret"), std::string::npos) << redacted;
        // The member stays visible with a mask as its value, so a reader of the text can still see
        // that a password was set.
        EXPECT_NE(redacted.find(R"("password":"***")"), std::string::npos) << redacted;
    });
    // Searched only after the captured work has ended, so that the output of every step is
    // included.
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

}  // namespace
