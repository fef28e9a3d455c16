/*
 * Checks how a REST request is written as JSON, given a topic, classified by its headers,
 * answered, and turned into a schema object, and who frees what it holds. Most tests fill a fresh
 * request through its setters and compare the resulting text, topic or pointer with a table row.
 * The wire text from toString is also what prepare hands out as content, so the exact member order
 * and escaping matter in both. The ownership tests count destructions, because a leak or an early
 * delete would not show in the text.
 */
#include "tesk/driver/RestRequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "TestLog.h"
#include "tesk/base/JsonSchema.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using tesk::base::Uri;
using tesk::driver::RestRequest;
using tesk::json::Value;
using tesk::testing::logOf;

namespace {

// A text that doesn't parse marks the test as failed and names the text, but the run goes on with
// whatever v then holds.
Value json(const std::string& text) {
    Value v;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, v)) << text;
    return v;
}

// The JSON writer's own text of what a text reads as.
std::string rewritten(const std::string& text) { return json(text).stringify(0); }

// The comparison is by exact text, so member order, spacing and escaping are part of what is
// checked. Members that were not set stay out, and a set member may stay out too, as an empty
// error text or an HTTP status of 0 does.
TEST(RestRequest, WireForm) {
    const struct {
        const char* name;
        std::function<void(RestRequest&)> setup;
        const char* expected;
    } cases[] = {
        {"new request is an empty object", [](RestRequest&) {}, "{}"},
        {"delete with url and msgID only",
         [](RestRequest& r) {
             r.setMethod(RestRequest::DELETE);
             r.setUri(Uri("/~/x"));
             r.setMsgId(7);
         },
         R"({"method":"DELETE","url":"/~/x","msgID":7})"},
        {"every member, in wire order whatever the order of setting",
         [](RestRequest& r) {
             // The setters run in about the reverse of the wire order, so a form that followed the
             // order of setting would fail. Two members differ in case alone: "Status" holds the
             // JSON value of setStatus, "status" the number of setHttpStatus.
             r.setResult(json(R"({"r":1})"));
             r.setError("bad");
             r.setHttpStatus(404);
             r.setQueryString("a=1");
             r.setBody(json(R"({"value":21.5})"));
             r.setQuery(json(R"({"q":true})"));
             r.setHeaders(json(R"({"tesk-maxage":"60"})"));
             r.setStatus(json(R"({"s":"x"})"));
             r.setReqId(9);
             r.setMsgId(8);
             r.setUri(Uri("/~/12/fb/3/dp/7/dat"));
             r.setMethod(RestRequest::PUT);
         },
         R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat","msgID":8,"reqID":9,"Status":{"s":"x"},)"
         R"("headers":{"tesk-maxage":"60"},"query":{"q":true},"body":{"value":21.5},"queryString":"a=1",)"
         R"("status":404,"error":"bad","result":{"r":1}})"},
        {"HTTP status 0 is not written", [](RestRequest& r) { r.setHttpStatus(0); }, "{}"},
        {"HTTP status 500 is written", [](RestRequest& r) { r.setHttpStatus(500); }, R"({"status":500})"},
        {"null body is kept", [](RestRequest& r) { r.setBody(Value()); }, R"({"body":null})"},
        {"body created by the non-const getter", [](RestRequest& r) { (void)r.getBody(); }, R"({"body":null})"},
        {"empty texts are not written",
         [](RestRequest& r) {
             r.setError("");
             r.setQueryString("");
         },
         "{}"},
        {"URI without segments is not written", [](RestRequest& r) { r.setUri(Uri("")); }, "{}"},
        {"relative URI and escaped segment",
         [](RestRequest& r) {
             Uri u("a");
             // A part holds plain text and is escaped on writing: the slash becomes %2F, so that
             // it can't split the segment, and the percent sign %25. So "b/c%" is written as
             // b%2Fc%25.
             u.getParts().push_back("b/c%");
             r.setUri(u);
         },
         R"({"url":"a/b%2Fc%25"})"},
        {"texts are escaped", [](RestRequest& r) { r.setError("say \"no\"\n"); }, R"({"error":"say \"no\"\n"})"},
        {"negative and 64-bit ids",
         [](RestRequest& r) {
             r.setMsgId(-2);
             // This is 2^53 + 1, the first whole number that a double can't hold. Passing through
             // a double would make it end in 2.
             r.setReqId(9007199254740993LL);
         },
         R"({"msgID":-2,"reqID":9007199254740993})"},
        {"string result", [](RestRequest& r) { r.setResult(Value("done")); }, R"({"result":"done"})"},
        {"fast-path message replaces the whole form",
         [](RestRequest& r) {
             r.setMethod(RestRequest::PUT);
             r.setUri(Uri("/~/1/fb/2/dp/3/dat"));
             r.setHttpStatus(500);
             r.setFastPathMessage(new Value(json(R"({"sid":"1","v":[1,2]})")));
         },
         R"({"sid":"1","v":[1,2]})"},
        {"fast path ended by null",
         [](RestRequest& r) {
             r.setMsgId(1);
             r.setFastPathMessage(new Value(json("[1]")));
             // Null ends the fast path, and the ordinary form comes back with what was set before,
             // here the msgID.
             r.setFastPathMessage(nullptr);
         },
         R"({"msgID":1})"},
        {"cleared members are not written",
         [](RestRequest& r) {
             r.setBody(Value(1));
             r.setStatus(Value(2));
             r.setQuery(Value(3));
             r.setResult(Value(4));
             r.clearBody();
             r.clearStatus();
             r.clearQuery();
             r.clearResult();
             r.setMsgId(1);
             r.clearMsgId();
         },
         "{}"},
    };
    for (const auto& c : cases) {
        RestRequest r;
        // The captured log is dropped: URIs such as "" and "a" draw a format warning, which has a
        // test of its own below.
        logOf(tesk::base::Logger::ERROR, [&] { c.setup(r); });
        const std::string text = r.toString();
        EXPECT_EQ(text, c.expected) << c.name;
        // The hand-written form must be what the JSON writer makes of it.
        EXPECT_EQ(rewritten(text), text) << c.name;
        // Streaming and toString must agree to the letter, as callers may use either.
        std::ostringstream out;
        r.stream(out);
        EXPECT_EQ(out.str(), text) << c.name;
    }
}

