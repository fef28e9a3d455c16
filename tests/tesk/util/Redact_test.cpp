#include "tesk/util/Redact.h"

#include <gtest/gtest.h>

#include <string>

#include "tesk/base/Logger.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using tesk::util::Redact;

namespace {

TEST(Redact, SecretKeys) {
    const struct {
        const char* key;
        bool secret;
    } cases[] = {
        {"password", true},          {"Password", true},           {"userPassword", true},
        {"mqttPASSWORD", true},      {"authenticationKey", true},  {"initialAuthenticationKey", true},
        {"ipAuthKey", true},         {"rniAuthKey", true},         {"AUTHKEY", true},
        {"passwordHint", false},     {"passwor", false},           {"user", false},
        {"key", false},              {"token", false},             {"authentication", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Redact::isSecretKey(c.key), c.secret) << c.key;
}

TEST(Redact, ValueText) {
    const struct {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"no secret: the text as written", R"({"b":1,"a":[true,null,"x"]})", R"({"b":1,"a":[true,null,"x"]})"},
        {"password masked", R"({"user":"u","password":"p"})", R"({"user":"u","password":"***"})"},
        {"at any depth and in arrays", R"({"body":{"arg":{"password":"x"}},"list":[{"ipAuthKey":"00ff"},[{"rniAuthKey":"1"}]]})",
         R"({"body":{"arg":{"password":"***"}},"list":[{"ipAuthKey":"***"},[{"rniAuthKey":"***"}]]})"},
        {"any kind of secret value", R"({"password":123,"authenticationKey":{"a":"b"},"ipAuthKey":["a"]})",
         R"({"password":"***","authenticationKey":"***","ipAuthKey":"***"})"},
        {"flags and null kept", R"({"password":true,"useAuthenticationKey":false,"authKey":null})",
         R"({"password":true,"useAuthenticationKey":false,"authKey":null})"},
        {"a value that reads password is no key", R"(["password",{"k":"password"}])", R"(["password",{"k":"password"}])"},
        {"scalar", "42", "42"},
    };
    for (const auto& c : cases) {
        tesk::json::Value v;
        ASSERT_TRUE(tesk::json::Converter().convertToJson(c.in, v)) << c.name;
        const tesk::json::Value before(v);
        EXPECT_EQ(Redact::toString(v), c.out) << c.name;
        EXPECT_EQ(v, before) << c.name << ": the value itself is not changed";
        EXPECT_EQ(Redact::text(c.in), c.out) << c.name;
        tesk::json::Value masked(v);
        Redact::mask(masked);
        EXPECT_EQ(masked.stringify(0), c.out) << c.name << ": masked in place";
    }
}

TEST(Redact, UnreadableTextIsReplacedWhole) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"password":"abc)", "(unreadable text of 16 bytes)"},
        {"password=abc", "(unreadable text of 12 bytes)"},
        {"", "(unreadable text of 0 bytes)"},
        // The reader stops after one value: what follows it is never shown.
        {R"({"a":1} password=abc)", R"({"a":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(Redact::text(c.in), c.out) << c.in;
    // A text over a bound on its values is not read past it: neither a part nor a secret shows.
    EXPECT_EQ(Redact::text(R"({"password":"abc","a":[1,2]})", 4), "(text of 28 bytes, more than 4 JSON values)");
    EXPECT_EQ(Redact::text(R"({"password":"abc","a":[1]})", 4), R"({"password":"***","a":[1]})");
}

// Text with invalid UTF-8 is repaired when written and the repair is logged: never with the
// secret itself.
TEST(Redact, WriterDoesNotLogARepairedSecret) {
    tesk::json::Value v;
    v["note"] = "bad\xff note";
    v["password"] = "bad\xff secret";
    const int32_t old = tesk::base::Logger::_logLevel.load();
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::DEBUG);
    ::testing::internal::CaptureStdout();
    const std::string text = v.stringify(0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    tesk::base::Logger::_logLevel.store(old);
    EXPECT_EQ(text, "{\"note\":\"bad\xEF\xBF\xBD note\",\"password\":\"bad\xEF\xBF\xBD secret\"}");
    EXPECT_NE(log.find("note"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find("encoding errors when escaping '***'"), std::string::npos) << log;
}

}  // namespace
