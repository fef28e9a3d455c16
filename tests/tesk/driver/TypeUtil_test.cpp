#include "tesk/driver/TypeUtil.h"

#include <gtest/gtest.h>

#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using namespace tesk::driver;

namespace {

TEST(TypeUtil, TypeToDocumentType) {
    const struct {
        const char* type;
        DocumentType expected;
    } cases[] = {
        {"/~/type/dev/LON/80000C503C030422", DT_Device},
        {"/~/type/schema/dev/LON/80000C503C030422", DT_Device},
        {"/~/type/dev", DT_Device},
        {"/~/type/channel/tesk", DT_Channel},
        {"~/type/channel", DT_Channel},  // only segments are compared
        {"/~/type/driver", DT_Driver},
        {"/~/type/network", DT_Network},
        {"/~/type/iface", DT_Iface},
        {"/~/type/niface", DT_Niface},
        {"/~/type/host", DT_Host},
        {"/~/type/service", DT_Service},
        {"/~/type/command", DT_Command},
        {"/~/type/app/dataLogger", DT_App},
        {"/~/type/ws", DT_WebService},
        {"/~/type/schema/ws", DT_WebService},
        {"/~/type/schema", DT_invalid},
        {"/~/type/schema/", DT_invalid},
        {"/~/type/schema/schema", DT_invalid},
        {"/~/type/schema/portControl", DT_invalid},
        {"/~/type/fb", DT_invalid},
        {"/~/type/dpCfg", DT_invalid},
        {"/~/type/connection", DT_invalid},
        {"/~/type/Dev", DT_invalid},
        {"/~/type/dev%2Fx", DT_invalid},
        {"/~/type", DT_invalid},
        {"/x/type/dev", DT_invalid},
        {"/~/types/dev", DT_invalid},
        {"", DT_invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(TypeUtil::typeToDocumentType(c.type), c.expected) << c.type;
}

TEST(TypeUtil, MetaType) {
    const struct {
        const char* json;
        const char* type;
    } cases[] = {
        {R"({"meta":{"type":"/~/type/dev/x"}})", "/~/type/dev/x"},
        {R"({"meta":{"type":5}})", ""},
        {R"({"meta":"x"})", ""},
        {R"({"type":"/~/type/dev"})", ""},
        {"null", ""},
    };
    for (const auto& c : cases) {
        tesk::json::Value doc;
        ASSERT_TRUE(tesk::json::Converter().convertToJson(c.json, doc));
        EXPECT_EQ(TypeUtil::getMetaType(doc), c.type) << c.json;
    }
}

TEST(TypeUtil, DocumentTypeOfDocuments) {
    const struct {
        const char* json;
        DocumentType ofDocument;  // getDocumentType of the whole text
        DocumentType ofMeta;      // getMetaDocumentType of its "meta" member
    } cases[] = {
        {R"({"meta":{"type":"/~/type/dev/LON/Router"}})", DT_Device, DT_Device},
        {R"({"meta":{"type":"/~/type/schema/channel"}})", DT_Channel, DT_Channel},
        {R"({"meta":{"type":"/~/type/fb"}})", DT_invalid, DT_invalid},
        {R"({"meta":{"type":["/~/type/dev"]}})", DT_invalid, DT_invalid},
        {R"({"meta":{"type":null}})", DT_invalid, DT_invalid},
        {R"({"meta":{}})", DT_invalid, DT_invalid},
        {R"({"type":"/~/type/dev"})", DT_invalid, DT_invalid},
        {"[]", DT_invalid, DT_invalid},
    };
    for (const auto& c : cases) {
        tesk::json::Value doc;
        ASSERT_TRUE(tesk::json::Converter().convertToJson(c.json, doc));
        EXPECT_EQ(TypeUtil::getDocumentType(doc), c.ofDocument) << c.json;
        const tesk::json::Value* meta = doc.getProperty("meta");
        EXPECT_EQ(TypeUtil::getMetaDocumentType(meta ? *meta : tesk::json::Value::nullValue), c.ofMeta) << c.json;
    }
}

TEST(TypeUtil, CfgType) {
    const struct {
        const char* json;
        const char* type;
    } cases[] = {
        {R"({"cfg":{"type":"/~/type/cpCfg"}})", "/~/type/cpCfg"},
        {R"({"cfg":{"type":1}})", ""},
        {R"({"meta":{"type":"/~/type/dev"}})", ""},
        {"5", ""},
    };
    for (const auto& c : cases) {
        tesk::json::Value doc;
        ASSERT_TRUE(tesk::json::Converter().convertToJson(c.json, doc));
        EXPECT_EQ(TypeUtil::getCfgType(doc), c.type) << c.json;
    }
}

TEST(TypeUtil, SubType) {
    const struct {
        const char* type;
        const char* subType;
    } cases[] = {
        {"/~/type/dev/LON/Router", "LON/Router"},
        {"/~/type/dev/LON", "LON"},
        {"/~/type/dev", ""},
        {"/~/type/dev/", ""},  // one empty fourth segment
        {"/~/type/dev/LON/", "LON/"},
        {"/~/type/dev/a%2Fb/c", "a/b/c"},  // segments joined as they read, unescaped
        {"/x/y/z/w", "w"},                 // the first three segments are not examined
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TypeUtil::getSubType(c.type), c.subType) << c.type;
}

TEST(TypeUtil, DocumentTypeNames) {
    const char* const names[] = {"DT_invalid", "DT_About",   "DT_Driver", "DT_Network", "DT_Channel",
                                 "DT_Device",  "DT_Iface",   "DT_Niface", "DT_Host",    "DT_Service",
                                 "DT_Command", "DT_App",     "DT_WebService"};
    for (int i = 0; i <= 12; ++i) EXPECT_STREQ(toString(static_cast<DocumentType>(i)), names[i]) << i;
    EXPECT_STREQ(toString(static_cast<DocumentType>(13)), "(unknown DocumentType)");
    EXPECT_STREQ(toString(static_cast<DocumentType>(-1)), "(unknown DocumentType)");
}

}  // namespace
