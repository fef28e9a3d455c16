/*
 * Checks how JSON text becomes a REST request, a subscription request or null, and what is
 * reported along the way. The create helper calls the factory and takes ownership of the result;
 * the tables then compare the request's class, its text and the topic it would be published on.
 * Other tests call the factory directly to look at the source value after the call, at the log, or
 * at the reason given for a failure. The bound on the number of JSON values is shared by the whole
 * process, so the test that changes it restores it through BoundScope.
 */
#include "tesk/driver/RequestFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestLog.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using tesk::base::Logger;
using tesk::driver::Request;
using tesk::driver::RequestFactory;
using tesk::driver::RestRequest;
using tesk::driver::SubscriptionRequest;
using tesk::json::Value;
using tesk::testing::logOf;

namespace {

// In this mode the URL is read from the text's url member; in the other it is the factory's third
// argument, and a url member in the text is ignored.
constexpr RequestFactory::Mode fromText = RequestFactory::M_UrlFromText;
constexpr RequestFactory::Mode fromCaller = RequestFactory::M_UrlFromCaller;

// The factory returns a raw pointer that the caller must delete, hence the unique_ptr. The log
// that logOf returns is dropped, as these tests look at the result alone.
std::unique_ptr<Request> create(const std::string& text, RequestFactory::Mode mode = fromText,
                                const std::string& url = "") {
    Request* r = nullptr;
    logOf(Logger::ERROR, [&] { r = RequestFactory::createRequestFromString(text, mode, url); });
    return std::unique_ptr<Request>(r);
}

// Says which class the factory must have chosen, checked below with a dynamic_cast.
enum Kind { Rest, Subscription };

// Text in, request out, then its text and topic.
TEST(RequestFactory, RoundTrip) {
    const struct {
        const char* name;
        const char* text;
        // Matters to REST requests alone: a subscription takes its URL from the text even when the
        // caller's mode and URL are passed.
        RequestFactory::Mode mode;
        const char* url;
        Kind kind;
        // Compared twice, with toString() and with the content that prepare() writes, so both must
        // give the same text.
        const char* expected;
        // For a REST request the leading "/~" of the URL gives way to a base topic: /~/1/meta
        // becomes resp/1/meta, or starts with evt when the status is 500. Subscription requests go
        // to the bare resp topic whatever their URL.
        const char* topic;
    } cases[] = {
        {"typical dat/value PUT", R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat/value","msgID":42,"body":21.5})",
         fromText, "", Rest, R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat/value","msgID":42,"body":21.5})",
         "resp/12/fb/3/dp/7/dat/value"},
        {"members come back in wire order",
         R"({"result":"ok","error":"e","status":200,"queryString":"q=1","body":{},"query":{"a":1},)"
         R"("headers":{"tesk-maxage":5},"Status":[1],"reqID":3,"msgID":2,"url":"/~/1","method":"POST","x":1})",
         fromText, "", Rest,
         R"({"method":"POST","url":"/~/1","msgID":2,"reqID":3,"Status":[1],"headers":{"tesk-maxage":5},)"
         R"("query":{"a":1},"body":{},"queryString":"q=1","status":200,"error":"e","result":"ok"})",
         "resp/1"},
        {"no method gives a REST request", R"({"url":"/~/1/meta","msgID":3})", fromText, "", Rest,
         R"({"url":"/~/1/meta","msgID":3})", "resp/1/meta"},
        {"empty method text is no method", R"({"method":"","reqID":1})", fromText, "", Rest, R"({"reqID":1})",
         "none"},
        {"mode 1 takes the caller's URL and ignores url", R"({"method":"GET","url":"/~/9"})", fromCaller,
         "/~/5/meta", Rest, R"({"method":"GET","url":"/~/5/meta"})", "resp/5/meta"},
        {"mode 1 without url member", R"({"method":"DELETE"})", fromCaller, "/~/5", Rest,
         R"({"method":"DELETE","url":"/~/5"})", "resp/5"},
        {"other modes set no URL", R"({"method":"GET","url":"/~/9"})", static_cast<RequestFactory::Mode>(2),
         "/~/5", Rest, R"({"method":"GET"})", "none"},
        {"string msgID and reqID ignored", R"({"method":"GET","msgID":"12","reqID":"13"})", fromText, "", Rest,
         R"({"method":"GET"})", "none"},
        {"fractional msgID ignored", R"({"method":"GET","msgID":12.0})", fromText, "", Rest, R"({"method":"GET"})",
         "none"},
        {"64-bit ids kept exactly", R"({"msgID":9007199254740993,"reqID":-5})", fromText, "", Rest,
         R"({"msgID":9007199254740993,"reqID":-5})", "none"},
        {"null body kept", R"({"method":"PUT","body":null})", fromText, "", Rest, R"({"method":"PUT","body":null})",
         "none"},
        {"object result dropped", R"({"result":{"r":1}})", fromText, "", Rest, "{}", "none"},
        {"members of the wrong kind dropped one by one",
         R"({"method":"PUT","url":5,"Status":null,"query":null,"headers":[1],"queryString":1,)"
         R"("status":"500","error":false,"result":7,"msgID":1})",
         fromText, "", Rest, R"({"method":"PUT","msgID":1})", "none"},
        {"status 500 goes to the event topic", R"({"method":"PUT","url":"/~/4/fb/1/dp/2/dat","status":500})",
         fromText, "", Rest, R"({"method":"PUT","url":"/~/4/fb/1/dp/2/dat","status":500})", "evt/4/fb/1/dp/2/dat"},
        {"fractional HTTP status ignored", R"({"status":500.0})", fromText, "", Rest, "{}", "none"},
        {"acknowledge with success", R"({"method":"acknowledgeFull","url":"/~/3","success":true,"msgID":1})",
         fromText, "", Subscription, R"({"method":"acknowledgeFull","msgID":1,"url":"/~/3","success":true})",
         "resp"},
        {"changed ignores success", R"({"method":"changedFull","url":"/~/3","success":true})", fromText, "",
         Subscription, R"({"method":"changedFull","url":"/~/3"})", "resp"},
        {"subscription without url writes an empty one", R"({"method":"subscribeDelta","data":{"a":[1]}})",
         fromText, "", Subscription, R"({"method":"subscribeDelta","url":"","data":{"a":[1]}})", "resp"},
        {"subscription ignores the mode and a string success",
         R"({"method":"acknowledgeDelta","url":"/~/3","success":"true","reqID":2})", fromCaller, "/~/9",
         Subscription, R"({"method":"acknowledgeDelta","reqID":2,"url":"/~/3"})", "resp"},
        {"null data kept", R"({"method":"unsubscribeFull","data":null})", fromText, "", Subscription,
         R"({"method":"unsubscribeFull","url":"","data":null})", "resp"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Request> r = create(c.text, c.mode, c.url);
        ASSERT_NE(r, nullptr) << c.name;
        // A dynamic_cast to the wrong class gives null, so this tells the two kinds apart even
        // where their texts look alike.
        if (c.kind == Rest) EXPECT_NE(dynamic_cast<RestRequest*>(r.get()), nullptr) << c.name;
        else EXPECT_NE(dynamic_cast<SubscriptionRequest*>(r.get()), nullptr) << c.name;
        EXPECT_EQ(r->toString(), c.expected) << c.name;
        // Starts as a marker that prepare() overwrites when there is a URL to build from. A REST
        // request without one still returns true and leaves "none" in place.
        std::string content, topic = "none";
        logOf(Logger::ERROR, [&] { EXPECT_TRUE(r->prepare("evt", "resp", content, topic)); });
        EXPECT_EQ(topic, c.topic) << c.name;
        EXPECT_EQ(content, c.expected) << c.name;
    }
}

TEST(RequestFactory, NotARequestGivesNull) {
    // Three groups: text that does not parse, JSON that is not an object, and objects with an
    // unusable method. Method names are case-sensitive, so "get" and "Put" fail. A method that is
    // present but not a string also fails, whereas a missing or empty one yields a REST request,
    // as the round trip shows.
    const char* const texts[] = {
        "",
        "not json",
        "{\"method\":\"PUT\"",  // cut short
        "null",
        "[]",
        R"([{"method":"GET"}])",
        "5",
        "true",
        R"("GET")",
        R"({"method":"get"})",
        R"({"method":"Put"})",
        R"({"method":"PATCH"})",
        R"({"method":"invalid"})",
        R"({"method":5})",
        R"({"method":null})",
        R"({"method":["GET"]})",
        R"({"method":{"GET":1}})",
    };
    for (const char* text : texts) {
        EXPECT_EQ(create(text, fromText), nullptr) << text;
        // A URL supplied by the caller must not turn an unusable text into a request.
        EXPECT_EQ(create(text, fromCaller, "/~/1"), nullptr) << text;
    }
    // Nesting beyond the reader's bound is refused, not followed.
    const std::string deep = R"({"method":"PUT","body":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The text is otherwise well formed, with 100000 opening brackets matched by as many closing
    // ones, so a plain syntax error is not what stops it.
    EXPECT_EQ(create(deep), nullptr);
}

// The factory changes the value it is given: body and data are moved into the request, which
// spares a copy but leaves null behind. A caller that needs them afterwards has to read them from
// the request.
TEST(RequestFactory, BodyAndDataMovedOutOfTheValue) {
    Value rest;
    ASSERT_TRUE(tesk::json::Converter().convertToJson(R"({"method":"PUT","body":{"value":1},"headers":{"h":1}})", rest));
    std::unique_ptr<Request> r(RequestFactory::createRequestFromJson(rest, fromText, ""));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(rest["body"].isNull());
    EXPECT_EQ(rest["headers"].stringify(0), R"({"h":1})");  // copied, not moved
    // The cast relies on PUT giving a REST request; the subscription below is cast in the same way
    // on the strength of its method.
    EXPECT_EQ(static_cast<RestRequest&>(*r).getBody().stringify(0), R"({"value":1})");

    Value sub;
    ASSERT_TRUE(tesk::json::Converter().convertToJson(R"({"method":"changedDelta","data":[1,2]})", sub));
    // The reset frees the first request, which is no longer needed once its body has been
    // compared.
    r.reset(RequestFactory::createRequestFromJson(sub, fromText, ""));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(sub["data"].isNull());
    EXPECT_EQ(static_cast<SubscriptionRequest&>(*r).getData()->stringify(0), "[1,2]");

    // A default-constructed value is null and not an object, so there is nothing to build a
    // request from.
    Value nothing;
    EXPECT_EQ(RequestFactory::createRequestFromJson(nothing, fromText, ""), nullptr);
}

// Conversion needs a body that fits the object the URL names, and a method that is PUT or absent.
// The number 1 under dat/value fits no object, and a GET is not converted even with a body that
// would fit.
TEST(RequestFactory, RestBodyIsConvertedAtOnce) {
    const struct {
        const char* name;
        const char* text;
        bool converted;
    } cases[] = {
        {"put_of_a_datapoint_value", R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat","body":{"value":1}})", true},
        {"no_method", R"({"url":"/~/12/fb/3/dp/7/dat","body":{"value":1}})", true},
        {"get_keeps_only_the_body", R"({"method":"GET","url":"/~/12/fb/3/dp/7/dat","body":{"value":1}})", false},
        {"body_that_fits_no_object", R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat/value","body":1})", false},
        {"no_body", R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat"})", false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Request> r = create(c.text);
        ASSERT_NE(r, nullptr) << c.name;
        const RestRequest& rest = static_cast<const RestRequest&>(*r);
        // Null stands for "not converted"; the request itself is still created, as the assertion
        // above requires.
        EXPECT_EQ(rest.getBodyAsSchemaObj() != nullptr, c.converted) << c.name;
    }
}

// What the factory logs about outside text, and that secrets never reach the log.
TEST(RequestFactory, Logs) {
    const struct {
        const char* name;
        const char* text;
        // The level at which the log is captured. Other messages may appear at the same level, so
        // the expected text is searched for and not compared as a whole.
        Logger::Level level;
        // Where the text cannot be parsed there are no members to mask, so the log gives its
        // length alone: the cut-short text, up to its last quote, is 44 bytes.
        const char* expected;
        const char* forbidden;  // null: none
    } cases[] = {
        {"string msgID warned", R"({"method":"GET","msgID":"12"})", Logger::WARN,
         "[RequestFactory::createRestRequest] msgID is not an integer\n", nullptr},
        {"string reqID warned with its text", R"({"method":"GET","reqID":"12"})", Logger::WARN,
         "[RequestFactory::createRestRequest] reqID is not an integer: \"12\"\n", nullptr},
        {"ids at debug", R"({"method":"GET","msgID":12,"reqID":13})", Logger::DEBUG,
         "[RequestFactory::createRestRequest] msgID = 12\n", nullptr},
        {"missing method at debug, secrets masked", R"({"url":"/~/1","body":{"password":"hunter2"}})",
         Logger::DEBUG, R"([RequestFactory::createRequestFromJson] missing method {"url":"/~/1","body":{"password":"***"}} )",
         "hunter2"},
        {"request text at trace, secrets masked",
         R"({"method":"PUT","url":"/~/cmd/1/service/authenticate","body":{"arg":{"user":"u","password":"hunter2"}}})",
         Logger::TRACE, R"("arg":{"user":"u","password":"***"})", "hunter2"},
        {"unreadable text not shown", R"({"method":"PUT","body":{"password":"hunter2")", Logger::WARN,
         "[Converter::convertToJsonValue] cannot parse string: (unreadable text of 44 bytes)\n", "hunter2"},
        {"changed with success warns", R"({"method":"changedFull","success":true})", Logger::WARN,
         "[SubscriptionRequest::setSuccess] cannot set success property\n", nullptr},
        {"mode 0 URL at trace", R"({"method":"GET","url":"/~/7"})", Logger::TRACE,
         "[RequestFactory::createRestRequest] parsed URI /~/7 \n", nullptr},
    };
    for (const auto& c : cases) {
        Request* r = nullptr;
        const std::string log = logOf(c.level, [&] { r = RequestFactory::createRequestFromString(c.text, fromText, ""); });
        // One of the texts is unreadable and gives null, which delete accepts.
        delete r;
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.name << ": " << log;
        // The secret is looked for in the whole captured log, so a leak from a message other than
        // the expected one fails too.
        if (c.forbidden) {
            EXPECT_EQ(log.find(c.forbidden), std::string::npos) << c.name << ": " << log;
        }
    }
}

}  // namespace

namespace {

// A PUT whose body is an array of n zeros: n + 3 JSON values with the object, its method and
// the array.
std::string putOfZeros(size_t n) {
    std::string text = R"({"method":"PUT","body":[)";
    // The comma goes before each zero but the first: n = 3 gives [0,0,0], and n = 0 leaves an
    // empty array.
    for (size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
    return text + "]}";
}

// Restores the process-wide bound after a test that changes it.
struct BoundScope {
    // The old bound is read in the initialiser list, before the body sets the new one; the other
    // way round, the destructor would restore the wrong number.
    explicit BoundScope(size_t bound) : old(RequestFactory::getMaxValueCount()) { RequestFactory::setMaxValueCount(bound); }
    // Runs on an early return as well, so an ASSERT that ends the test does not leave the changed
    // bound to later tests.
    ~BoundScope() { RequestFactory::setMaxValueCount(old); }
    size_t old;
};

// A text up to the bound becomes a request; one value more is refused as too large, not as bad
// JSON, and only a caller that does not take the reason hears of it from the factory.
TEST(RequestFactory, RefusesTextsOverTheValueBound) {
    // Must come before the scope below. It also fails if an earlier test in the same process left
    // another bound behind.
    EXPECT_EQ(RequestFactory::getMaxValueCount(), RequestFactory::defaultMaxValueCount);
    // 1000 zeros plus the object, its method and the array make 1003 values, which is exactly the
    // bound.
    const BoundScope bound(1003);
    // Starts with a failure, so that F_None after the first call must have been written by the
    // factory.
    RequestFactory::Failure failure = RequestFactory::F_TooManyValues;
    std::unique_ptr<Request> r;
    std::string log = logOf(Logger::DEBUG, [&] {
        r.reset(RequestFactory::createRequestFromString(putOfZeros(1000), fromCaller, "/~/big", &failure));
    });
    ASSERT_NE(r, nullptr) << log;
    EXPECT_EQ(failure, RequestFactory::F_None);
    EXPECT_EQ(static_cast<RestRequest&>(*r).getBody().getSize(), 1000u);

    log = logOf(Logger::DEBUG, [&] {
        // One zero more makes 1004 values against a bound of 1003.
        r.reset(RequestFactory::createRequestFromString(putOfZeros(1001), fromCaller, "/~/big", &failure));
    });
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(failure, RequestFactory::F_TooManyValues);
    // Passing the pointer hands the reporting to the caller, so neither the converter nor the
    // factory may log the refusal, even at debug level.
    EXPECT_EQ(log.find("[Converter::convertToJsonValue]"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos) << "the caller reports it: " << log;

    // Kept in a variable because the message quotes its size: 24 bytes up to the bracket, 1001
    // zeros, 1000 commas and 2 closing characters make 2027.
    const std::string over = putOfZeros(1001);
    // No failure pointer this time, so the log is the one place where the reason can appear.
    log = logOf(Logger::WARN, [&] { r.reset(RequestFactory::createRequestFromString(over, fromText, "")); });
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(log.find("[RequestFactory::createRequestFromString] text of " + std::to_string(over.size()) +
                       " bytes refused: more than 1003 JSON values\n"),
              std::string::npos)
        << log;

    // Bad JSON and no request keep their own reason; 0 lifts the bound.
    logOf(Logger::ERROR, [&] { r.reset(RequestFactory::createRequestFromString("{\"method\":", fromText, "", &failure)); });
    // Text that does not parse and an unknown method share this reason; the bound has a reason of
    // its own.
    EXPECT_EQ(failure, RequestFactory::F_NoRequest);
    logOf(Logger::ERROR, [&] { r.reset(RequestFactory::createRequestFromString(R"({"method":"PATCH"})", fromText, "", &failure)); });
    EXPECT_EQ(failure, RequestFactory::F_NoRequest);
    // This overwrites the 1003 set by the scope, which still restores the value it saved at the
    // start.
    RequestFactory::setMaxValueCount(0);
    // 5003 values would be far over the earlier bound. The reason still holds F_NoRequest from the
    // call before, so a success has to reset it.
    logOf(Logger::ERROR, [&] { r.reset(RequestFactory::createRequestFromString(putOfZeros(5000), fromText, "", &failure)); });
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(failure, RequestFactory::F_None);
}

}  // namespace
