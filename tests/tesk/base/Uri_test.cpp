/*
 * Tests how URI text is split into parts plus an absolute flag, and how it is written back.
 * Parsing cuts at the slashes first and decodes each part afterwards, so an escaped slash stays
 * inside its part. Only %2F and %25 are decoded, and writing escapes only slash and percent; text
 * with other escapes therefore comes back changed. A failed parse leaves the same state as a
 * default Uri.
 */
#include "tesk/base/Uri.h"

#include <gtest/gtest.h>

#include "tesk/util/StringUtils.h"

using tesk::base::Uri;
using Parts = Uri::Parts;

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    bool absolute;
    Parts parts;
    std::string back;  // toString after parse
};

const ParseCase kParseCases[] = {
    {"EmptyTextFails", "", false, true, {}, ""},
    {"SlashIsOneEmptyPart", "/", true, true, {""}, "/"},
    {"Relative", "a/b", true, false, {"a", "b"}, "a/b"},
    {"LeadingDoubleSlash", "//x", true, true, {"", "x"}, "//x"},
    {"TrailingSlashGivesEmptyPart", "/x/", true, true, {"x", ""}, "/x/"},
    {"EscapedSlashAndPercent", "/~/a%2Fb/c%25d", true, true, {"~", "a/b", "c%d"}, "/~/a%2Fb/c%25d"},
    {"OtherEscapesKept", "/~/a%20b", true, true, {"~", "a%20b"}, "/~/a%2520b"},
    {"LowerCaseEscapeKept", "/~/a%2fb", true, true, {"~", "a%2fb"}, "/~/a%252fb"},
    {"DoubleEscapeDecodedOnce", "/%252F", true, true, {"%2F"}, "/%252F"},
    {"PercentAtEnd", "/a%", true, true, {"a%"}, "/a%25"},
    {"PercentTwoAtEnd", "/a%2", true, true, {"a%2"}, "/a%252"},
    {"RelativeWithEscapes", "x%2F/y", true, false, {"x/", "y"}, "x%2F/y"},
};

// Must stay in the namespace of ParseCase: GoogleTest finds it by argument-dependent lookup and
// otherwise prints the raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UriParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UriParse, SegmentsFlagAndTextBack) {
    const ParseCase& c = GetParam();
    Uri uri;
    EXPECT_EQ(uri.parse(c.text), c.ok);
    EXPECT_EQ(uri.isAbsolute(), c.absolute);
    EXPECT_EQ(uri.getParts(), c.parts);
    EXPECT_EQ(uri.toString(), c.back);
    // The constructor parses the same way.
    EXPECT_EQ(Uri(c.text), uri);
}

