// XML reader throughput on a 1 MB type-resource-like document, beside raw expat with
// counting callbacks on the same document in the same run.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "tesk/xml/XmlParser.h"

using tesk::xml::QName;
using tesk::xml::XmlParser;

namespace {

// Resource files hold enumerations, NV and CP types with member trees, and a string table.
const std::string& resourceDocument() {
    // The lambda runs once, on the first call, and later calls return the same string, so each
    // benchmark parses identical bytes.
    static const std::string doc = [] {
        std::string d;
        // Room beyond the 1024 KiB where the last loop stops, so the final entry and the closing
        // tags fit without regrowing the string.
        d.reserve(1100 * 1024);
        d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<ldrf xmlns=\"http://example.org/ldrf/1\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "version=\"1.0\">\n  <control>\n    <folder>types/standard</folder>\n  </control>\n  <items>\n";
        int id = 0;
        // The size is tested only before an item, so the last one may pass 900 KiB by part of its
        // length; the string table fills the rest up to 1 MiB.
        while (d.size() < 900 * 1024) {
            ++id;
            const std::string n = std::to_string(id);
            d += "    <enumt id=\"enum" + n + "\" index=\"" + n + "\">\n      <members>\n";
            for (int m = 0; m < 4; ++m)
                d += "        <member><name>MEMBER_" + std::to_string(m) + "</name><value>" + std::to_string(m) +
                     "</value><comment xsi:type=\"text\">member &amp; value</comment></member>\n";
            d += "      </members>\n    </enumt>\n";
            d += "    <nvt id=\"SNVT_" + n + "\" index=\"" + n + "\" size=\"4\">\n"
                 "      <scalar><format>UNSIGNED</format><min>0</min><max>65535</max>"
                 "<scaling a=\"1\" b=\"-2\" c=\"0\"/><unit>degrees Celsius</unit></scalar>\n"
                 "      <aggregate kind=\"struct\"><scalar><format>SIGNED</format></scalar>"
                 "<bitfield offset=\"3\" width=\"2\" signed=\"false\"/></aggregate>\n    </nvt>\n";
        }
        d += "  </items>\n  <strings>\n";
        // The ids go on from the last item's number, so no number is used twice. The escaped
        // brackets make expat deliver each text in several pieces.
        while (d.size() < 1024 * 1024) {
            ++id;
            d += "    <string id=\"s" + std::to_string(id) + "\">Temperature setpoint &lt;" + std::to_string(id) +
                 "&gt;</string>\n";
        }
        d += "  </strings>\n</ldrf>\n";
        return d;
    }();
    return doc;
}

struct RawCounts {
    // Counts callbacks, not elements: a text that expat splits adds one for each piece.
    int64_t events = 0;
    // Takes in something from the data passed to the start and text handlers, so that reading it
    // can't be optimized away.
    int64_t sink = 0;
};

// Expat passes attributes as alternating names and values ended by a null pointer, hence the step
// of two and the value at i + 1. An empty value adds 0, its terminator.
void XMLCALL rawStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* counts = static_cast<RawCounts*>(user);
    ++counts->events;
    counts->sink += name[0];
    for (int i = 0; attributes[i]; i += 2) counts->sink += attributes[i + 1][0];
}
void XMLCALL rawEnd(void* user, const XML_Char*) { ++static_cast<RawCounts*>(user)->events; }
// The text has no terminating zero, so only its length may be relied on.
void XMLCALL rawText(void* user, const XML_Char*, int length) {
    auto* counts = static_cast<RawCounts*>(user);
    ++counts->events;
    counts->sink += length;
}

// Raw expat, the whole document in one call: the most expat itself can do.
void BM_RawExpatWhole(benchmark::State& state) {
    // Fetched before the loop, so building the document isn't timed.
    const std::string& doc = resourceDocument();
    int64_t events = 0;
    for (auto _ : state) {
        RawCounts counts;
        // An expat parser is used up by its final call, so each iteration creates and frees its
        // own, and that cost is part of the measured time.
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(parser, rawStart, rawEnd);
        XML_SetCharacterDataHandler(parser, rawText);
        // A failure doesn't leave the loop body here, so the parser is still freed below.
        if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) != XML_STATUS_OK)
            state.SkipWithError("raw expat failed");
        XML_ParserFree(parser);
        events += counts.events;
        benchmark::DoNotOptimize(counts.sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// Raw expat fed from a stream in 1024-byte chunks, as the reader feeds it.
void BM_RawExpatChunked(benchmark::State& state) {
    const std::string& doc = resourceDocument();
    int64_t events = 0;
    for (auto _ : state) {
        RawCounts counts;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(parser, rawStart, rawEnd);
        XML_SetCharacterDataHandler(parser, rawText);
        // Copying the document into the stream falls inside the timed loop, as it does in
        // BM_XmlParser, so the two carry the same cost.
        std::istringstream in(doc);
        char chunk[1024];
        while (in.good()) {
            in.read(chunk, sizeof chunk);
            // A short read sets eof and marks the final chunk. If the size is a multiple of 1024,
            // the last full read leaves the stream good and one more pass sends 0 bytes as the
            // final chunk: 2048 bytes go out as 1024, 1024 and 0.
            const bool last = in.eof() || in.fail();
            if (XML_Parse(parser, chunk, static_cast<int>(in.gcount()), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
                state.SkipWithError("raw expat failed");
                // Leaves only the reading loop, so the parser is still freed.
                break;
            }
        }
        XML_ParserFree(parser);
        events += counts.events;
        benchmark::DoNotOptimize(counts.sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// Reads what the resource builder reads: each name, each attribute's name and value, and the
// element a text belongs to (its own work on them, copies into its own maps, is left out).
class CountingParser : public XmlParser {
public:
    int64_t events = 0;
    int64_t sink = 0;
    void onElement(const QName& name, AttributeMap& attributes) override {
        ++events;
        sink += name.getNamespaceId() + static_cast<int64_t>(name.getName().size());
        for (const auto& attribute : attributes)
            sink += static_cast<int64_t>(attribute.first.getName().size()) + attribute.second[0];
    }
    void onElementEnd(const QName& name) override {
        ++events;
        sink += static_cast<int64_t>(name.getName().size());
    }
    void onValue(const std::string& text) override {
        ++events;
        // Takes the element from the top of the context stack, so it relies on one being open
        // whenever text arrives.
        sink += static_cast<int64_t>(text.size() + getContext().top().name.getName().size());
    }
};

void BM_XmlParser(benchmark::State& state) {
    const std::string& doc = resourceDocument();
    // One parser serves all iterations, unlike the raw benchmarks, so its construction isn't timed
    // but reinit() is.
    CountingParser parser;
    int64_t events = 0;
    for (auto _ : state) {
        parser.reinit();
        // Reset because the count is added to the total after each pass; sink may keep growing,
        // since only its use matters.
        parser.events = 0;
        std::istringstream in(doc);
        if (parser.parse(in) != XmlParser::ST_Finished) state.SkipWithError("reader failed");
        events += parser.events;
        benchmark::DoNotOptimize(parser.sink);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    // The total over all iterations, which kIsRate divides by the elapsed time.
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RawExpatWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawExpatChunked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParser)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
