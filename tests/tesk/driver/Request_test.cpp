/*
 * Checks what the request types have in common and what the subscription and throttle types add,
 * from ids and processing time to log masking, wire text and the prepare step. Many tests walk a
 * table, build a fresh request for a case and compare its getters or text with the row. The
 * masking tests set toString, which keeps a secret, against toLogString, which hides it. Tests
 * that draw ids read the shared counter first, since its value depends on what ran before.
 */
#include "tesk/driver/Request.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "TestLog.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/driver/ThrottleRequest.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"
#include "tesk/util/DateTimeUtils.h"

using tesk::driver::Request;
using tesk::driver::RestRequest;
using tesk::driver::SubscriptionRequest;
using tesk::driver::ThrottleRequest;
using tesk::json::Value;
using tesk::testing::logOf;

namespace {

// The value -1 means "not set" for both ids and the QoS, while 0 is a real value that counts as
// set. A check for "greater than 0" in the has methods would lose it. The QoS is unset here by
// storing -1.
TEST(Request, IdsAndQos) {
    RestRequest r;
    EXPECT_EQ(r.getMsgId(), -1);
    EXPECT_EQ(r.getReqId(), -1);
    EXPECT_FALSE(r.hasMsgId());
    EXPECT_FALSE(r.hasReqId());
    EXPECT_FALSE(r.hasQos());
    r.setMsgId(0);
    r.setReqId(0);
    r.setQos(0);
    EXPECT_TRUE(r.hasMsgId());
    EXPECT_TRUE(r.hasReqId());
    EXPECT_TRUE(r.hasQos());
    r.clearMsgId();
    r.clearReqId();
    r.setQos(-1);
    EXPECT_FALSE(r.hasMsgId());
    EXPECT_FALSE(r.hasReqId());
    EXPECT_FALSE(r.hasQos());
}

TEST(Request, GeneratedIdsFollowTheCounter) {
    RestRequest a, b;
    // The counter belongs to the class, not to one request, so two requests draw from the same row
    // of numbers. If it stands at 41, a gets 42, b gets 43 and the counter ends at 43.
    const int64_t before = Request::lastMsgId.load();
    a.generateMsgId();
    b.generateMsgId();
    EXPECT_EQ(a.getMsgId(), before + 1);
    EXPECT_EQ(b.getMsgId(), before + 2);
    EXPECT_EQ(Request::lastMsgId.load(), before + 2);
    EXPECT_GE(a.getMsgId(), 0);
}

// The result is in milliseconds and signed. In the first case 12250 ms less 10500 ms gives 1750.
// In the clamped cases 3000000 s is 3000000000 ms, more than an int32_t can hold, so the result
// stops at the limit with the right sign.
TEST(Request, ProcessingTime) {
    const struct {
        timespec received;
        timespec to;
        int32_t expected;
    } cases[] = {
        {{10, 500000000}, {12, 250000000}, 1750},
        {{10, 999999}, {10, 1999999}, 1},        // whole milliseconds of each time, then the difference
        {{12, 0}, {10, 0}, -2000},
        {{0, 0}, {3000000, 0}, INT32_MAX},       // never stamped: clamped, not wrapped
        {{3000000, 0}, {0, 0}, INT32_MIN},
    };
    for (const auto& c : cases) {
        ThrottleRequest r("0");
        r.setReceiveTime(&c.received);
        EXPECT_EQ(r.getProcessingTime(&c.to), c.expected) << c.received.tv_sec << " -> " << c.to.tv_sec;
    }

    // A null pointer stands for the present time in both calls: it stamps the request and then
    // measures up to now. The exact values can't be known, so the test uses bounds, with a minute
    // as ample room for a slow machine.
    ThrottleRequest stamped("0");
    EXPECT_EQ(stamped.getReceiveTime().tv_sec, 0);
    EXPECT_EQ(stamped.getReceiveTime().tv_nsec, 0);
    timespec before;
    tesk::util::DateTimeUtils::now(before);
    stamped.setReceiveTime(nullptr);
    EXPECT_GE(tesk::util::DateTimeUtils::toMs(stamped.getReceiveTime()), tesk::util::DateTimeUtils::toMs(before));
    const int32_t elapsed = stamped.getProcessingTime(nullptr);
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 60000);
}

