/*
 * Checks with tables of inputs how a type path is mapped to a document type and how that path is
 * read from a document's meta object; unusable input gives DT_invalid or an empty string.
 */
#include "tesk/driver/TypeUtil.h"

#include <gtest/gtest.h>

#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

using namespace tesk::driver;

namespace {

// One "schema" segment after "type" is passed over, so "/~/type/schema/ws" is a web service, but a
// second one is not. The next segment decides and later ones are ignored. It must match exactly:
// "Dev" fails, and "dev%2Fx" stays one segment.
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

// A type is returned only if meta is an object and its type is a text; a type beside meta, at the
// top level, does not count.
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

}  // namespace