// The topic is a base followed by the path without its first segment. The status picks the base:
// exactly 500 gives the event topic, any other status in the table the response topic. So
// "/~/12/meta" with status 0 gives "resp" plus "/12/meta". A fast-path topic replaces all of this
// and is used as it stands.
TEST(RestRequest, PrepareTopic) {
    const struct {
        const char* name;
        const char* uri;  // null: no URI set
        int status;
        const char* fastTopic;  // null: no fast path
        const char* expected;
    } cases[] = {
        {"response topic with the path", "/~/12/fb/3/dp/7/dat", 200, nullptr, "resp/12/fb/3/dp/7/dat"},
        {"status 0 is a response", "/~/12/meta", 0, nullptr, "resp/12/meta"},
        {"status 500 gives the event topic", "/~/12/fb/3/dp/7/dat", 500, nullptr, "evt/12/fb/3/dp/7/dat"},
        {"status 501 is a response", "/~/12", 501, nullptr, "resp/12"},
        {"no segments leave the topic", nullptr, 500, nullptr, "before"},
        {"first segment dropped whatever it is", "/x/y", 200, nullptr, "resp/y"},
        {"one segment gives the bare topic", "/~", 200, nullptr, "resp"},
        {"relative URI", "~/5/meta", 200, nullptr, "resp/5/meta"},
        {"escaped segment stays escaped", "/~/12/fb/a%2Fb", 200, nullptr, "resp/12/fb/a%2Fb"},
        {"fast path wins over URI and status", "/~/12/fb/3/dp/7/dat", 500, "qmx/0/7/ev/data", "qmx/0/7/ev/data"},
        {"fast path without URI", nullptr, 0, "qmx/0/7/ev/data", "qmx/0/7/ev/data"},
    };
    for (const auto& c : cases) {
        RestRequest r;
        if (c.uri) logOf(tesk::base::Logger::ERROR, [&] { r.setUri(Uri(c.uri)); });
        r.setHttpStatus(c.status);
        if (c.fastTopic) {
            r.setFastPathMessage(new Value(json(R"({"v":1})")));
            r.setFastPathTopic(c.fastTopic);
        }
        // These starting texts show what prepare overwrites. Without URI segments the topic stays
        // "before", though the content is replaced and the result is still true.
        std::string content = "old", topic = "before";
        logOf(tesk::base::Logger::ERROR, [&] { EXPECT_TRUE(r.prepare("evt", "resp", content, topic)); });
        EXPECT_EQ(topic, c.expected) << c.name;
        EXPECT_EQ(content, r.toString()) << c.name;
    }
}

