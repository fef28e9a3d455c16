// The reader reuses its per-element state (child counts, attribute maps) from one element to
// the next; these cases catch stale state surviving the reuse.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tesk/xml/XmlParser.h"

using tesk::xml::Context;
using tesk::xml::QName;
using tesk::xml::XmlParser;

namespace {

// The number is the namespace id: -1 marks a name without a binding, 0 an attribute without a
// prefix, and ids from 1 up follow the order of declaration.
std::string text(const QName& name) { return "{" + std::to_string(name.getNamespaceId()) + "}" + name.getName(); }

// One line per start tag: "name #sibling attr=value ...", and the child counts of every
// element named "p" at its end.
class Lines : public XmlParser {
public:
    std::vector<std::string> starts;
    // Copies, one for each ended p, so they outlast the context entry they came from.
    std::vector<Context::ChildCounts> counts;
    // Applied to every attribute map after it is recorded, as a careless handler might.
    bool tamper = false;

    void onElement(const QName& name, AttributeMap& attributes) override {
        // The element is already on top of the context here, and its index counts only earlier
        // siblings of the same name.
        std::string line = text(name) + " #" + std::to_string(getContext().top().siblingIndex);
        for (const auto& attribute : attributes) line += " " + text(attribute.first) + "=" + attribute.second;
        starts.push_back(line);
        if (tamper) {
            // Removes, adds and alters entries, so a map handed on to the next element without a
            // reset would show there as a missing, stray or changed attribute.
            if (!attributes.empty()) attributes.erase(attributes.begin());
            attributes[QName(0, "stray")] = "left over";
            for (auto& attribute : attributes) attribute.second = "changed";
        }
    }
    void onElementEnd(const QName& name) override {
        // The entry of the ending element is still on top during this callback, with its counts
        // complete.
        if (name.getName() == "p") counts.push_back(getContext().top().childCounts);
    }
};

}  // namespace

TEST(XmlParserReuse, ChildCountsStayExactPastManyDistinctNamesAndAfterReuse) {
    // Twelve distinct names outgrow a scanned table; the second <p> reuses the first one's entry.
    std::string doc = "<r><p>";
    // c0 to c11 once each, then c3 twice and c11 and c0 once more, which makes 16 children but 12
    // names.
    for (int i = 0; i < 12; ++i) doc += "<c" + std::to_string(i) + "/>";
    doc += "<c3/><c11/><c0/><c3/></p><p><c0/><c0/><c5/></p><p/></r>";
    Lines parser;
    ASSERT_EQ(parser.parse(doc), XmlParser::ST_Finished);

    std::vector<std::string> expected = {"{-1}r #0", "{-1}p #0"};
    for (int i = 0; i < 12; ++i) expected.push_back("{-1}c" + std::to_string(i) + " #0");
    for (const char* again : {"{-1}c3 #1", "{-1}c11 #1", "{-1}c0 #1", "{-1}c3 #2"}) expected.push_back(again);
    // Inside the second p the numbering starts at 0 again: c0 is #0 although the first p already
    // had two of them.
    for (const char* second : {"{-1}p #1", "{-1}c0 #0", "{-1}c0 #1", "{-1}c5 #0", "{-1}p #2"})
        expected.push_back(second);
    EXPECT_EQ(parser.starts, expected);

    ASSERT_EQ(parser.counts.size(), 3u);
    EXPECT_EQ(parser.counts[0].size(), 12u);
    for (int i = 0; i < 12; ++i) {
        const auto found = parser.counts[0].find(QName(-1, "c" + std::to_string(i)));
        ASSERT_NE(found, parser.counts[0].end()) << i;
        // c3 was seen three times, c0 and c11 twice, the other nine once.
        EXPECT_EQ(found->second, i == 3 ? 3 : (i == 0 || i == 11) ? 2 : 1) << i;
    }
    EXPECT_EQ(parser.counts[0].count(QName(-1, "c12")), 0u);
    EXPECT_EQ(parser.counts[0].count(QName(1, "c0")), 0u) << "the namespace is part of the name";
    // Listed in another order than they were counted, and put in by assignment to a
    // default-constructed table, so both comparison and assignment are covered.
    Context::ChildCounts listed;
    listed = Context::ChildCounts{{QName(-1, "c11"), 2}, {QName(-1, "c3"), 3}, {QName(-1, "c0"), 2},
                                  {QName(-1, "c1"), 1}, {QName(-1, "c2"), 1},  {QName(-1, "c4"), 1},
                                  {QName(-1, "c5"), 1}, {QName(-1, "c6"), 1},  {QName(-1, "c7"), 1},
                                  {QName(-1, "c8"), 1}, {QName(-1, "c9"), 1},  {QName(-1, "c10"), 1}};
    EXPECT_EQ(parser.counts[0], listed);
    // Equal whatever the order the names were counted in.
    EXPECT_EQ(parser.counts[1], (Context::ChildCounts{{QName(-1, "c5"), 1}, {QName(-1, "c0"), 2}}));
    // The names agree and only the count of c0 differs, which must be enough for inequality.
    EXPECT_NE(parser.counts[1], (Context::ChildCounts{{QName(-1, "c5"), 1}, {QName(-1, "c0"), 1}}));
    // The third p has no children, so nothing of the first two may remain.
    EXPECT_TRUE(parser.counts[2].empty());
}