// Masking goes by member name here, as no URL is set: "password" loses its value and "user" keeps
// it. The body itself is unchanged, so the text that is sent still works.
TEST(Request, LogStringMasksSecrets) {
    RestRequest r;
    r.setMethod(RestRequest::PUT);
    Value body;
    body["user"] = "admin";
    body["password"] = "hunter2";
    r.setBody(body);
    EXPECT_NE(r.toString().find("hunter2"), std::string::npos);  // the wire keeps it
    EXPECT_EQ(r.toLogString(), R"({"method":"PUT","body":{"user":"admin","password":"***"}})");
}

// Where the URL names the secret, the request's content is masked whatever it is: the body, a
// result, or the fast-path message, which carries no URL of its own.
TEST(Request, LogStringMasksWhatTheUrlNames) {
    // A null body or result means that the row sets none. In the masked rows the whole content
    // becomes "***", not a member of it: {"value":"FEEDFACE"} has no telling name inside, so the
    // URL alone decides.
    const struct {
        const char* name;
        const char* url;
        const char* body;
        const char* result;
        bool fastPath;
        const char* log;
    } cases[] = {
        {"fragment", "/~/-2/meta/authenticationKey", R"("FEEDFACE")", nullptr, false,
         R"({"method":"PUT","url":"/~/-2/meta/authenticationKey","body":"***"})"},
        {"datapoint value", "/~/40/fb/cfgsrv/dp/authenticationKey/dat", R"({"value":"FEEDFACE"})", nullptr, false,
         R"({"method":"PUT","url":"/~/40/fb/cfgsrv/dp/authenticationKey/dat","body":"***"})"},
        {"result", "/~/100/cmd/authenticate/arg/password", nullptr, R"("FEEDFACE")", false,
         R"({"method":"PUT","url":"/~/100/cmd/authenticate/arg/password","result":"***"})"},
        {"fast path", "/~/40/fb/cfgsrv/dp/authenticationKey/dat", R"({"value":"FEEDFACE"})", nullptr, true, R"("***")"},
        {"ordinary", "/~/100/fb/fb0/dp/nvoTemp/dat", R"({"value":"FEEDFACE"})", nullptr, false,
         R"({"method":"PUT","url":"/~/100/fb/fb0/dp/nvoTemp/dat","body":{"value":"FEEDFACE"}})"},
    };
    for (const auto& c : cases) {
        RestRequest r;
        r.setMethod(RestRequest::PUT);
        r.setUri(tesk::base::Uri(c.url));
        Value value;
        // The same value serves for body and result, which works because no row gives both.
        if (c.body != nullptr && tesk::json::Converter().convertToJson(c.body, value)) r.setBody(value);
        if (c.result != nullptr && tesk::json::Converter().convertToJson(c.result, value)) r.setResult(value);
        if (c.fastPath) {
            auto* message = new Value(tesk::json::JT_Object);
            (*message)["message"] = "authenticationKey/value";
            (*message)["data"] = "FEEDFACE";
            // The message is handed over to the request, so the test does not delete it. The URL
            // set above still decides the masking, though the fast-path text leaves it out.
            r.setFastPathMessage(message);
            r.setFastPathTopic("qmx/0/s/ev/data");
        }
        EXPECT_NE(r.toString().find("FEEDFACE"), std::string::npos) << c.name << ": the wire keeps it";
        EXPECT_EQ(r.toLogString(), c.log) << c.name;
        // The row's name decides the expectation: a new row that needs no masking fails here
        // unless this check is changed too.
        EXPECT_EQ(r.holdsSecret(), std::string(c.name) != "ordinary") << c.name;
    }
}

// The numbers pin the enum values, with -1 for a text that is no method. The match is exact, in
// case and in length: "SubscribeFull" and "subscribe" both give -1.
TEST(SubscriptionRequest, MethodTexts) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"subscribeFull", 0},    {"subscribeDelta", 1},   {"unsubscribeFull", 2}, {"unsubscribeDelta", 3},
        {"changedDelta", 4},     {"changedFull", 5},      {"acknowledgeFull", 6}, {"acknowledgeDelta", 7},
        {"invalid", -1},         {"SubscribeFull", -1},   {"subscribe", -1},      {"", -1},
        {"GET", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubscriptionRequest::parseMethod(c.text), c.value) << c.text;
        EXPECT_EQ(SubscriptionRequest::isSubscriptionMethod(c.text), c.value != -1) << c.text;
        if (c.value != -1) {
            SubscriptionRequest r;
            r.setMethod(static_cast<SubscriptionRequest::Method>(c.value));
            EXPECT_EQ(r.getMethodAsString(), c.text);
        }
    }
    // Writing and reading are not symmetric at the edges: SM_invalid is written as "invalid", yet
    // that text is not accepted as a method. Values outside the enum, such as 8 and -2, give an
    // empty text.
    SubscriptionRequest r;
    r.setMethod(SubscriptionRequest::SM_invalid);
    EXPECT_EQ(r.getMethodAsString(), "invalid");
    r.setMethod(static_cast<SubscriptionRequest::Method>(8));
    EXPECT_EQ(r.getMethodAsString(), "");
    r.setMethod(static_cast<SubscriptionRequest::Method>(-2));
    EXPECT_EQ(r.getMethodAsString(), "");
}