// A URI text from outside whose percent signs do not read back as written is kept for the topic:
// the request's responses go out on the topic the request came on. Once the URI is set again
// the text no longer holds.
TEST(RestRequest, TopicKeepsTheUriTextAsItCame) {
    // Read as a URI and written again, "/~/%41" becomes "/~/%2541", and a response would go out on
    // a topic that the sender doesn't listen to. In the last two rows there is one segment, which
    // is dropped with its percent sign.
    const struct {
        const char* text;
        const char* topic;
    } cases[] = {
        {"/~/%41", "resp/%41"},
        {"/~/%2541", "resp/%2541"},
        {"/~/a%2Fb/c", "resp/a%2Fb/c"},
        {"/~/%", "resp/%"},
        {"/~/50%/x%2", "resp/50%/x%2"},
        {"/~/%25%41%2F", "resp/%25%41%2F"},
        {"/~", "resp"},
        {"/~%41", "resp"},
    };
    for (const auto& c : cases) {
        RestRequest r;
        logOf(tesk::base::Logger::ERROR, [&] { r.setUri(Uri(c.text)); });
        // Must follow setUri: the text is checked against the URI that the request holds at that
        // moment.
        r.keepUriText(c.text);
        // The kept text has to pass to the response, because it is the response that gets
        // published. The test owns the new object.
        std::unique_ptr<RestRequest> response(r.createResponse());
        std::string content, topic;
        EXPECT_TRUE(response->prepare("evt", "resp", content, topic));
        EXPECT_EQ(c.topic, topic) << c.text;
        response->setHttpStatus(500);
        EXPECT_TRUE(response->prepare("evt", "resp", content, topic));
        // Cuts the four letters of "resp" from the expected topic and puts "evt" in their place:
        // "resp/%41" becomes "evt/%41".
        EXPECT_EQ("evt" + std::string(c.topic).substr(4), topic) << c.text;
    }
    RestRequest r;
    r.setUri(Uri("/~/%41"));
    r.keepUriText("/~/%41");
    // Setting even an equal URI drops the kept text, so code that changes the URI needn't clear
    // it.
    r.setUri(Uri("/~/%41"));
    std::string content, topic;
    EXPECT_TRUE(r.prepare("evt", "resp", content, topic));
    EXPECT_EQ("resp/%2541", topic) << "a URI set again is written in its own form";
    r.keepUriText("/~/other");
    EXPECT_TRUE(r.prepare("evt", "resp", content, topic));
    EXPECT_EQ("resp/%2541", topic) << "a text of another URI is not kept";
}