TEST(XmlParserReuse, AttributeMapsHoldExactlyEachElementsAttributes) {
    struct Case {
        const char* name;
        bool tamper;
    };
    const Case cases[] = {{"handler leaves the maps alone", false}, {"handler edits the maps", true}};
    // Both prefixes stand for urn:a and so share id 1. The raw names a:k and b:k differ, so the
    // parse does not fail on a duplicate attribute.
    const std::string doc =
        "<r xmlns:a='urn:a' xmlns:b='urn:a'>"
        "<e x='1' y='2'/><e x='1' y='3'/><e y='4'/><e x='5' y='6' z='7'/><e/><e x='8' y='9'/>"
        // Two prefixes bound to one namespace name one attribute: the later value stays.
        "<f a:k='first' b:k='second'/><f b:k='third' a:k='fourth'/><f a:k='only'/>"
        "<g/><h q='1'/></r>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines parser;
        parser.tamper = c.tamper;
        ASSERT_EQ(parser.parse(doc), XmlParser::ST_Finished);
        // The list is the same for both cases, because each line is recorded before the handler
        // edits its map.
        EXPECT_EQ(parser.starts, (std::vector<std::string>{
                                     "{-1}r #0",
                                     "{-1}e #0 {0}x=1 {0}y=2",
                                     "{-1}e #1 {0}x=1 {0}y=3",
                                     "{-1}e #2 {0}y=4",
                                     "{-1}e #3 {0}x=5 {0}y=6 {0}z=7",
                                     "{-1}e #4",
                                     "{-1}e #5 {0}x=8 {0}y=9",
                                     "{-1}f #0 {1}k=second",
                                     "{-1}f #1 {1}k=fourth",
                                     "{-1}f #2 {1}k=only",
                                     "{-1}g #0",
                                     "{-1}h #0 {0}q=1",
                                 }));
    }

    // More attributes than are sorted in place, with a collision among them.
    std::string many = "<m xmlns:a='urn:a' xmlns:b='urn:a'";
    // Its keys are the printed names, which sort like the attribute map here, k10 before k2 and
    // {1}d last.
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 30; ++i) {
        // 7 and 30 share no factor, so this gives k0 to k29 once each but out of order: k0, k7,
        // k14, k21, k28, k5 and so on.
        const std::string key = "k" + std::to_string((i * 7) % 30);
        many += " " + key + "='" + std::to_string(i) + "'";
        expected["{0}" + key] = std::to_string(i);
    }
    many += " b:d='late' a:d='later'/>";
    expected["{1}d"] = "later";
    Lines parser;
    ASSERT_EQ(parser.parse(many), XmlParser::ST_Finished);
    std::string line = "{-1}m #0";
    // Namespace 0 sorts before 1, names byte-wise.
    for (const auto& [key, value] : expected) line += " " + key + "=" + value;
    EXPECT_EQ(parser.starts, (std::vector<std::string>{line}));
}

TEST(XmlParserReuse, RepeatedAttributeNamesResolveInTheirOwnScopeAndKeepExactValues) {
    struct Case {
        const char* name;
        const char* doc;
        std::vector<std::string> starts;
    };
    // In the first case p:k resolves to 1, then 2, and to -1 once both scopes are closed, where it
    // also moves ahead of n because -1 sorts before 0. The last e is #0, since r has only s
    // elements before it.
    const Case cases[] = {
        {"a prefix rebound between two tags of the same names",
         "<r><s xmlns:p='urn:1'><e p:k='1' n='2'/></s><s xmlns:p='urn:2'><e p:k='1' n='2'/></s><e p:k='3' n='4'/></r>",
         {"{-1}r #0", "{-1}s #0", "{-1}e #0 {0}n=2 {1}k=1", "{-1}s #1", "{-1}e #0 {0}n=2 {2}k=1",
          "{-1}e #0 {-1}k=3 {0}n=4"}},
        {"values shorter, longer, emptied and equal",
         "<r><e v='ab' w='x'/><e v='a' w='x'/><e v='abc' w='x'/><e v='' w=''/><e v='' w='y'/></r>",
         {"{-1}r #0", "{-1}e #0 {0}v=ab {0}w=x", "{-1}e #1 {0}v=a {0}w=x", "{-1}e #2 {0}v=abc {0}w=x",
          "{-1}e #3 {0}v= {0}w=", "{-1}e #4 {0}v= {0}w=y"}},
        {"names that only share a beginning, or come in another order",
         "<r><e xy='1' z='2'/><e x='1' z='2'/><e xyz='1' z='2'/><e z='2' xy='1'/><e xy='1' z='2' w='3'/></r>",
         {"{-1}r #0", "{-1}e #0 {0}xy=1 {0}z=2", "{-1}e #1 {0}x=1 {0}z=2", "{-1}e #2 {0}xyz=1 {0}z=2",
          "{-1}e #3 {0}xy=1 {0}z=2", "{-1}e #4 {0}w=3 {0}xy=1 {0}z=2"}},
        {"a declaration among otherwise repeated names",
         "<r><e k='1'/><e k='2' xmlns:q='urn:q'/><e k='3'/></r>",
         {"{-1}r #0", "{-1}e #0 {0}k=1", "{-1}e #1 {0}k=2", "{-1}e #2 {0}k=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool tamper : {false, true}) {
            // A new parser for each run, so namespace ids start from 1 again as the lists expect.
            Lines parser;
            parser.tamper = tamper;
            ASSERT_EQ(parser.parse(std::string(c.doc)), XmlParser::ST_Finished);
            EXPECT_EQ(parser.starts, c.starts) << (tamper ? "handler edits the maps" : "handler leaves them");
        }
    }
}
