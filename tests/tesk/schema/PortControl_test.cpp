/*
 * Covers the port control fragments: a factory that picks the class from a type URI, and the
 * Serial class with its optional settings. Sources are read into held fragments, and the written
 * text shows which settings are present, since absent ones are left out. Reading is lenient for
 * the settings, converting or defaulting unsuitable values, but strict for the type. The generic
 * fragment works with the type text alone and Serial with its settings alone, so assign and equals
 * between the two give different results depending on the side.
 */
#include "tesk/schema/fragment/PortControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Fixtures_testutil.h"
#include "tesk/schema/fragment/portControl/Serial.h"

using fixture::parse;
using fixture::read;
using tesk::schema::fragment::PortControl;
using tesk::schema::fragment::portControl::Serial;

namespace {

const char* const serialType = "/~/type/schema/portControl/serial";

// Matching is exact in letter case and in length: portcontrol, Serial with a capital and a
// trailing slash all make nothing, and so does the empty text.
TEST(PortControl, FactoryMatchesTheTwoTypeUrisExactly) {
    const struct {
        const char* type;
        // Pointing at the result of typeid is valid for the whole run, because type_info objects
        // live until the program ends.
        const std::type_info* made;  // null: nothing made
    } cases[] = {
        {"/~/type/schema/portControl", &typeid(PortControl)},
        {"/~/type/schema/portControl/serial", &typeid(Serial)},
        {"/~/type/schema/portcontrol/serial", nullptr},
        {"/~/type/schema/portControl/Serial", nullptr},
        {"/~/type/schema/portControl/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // The factory's raw pointer belongs to the caller. It is null for an unknown type, so it
        // must be tested before use.
        std::unique_ptr<PortControl> p(PortControl::create(c.type));
        if (c.made == nullptr) {
            EXPECT_EQ(p, nullptr) << c.type;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.type;
        // typeid gives the class of the actual object only when applied to a reference of a
        // polymorphic type; applied to the pointer it would name the pointer type and not tell the
        // two classes apart.
        const PortControl& made = *p;
        EXPECT_EQ(typeid(made), *c.made) << c.type;
        EXPECT_EQ(p->getType(), c.type);
        EXPECT_EQ(p->stringify(), std::string(R"({"type":")") + c.type + R"("})") << "a new fragment writes its type";
    }
}

TEST(PortControl, SerialRoundTripWritesOnlyPresentFields) {
    // Length and flow are left out so that the written text shows whether absent fields stay
    // unwritten.
    const std::string text =
        R"({"type":"/~/type/schema/portControl/serial","mode":"binary","baudrate":9600,"parity":"even","stop":1})";
    Serial serial;
    ASSERT_TRUE(read(serial, parse(text)));
    EXPECT_EQ(serial.stringify(), text);
    EXPECT_FALSE(serial.hasLength());
    EXPECT_FALSE(serial.hasFlow());

    const std::string full = R"({"type":"/~/type/schema/portControl/serial","mode":"ascii","baudrate":115200,)"
                             R"("length":8,"parity":"odd","stop":2,"flow":"xonxoff"})";
    // Reads into the same object, so earlier values such as binary and 9600 must give way and the
    // two absent fields must appear.
    ASSERT_TRUE(read(serial, parse(full)));
    EXPECT_EQ(serial.stringify(), full);
    std::unique_ptr<tesk::base::JsonSchema> clone(serial.clone());
    const tesk::base::JsonSchema& cloned = *clone;
    // A clone sliced down to the generic fragment would have lost the settings and would show
    // here.
    EXPECT_EQ(typeid(cloned), typeid(Serial));
    EXPECT_TRUE(clone->equals(serial));
    EXPECT_EQ(clone->stringify(), full);
}

// Each source read into a serial line that holds mode binary, baud rate 9600, parity even.
TEST(PortControl, SerialReadsLeniently) {
    const std::string held = R"({"type":"/~/type/schema/portControl/serial","mode":"binary","baudrate":9600,)"
                             R"("parity":"even"})";
    // Missing and null members change nothing, but a value that does not fit is not ignored:
    // parity EVEN reads as none and mode 1 as ascii. Numbers are converted, so length 7.9 becomes
    // 7 and stop true becomes 1. A type that is neither text nor null rejects the read before
    // baudrate 300 is taken, so the line stays at 9600.
    const struct {
        const char* name;
        const char* source;
        bool ok;
        std::string written;
    } cases[] = {
        {"empty_object_keeps_every_field", "{}", true, held},
        {"null_members_keep_their_fields", R"({"mode":null,"baudrate":null,"type":null})", true, held},
        {"parity_in_capitals_reads_none", R"({"parity":"EVEN"})", true,
         R"({"type":"/~/type/schema/portControl/serial","mode":"binary","baudrate":9600,"parity":"none"})"},
        {"mode_of_another_kind_reads_ascii", R"({"mode":1})", true,
         R"({"type":"/~/type/schema/portControl/serial","mode":"ascii","baudrate":9600,"parity":"even"})"},
        {"unsigned_fields_take_other_kinds_converted", R"({"length":7.9,"stop":true})", true,
         R"({"type":"/~/type/schema/portControl/serial","mode":"binary","baudrate":9600,"length":7,)"
         R"("parity":"even","stop":1})"},
        {"type_text_is_replaced", R"({"type":"other"})", true,
         R"({"type":"other","mode":"binary","baudrate":9600,"parity":"even"})"},
        {"type_of_another_kind_fails_and_keeps_the_fields", R"({"type":5,"baudrate":300})", false, held},
    };
    for (const auto& c : cases) {
        Serial serial;
        // Puts the same three settings into a new line for each case, so whatever a case does not
        // mention can be seen to stay.
        ASSERT_TRUE(read(serial, parse(held)));
        std::string error;
        EXPECT_EQ(read(serial, parse(c.source), &error), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(error, " : (no explicit fault message)") << c.name;
        }
        EXPECT_EQ(serial.stringify(), c.written) << c.name;
    }
}

TEST(PortControl, EnumerationTextsBothWays) {
    // Texts are matched exactly, including case and trailing blanks. Whatever does not match falls
    // back to ascii for the mode and to none for parity and flow, so a misspelt setting raises no
    // error.
    EXPECT_EQ(Serial::toMode("binary"), Serial::MODE_Binary);
    EXPECT_EQ(Serial::toMode("Binary"), Serial::MODE_Ascii);
    EXPECT_EQ(Serial::toParity("odd"), Serial::PARITY_Odd);
    EXPECT_EQ(Serial::toParity("even "), Serial::PARITY_None);
    EXPECT_EQ(Serial::toFlow("rtscts"), Serial::FLOW_RtsCts);
    EXPECT_EQ(Serial::toFlow("xonxoff"), Serial::FLOW_XonXoff);
    EXPECT_EQ(Serial::toFlow("RTSCTS"), Serial::FLOW_None);
    // A number outside the enumeration gives an empty text instead of a failure, also when it is
    // negative.
    EXPECT_EQ(Serial::toString(static_cast<Serial::E_Mode>(2)), "");
    EXPECT_EQ(Serial::toString(static_cast<Serial::E_Parity>(-1)), "");

    Serial serial;
    // The value has no text, but the field is still written, because presence decides what is
    // written and not whether the value is known.
    serial.setFlow(static_cast<Serial::E_Flow>(7));
    EXPECT_EQ(serial.stringify(), R"({"type":"/~/type/schema/portControl/serial","flow":""})");
}

// The type text takes no part in a serial line's assign and equals; the generic fragment
// compares only type texts, so the comparison depends on which side is asked.
TEST(PortControl, SerialComparesSettingsNotTypes) {
    Serial a, b;
    a.setBaudrate(9600);
    b.setBaudrate(9600);
    // Only the type of b changes; the source has no baudrate, so 9600 stays and the settings of
    // both sides still agree.
    ASSERT_TRUE(read(b, parse(R"({"type":"/~/type/other"})")));
    EXPECT_TRUE(a.equals(b));
    b.setStop(1);
    EXPECT_FALSE(a.equals(b));
    b.clearStop();
    b.setBaudrate(0);
    EXPECT_FALSE(a.equals(b)) << "a present 0 is not an absent field";

    // Now b has another type and a baud rate of 0. The rate moves over as a present 0, while a
    // keeps its own type.
    a = b;
    EXPECT_EQ(a.getType(), serialType) << "assign leaves the type";
    EXPECT_TRUE(a.hasBaudrate());
    EXPECT_EQ(a.getBaudrate(), 0u);

    std::unique_ptr<PortControl> generic(PortControl::create("/~/type/schema/portControl"));
    // Gives the generic fragment the type text of a serial line without changing its class, so
    // that the class alone separates it from plain.
    ASSERT_TRUE(read(*generic, parse(std::string(R"({"type":")") + serialType + R"("})")));
    Serial plain;
    EXPECT_TRUE(generic->equals(plain));
    // Same two objects, other side: a serial line compares settings and does not accept a fragment
    // that is no Serial.
    EXPECT_FALSE(plain.equals(*generic));

    std::unique_ptr<PortControl> other(PortControl::create("/~/type/schema/portControl"));
    other->assign(plain);
    EXPECT_EQ(other->getType(), serialType) << "the generic fragment copies the type from either class";
    // A rate is set first so that there is something to lose if the assign below did take anything
    // over.
    plain.setBaudrate(300);
    plain.assign(*other);
    EXPECT_EQ(plain.getBaudrate(), 300u) << "a serial line takes nothing from the generic fragment";
}

}  // namespace
