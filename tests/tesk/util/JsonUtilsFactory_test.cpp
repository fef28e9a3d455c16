/*
 * Checks how JSON values are turned into schema objects and how deleteChild edits a value tree.
 * createSchemaDoc chooses the class from a type text and compares it with the meta type in the
 * body, createSchemaObj chooses by request path, and createSchemaObject reads a value into a given
 * class and turns a failed read into null. The caller owns the returned object, so most tests put
 * it straight into a unique_ptr. Results are judged by class name, document kind and the log text
 * captured at a chosen level.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/LogCapture.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/JsonSchema.h"
#include "tesk/base/Uri.h"
#include "tesk/driver/DocumentType.h"
#include "tesk/json/Converter.h"
#include "tesk/json/GenericJson.h"
#include "tesk/json/Value.h"
#include "tesk/schema/About.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Command.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Network.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/Service.h"
#include "tesk/schema/WebService.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/util/JsonUtils.h"

using tesk::base::JsonSchema;
using tesk::base::Logger;
using tesk::base::Uri;
using tesk::json::GenericJson;
using tesk::json::Value;
using tesk::testing::countOf;
using tesk::testing::logOf;
using tesk::util::JsonUtils;
namespace driver = tesk::driver;
namespace schema = tesk::schema;

namespace {

// Text that does not parse records a failure but does not stop the test; the value is returned as
// it stands.
Value parse(const std::string& text) {
    Value v;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, v)) << text;
    return v;
}

// The type is inserted without escaping, so it must not contain quotes or backslashes.
std::string withMetaType(const std::string& type) { return R"({"meta":{"type":")" + type + R"("}})"; }

// The class of what the factory made, by name; "null" for nothing.
std::string classOf(const JsonSchema* object) { return object == nullptr ? "null" : typeid(*object).name(); }
// Type names differ between compilers, so they are compared only with those from classOf, which
// sees the dynamic class behind the base pointer.
template <class T>
std::string nameOf() {
    return typeid(T).name();
}

// The meta type must equal the document type or continue it after a slash with a non-empty
// segment; a single slash at the end is accepted. "/~/type/device" shares the leading letters of
// "/~/type/dev" but not a segment border, and "/~/type/dev//x" has an empty segment, so both are
// dropped.
TEST(SchemaFactory, MetaTypeMustNameTheDocumentType) {
    const struct {
        const char* metaType;
        bool kept;
    } cases[] = {
        {"/~/type/dev", true},
        {"/~/type/dev/", true},
        {"/~/type/dev/lon", true},
        {"/~/type/dev/lon/", true},
        {"/~/type/device", false},
        {"/~/type/dev//x", false},
        {"/~/type/dev//", false},
        {"/~/type/de", false},
        {"/~/type/schema/dev", false},
        {"~/type/dev", false},
        {"/~/types/dev", false},
        {"/~/type/channel", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<JsonSchema> doc;
        const std::string log = logOf(Logger::DEBUG, [&] {
            doc.reset(JsonUtils::createSchemaDoc("/~/type/dev", parse(withMetaType(c.metaType))));
        });
        EXPECT_EQ(classOf(doc.get()), c.kept ? nameOf<schema::Device>() : "null") << c.metaType;
        // A dropped document leaves exactly one message, and a kept one leaves none.
        EXPECT_EQ(countOf(log, "document dropped"), c.kept ? 0 : 1) << c.metaType << "\n" << log;
    }
}

TEST(SchemaFactory, DroppedDocumentIsLoggedAtDebugWithSecretsMasked) {
    const Value body = parse(R"({"meta":{"type":"/~/type/channel","label":"x"},"password":"hunter2"})");
    const std::string log = logOf(Logger::DEBUG, [&] {
        std::unique_ptr<JsonSchema> doc(JsonUtils::createSchemaDoc("/~/type/host", body));
        EXPECT_EQ(doc, nullptr);
    });
    EXPECT_NE(log.find("[JsonUtils::createSchemaDoc] meta type '/~/type/channel' does not match type '/~/type/host'"),
              std::string::npos)
        << log;
    // The harmless label shows that the body was printed, so the missing password value below
    // means it was masked and not that the body was left out.
    EXPECT_NE(log.find(R"("label":"x")"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    // At INFO the drop prints nothing. The result is null here, which delete accepts.
    EXPECT_EQ(logOf(Logger::INFO, [&] { delete JsonUtils::createSchemaDoc("/~/type/host", body); }), "");
}

// The type given by the caller selects the class, while the meta type only has to fit it. The type
// with "schema/" also makes a Device and expects a meta type without that segment; the reverse
// pairing is refused in the test of meta types above.
TEST(SchemaFactory, TypeTextChoosesTheClass) {
    const struct {
        const char* type;
        const char* metaType;
        std::string made;
        // Asked of the finished object through getDocumentType, so it checks a second mapping
        // apart from the choice of class.
        driver::DocumentType kind;
    } cases[] = {
        {"/~/type/driver", "/~/type/driver/LON", nameOf<schema::Driver>(), driver::DT_Driver},
        {"/~/type/network", "/~/type/network", nameOf<schema::Network>(), driver::DT_Network},
        {"/~/type/channel", "/~/type/channel/TP-FT-10", nameOf<schema::Channel>(), driver::DT_Channel},
        {"/~/type/dev", "/~/type/dev/LON", nameOf<schema::Device>(), driver::DT_Device},
        {"/~/type/schema/dev", "/~/type/dev/LON", nameOf<schema::Device>(), driver::DT_Device},
        {"/~/type/iface", "/~/type/iface", nameOf<schema::Iface>(), driver::DT_Iface},
        {"/~/type/niface", "/~/type/niface", nameOf<schema::Niface>(), driver::DT_Niface},
        {"/~/type/host", "/~/type/host", nameOf<schema::Host>(), driver::DT_Host},
        {"/~/type/service", "/~/type/service/mqtt", nameOf<schema::Service>(), driver::DT_Service},
        {"/~/type/command", "/~/type/command", nameOf<schema::Command>(), driver::DT_Command},
        {"/~/type/ws", "/~/type/ws", nameOf<schema::WebService>(), driver::DT_WebService},
    };
    for (const auto& c : cases) {
        std::unique_ptr<JsonSchema> doc(JsonUtils::createSchemaDoc(c.type, parse(withMetaType(c.metaType))));
        EXPECT_EQ(classOf(doc.get()), c.made) << c.type;
        EXPECT_EQ(JsonUtils::getDocumentType(doc.get()), c.kind) << c.type;
    }
}

TEST(SchemaFactory, TypeWithoutClassGivesGenericJsonThatWritesBackItsValue) {
    // The body below has the same meta type for all these types, so the comparison with the meta
    // type does not drop a document that has no class of its own.
    const char* types[] = {"/~/type/fb/x", "/~/type/app", "/~/type/about", "/x/type/dev", "dev"};
    // "z" stands before "a" so that the comparison fails if the members come back sorted; the
    // array mixes an integer, a fraction, null and an object.
    const std::string text = R"({"meta":{"type":"/~/type/fb/x"},"z":[1,2.5,null,{"b":false}],"a":"t"})";
    for (const char* type : types) {
        std::unique_ptr<JsonSchema> doc;
        const std::string log =
            logOf(Logger::DEBUG, [&] { doc.reset(JsonUtils::createSchemaDoc(type, parse(text))); });
        ASSERT_EQ(classOf(doc.get()), nameOf<GenericJson>()) << type;
        EXPECT_EQ(doc->stringify(), text) << type;
        EXPECT_EQ(JsonUtils::getDocumentType(doc.get()), driver::DT_invalid);
        // The message is matched letter for letter, so its wording here and in the factory must
        // change together.
        EXPECT_EQ(log.find(std::string("[JsonUtils::createSchemaDoc] unkonwn type '") + type +
                           "', using generic object\n") == std::string::npos,
                  false)
            << log;
    }
}

TEST(SchemaFactory, EmptyTypeGivesNullAndOneWarning) {
    // Starts as a non-null marker, so the null below must come from the call. The marker must
    // never be dereferenced or deleted.
    JsonSchema* doc = reinterpret_cast<JsonSchema*>(1);
    const std::string log = logOf(Logger::WARN, [&] { doc = JsonUtils::createSchemaDoc("", parse("{}")); });
    EXPECT_EQ(doc, nullptr);
    // Compares from the warning to the end of the log, so a further line after it would fail the
    // test, while the line prefix before it is left out.
    EXPECT_EQ(log.substr(log.find("WARN")), "WARN  - [JsonUtils::createSchemaDoc] missing type\n");
}

// A path to a whole document, "/~/12" or "/~/cmd/12", takes the class from the meta type of the
// body. Deeper paths name a fragment, and there the path alone decides, so "{}" is enough; dp and
// cp lead to the same classes. A path that stops between two levels, such as "/~/12/fb/3/dp", or
// goes beyond dat gives null even with a complete body.
TEST(SchemaFactory, RequestPathChoosesTheObject) {
    const std::string device = withMetaType("/~/type/dev/LON");
    const std::string command = withMetaType("/~/type/command");
    const struct {
        const char* path;
        std::string body;
        std::string made;
        // Tells the two kinds of null apart: true if the path itself fits no object, false if an
        // object was made or the body was at fault.
        bool debugLine;  // "cannot create schema object"
    } cases[] = {
        {"/~/12", device, nameOf<schema::Device>(), false},
        {"/~/12", command, nameOf<schema::Command>(), false},
        {"/~/12", "{}", "null", false},  // no meta type: the factory's warning
        {"/~/cmd/12", command, nameOf<schema::Command>(), false},
        {"/~/12/fb/3/dp/7/dat", "{}", nameOf<schema::fragment::dp::Dat>(), false},
        {"/~/12/fb/3/cp/7/dat", "{}", nameOf<schema::fragment::dp::Dat>(), false},
        {"/~/12/fb/3/dp/7", "{}", nameOf<schema::fragment::DeviceDp>(), false},
        {"/~/12/fb/3/cp/7", "{}", nameOf<schema::fragment::DeviceDp>(), false},
        {"/~/12/fb/3", "{}", nameOf<schema::fragment::DeviceFb>(), false},
        {"/~/cmd/12/state/5", "{}", nameOf<schema::fragment::Cmd>(), false},
        {"/~/cmd/12/service/5", "{}", nameOf<schema::fragment::Cmd>(), false},
        {"/~/12/fb/3/dp/7/dat/value", "{}", "null", true},
        {"/~/12/fb/3/dp/7/cfg", "{}", "null", true},
        {"/~/12/fb/3/dp", "{}", "null", true},
        {"/~/12/meta", device, "null", true},
        {"/~/cmd", command, "null", true},
        {"/~/cmd/12/state", "{}", "null", true},
        {"/~", device, "null", true},
    };
    for (const auto& c : cases) {
        std::unique_ptr<JsonSchema> made;
        const std::string log = logOf(Logger::DEBUG, [&] {
            made.reset(JsonUtils::createSchemaObj(Uri(c.path), parse(c.body)));
        });
        EXPECT_EQ(classOf(made.get()), c.made) << c.path << " " << c.body;
        EXPECT_EQ(countOf(log, std::string("[JsonUtils::createSchemaObj] cannot create schema object from uri '") +
                                   c.path + "'\n"),
                  c.debugLine ? 1 : 0)
            << c.path << "\n" << log;
    }
}

// A null body is turned away before the path matters: the last path would log a line at DEBUG with
// the body "{}", yet here nothing appears even at TRACE.
TEST(SchemaFactory, NullBodyGivesNullWithoutLog) {
    const char* paths[] = {"/~/12", "/~/12/fb/3/dp/7", "/~/12/fb/3/dp/7/dat/value"};
    for (const char* path : paths) {
        JsonSchema* made = reinterpret_cast<JsonSchema*>(1);
        EXPECT_EQ(logOf(Logger::TRACE, [&] { made = JsonUtils::createSchemaObj(Uri(path), Value()); }), "") << path;
        EXPECT_EQ(made, nullptr) << path;
    }
}

// Reads by a rule of the test: fails with a message on "bad", throws on "throw" and "raise".
class Probe : public JsonSchema {
public:
    JsonSchema* clone() const override { return new Probe(*this); }
    JsonSchema& assign(const JsonSchema&) override { return *this; }
    // A Probe has no state of its own, so two of them are equal whenever both are of this class;
    // assign has nothing to copy for the same reason.
    bool equals(const JsonSchema& other) const override { return dynamic_cast<const Probe*>(&other) != nullptr; }
    bool fromJson(const Value& value, tesk::base::JsonParsingStack& stack) override {
        // The value must be a JSON string, which is why the table further down keeps the inner
        // quotes, as in R"("bad")".
        const std::string& text = value.asString();
        if (text == "throw") throw std::runtime_error("boom");
        // An int is no std::exception, so it has no message to report and is logged as (unknown).
        if (text == "raise") throw 7;
        if (text != "bad") return true;
        // The segment stays on the stack when the read fails, because the log takes the path from
        // there: "x" with this error becomes "/x : bad x".
        stack.push("x");
        stack.setError("bad x");
        return false;
    }
};

TEST(SchemaFactory, FailedReadsAreLoggedAndGiveNull) {
    // A read that throws has neither pushed a segment nor set an error, so the path before the
    // colon is empty and a default text stands in for the message.
    const std::string noMessage = "[createSchemaObject][parsing-error]  : (no explicit fault message)\n";
    const struct {
        const char* name;
        const char* value;
        bool made;
        std::vector<std::string> warnings;  // in this order
    } cases[] = {
        {"read_succeeds", R"("good")", true, {}},
        {"read_fails_with_its_path", R"("bad")", false, {"[createSchemaObject][parsing-error] /x : bad x\n"}},
        {"standard_exception_then_parse_error", R"("throw")", false,
         {"[createSchemaObject][exception] boom\n", noMessage}},
        {"other_exception_then_parse_error", R"("raise")", false,
         {"[createSchemaObject][exception] (unknown)\n", noMessage}},
    };
    for (const auto& c : cases) {
        // The flag controls the logging alone: without it the same object or null comes back and
        // nothing is printed.
        for (bool log : {true, false}) {
            std::unique_ptr<Probe> made;
            const std::string out =
                logOf(Logger::TRACE, [&] { made.reset(JsonUtils::createSchemaObject<Probe>(parse(c.value), log)); });
            EXPECT_EQ(made != nullptr, c.made) << c.name;
            if (!log) {
                EXPECT_EQ(out, "") << c.name;
                continue;
            }
            // The count rules out extra warnings; the loop below then checks the text and the
            // order.
            EXPECT_EQ(countOf(out, " WARN  - "), static_cast<int>(c.warnings.size())) << c.name << "\n" << out;
            std::string::size_type at = 0;
            for (const std::string& line : c.warnings) {
                // Each search starts where the previous warning was found, so a line that appears
                // too early is not matched.
                at = out.find(" WARN  - " + line, at);
                ASSERT_NE(at, std::string::npos) << c.name << ": " << line << "\n" << out;
            }
        }
    }
}

// The meta type fits, so the null comes from reading the body. Unlike a document dropped for its
// type, which is logged at DEBUG, this one is reported at WARN, and only once.
TEST(SchemaFactory, DeviceBodyThatFailsItsReadGivesOneWarning) {
    const Value body = parse(R"({"meta":{"type":"/~/type/dev","id":"7"}})");
    std::unique_ptr<JsonSchema> doc;
    const std::string log = logOf(Logger::WARN, [&] { doc.reset(JsonUtils::createSchemaDoc("/~/type/dev", body)); });
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(countOf(log, "WARN"), 1) << log;
    EXPECT_EQ(countOf(log, "[createSchemaObject][parsing-error]  : (no explicit fault message)\n"), 1) << log;
}

// Null is accepted and has no document type. Neither do a fragment such as Cmd, the generic object
// and a plain Object, although all of them are schema objects.
TEST(SchemaFactory, DocumentTypeOfEachClass) {
    const schema::About about;
    const schema::fragment::Cmd cmd;
    const GenericJson generic;
    const schema::Object plain;
    EXPECT_EQ(JsonUtils::getDocumentType(nullptr), driver::DT_invalid);
    EXPECT_EQ(JsonUtils::getDocumentType(&about), driver::DT_About);
    EXPECT_EQ(JsonUtils::getDocumentType(&cmd), driver::DT_invalid);
    EXPECT_EQ(JsonUtils::getDocumentType(&generic), driver::DT_invalid);
    EXPECT_EQ(JsonUtils::getDocumentType(&plain), driver::DT_invalid);
}

// Removing an inner element leaves null in its place, so the later indexes keep their meaning;
// only the last element shortens the array. [1,2,3] becomes [1,null,3] without index 1 and [1,2]
// without index 2. An index must be written in its plain decimal form, so "01" and "-1" are
// refused. Whenever the result is false, the tree is unchanged.
TEST(DeleteChild, RemovesMembersAndElements) {
    const struct {
        const char* name;
        const char* tree;
        const char* path;
        bool removed;
        const char* after;
    } cases[] = {
        {"inner_element_becomes_null", R"({"a":[1,2,3]})", "a/1", true, R"({"a":[1,null,3]})"},
        {"last_element_is_removed", R"({"a":[1,2,3]})", "a/2", true, R"({"a":[1,2]})"},
        {"first_of_one_is_removed", R"({"a":[1]})", "a/0", true, R"({"a":[]})"},
        {"index_not_a_number", R"({"a":[1,2,3]})", "a/x", false, R"({"a":[1,2,3]})"},
        {"index_not_exact", R"({"a":[1,2,3]})", "a/01", false, R"({"a":[1,2,3]})"},
        {"index_negative", R"({"a":[1,2,3]})", "a/-1", false, R"({"a":[1,2,3]})"},
        {"index_past_the_end", R"({"a":[1,2,3]})", "a/3", false, R"({"a":[1,2,3]})"},
        {"member", R"({"a":1,"b":2})", "b", true, R"({"a":1})"},
        {"nested_member", R"({"a":{"b":{"c":1,"d":2}}})", "/a/b/c", true, R"({"a":{"b":{"d":2}}})"},
        {"member_inside_an_element", R"({"a":[{"x":1},{"y":2}]})", "a/1/y", true, R"({"a":[{"x":1},{}]})"},
        {"missing_member", R"({"a":1})", "c", false, R"({"a":1})"},
        {"missing_inner_member", R"({"a":1})", "c/d", false, R"({"a":1})"},
        {"through_a_scalar", R"({"a":1})", "a/b", false, R"({"a":1})"},
        {"member_of_an_array", R"({"a":[1]})", "a/0/x", false, R"({"a":[1]})"},
        {"root_is_no_object", R"(5)", "a", false, R"(5)"},
        {"empty_path", R"({"a":1})", "", false, R"({"a":1})"},
    };
    for (const auto& c : cases) {
        // deleteChild edits the tree in place, so each row parses a new one.
        Value tree = parse(c.tree);
        EXPECT_EQ(JsonUtils::deleteChild(tree, Uri(c.path)), c.removed) << c.name;
        EXPECT_EQ(tree.stringify(), c.after) << c.name;
    }
}

TEST(DeleteChild, EmptyEntriesStayEmpty) {
    Value tree;
    // Writing to index 3 makes the array four entries long. The skipped entries are null pointers
    // in the array, not values that hold null, although both are written as null.
    tree["a"][3] = 4;  // entries 0 to 2 are empty
    ASSERT_EQ(tree["a"].getArray()[1], nullptr);
    // Counts as removed because the index lies inside the array, even though the entry was already
    // empty.
    EXPECT_TRUE(JsonUtils::deleteChild(tree, Uri("a/1")));
    EXPECT_EQ(tree["a"].getArray()[1], nullptr);
    EXPECT_FALSE(JsonUtils::deleteChild(tree, Uri("a/1/x"))) << "an empty entry leads nowhere";
    // Index 3 is the last one, so the array shrinks by exactly that entry; the empty ones that now
    // end it are not trimmed, and the size stays 3.
    EXPECT_TRUE(JsonUtils::deleteChild(tree, Uri("a/3")));
    EXPECT_EQ(tree.stringify(), R"({"a":[null,null,null]})");
    EXPECT_EQ(tree["a"].getSize(), 3u);
}

}  // namespace