// The header may hold a name or a number, and whatever can't be used falls back to standard. An
// unknown name or a wrong type warns, while an unknown number such as 7 or -1 is passed over
// silently. The number 2.0 counts as a wrong type, although 2 means security.
TEST(RestRequest, Discriminator) {
    const struct {
        const char* headers;  // null: no headers
        RestRequest::Discriminator expected;
        const char* warning;  // null: none
    } cases[] = {
        {nullptr, RestRequest::standard, nullptr},
        {"[1]", RestRequest::standard, nullptr},
        {"{}", RestRequest::standard, nullptr},
        {R"({"tesk-discriminator":""})", RestRequest::standard, nullptr},
        {R"({"tesk-discriminator":"standard"})", RestRequest::standard, nullptr},
        {R"({"tesk-discriminator":"command"})", RestRequest::command, nullptr},
        {R"({"tesk-discriminator":"security"})", RestRequest::security, nullptr},
        {R"({"tesk-discriminator":"app"})", RestRequest::app, nullptr},
        {R"({"tesk-discriminator":"Command"})", RestRequest::standard, "unrecognized discriminator: \"Command\""},
        {R"({"tesk-discriminator":0})", RestRequest::standard, nullptr},
        {R"({"tesk-discriminator":2})", RestRequest::security, nullptr},
        {R"({"tesk-discriminator":3})", RestRequest::app, nullptr},
        {R"({"tesk-discriminator":7})", RestRequest::standard, nullptr},
        {R"({"tesk-discriminator":-1})", RestRequest::standard, nullptr},
        {R"({"tesk-discriminator":2.0})", RestRequest::standard, "neither string nor integer: 2.0"},
        {R"({"tesk-discriminator":true})", RestRequest::standard, "neither string nor integer: true"},
        {R"({"tesk-discriminator":{"password":"s3cret"}})", RestRequest::standard,
         R"(neither string nor integer: {"password":"***"})"},
    };
    for (const auto& c : cases) {
        const std::string name = c.headers ? c.headers : "(none)";
        RestRequest r;
        if (c.headers) r.setHeaders(json(c.headers));
        RestRequest::Discriminator d = RestRequest::standard;
        const std::string log = logOf(tesk::base::Logger::WARN, [&] { d = r.getDiscriminator(); });
        EXPECT_EQ(d, c.expected) << name;
        if (c.warning) {
            EXPECT_NE(log.find("[RestRequest::getDiscriminator] "), std::string::npos) << name;
            EXPECT_NE(log.find(c.warning), std::string::npos) << name << ": " << log;
        } else {
            // The whole log must be empty, so a new warning on these paths fails the test even if
            // its text is different.
            EXPECT_EQ(log, "") << name;
        }
    }
    EXPECT_EQ(RestRequest::disriminatorToString(RestRequest::standard), "standard");
    EXPECT_EQ(RestRequest::disriminatorToString(RestRequest::command), "command");
    EXPECT_EQ(RestRequest::disriminatorToString(RestRequest::security), "security");
    EXPECT_EQ(RestRequest::disriminatorToString(RestRequest::app), "app");
    EXPECT_EQ(RestRequest::disriminatorToString(static_cast<RestRequest::Discriminator>(4)), "");
}

// Method names match exactly: lower case and stray spaces give NO_METHOD. The static parser and
// toMethod must agree on each text, and known methods must come back as the same text.
TEST(RestRequest, MethodTexts) {
    const struct {
        const char* text;
        RestRequest::Method method;
    } cases[] = {
        {"GET", RestRequest::GET},           {"POST", RestRequest::POST},       {"PUT", RestRequest::PUT},
        {"DELETE", RestRequest::DELETE},     {"get", RestRequest::NO_METHOD},   {"Put", RestRequest::NO_METHOD},
        {"PATCH", RestRequest::NO_METHOD},   {" GET", RestRequest::NO_METHOD},  {"GET ", RestRequest::NO_METHOD},
        {"", RestRequest::NO_METHOD},
    };
    RestRequest r;
    for (const auto& c : cases) {
        EXPECT_EQ(RestRequest::parseMethod(c.text), c.method) << c.text;
        EXPECT_EQ(r.toMethod(c.text), c.method) << c.text;
        EXPECT_EQ(RestRequest::isRestMethod(c.text), c.method != RestRequest::NO_METHOD) << c.text;
        if (c.method != RestRequest::NO_METHOD) {
            EXPECT_EQ(RestRequest::method2Str(c.method), c.text);
            r.setMethod(c.method);
            EXPECT_EQ(r.getMethodAsString(), c.text);
        }
    }
    // Compares addresses, not texts: the function returns a reference, and for an unknown method
    // it must refer to the lasting empty string and not to a temporary.
    EXPECT_EQ(&RestRequest::method2Str(-1), &RestRequest::sEmpty);
    EXPECT_EQ(RestRequest::method2Str(4), "");
}