INSTANTIATE_TEST_SUITE_P(Table, UriParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

TEST(Uri, ReparseReplacesEverything) {
    Uri uri("/~/12/fb/3/dp/7/dat/value");
    EXPECT_TRUE(uri.parse("a/b%2Fc"));
    EXPECT_FALSE(uri.isAbsolute());
    EXPECT_EQ(uri.getParts(), (Parts{"a", "b/c"}));
    // A failing parse also clears the old parts and sets the flag back to absolute.
    EXPECT_FALSE(uri.parse(""));
    EXPECT_TRUE(uri.isAbsolute());
    EXPECT_TRUE(uri.isEmpty());
}

TEST(Uri, EscapePartIsInverseOfUnescapePart) {
    const struct {
        std::string raw, escaped;
    } cases[] = {
        {"a/b%c", "a%2Fb%25c"},
        {"%2F", "%252F"},
        {"//", "%2F%2F"},
        {"%%", "%25%25"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uri::escapePart(c.raw), c.escaped) << c.raw;
        EXPECT_EQ(Uri::unescapePart(c.escaped), c.raw) << c.escaped;
        std::string s = c.raw;
        // The in-place form returns its own argument, so calls can be chained without a copy.
        EXPECT_EQ(&Uri::escapePart_inplace(s), &s);
        EXPECT_EQ(s, c.escaped);
        EXPECT_EQ(Uri::unescapePart_inplace(s), c.raw);
    }
}

// The one-pass replacements must agree with the two replace-all passes they stand for.
TEST(Uri, UnescapeMatchesTwoReplaceAllPasses) {
    const char* texts[] = {"%252F", "%2F25", "%%2F", "%2%2F", "%25%2F%25", "a%2F%2Fb", "%2525", "%2"};
    for (const char* t : texts) {
        std::string ref = t;
        // The slash pass has to come first: "%252F" holds no "%2F" yet and ends as "%2F". With
        // percent first it would turn into "%2F" and then into "/".
        tesk::util::StringUtils::replace(ref, Uri::sSlashEsc, Uri::sSlash);
        tesk::util::StringUtils::replace(ref, Uri::sPercentEsc, Uri::sPercent);
        EXPECT_EQ(Uri::unescapePart(t), ref) << t;
    }
}

TEST(Uri, EscapeWritesTheWholeUriAsOneSegment) {
    // An empty absolute Uri escapes to one slash here, although its toString is empty.
    EXPECT_EQ(Uri().escape(), "%2F");
    Uri uri;
    uri.getParts() = {"~", "a%b"};
    // Escaped twice: the parts are first written as "/~/a%25b", then each slash and percent of
    // that text is escaped again, which turns %25 into %2525.
    EXPECT_EQ(uri.escape(), "%2F~%2Fa%2525b");
    uri.setAbsolute(false);
    uri.getParts() = {"a/b", "c"};
    EXPECT_EQ(uri.escape(), "a%252Fb%2Fc");
}

TEST(Uri, IdUrisAndNegativeIds) {
    EXPECT_EQ(Uri::getIdUri(-5).toString(), "/~/-5");
    EXPECT_TRUE(Uri::getIdUri(-5).isNeg());
    EXPECT_EQ(Uri::getIdUri(42).toString(), "/~/42");
    EXPECT_FALSE(Uri::getIdUri(42).isNeg());
    EXPECT_FALSE(Uri("/-5").isNeg());   // one part is never negative
    EXPECT_FALSE(Uri("/~//-5").isNeg());  // only the second part counts
    EXPECT_EQ(Uri("x/y/z").getNormalUri(), Uri("/~"));
}

TEST(Uri, EqualityNeedsSameFlagAndParts) {
    EXPECT_NE(Uri("/a/b"), Uri("a/b"));
    EXPECT_EQ(Uri("/a%2Fb"), Uri("/a%2Fb"));
    // One part "a/b" against two parts "a" and "b".
    EXPECT_NE(Uri("/a%2Fb"), Uri("/a/b"));
    EXPECT_EQ(Uri(""), Uri());
}

TEST(Uri, AccessorsOnEmptyAndClear) {
    Uri empty;
    EXPECT_EQ(empty.getFirst(), "");
    EXPECT_EQ(empty.getLast(), "");
    // Removing from an empty Uri is allowed and changes nothing.
    empty.removeLast();
    EXPECT_TRUE(empty.isEmpty());

    Uri uri("a/b/c");
    EXPECT_EQ(uri.getFirst(), "a");
    EXPECT_EQ(uri.getLast(), "c");
    uri.removeLast();
    EXPECT_EQ(uri.toString(), "a/b");
    uri.clear();
    EXPECT_TRUE(uri.isAbsolute());
    EXPECT_TRUE(uri.isEmpty());
    EXPECT_EQ(uri.toString(), "");
}

TEST(Uri, StaticToStringOfParts) {
    EXPECT_EQ(Uri::toString({}, true), "");
    // Each part gets a slash in front, so two empty parts give two slashes, while no parts at all
    // give empty text.
    EXPECT_EQ(Uri::toString({"", ""}, true), "//");
    EXPECT_EQ(Uri::toString({"a/b", "%"}, false), "a%2Fb/%25");
}

}  // namespace
