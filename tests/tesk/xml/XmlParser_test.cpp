/*
 * Drives XmlParser with documents and compares the sequence of callbacks, the returned state and
 * the captured log. A recording subclass turns each callback into a line of text and then runs an
 * optional hook, through which a test skips, stops or throws from inside the parse. Order matters
 * across calls: a parser takes one document, and reinit comes before the next, also after a stop
 * or an exception. The cases run from name resolution and text collection through early ends and
 * errors to limits on nesting and entities.
 */
#include "tesk/xml/XmlParser.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tesk/base/Logger.h"
#include "support/LogCapture.h"

using tesk::base::Logger;
using tesk::xml::Context;
using tesk::xml::QName;
using tesk::xml::XmlParser;

namespace {

using tesk::testing::logOf;

std::string text(const QName& name) { return "{" + std::to_string(name.getNamespaceId()) + "}" + name.getName(); }

// Writes every callback as one line: "<{ns}name {ns}attr=value #sibling", "'text'", "</{ns}name".
// A hook may act on each event (skip, stop, throw).
class Recorder : public XmlParser {
public:
    enum Event { Start, Value, End };
    std::vector<std::string> events;
    // Runs after the event is recorded, so the event in which a hook stops or throws is still in
    // the list. Left empty, nothing runs.
    std::function<void(Recorder&, Event, const std::string& localName)> hook;

    void onElement(const QName& name, AttributeMap& attributes) override {
        std::string line = "<" + text(name);
        for (const auto& attribute : attributes) line += " " + text(attribute.first) + "=" + attribute.second;
        line += " #" + std::to_string(getContext().top().siblingIndex);
        events.push_back(line);
        if (hook) hook(*this, Start, name.getName());
    }
    void onValue(const std::string& value) override {
        events.push_back("'" + value + "'");
        // onValue gets no name, so it is taken from the context, where the element that owns the
        // text is still on top.
        if (hook) hook(*this, Value, getContext().top().name.getName());
    }
    void onElementEnd(const QName& name) override {
        events.push_back("</" + text(name));
        if (hook) hook(*this, End, name.getName());
    }
};

using Events = std::vector<std::string>;

}  // namespace

TEST(XmlParserNamespaces, NamesResolveByScopedDeclarations) {
    // s:late comes before xmlns:s in the same tag, which is valid because a declaration covers its
    // whole tag. Siblings are counted by resolved name: item, alias:item and the last item are all
    // {2}item and get #0, #1 and #2, while r:item is {1}item and starts at #0.
    const char* doc =
        "<r:root xmlns:r='urn:r' xmlns='urn:d' id='7' r:kind='x' s:late='y' xmlns:s='urn:s'>\n"
        "  <item a='1' q:b='2'/>\n"
        "  <r:item xmlns='urn:other'><inner/></r:item>\n"
        "  <alias:item xmlns:alias='urn:d' alias:c='3' xml:lang='en'/>\n"
        "  <item/>\n"
        "</r:root>";
    Recorder parser;
    // Set to the opposite of the expected result, so only the parse can make the check pass.
    XmlParser::State state = XmlParser::ST_Error;
    std::string log = logOf(Logger::DEBUG, [&] { state = parser.parse(std::string(doc)); });
    EXPECT_EQ(state, XmlParser::ST_Finished);
    // urn:r 1, urn:d 2, urn:s 3, urn:other 4, numbered as first declared; attribute maps are
    // ordered by namespace id, and declarations never show in them.
    EXPECT_EQ(parser.events, (Events{
                                 "<{1}root {0}id=7 {1}kind=x {3}late=y #0",
                                 "<{2}item {-1}b=2 {0}a=1 #0",
                                 "</{2}item",
                                 "<{1}item #0",
                                 "<{4}inner #0",
                                 "</{4}inner",
                                 "</{1}item",
                                 "<{2}item {-1}lang=en {2}c=3 #1",
                                 "</{2}item",
                                 "<{2}item #2",
                                 "</{2}item",
                                 "</{1}root",
                             }));
    EXPECT_NE(log.find("[XmlParserImpl::analyzeAttributes] unresolved namespace prefix in attribute 'q:b'\n"),
              std::string::npos);
    EXPECT_NE(log.find("unresolved namespace prefix in attribute 'xml:lang'\n"), std::string::npos);
    // No line for s:late shows that the declarations of a tag take effect before its attributes
    // are resolved.
    EXPECT_EQ(log.find("attribute 's:late'"), std::string::npos);

    // The table outlives the scopes: urn:other was declared on an element that has long closed and
    // still has id 4. Unknown lookups give -1 for a URI and an empty string for an id.
    const auto& namespaces = parser.getContext().getNamespaces();
    EXPECT_EQ(namespaces.getId("urn:d"), 2);
    EXPECT_EQ(namespaces.getUri(4), "urn:other");
    EXPECT_EQ(namespaces.getId("urn:none"), -1);
    EXPECT_EQ(namespaces.getUri(5), "");
    EXPECT_TRUE(parser.getContext().isEmpty());

    // Without a default namespace an unprefixed element is unresolved, an unprefixed attribute is not.
    Recorder plain;
    EXPECT_EQ(plain.parse(std::string("<plain a='1'/>")), XmlParser::ST_Finished);
    EXPECT_EQ(plain.events, (Events{"<{-1}plain {0}a=1 #0", "</{-1}plain"}));
}

