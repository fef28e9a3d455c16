/*
 * Walks, measures, searches and clones the member tree behind a variable type. Helper functions
 * build small XML items, the fixture writes them as one resource file, and a TypeManager turns
 * them into types when a test looks one up. The layout helper then runs the tree's own traversal
 * and flattens it into a string, so a table can state byte positions. Files have to be written and
 * the base folder set before the first lookup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VarkindTest.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"
#include "varkind/MemAggregate.h"
#include "varkind/MemScalar.h"
#include "varkind/TypeManager.h"
#include "varkind/VarType.h"

using namespace tesk::varkind;
using tesk::base::BigEndian;
using tesk::base::Logger;
using tesk::varkind::testing::countOf;
using tesk::varkind::testing::logOf;
using tesk::varkind::testing::TempResources;

namespace {

// The extra text lands inside the member but outside its scalar element, which is where the
// dynamic array below puts its two size elements.
std::string scalar(const char* name, const char* nc = "unsigned char", const char* extra = "") {
    return std::string("<member><scalar><nc-type>") + nc + "</nc-type></scalar>" + extra + "<p-name>" + name +
           "</p-name></member>";
}
std::string bitfield(const char* name, int width, int offset) {
    return "<member><bitfield><width>" + std::to_string(width) + "</width><offset>" + std::to_string(offset) +
           "</offset></bitfield><p-name>" + name + "</p-name></member>";
}
std::string structure(const char* id, int idx, const std::string& members, const char* cat = "struct") {
    return std::string("<nvt id='") + id + "' idx='" + std::to_string(idx) + "'><aggregate cat='" + cat +
           "'><members>" + members + "</members></aggregate></nvt>";
}

// Where the walk visits each leaf: "name@byte", elements with their index.
std::string layout(TypeManager& tm, const VarType* type, bool dynamic = false, int32_t count = -1) {
    std::string out;
    Member::Context context(&tm, BigEndian, false);
    context.varType = type;
    // The option lives in the shared manager, so it is set on each call; otherwise a dynamic case
    // would change the layout of the case after it.
    tm.setUseDynamicArrays(dynamic);
    auto onMember = [&](Member::Context& c, const Member& m) {
        // Aggregates and the visit to an array as a whole (index below 0) print nothing, so the
        // string holds just plain leaves and array elements. Returning true lets the walk go on
        // into them.
        if (m.kind == Member::K_Aggregate || (m.isArray() && c.index < 0)) return true;
        if (!out.empty()) out += ' ';
        out += m.progName + (c.index >= 0 ? "[" + std::to_string(c.index) + "]" : "") + "@" + std::to_string(c.bytePos);
        // The count has to reach the context before the walk comes to the array behind it. With
        // count 3, data takes bytes 1 to 3 and the next member starts at 4. A negative count
        // leaves the context as it was.
        if (m.progName == "count" && count >= 0) c.arraySize = count;
        return true;
    };
    auto onEnd = [](Member::Context&, const Member&) { return true; };
    if (!type->root->traverse(context, onMember, onEnd)) return "(failed)";
    return out + " end@" + std::to_string(context.bytePos);
}

// Gives each test its own folder and manager, so no type, option or warning setting carries over
// between tests.
class MemberTree : public ::testing::Test {
protected:
    MemberTree() {
        // SNVT_a and SNVT_b are nothing but references to each other, while SNVT_x and SNVT_y are
        // structures holding each other as members. The two pairs end a walk by different checks,
        // so both are needed.
        res.writeStd("nvs",
                     structure("SNVT_bits3", 1, bitfield("a", 3, 0) + bitfield("b", 3, 3) + bitfield("c", 2, 6) + scalar("n")) +
                         structure("SNVT_bits2", 2, bitfield("a", 3, 1) + bitfield("b", 2, 4) + scalar("n")) +
                         structure("SNVT_bits0", 3, bitfield("a", 3, 0) + scalar("n")) +
                         structure("SNVT_un", 4, scalar("small") + scalar("big", "unsigned quad"), "union") +
                         structure("SNVT_dyn", 5,
                                   scalar("count") +
                                       scalar("data", "unsigned char",
                                              "<array-min-size>0</array-min-size><array-size>10</array-size>") +
                                       scalar("after")) +
                         "<nvt id='SNVT_a' idx='6'><ref href='urn:lonmark:types/0000000000000000-0/nvs.xml'>SNVT_b</ref></nvt>"
                         "<nvt id='SNVT_b' idx='7'><ref href='urn:lonmark:types/0000000000000000-0/nvs.xml'>SNVT_a</ref></nvt>" +
                         structure("SNVT_x", 8,
                                   "<member><ref href='urn:lonmark:types/0000000000000000-0/nvs.xml'>SNVT_y</ref><p-name>y</p-name></member>") +
                         structure("SNVT_y", 9,
                                   "<member><ref href='urn:lonmark:types/0000000000000000-0/nvs.xml'>SNVT_x</ref><p-name>x</p-name></member>") +
                         structure("SNVT_path", 10,
                                   "<member><aggregate cat='struct'><members>" + scalar("y") +
                                       "</members></aggregate><array-size>4</array-size><p-name>x</p-name></member>") +
                         structure("SNVT_u816", 11, scalar("a") + scalar("b", "unsigned long"), "union") +
                         structure("SNVT_s816", 12, scalar("a") + scalar("b", "unsigned long")) +
                         structure("SNVT_unions", 13,
                                   "<member><aggregate cat='union'><members>" + scalar("a") + scalar("b", "unsigned long") +
                                       "</members></aggregate><array-size>2</array-size><p-name>u</p-name></member>" +
                                       scalar("tail")));
        tm.setBaseDir(res.base());
    }

    // Types are looked up by the id without its prefix, so the name used in the XML is stripped
    // first.
    const VarType* type(const char* id) { return tm.getVarType(TypeId(RT_Nv, TypeId::stripPrefix(id), "")); }

    // Declared before the manager, so it is built first and destroyed last, and the files outlast
    // the manager that reads them.
    TempResources res;
    TypeManager tm;
};

}  // namespace

TEST_F(MemberTree, Layouts) {
    struct Case {
        const char* name;
        const char* type;
        bool dynamic;
        int32_t count;
        const char* layout;
    };
    // Bit fields share a byte until the next member that is not one. In SNVT_bits2 the fields
    // cover bits 1 to 5, yet n still starts at byte 1. In the union both members start at 0 and
    // the end is 4, the size of the quad. A count of 99 is held to the array size of 10, so the
    // member behind it stays at byte 11.
    const Case cases[] = {
        {"bit fields filling one byte", "SNVT_bits3", false, -1, "a@0 b@0 c@0 n@1 end@2"},
        {"bit fields leaving the byte's end free", "SNVT_bits2", false, -1, "a@0 b@0 n@1 end@2"},
        {"a bit field at offset 0 keeps its byte", "SNVT_bits0", false, -1, "a@0 n@1 end@2"},
        {"union members start together, union takes the largest", "SNVT_un", false, -1, "small@0 big@0 end@4"},
        {"dynamic array without the option", "SNVT_dyn", false, 3,
         "count@0 data[0]@1 data[1]@2 data[2]@3 data[3]@4 data[4]@5 data[5]@6 data[6]@7 data[7]@8 data[8]@9 "
         "data[9]@10 after@11 end@12"},
        {"dynamic array with a count", "SNVT_dyn", true, 3, "count@0 data[0]@1 data[1]@2 data[2]@3 after@4 end@5"},
        {"dynamic array count beyond its size", "SNVT_dyn", true, 99,
         "count@0 data[0]@1 data[1]@2 data[2]@3 data[3]@4 data[4]@5 data[5]@6 data[6]@7 data[7]@8 data[8]@9 "
         "data[9]@10 after@11 end@12"},
    };
    tm.showWarnings(false);
    for (const Case& c : cases) {
        const VarType* t = type(c.type);
        ASSERT_NE(t, nullptr) << c.name;
        std::string got;
        logOf(Logger::ERROR, [&] { got = layout(tm, t, c.dynamic, c.count); });
        EXPECT_EQ(got, c.layout) << c.name;
    }
}

// Looking up a type in a cycle still succeeds; it is the walk that fails. An ASSERT inside the
// lambda leaves only the lambda, so the checks on the result stand outside it.
TEST_F(MemberTree, CyclicReferencesFail) {
    std::string got;
    std::string log = logOf(Logger::WARN, [&] {
        const VarType* a = type("SNVT_a");
        ASSERT_NE(a, nullptr);
        got = layout(tm, a);
    });
    EXPECT_EQ(got, "(failed)");
    EXPECT_GE(countOf(log, "[varkind] cyclic reference"), 1);

    // Types that contain each other end at the nesting bound instead of the stack's end.
    log = logOf(Logger::WARN, [&] {
        const VarType* x = type("SNVT_x");
        ASSERT_NE(x, nullptr);
        got = layout(tm, x);
        tesk::json::Value v;
        // The conversion walks the same endless nesting and has to report failure too, whatever
        // the buffer holds.
        EXPECT_FALSE(tm.rawToJson(x->typeId, tesk::base::Buffer(4), v));
    });
    EXPECT_EQ(got, "(failed)");
    EXPECT_GE(countOf(log, "nesting too deep"), 1);
}

TEST_F(MemberTree, PathsAndBitCounts) {
    const VarType* p = type("SNVT_path");
    ASSERT_NE(p, nullptr);
    // The index is part of the path, and 3 is the last of the four elements. The result is the
    // member's description, which all elements share.
    Member* y = p->root->findMemberAtPath(&tm, "x[3].y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->progName, "y");
    EXPECT_EQ(p->root->findMemberAtPath(&tm, "x.nothing"), nullptr);
    EXPECT_EQ(p->root->findMemberAtPath(&tm, ""), p->root);

    Member::Context c(&tm, BigEndian, false);
    // A union counts its largest member, 16 bits out of 8 and 16. A structure adds them up to 24,
    // and an array multiplies, 4 times 8 being 32.
    EXPECT_EQ(type("SNVT_u816")->root->getBitCount(c), 16u);
    EXPECT_EQ(type("SNVT_s816")->root->getBitCount(c), 24u);
    EXPECT_EQ(p->root->getBitCount(c), 32u);

    const std::string log = logOf(Logger::INFO, [&] {
        const Member* data = static_cast<const MemAggregate*>(type("SNVT_dyn")->root)->findChild("data");
        // Without data the real count is unknown, so the full size is taken, 10 elements of 8
        // bits, and a note is logged once.
        EXPECT_EQ(data->getBitCount(c), 80u);
    });
    EXPECT_EQ(countOf(log, "cannot correctly determine static bit count of dynamic array"), 1);
}

TEST_F(MemberTree, ArrayOfUnionsLaysElementsSideBySide) {
    const VarType* t = type("SNVT_unions");
    ASSERT_NE(t, nullptr);
    tesk::json::Value value;
    ASSERT_TRUE(tesk::json::Converter().convertToJson("{\"u\":[{\"a\":1},{\"b\":2}],\"tail\":3}", value));
    tesk::base::Buffer raw;
    ASSERT_TRUE(tm.jsonToRaw(t->typeId, value, raw));
    // Each union element takes two bytes, the size of its largest member. The first writes a as 01
    // and leaves 00 behind it, the second writes b big-endian as 00 02, and tail follows as 03.
    EXPECT_EQ(tesk::varkind::testing::hex(raw), "01 00 00 02 03");
}

TEST(MemberPaths, LongPathThroughASelfReferenceEndsSafely) {
    TempResources res;
    std::string path = "a";
    // Makes 20001 steps, each going through the same reference back into the same type. A search
    // that nested one call per step would need a very deep stack.
    for (int i = 0; i < 20000; ++i) path += ".a";
    res.writeStd("nvs", structure("SNVT_r", 1,
                                  "<member><ref href='urn:lonmark:types/0000000000000000-0/nvs.xml'>SNVT_r</ref>"
                                  "<p-name>a</p-name></member>") );
    TypeManager tm;
    tm.setBaseDir(res.base());
    const VarType* r = tm.getVarType(TypeId(RT_Nv, "_r", ""));
    ASSERT_NE(r, nullptr);
    Member* found = r->root->findMemberAtPath(&tm, path);
    ASSERT_NE(found, nullptr);
    // The last step stops at the reference member itself and does not go on to the structure it
    // refers to.
    EXPECT_EQ(found->kind, Member::K_Ref);
    // One more step does resolve that last reference, and the structure has no member b.
    EXPECT_EQ(r->root->findMemberAtPath(&tm, path + ".b"), nullptr);
    Member::Context c(&tm, BigEndian, false);
    // A type that contains itself has no finite size, so the count ends with all bits set instead
    // of recursing on.
    EXPECT_EQ(r->root->getBitCount(c), 0xFFFFFFFFu);
}

TEST_F(MemberTree, CloneIsDeepWithoutUnitsOrDiscriminators) {
    const VarType* un = type("SNVT_un");
    ASSERT_NE(un, nullptr);
    // clone hands over a raw pointer that the caller owns.
    std::unique_ptr<Member> copy(un->root->clone());
    auto* agg = static_cast<MemAggregate*>(copy.get());
    ASSERT_EQ(agg->children.size(), 2u);
    // Different child addresses prove that the children were copied too. With shared children,
    // both trees would refer to the same members.
    EXPECT_NE(agg->children[0], static_cast<const MemAggregate*>(un->root)->children[0]);
    EXPECT_EQ(agg->findChild("big")->progName, "big");
    EXPECT_TRUE(agg->isUnion());
}
