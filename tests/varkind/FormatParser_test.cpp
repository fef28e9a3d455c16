/*
 * Parses format texts into trees and checks the trees, the error messages and the searches over
 * them. Trees are compared through their dump, an indented text that shows node kinds, fields and
 * scaling. A parser owns its result and replaces it with the next parse, so a pointer from
 * getResult is good only until then; the tests fetch it again after each parse or keep a clone.
 */
#include "varkind/format/FormatParser.h"

#include <gtest/gtest.h>

#include "VarkindTest.h"
#include "varkind/format/Concatenation.h"
#include "varkind/format/Condition.h"
#include "varkind/format/FormattedString.h"

using namespace tesk::varkind;
using namespace tesk::varkind::format;
using tesk::base::Logger;
using tesk::varkind::testing::countOf;
using tesk::varkind::testing::logOf;

namespace {

// A failed parse is reported with the parser's error and yields an empty text if there is no tree,
// so the caller's comparison fails too instead of following a null pointer.
std::string dumpOf(const std::string& text) {
    FormatParser parser;
    EXPECT_TRUE(parser.parse(text)) << text << ": " << parser.getError();
    std::string out;
    if (parser.getResult()) parser.getResult()->dump(out, 0);
    return out;
}

}  // namespace

TEST(FormatParser, AcceptedFormatTextsAsTrees) {
    struct Case {
        const char* name;
        const char* text;
        const char* dump;
    };
    // In the second row the field has no name, just a scaling, and (1:2) becomes mode 1 and index
    // 2. Arguments of date and time get their meaning by position, so time(h,mi) fills hour and
    // minute and leaves the rest out.
    const Case cases[] = {
        {"one field", "text(\"%d\", value)",
         "[FT_Format]\n   [FT_FormattedString]\n      \"%d\"\n      [0]\n         [FT_Field]\n"
         "            field spec: value '%d'\n"},
        {"leading blanks and a scaled nameless field", "  text ( \"%f\", *1.8+32(1:2))",
         "[FT_Format]\n   [FT_FormattedString]\n      \"%f\"\n      [0]\n         [FT_Field]\n"
         "            field spec:  '%f' * 1.8 + 32.0   mode=1 index=2\n"},
        {"condition", "text((sel==4)?(\"a%u\",x.a):(\"b%u\",x.b))",
         "[FT_Format]\n   [FT_Condition]\n      if:\n         sel== 4\n      then:\n         [FT_FormattedString]\n"
         "            \"a%u\"\n            [0]\n               [FT_Field]\n                  field spec: x.a '%u'\n"
         "      else:\n         [FT_FormattedString]\n            \"b%u\"\n            [0]\n               [FT_Field]\n"
         "                  field spec: x.b '%u'\n"},
        {"concatenation of string, date and time", "text((\"x\") date(y,m,d), time(h,mi))",
         "[FT_Format]\n   [FT_Concatenation]\n      [0]\n         [FT_FormattedString]\n            \"x\"\n"
         "            (empty)\n      [1]\n         [FT_Date]\n            expressions:\n               [0] year = y\n"
         "               [1] month = m\n               [2] day = d\n      [2]\n         [FT_Time]\n"
         "            expressions:\n               [0] hour = h\n               [1] minute = mi\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(dumpOf(c.text), c.dump) << c.name;
}

TEST(FormatParser, ConversionLetters) {
    // Conversions with digits, a sign or a precision contribute no letter here, nor do %% and a
    // percent sign after a backslash.
    EXPECT_EQ(FormattedString::getFormatSpecArray("%5.1f %-3d %.2f %% \\%s"), "");
    EXPECT_EQ(FormattedString::getFormatSpecArray("%s %c"), "sc");
    FormatParser parser;
    ASSERT_TRUE(parser.parse("text(\"%s %c\", a, b)"));
    // The cast relies on the text starting with a quoted string, which makes the root a
    // FormattedString. Letters go to fields by position: a gets s, b gets c.
    const auto* str = static_cast<const FormattedString*>(parser.getResult()->root);
    EXPECT_EQ(str->fields[0]->conversion, 's');
    EXPECT_EQ(str->fields[1]->conversion, 'c');
    // An escaped quote stays in the text with its backslash.
    ASSERT_TRUE(parser.parse("text(\"say \\\"hi\\\" %s\", a)"));
    EXPECT_EQ(static_cast<const FormattedString*>(parser.getResult()->root)->text, "say \\\"hi\\\" %s");
    // Two conversions with one argument are accepted; the mismatch is only logged.
    const std::string log = logOf(Logger::WARN, [&] { ASSERT_TRUE(parser.parse("text(\"%d %d\", a)")); });
    EXPECT_EQ(countOf(log, "unmatched fmt spec size 2: 1 args provided"), 1);
}

TEST(FormatParser, Errors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The number 007 is refused for its leading zeros, and 2147483648 is one more than a signed
    // 32-bit integer holds. Arguments count from zero, so arg #4 is the fifth one given to time.
    // Positions count from zero as well: in the third row the quote stands at 5.
    const Case cases[] = {
        {"", "empty (pos:0)"},
        {"Text(\"%d\",a)", "does not start with 'text' (pos:0 'T')"},
        {"text \"%d\"", "missing opening parenthesis '(' after 'text' (pos:5 '\"')"},
        {"text(\"abc", "string not closed"},
        {"text((a=4)?(\"x\"):(\"y\"))", "expected '=' in condition"},
        {"text((a= =4)?(\"x\"):(\"y\"))", "expected '=' in condition"},
        {"text((a==007)?(\"x\"):(\"y\"))", "failed to parse int value (overflow?)"},
        {"text((a==2147483648)?(\"x\"):(\"y\"))", "failed to parse int value (overflow?)"},
        {"text((\"x\") date(a,b))", "too few arguments for function call"},
        {"text((\"x\") time(a,b,c,d,e))", "faild to add function arg #4"},
        {"text(\"%d\", a ", "EOS in string format arguments"},
        {"text(\"%d\", a", "unexpected EOS while parsing field spec"},
        {"text(\"%d\", )", "empty field spec"},
        {"text(\"%d\", *1.2.3)", "unexpected '.'"},
        {"text((\"x\") foo)", "could not parse concatenation part"},
    };
    for (const Case& c : cases) {
        FormatParser parser;
        EXPECT_FALSE(parser.parse(c.text)) << c.text;
        // Looks for a part of the message, since further errors may follow the first.
        EXPECT_NE(parser.getError().find(c.error), std::string::npos) << c.text << " -> " << parser.getError();
    }
    // Only the first error carries a position; later ones are appended.
    FormatParser parser;
    // Position 9 is the first 0 of 007, counted from the t of text as zero.
    EXPECT_FALSE(parser.parse("text((a==007)?(\"x\"):(\"y\"))"));
    EXPECT_NE(parser.getError().find("(overflow?) (pos:9 '0'); failed to parse int value"), std::string::npos)
        << parser.getError();
}

// The text also leaves its parentheses open, so a false result alone would prove little; the
// message shows that depth was the reason.
TEST(FormatParser, DeepNestingIsRefused) {
    std::string text = "text(";
    for (int i = 0; i < 200; ++i) text += "((a==1)?";
    FormatParser parser;
    EXPECT_FALSE(parser.parse(text));
    EXPECT_NE(parser.getError().find("nested too deeply"), std::string::npos);
}

TEST(FormatParser, Searches) {
    FormatParser parser;
    ASSERT_TRUE(parser.parse("text((fn==4)?(\"%u\",u.delay):((\"%s\",name) (\"%c\",ch)))"));
    // This pointer belongs to the parser and must not be used after the next parse below.
    const Format* f = parser.getResult();
    // findSelector returns the field tested by the condition around the wanted field. The name u
    // alone matches u.delay, and name is found in the else branch within a concatenation.
    EXPECT_EQ(findSelector(f, "u"), "fn");
    EXPECT_EQ(findSelector(f, "u.delay"), "fn");
    EXPECT_EQ(findSelector(f, "name"), "fn");
    EXPECT_EQ(findSelector(f, "other"), "");
    // True for name because its conversion is %s; ch uses %c and an empty name matches nothing.
    EXPECT_TRUE(usesStringConversion(f, "name"));
    EXPECT_FALSE(usesStringConversion(f, "ch"));
    EXPECT_FALSE(usesStringConversion(f, ""));
    // Character fields are only found in a top-level string format.
    EXPECT_FALSE(isCharFormat(f, "ch"));

    ASSERT_TRUE(parser.parse("text(\"%c\")"));
    // The format has a %c but no field, so it applies to whatever name is asked for.
    EXPECT_TRUE(isCharFormat(parser.getResult(), "anything"));
    ASSERT_TRUE(parser.parse("text(\"%s\",name)"));
    // Without a condition there is no selector, even though the field exists.
    EXPECT_EQ(findSelector(parser.getResult(), "name"), "");
}

TEST(FormatParser, CloneIsDeep) {
    FormatParser parser;
    ASSERT_TRUE(parser.parse("text((fn==4)?(\"%u\",u.delay):(\"%u\",u.value))"));
    // The caller owns the clone, hence the unique_ptr.
    std::unique_ptr<Format> copy(parser.getResult()->clone());
    std::string a, b;
    // The dump is taken before the parser is used again, while the first tree still exists. The
    // copy is dumped after that, so any node it shared with the first tree would no longer be
    // valid.
    parser.getResult()->dump(a, 0);
    ASSERT_TRUE(parser.parse("text(\"x\")"));  // the original tree is gone
    copy->dump(b, 0);
    EXPECT_EQ(a, b);
}