TEST(XmlParserText, OnlyLeafElementsReportTheirWholeText) {
    const char* doc = "<a>lead<b>  one &amp; two  </b>mid<c/>tail<d>x</d><d><![CDATA[<y>]]></d><e> </e></a>";
    Recorder parser;
    Context::ChildCounts rootCounts;
    // The counts have to be copied while a is ending, because its context entry is gone once the
    // parse is done.
    parser.hook = [&](Recorder& p, Recorder::Event event, const std::string& name) {
        if (event == Recorder::End && name == "a") rootCounts = p.getContext().top().childCounts;
    };
    ASSERT_EQ(parser.parse(std::string(doc)), XmlParser::ST_Finished);
    // "lead" is cleared by <b>, text after a closed child is dropped, <c/> has no text at all.
    EXPECT_EQ(parser.events, (Events{"<{-1}a #0", "<{-1}b #0", "'  one & two  '", "</{-1}b", "<{-1}c #0", "</{-1}c",
                                     "<{-1}d #0", "'x'", "</{-1}d", "<{-1}d #1", "'<y>'", "</{-1}d", "<{-1}e #0",
                                     "' '", "</{-1}e", "</{-1}a"}));
    EXPECT_EQ(rootCounts, (Context::ChildCounts{{QName(-1, "b"), 1}, {QName(-1, "c"), 1}, {QName(-1, "d"), 2},
                                                 {QName(-1, "e"), 1}}));
}

TEST(XmlParserText, NamesAndTextSplitAcrossChunksArriveWhole) {
    // The element name straddles the first 1024-byte boundary; the text spans several chunks
    // and entity references, which expat reports as separate pieces.
    std::string doc = "<root>" + std::string(1018 - 6, ' ') + "<aLongElementName>";
    std::string expected;
    // Each round adds 17 bytes of expected text, the euro sign counting for three in UTF-8, so the
    // loop ends after 177 rounds with 3009.
    while (expected.size() < 3000) {
        doc += "0123456789 &lt;&#x20AC;&gt; ";
        expected += "0123456789 <€> ";
    }
    doc += "</aLongElementName></root>";
    Recorder parser;
    std::istringstream in(doc);
    ASSERT_EQ(parser.parse(in), XmlParser::ST_Finished);
    EXPECT_EQ(parser.events,
              (Events{"<{-1}root #0", "<{-1}aLongElementName #0", "'" + expected + "'", "</{-1}aLongElementName",
                      "</{-1}root"}));
}