// Runs from SM_invalid (-1) to the last method (7). For a method that is no acknowledgement,
// setSuccess stores nothing and warns, so the method has to be set before the success flag.
TEST(SubscriptionRequest, SuccessOnlyForAcknowledgements) {
    for (int m = -1; m <= 7; ++m) {
        SubscriptionRequest r;
        r.setMethod(static_cast<SubscriptionRequest::Method>(m));
        const bool ack = m == SubscriptionRequest::SM_acknowledgeFull || m == SubscriptionRequest::SM_acknowledgeDelta;
        const std::string log = logOf(tesk::base::Logger::WARN, [&] { r.setSuccess(true); });
        EXPECT_EQ(r.hasSuccess(), ack) << m;
        EXPECT_EQ(r.getSuccess(), ack) << m;
        EXPECT_EQ(log.find("[SubscriptionRequest::setSuccess] cannot set success property\n") != std::string::npos, !ack)
            << m;
    }
}

TEST(SubscriptionRequest, WireFormAndTopic) {
    SubscriptionRequest plain;
    // A new request counts as subscribeFull, and its URL is written even when empty. Ids, data and
    // success stay out until they are set.
    EXPECT_EQ(plain.toString(), R"({"method":"subscribeFull","url":""})");

    SubscriptionRequest full;
    full.setMethod(SubscriptionRequest::SM_acknowledgeDelta);
    // False must still reach the wire, since being set is tracked apart from the value. The empty
    // array counts as data in the same way.
    full.setSuccess(false);
    full.setData(Value(tesk::json::JT_Array));
    full.setUrl("/~/12/fb/3");
    full.setReqId(5);
    full.setMsgId(4);
    EXPECT_EQ(full.toString(),
              R"({"method":"acknowledgeDelta","msgID":4,"reqID":5,"url":"/~/12/fb/3","data":[],"success":false})");

    SubscriptionRequest noMethod;
    noMethod.setMethod(SubscriptionRequest::SM_invalid);
    Value data("d");
    // The swap trades contents with a request that had no data, so the caller's value comes back
    // null.
    noMethod.swapData(data);
    EXPECT_TRUE(data.isNull());
    EXPECT_EQ(noMethod.toString(), R"({"url":"","data":"d"})");
    noMethod.clearData();
    EXPECT_FALSE(noMethod.hasData());
    EXPECT_EQ(noMethod.getData(), nullptr);

    // Never the event topic and never a path, whatever the URL.
    std::string content, topic = "before";
    EXPECT_TRUE(full.prepare("evt", "resp", content, topic));
    EXPECT_EQ(topic, "resp");
    EXPECT_EQ(content, full.toString());
}

// Reading takes the leading number and ignores the rest: " 5x" gives 5, a text without a number
// gives 0, and 99999999999 is cut to INT32_MAX. The wire form is the bare number, so "on" goes out
// as 0.
TEST(ThrottleRequest, DataFromText) {
    const struct {
        const char* text;
        int32_t data;
    } cases[] = {
        {"1", 1}, {"0", 0}, {"on", 0}, {"", 0}, {" 5x", 5}, {"-3", -3}, {"99999999999", INT32_MAX},
    };
    for (const auto& c : cases) {
        ThrottleRequest r(c.text);
        EXPECT_EQ(r.getData(), c.data) << c.text;
        EXPECT_EQ(r.toString(), std::to_string(c.data)) << c.text;
    }
    ThrottleRequest r("1");
    r.setData("0");
    EXPECT_EQ(r.getData(), 0);
    r.setData(7);
    EXPECT_EQ(r.getData(), 7);
    EXPECT_EQ(r.getMethodAsString(), "PUT");
    std::string content = "c", topic = "t";
    // False tells the caller that there is nothing prepared: content and topic still hold what was
    // passed in.
    EXPECT_FALSE(r.prepare("evt", "resp", content, topic));
    EXPECT_EQ(content, "c");
    EXPECT_EQ(topic, "t");
}

}  // namespace