// Counts its destructions, so that the request's ownership of the schema object shows.
struct CountingSchema : tesk::base::JsonSchema {
    // The counter is held by reference and must outlive the object.
    explicit CountingSchema(int& deleted) : _deleted(deleted) {}
    ~CountingSchema() override { ++_deleted; }
    // A clone shares the counter, so a copy made and destroyed by the request would show in the
    // count too.
    JsonSchema* clone() const override { return new CountingSchema(_deleted); }
    JsonSchema& assign(const JsonSchema&) override { return *this; }
    // Equal means the same object, as there is no content to compare.
    bool equals(const JsonSchema& other) const override { return &other == this; }
    int& _deleted;
};

TEST(RestRequest, Ownership) {
    // Declared outside the block so that it can be read after the request is gone.
    int deleted = 0;
    {
        RestRequest r;
        EXPECT_FALSE(r.hasBody());
        // The const reference is needed to reach the const getters. On r itself, getBody creates a
        // null body if there is none, which would then appear on the wire.
        const RestRequest& cr = r;
        EXPECT_EQ(&cr.getBody(), &Value::nullValue);  // the const getter creates nothing
        EXPECT_FALSE(r.hasBody());
        EXPECT_EQ(&cr.getResult(), &Value::nullValue);

        Value* given = new Value(5);
        // Passing a pointer hands the value over without a copy, which is why getBody returns the
        // same address.
        r.setBody(given);
        EXPECT_EQ(&r.getBody(), given);
        r.setBody(given);  // the same pointer again is kept, not freed
        EXPECT_EQ(r.getBody().asInt32(), 5);
        // Releasing gives ownership back and leaves the request without a body, so the delete
        // below is the test's duty.
        Value* released = r.releaseBody();
        EXPECT_EQ(released, given);
        EXPECT_FALSE(r.hasBody());
        delete released;

        Value other("swapped");
        r.swapBody(other);  // creates a body first
        EXPECT_EQ(r.getBody().asString(), "swapped");
        EXPECT_TRUE(other.isNull());
        Value back(7);
        r.swapBody(back);
        EXPECT_EQ(back.asString(), "swapped");

        Value copied("x");
        // Passing a value copies it, unlike the pointer form: the later change to the caller's
        // object doesn't reach the request.
        r.setBody(copied);
        copied = "changed";
        EXPECT_EQ(r.getBody().asString(), "x");

        // Setting a second object destroys the first (count 1), clearing destroys the second
        // (count 2), and the third, set below, goes with the request (count 3).
        r.setBodyAsSchemaObj(new CountingSchema(deleted));
        r.setBodyAsSchemaObj(new CountingSchema(deleted));
        EXPECT_EQ(deleted, 1);
        r.clearBodySchemaObject();
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(cr.getBodyAsSchemaObj(), nullptr);
        r.setBodyAsSchemaObj(new CountingSchema(deleted));

        r.setFastPathMessage(new Value(1));
        r.setFastPathMessage(new Value(2));
        EXPECT_TRUE(r.isFastPath());
        EXPECT_TRUE(r.getPersistDB());
        r.setPersistDB(false);
        EXPECT_EQ(r.toString(), "2");  // the persist flag is not on the wire
    }
    EXPECT_EQ(deleted, 3);
}

// The response takes over the URI, the reqID and the headers, by which it can be routed and
// matched to its request. Method, msgID, body and HTTP status are left behind, so the sender of
// the response has to set what it needs.
TEST(RestRequest, CreateResponse) {
    RestRequest r;
    r.setMethod(RestRequest::PUT);
    r.setUri(Uri("/~/12/fb/3/rest/1/dat"));
    r.setMsgId(4);
    r.setReqId(77);
    r.setHeaders(json(R"({"tesk-discriminator":"app"})"));
    r.setBody(Value(1));
    r.setHttpStatus(200);
    RestRequest* response = r.createResponse();
    // Done after the response exists and before its text is compared: with shared headers the
    // expected member would be empty.
    r.getHeaders()->getPropertyMap().clear();  // the response holds its own copy
    EXPECT_EQ(response->toString(), R"({"url":"/~/12/fb/3/rest/1/dat","reqID":77,"headers":{"tesk-discriminator":"app"}})");
    EXPECT_EQ(response->getMethod(), RestRequest::NO_METHOD);
    EXPECT_FALSE(response->hasMsgId());
    delete response;

    // With nothing to take over, the response is empty too, and missing headers stay a null
    // pointer instead of becoming an empty object.
    RestRequest bare;
    response = bare.createResponse();
    EXPECT_EQ(response->toString(), "{}");
    EXPECT_EQ(response->getHeaders(), nullptr);
    delete response;
}