TEST(XmlParserSkip, SkippedSubtreeIsSilentAndCallbacksResumeAfterIt) {
    const char* doc =
        "<root><a/><skip x='1'><deep><deeper>t</deeper></deep>text</skip><skip/>"
        "<b>v</b><skip><b>hidden</b></skip></root>";
    Recorder parser;
    parser.hook = [](Recorder& p, Recorder::Event event, const std::string& name) {
        // Skipping from the start callback silences everything up to and including the element's
        // own end, so no end line appears for skip, not even when it is empty.
        if (event == Recorder::Start && name == "skip") p.skipElement();
    };
    ASSERT_EQ(parser.parse(std::string(doc)), XmlParser::ST_Finished);
    // A skipped element still counts as a closed sibling.
    EXPECT_EQ(parser.events, (Events{"<{-1}root #0", "<{-1}a #0", "</{-1}a", "<{-1}skip {0}x=1 #0", "<{-1}skip #1",
                                     "<{-1}b #0", "'v'", "</{-1}b", "<{-1}skip #2", "</{-1}root"}));
}

TEST(XmlParserStop, StopEndsTheParseAtOnceWithTheGivenResult) {
    struct Case {
        const char* name;
        std::string doc;
        Recorder::Event when;
        const char* at;
        bool ok;
        Events events;
    };
    // The events end with the one in which stop was called. In the last case the broken markup
    // after a is neither reported nor allowed to change the result.
    const Case cases[] = {
        {"true in the first start", "<root><a/></root>", Recorder::Start, "root", true, {"<{-1}root #0"}},
        {"false in the first start", "<root><a/></root>", Recorder::Start, "root", false, {"<{-1}root #0"}},
        // expat would still report the end of the empty element.
        {"start of an empty element", "<root><a/><b/></root>", Recorder::Start, "a", true, {"<{-1}root #0", "<{-1}a #0"}},
        {"in a value", "<root><a>t</a><b/></root>", Recorder::Value, "a", false, {"<{-1}root #0", "<{-1}a #0", "'t'"}},
        {"in an end", "<root><a>t</a><b/></root>", Recorder::End, "a", true,
         {"<{-1}root #0", "<{-1}a #0", "'t'", "</{-1}a"}},
        {"before malformed rest", "<root><a/>\n<<<not xml", Recorder::Start, "a", true, {"<{-1}root #0", "<{-1}a #0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder parser;
        parser.hook = [&c](Recorder& p, Recorder::Event event, const std::string& name) {
            if (event == c.when && name == c.at) p.stop(c.ok);
        };
        std::string log;
        XmlParser::State state = XmlParser::ST_Error;
        log = logOf(Logger::WARN, [&] { state = parser.parse(c.doc); });
        // The argument of stop alone decides the result: true counts as finished, false as an
        // error, although the rest of the document goes unread.
        EXPECT_EQ(state, c.ok ? XmlParser::ST_Finished : XmlParser::ST_Error);
        EXPECT_EQ(parser.events, c.events);
        EXPECT_EQ(log, "") << "a stop is no XML error";
    }

    // Stopped in the middle of a long document: nothing after it is read.
    std::string doc = "<root>";
    for (int i = 0; i < 5000; ++i) doc += "<i>" + std::to_string(i) + "</i>";
    doc += "</root>";
    Recorder parser;
    parser.hook = [](Recorder& p, Recorder::Event event, const std::string&) {
        // siblingIndex starts at 0, so this is the thousandth i, whose text is 999.
        if (event == Recorder::Value && p.getContext().top().siblingIndex == 999) p.stop(true);
    };
    std::istringstream in(doc);
    EXPECT_EQ(parser.parse(in), XmlParser::ST_Finished);
    // The start of root, three events for each of the 999 closed elements, then the start and
    // value of the last one: 1 + 2997 + 2 = 3000.
    EXPECT_EQ(parser.events.size(), 1u + 3 * 999 + 2);
    EXPECT_EQ(parser.events.back(), "'999'");
    EXPECT_LT(in.tellg(), static_cast<std::streamoff>(doc.size()));
    // The elements open at the stop stay in the context until reinit.
    EXPECT_EQ(parser.getContext().getDepth(), 2u);
    parser.reinit();
    EXPECT_EQ(parser.getContext().getDepth(), 0u);
}

TEST(XmlParserErrors, MalformedXmlFailsWithItsPosition) {
    struct Case {
        const char* name;
        std::string doc;
        XML_Error error;
        // Lines count from 1 and columns from 0, as expat reports them.
        unsigned long line, column;
        Events events;
    };
    // In the first case the position is that of the name in the closing tag: after two spaces, the
    // three characters of the b tag and "</", c is at column 7. A duplicate attribute is found
    // before the start callback, so that case has no events. Text of an element that is never
    // closed is not reported.
    const Case cases[] = {
        {"mismatched tag", "<root>\n  <a>x</a>\n  <b></c>\n</root>", XML_ERROR_TAG_MISMATCH, 3, 7,
         {"<{-1}root #0", "<{-1}a #0", "'x'", "</{-1}a", "<{-1}b #0"}},
        {"truncated document", "<root>\n<a>te", XML_ERROR_NO_ELEMENTS, 2, 5, {"<{-1}root #0", "<{-1}a #0"}},
        {"empty input", "", XML_ERROR_NO_ELEMENTS, 1, 0, {}},
        {"second root", "<a/><b/>", XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 1, 4, {"<{-1}a #0", "</{-1}a"}},
        {"undefined entity", "<a>\n&nope;</a>", XML_ERROR_UNDEFINED_ENTITY, 2, 0, {"<{-1}a #0"}},
        {"control character", "<a>x\x01</a>", XML_ERROR_INVALID_TOKEN, 1, 4, {"<{-1}a #0"}},
        {"duplicate attribute", "<a x='1' x='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE, 1, 9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder parser;
        XmlParser::State state = XmlParser::ST_Finished;
        std::string log = logOf(Logger::WARN, [&] { state = parser.parse(c.doc); });
        EXPECT_EQ(state, XmlParser::ST_Error);
        EXPECT_EQ(parser.events, c.events);
        const std::string expected = "WARN  - [XmlParserImpl::parse] XML error at line " + std::to_string(c.line) +
                                     ", column " + std::to_string(c.column) + ": " + XML_ErrorString(c.error) + "\n";
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
}

TEST(XmlParserLifecycle, OneDocumentPerReinit) {
    Recorder parser;
    const std::string doc = "<r xmlns='urn:x'><a xmlns='urn:y'/></r>";
    ASSERT_EQ(parser.parse(doc), XmlParser::ST_Finished);
    // Without reinit the second document reaches a parser that has already finished, and expat
    // refuses it.
    std::string log = logOf(Logger::WARN, [&] { EXPECT_EQ(parser.parse(doc), XmlParser::ST_Error); });
    EXPECT_NE(log.find(XML_ErrorString(XML_ERROR_FINISHED)), std::string::npos) << log;

    parser.reinit();
    parser.events.clear();
    // The two URIs swap places, so a table kept from the first document would give urn:y the id 2
    // and not 1.
    const std::string other = "<r xmlns='urn:y'><a xmlns='urn:x'/></r>";
    ASSERT_EQ(parser.parse(other), XmlParser::ST_Finished);
    EXPECT_EQ(parser.events, (Events{"<{1}r #0", "<{2}a #0", "</{2}a", "</{1}r"}));
    EXPECT_EQ(parser.getContext().getNamespaces().getId("urn:y"), 1);

    // A stream that is not good from the start is an empty document.
    parser.reinit();
    std::istringstream bad("<r/>");
    bad.setstate(std::ios::failbit);
    // The text is well-formed, so the error can come only from the state of the stream.
    logOf(Logger::ERROR, [&] { EXPECT_EQ(parser.parse(bad), XmlParser::ST_Error); });
}

TEST(XmlParserLifecycle, CallbackExceptionsPassThroughParse) {
    const std::string doc = "<root><a>t</a><b/></root>";
    Recorder parser;
    parser.hook = [](Recorder&, Recorder::Event event, const std::string& name) {
        if (event == Recorder::Start && name == "a") throw std::runtime_error("bad element");
    };
    EXPECT_THROW((void)parser.parse(doc), std::runtime_error);
    EXPECT_EQ(parser.events, (Events{"<{-1}root #0", "<{-1}a #0"}));

    parser.reinit();
    parser.events.clear();
    parser.hook = [](Recorder&, Recorder::Event event, const std::string&) {
        // A thrown literal is a const char*, which a handler for std::exception would not catch;
        // it too has to pass through parse with its type intact.
        if (event == Recorder::Value) throw "illegal state";
    };
    try {
        (void)parser.parse(doc);
        ADD_FAILURE() << "no exception";
    } catch (const char* thrown) {
        EXPECT_STREQ(thrown, "illegal state");
    }
    EXPECT_EQ(parser.events, (Events{"<{-1}root #0", "<{-1}a #0", "'t'"}));

    parser.reinit();
    parser.events.clear();
    parser.hook = nullptr;
    EXPECT_EQ(parser.parse(doc), XmlParser::ST_Finished);
    // Start and end of root, a and b, plus the text of a.
    EXPECT_EQ(parser.events.size(), 7u);
}

TEST(XmlParserHostile, NestingEntitiesAndExternalReferencesAreBounded) {
    auto nested = [](unsigned depth) {
        std::string doc;
        for (unsigned i = 0; i < depth; ++i) doc += "<n>";
        for (unsigned i = 0; i < depth; ++i) doc += "</n>";
        return doc;
    };
    {
        Recorder parser;
        EXPECT_EQ(parser.parse(nested(XmlParser::kMaxDepth)), XmlParser::ST_Finished);
    }
    {
        Recorder parser;
        XmlParser::State state = XmlParser::ST_Finished;
        std::string log = logOf(Logger::WARN, [&] { state = parser.parse(nested(XmlParser::kMaxDepth + 1)); });
        EXPECT_EQ(state, XmlParser::ST_Error);
        // Each allowed start was reported and the one beyond the limit was not; no end came
        // either, since the parse broke off at the innermost start.
        EXPECT_EQ(parser.events.size(), XmlParser::kMaxDepth);
        // The limit is spelt out as 1000 here, so this text does not follow a change of kMaxDepth.
        EXPECT_NE(log.find("[XmlParserImpl::onStartElement] <n> nested deeper than 1000 elements\n"),
                  std::string::npos)
            << log;
    }

    // Exponential entity expansion is refused by expat's amplification limit.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 'lollollollollollollollollollol'>";
    // Each entity holds ten references to the one before, so l10 would grow to 10 to the power of
    // 10 copies of l0.
    for (int i = 1; i <= 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><l>&l10;</l>";
    {
        Recorder parser;
        XmlParser::State state = XmlParser::ST_Finished;
        std::string log = logOf(Logger::WARN, [&] { state = parser.parse(laughs); });
        EXPECT_EQ(state, XmlParser::ST_Error);
        EXPECT_EQ(parser.events, (Events{"<{-1}l #0"}));
        EXPECT_NE(log.find(XML_ErrorString(XML_ERROR_AMPLIFICATION_LIMIT_BREACH)), std::string::npos) << log;
    }

    // External entities, general and parameter, are never loaded.
    const std::string secret = std::string(TESK_BINARY_DIR) + "/xml_parser_secret.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // parse starts.
    std::ofstream(secret) << "SECRET";
    const std::string external = "<!DOCTYPE r [<!ENTITY ext SYSTEM 'file://" + secret + "'><!ENTITY % p SYSTEM 'file://" +
                                 secret + "'> %p;]><r><v>&ext;</v><w>ok</w></r>";
    Recorder parser;
    EXPECT_EQ(parser.parse(external), XmlParser::ST_Finished);
    // v ends without a value line; had the entity been loaded, 'SECRET' would stand between its
    // tags.
    EXPECT_EQ(parser.events, (Events{"<{-1}r #0", "<{-1}v #0", "</{-1}v", "<{-1}w #0", "'ok'", "</{-1}w", "</{-1}r"}));
    // The checks above are EXPECT and let the test go on, so the file is removed even when one
    // fails.
    std::remove(secret.c_str());
}
