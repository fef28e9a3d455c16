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

// Every URL that names a secret of the system: its body is the secret or holds it. Beside them
// the URLs of ordinary values, which must stay readable.
TEST(Redact, SecretUrls) {
    const struct {
        const char* url;
        bool secret;
    } cases[] = {
        {"/~/-2/meta/authenticationKey", true},                       // network key
        {"/~/100/meta/authenticationKey", true},                      // device
        {"/~/40/fb/cfgsrv/dp/authenticationKey/dat", true},           // served channel's key
        {"/~/40/fb/cfgsrv/dp/authenticationKey/dat/value", true},
        {"/~/40/fb/cfgsrv/dp/authenticationKey/cfg", true},           // its default may be the key
        {"/~/100/meta/properties/ipAuthKey", true},                   // IP-852
        {"/~/100/meta/properties/rniAuthKey", true},                  // RNI
        {"/~/100/meta/properties/initialAuthenticationKey", true},    // imported device key
        {"/~/7/meta/credentials/password", true},                     // service password
        {"/~/100/cmd/authenticate/arg/password", true},               // command argument
        {"40/fb/cfgsrv/dp/authenticationKey/dat/value", true},        // without "/~"
        {"~/40/meta/authenticationKey", true},
        {"p/request/40/fb/cfgsrv/dp/authenticationKey/dat/value", true},  // MQTT topic
        {"/~/40/fb/cfgsrv/dp/authentication%4Bey/dat", true},         // percent escapes
        {"/~/40/fb/cfgsrv/dp/authentication%254bey/dat", true},       // escaped twice
        {"/~/40/fb/cfgsrv/dp/x%2FauthenticationKey/dat", true},       // escaped slash
        {"/~/40/fb/cfgsrv/dp/AUTHENTICATIONKEY/dat", true},
        {"/~/40/meta/authenticationKey?fields=all", true},
        {"/~/-2/meta/useAuthenticationKey", true},                    // its flag stays readable
        {"/~/40/fb/cfgsrv/dp/authentication/dat/value", false},
        {"/~/40/fb/cfgsrv/dp/configurationDump/dat/value", false},   // saved without the key
        {"/~/40/fb/cfgsrv/dp/authenticationKeyHint/dat", false},
        {"/~/7/meta/credentials", false},                             // its members are masked
        {"/~/100/fb/fb0/dp/nvoTemp/dat/value", false},
        {"/~/type/fb/LON/configServerScanner", false},
        {"/~/40/fb/cfgsrv/dp/key/dat", false},
        {"/~/100/meta/passwordHint", false},
        {"/~/100/%", false},
        {"/~/100/%zz/%4", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Redact::isSecretUrl(c.url), c.secret) << c.url;
}

// A body sent to a URL that names a secret is masked whole, whatever its kind; elsewhere only
// secret members are.
TEST(Redact, BodyUnderAUrl) {
    const char* const key = "/~/40/fb/cfgsrv/dp/authenticationKey/dat/value";
    const char* const plain = "/~/100/fb/fb0/dp/nvoTemp/dat/value";
    const struct {
        const char* name;
        const char* url;
        const char* in;
        const char* out;
    } cases[] = {
        {"string", key, R"("FEEDFACE")", R"("***")"},
        {"number", key, "4711", R"("***")"},
        {"object", key, R"({"status":{},"value":"FEEDFACE"})", R"("***")"},
        {"array", key, R"(["FEED","FACE"])", R"("***")"},
        {"null stays", key, "null", "null"},
        {"flag stays", "/~/-2/meta/useAuthenticationKey", "true", "true"},
        {"ordinary string", plain, R"("FEEDFACE")", R"("FEEDFACE")"},
        {"ordinary object, secret member", plain, R"({"value":1,"password":"p"})", R"({"value":1,"password":"***"})"},
    };
    for (const auto& c : cases) {
        tesk::json::Value v;
        ASSERT_TRUE(tesk::json::Converter().convertToJson(c.in, v)) << c.name;
        EXPECT_EQ(Redact::toString(c.url, v), c.out) << c.name;
        EXPECT_EQ(Redact::holdsSecret(c.url, v), std::string(c.in) != c.out) << c.name;
        Redact::mask(c.url, v);
        EXPECT_EQ(v.stringify(0), c.out) << c.name << ": masked in place";
    }
}

// Request texts as they arrive (the topic gives the URL) or as they leave (their own "url"):
// under a URL that names a secret only the request's method, URL, ids and HTTP status show.
TEST(Redact, RequestTextUnderAUrl) {
    const std::string topic = "p/request/40/fb/cfgsrv/dp/authenticationKey/dat/value";
    const struct {
        const char* name;
        std::string url;
        const char* in;
        const char* out;
    } cases[] = {
        {"body of a payload on the topic", topic, R"({"method":"PUT","reqID":6,"body":"FEEDFACE"})",
         R"({"method":"PUT","reqID":6,"body":"***"})"},
        {"the text's own url", "",
         R"({"method":"PUT","url":"/~/40/fb/cfgsrv/dp/authenticationKey/dat","msgID":3,)"
         R"("body":{"value":"FEEDFACE"},"status":200})",
         R"({"method":"PUT","url":"/~/40/fb/cfgsrv/dp/authenticationKey/dat","msgID":3,"body":"***","status":200})"},
        {"every other member", topic, R"({"method":"PUT","result":"FEEDFACE","error":"FEEDFACE","value":"FEEDFACE"})",
         R"({"method":"PUT","result":"***","error":"***","value":"***"})"},
        {"a text that is no request", topic, R"({"value":"FEEDFACE"})", R"("***")"},
        {"a bare value", topic, R"("FEEDFACE")", R"("***")"},
        {"a read without body", "", R"({"method":"GET","url":"/~/-2/meta/authenticationKey","reqID":1})",
         R"({"method":"GET","url":"/~/-2/meta/authenticationKey","reqID":1})"},
        {"an ordinary topic", "p/request/100/fb/fb0/dp/nvoTemp/dat/value", R"({"method":"PUT","body":"FEEDFACE"})",
         R"({"method":"PUT","body":"FEEDFACE"})"},
        {"unreadable", topic, R"({"body":"FEEDFACE)", "(unreadable text of 17 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Redact::text(c.in, 0, c.url), c.out) << c.name;
}

// Inside a secret scope every value is masked, flags and null aside; an inner scope that is not
// secret keeps the outer one, and its end restores what was before.
TEST(Redact, SecretScope) {
    const tesk::json::Value number(4711);
    EXPECT_EQ(Redact::toString(number), "4711");
    {
        const Redact::SecretScope outer(true);
        EXPECT_TRUE(Redact::SecretScope::active());
        EXPECT_EQ(Redact::toString(number), R"("***")");
        EXPECT_EQ(Redact::toString(tesk::json::Value(true)), "true");
        {
            const Redact::SecretScope inner(false);
            EXPECT_EQ(Redact::toString(number), R"("***")");
        }
        EXPECT_TRUE(Redact::SecretScope::active());
    }
    EXPECT_FALSE(Redact::SecretScope::active());
    const Redact::SecretScope plain(false);
    EXPECT_EQ(Redact::toString(number), "4711");
    // A scope that asks is asked once, and only when something is written inside it.
    int asked = 0;
    const auto ask = [](const void* count) {
        ++*static_cast<int*>(const_cast<void*>(count));
        return true;
    };
    {
        const Redact::SecretScope quiet(ask, &asked);
    }
    EXPECT_EQ(asked, 0);
    {
        const Redact::SecretScope lazy(ask, &asked);
        EXPECT_EQ(Redact::toString(number), R"("***")");
        EXPECT_EQ(Redact::toString(number), R"("***")");
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Redact::toString(number), "4711");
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
