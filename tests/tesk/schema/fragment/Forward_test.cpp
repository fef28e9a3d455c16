/*
 * Checks the forwards of a datapoint: a Forward maps keys to targets, and the kind of each JSON
 * member decides whether a Simple target, a Complex target or none is made. A Complex target
 * carries a propagate text and may own a Connection, which keeps its JSON value as read and puts
 * it in order only when written. The tests go from reading single parts, through equality and
 * assignment between target kinds, to a whole document that is copied and changed. Reading a
 * Forward drops members it cannot use, while a Simple read by itself reports failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FragmentTest.h"
#include "tesk/schema/fragment/Connection.h"
#include "tesk/schema/fragment/Forward.h"
#include "tesk/schema/fragment/forward/Target.h"
#include "tesk/schema/fragment/forward/target/Complex.h"
#include "tesk/schema/fragment/forward/target/Simple.h"

using fragtest::parse;
using fragtest::text;
using tesk::json::Value;
using tesk::schema::fragment::Connection;
using tesk::schema::fragment::Forward;
using tesk::schema::fragment::forward::Target;
using tesk::schema::fragment::forward::target::Complex;
using tesk::schema::fragment::forward::target::Simple;

namespace {

TEST(Forward, MemberKindPicksTargetOrDropsIt) {
    Forward f;
    // Of the six members only true and the object become targets. The false, the number, the text
    // and the null are dropped without an error, so they are lost when the map is written back.
    const auto r = fragtest::read(f, R"({"t":true,"f":false,"n":1,"s":"x","z":null,"o":{}})");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.pathEmpty);
    ASSERT_EQ(f().size(), 2u);
    EXPECT_NE(dynamic_cast<Simple*>(f().find("t")->second), nullptr);
    const Complex* complex = dynamic_cast<Complex*>(f().find("o")->second);
    ASSERT_NE(complex, nullptr);
    // An empty object is enough for a Complex target. It takes "true" for propagate and writes it
    // out, so {} does not come back as {}.
    EXPECT_EQ(complex->getPropagate(), Complex::PROPAGATE_True);
    EXPECT_FALSE(complex->hasConnection());
    EXPECT_EQ(text(f), R"({"t":true,"o":{"propagate":"true"}})");
}

TEST(Forward, ReadReplacesTargetsAndNeverFails) {
    Forward f;
    ASSERT_TRUE(fragtest::read(f, R"({"a":true})").ok);
    for (const char* source : {R"(["a"])", R"("a")", "null", "{}"}) {
        // Fills the map again before each source, so that an empty map afterwards is the work of
        // the second read and not left over from the case before.
        ASSERT_TRUE(fragtest::read(f, R"({"b":true})").ok);
        const auto r = fragtest::read(f, source);
        EXPECT_TRUE(r.ok) << source;
        EXPECT_TRUE(r.pathEmpty) << source;
        EXPECT_TRUE(f().empty()) << source;
        EXPECT_EQ(text(f), "{}") << source;
    }
}

// Only the exact lower-case texts "false" and "driver" survive; everything else is "true".
TEST(Forward, ComplexPropagateReadsTextOnly) {
    const struct {
        const char* source;
        const char* written;
    } cases[] = {
        {R"({"propagate":"false"})", R"({"propagate":"false"})"},
        {R"({"propagate":"driver"})", R"({"propagate":"driver"})"},
        {R"({"propagate":"TRUE"})", R"({"propagate":"true"})"},
        {R"({"propagate":"Driver"})", R"({"propagate":"true"})"},
        {R"({"propagate":true})", R"({"propagate":"true"})"},
        {R"({"propagate":2})", R"({"propagate":"true"})"},
        {R"({})", R"({"propagate":"true"})"},
    };
    for (const auto& c : cases) {
        Complex target;
        // Starts from a value that is not the default. If reading {} kept the old value, the last
        // case would write "driver".
        target.setPropagate(Complex::PROPAGATE_Driver);
        const auto r = fragtest::read(target, c.source);
        EXPECT_TRUE(r.ok && r.pathEmpty) << c.source;
        EXPECT_EQ(text(target), c.written) << c.source;
    }
    // A value outside the enumeration is also written as "true", so the writer agrees with the
    // reader on the fallback.
    EXPECT_EQ(Complex::toString(static_cast<Complex::E_Propagate>(9)), "true");
}

TEST(Forward, ConnectionOnlyFromAnObjectAndReplacedByEveryRead) {
    for (const char* member : {R"("conn")", "[1]", "null", "5"}) {
        Complex target;
        // The old connection must go even when the new member is of a wrong kind. The read does
        // not fail, and propagate next to it is still taken over.
        target.addConnection().setType("old");
        ASSERT_TRUE(fragtest::read(target, std::string(R"({"propagate":"driver","connection":)") + member + "}").ok);
        EXPECT_FALSE(target.hasConnection()) << member;
        EXPECT_EQ(text(target), R"({"propagate":"driver"})") << member;
    }
    Complex target;
    target.addConnection().setType("old");
    // An object replaces the connection as a whole. Its other members, here selector, stay in the
    // stored value, and the missing propagate falls back to "true".
    ASSERT_TRUE(fragtest::read(target, R"({"connection":{"type":"t","selector":5}})").ok);
    ASSERT_TRUE(target.hasConnection());
    EXPECT_EQ(target.getConnection()->getType(), "t");
    EXPECT_EQ(text(target), R"({"propagate":"true","connection":{"type":"t","selector":5}})");
}

// "type" is always written and first, "error" second when the value has one; a member of
// another kind is written as the empty text; the rest follow in their stored order.
TEST(Forward, ConnectionWritesTypeFirstAlways) {
    const struct {
        const char* stored;
        const char* written;
        const char* type;
        bool hasError;
    } cases[] = {
        {R"({"selector":5,"type":"lon"})", R"({"type":"lon","selector":5})", "lon", false},
        {R"({"selector":5})", R"({"type":"","selector":5})", "", false},
        {R"({"error":3})", R"({"type":"","error":""})", "", false},
        {R"({"type":7,"a":1,"error":"e"})", R"({"type":"","error":"e","a":1})", "", true},
        {R"({"Type":"x"})", R"({"type":"","Type":"x"})", "", false},
        {R"([1])", R"({"type":""})", "", false},
    };
    for (const auto& c : cases) {
        Connection conn;
        ASSERT_TRUE(fragtest::read(conn, c.stored).ok) << c.stored;
        // Reading changes nothing in the value; the order and the empty texts are made while
        // writing. An array such as [1] therefore stays stored although it is written as an object
        // with an empty type.
        EXPECT_EQ(text(conn()), text(parse(c.stored))) << "stored unchanged: " << c.stored;
        EXPECT_EQ(text(conn), c.written) << c.stored;
        EXPECT_EQ(conn.getType(), c.type) << c.stored;
        // An error of another kind counts as no error here, yet the member is still written, as an
        // empty text. So hasError does not tell whether "error" appears in the output.
        EXPECT_EQ(conn.hasError(), c.hasError) << c.stored;
        EXPECT_EQ(conn.getError() != nullptr, c.hasError) << c.stored;
    }
    Connection fresh;
    // A new connection has a default type text. The empty one appears only when a value without a
    // usable type has been read.
    EXPECT_EQ(text(fresh), R"({"type":"/~/type/connection"})");
    fresh.setError("busy");
    EXPECT_EQ(*fresh.getError(), "busy");
    fresh.clearError();
    EXPECT_FALSE(fresh.hasError());
}

TEST(Forward, SimpleReadsOnlyTrue) {
    // Unlike Forward, which leaves such members out and succeeds, a Simple target reports failure
    // for anything but the JSON value true, including the text "true".
    for (const char* source : {"false", R"("true")", "1", "null", "{}"}) {
        Simple s;
        EXPECT_FALSE(fragtest::read(s, source).ok) << source;
    }
    Simple s;
    EXPECT_TRUE(fragtest::read(s, "true").ok);
    Value out(tesk::json::JT_Object);  // whatever it held
    s.toJson(out);
    EXPECT_EQ(text(out), "true");
}

TEST(Forward, TargetEqualityByKind) {
    Target base;
    Simple simple;
    Complex complex, other;
    // Equality is not symmetric between kinds: the plain Target accepts both derived kinds, but a
    // Simple does not accept a plain Target. The side on which equals is called therefore matters.
    EXPECT_TRUE(base.equals(simple));
    EXPECT_TRUE(base.equals(complex));
    EXPECT_FALSE(simple.equals(base));
    EXPECT_FALSE(simple.equals(complex));
    EXPECT_FALSE(complex.equals(simple));
    EXPECT_TRUE(complex.equals(other));

    other.addConnection();
    EXPECT_FALSE(complex.equals(other));
    complex.addConnection();
    EXPECT_TRUE(complex.equals(other));
    other.getConnection()->setType("x");
    EXPECT_FALSE(complex.equals(other));
    other.setPropagate(Complex::PROPAGATE_False);
    // Assignment makes a connection of its own for the target. The pointers must differ, or a
    // change through one object would show in the other.
    complex = other;
    EXPECT_TRUE(complex.equals(other));
    EXPECT_NE(complex.getConnection(), other.getConnection());

    complex.assign(simple);  // another kind: nothing copied
    EXPECT_EQ(complex.getPropagate(), Complex::PROPAGATE_False);
    other.clearConnection();
    // A source without a connection removes the one the target had, so nothing of the old state
    // survives the assignment.
    complex = other;
    EXPECT_FALSE(complex.hasConnection());
}

// The form a bus driver leaves behind: forwards by source path, each with targets of both
// kinds; read, copied and written back unchanged.
TEST(Forward, DriverForwardRoundTripsAndCopiesDeeply) {
    const std::string source =
        R"({"/~/3/fb/0/dp/1":{"propagate":"driver","connection":{"type":"/~/type/connection",)"
        R"("selector":12,"sourceAliasIndex":-1,"destinationAliasIndex":-1,"addressType":1,"addressIndex":0}},)"
        R"("/~/4/fb/2/dp/0":true})";
    Forward f;
    ASSERT_TRUE(fragtest::read(f, source).ok);
    EXPECT_EQ(text(f), source);

    // Both copies are made before the change below, which raises the selector from 12 to 13 inside
    // f. They must then differ from f, and the copy must still write the original text.
    Forward copy(f);
    std::unique_ptr<tesk::base::JsonSchema> clone(f.clone());
    EXPECT_TRUE(copy.equals(f));
    EXPECT_TRUE(clone->equals(f));
    // The pointer leads into f itself, so a change made through it alters the original and not one
    // of the copies.
    Complex* target = dynamic_cast<Complex*>(f().find("/~/3/fb/0/dp/1")->second);
    ASSERT_NE(target, nullptr);
    (*target->getConnection())()["selector"] = Value(13);
    EXPECT_FALSE(copy.equals(f));
    EXPECT_FALSE(clone->equals(f));
    EXPECT_EQ(text(copy), source);

    Forward reordered;
    ASSERT_TRUE(fragtest::read(reordered, R"({"b":true,"a":true})").ok);
    Forward ordered;
    ASSERT_TRUE(fragtest::read(ordered, R"({"a":true,"b":true})").ok);
    EXPECT_FALSE(reordered.equals(ordered));  // targets compare in insertion order
}

}  // namespace