// The expected form is absolute with a first segment that begins with "~", so "/~x/1" passes while
// "~/12" and "/x/12" warn. The warning rejects nothing: the URI is stored in each case.
TEST(RestRequest, UnknownUriFormatIsStoredWithWarning) {
    const struct {
        const char* text;
        bool warns;
    } cases[] = {
        {"/~/12", false}, {"/~", false},  {"/~x/1", false}, {"/x/12", true},
        {"~/12", true},   {"", true},     {"/", true},
    };
    for (const auto& c : cases) {
        RestRequest r;
        const Uri uri(c.text);
        const std::string log = logOf(tesk::base::Logger::WARN, [&] { r.setUri(uri); });
        EXPECT_EQ(r.getUri(), uri) << c.text;
        EXPECT_EQ(log.find("[RestRequest::setUri] URL has unknown format: ") != std::string::npos, c.warns)
            << c.text << ": " << log;
    }
}

}  // namespace

namespace {

// Asking for the schema object converts the body on demand for PUT, POST and a request without a
// method, the state in which createResponse leaves its result. GET and DELETE give null.
TEST(RestRequest, BodyConvertsToSchemaObjectForWritingMethods) {
    const struct {
        const char* name;
        RestRequest::Method method;
        bool converted;
    } cases[] = {
        {"put", RestRequest::PUT, true},
        {"post", RestRequest::POST, true},
        {"no_method", RestRequest::NO_METHOD, true},
        {"get", RestRequest::GET, false},
        {"delete", RestRequest::DELETE, false},
    };
    for (const auto& c : cases) {
        RestRequest r;
        r.setMethod(c.method);
        r.setUri(Uri("/~/12/fb/3/dp/7/dat"));
        r.setBody(json(R"({"value":1})"));
        const tesk::base::JsonSchema* made = r.getBodyAsSchemaObj();
        EXPECT_EQ(made != nullptr, c.converted) << c.name;
        // The second call must return the same pointer, so that one a caller already holds stays
        // valid.
        EXPECT_EQ(r.getBodyAsSchemaObj(), made) << c.name << ": converted once, then kept";
        EXPECT_EQ(r.getBody().stringify(0), R"({"value":1})") << c.name << ": the body stays";
    }
}

// Conversion with no body leaves an object that was set by hand. With a body, the old object is
// destroyed even when no new one can be made, so a pointer taken earlier must not be used after
// the call.
TEST(RestRequest, ConversionReplacesThePreviousObject) {
    int deleted = 0;
    RestRequest r;
    r.setMethod(RestRequest::PUT);
    r.setUri(Uri("/~/12/fb/3/dp/7/dat"));
    r.setBodyAsSchemaObj(new CountingSchema(deleted));
    r.convertBodyToSchemaObject();
    EXPECT_EQ(deleted, 0) << "without a body nothing changes";
    ASSERT_NE(r.getBodyAsSchemaObj(), nullptr);

    r.setBody(json(R"({"value":1})"));
    // The URI now names the value inside the data, where an object such as {"value":1} doesn't
    // fit.
    r.setUri(Uri("/~/12/fb/3/dp/7/dat/value"));
    logOf(tesk::base::Logger::ERROR, [&] { r.convertBodyToSchemaObject(); });
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(r.getBodyAsSchemaObj(), nullptr) << "a body that fits no object at the URI gives none";

    RestRequest empty;
    // PUT is a method that converts, so it is the missing body alone that gives null here. A body
    // created by the question would be sent as "body":null.
    empty.setMethod(RestRequest::PUT);
    EXPECT_EQ(empty.getBodyAsSchemaObj(), nullptr);
    EXPECT_FALSE(empty.hasBody()) << "asking creates no body";
}

}  // namespace
