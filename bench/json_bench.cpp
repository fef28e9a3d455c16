// JSON parse and write throughput of tesk::json next to nlohmann::ordered_json (the same
// insertion-ordered objects) and RapidJSON's DOM, on the same texts in the same run:
//   request   a typical REST request body of about 200 bytes
//   template  a device template of 50 function blocks x 20 datapoints, indented as template
//             files are (several 100 KB); compact template: the same tree without indent
// Bytes per second count the JSON text read or written.
//
// Scale: compact device trees of about 1 KB, 100 KB, 1 MB and 10 MB, parsed and written by all
// three, for how the cost grows. Memory: the heap a parsed 1 MB tree holds (glibc's bytes in
// use, chunk headers included, plus the blocks it holds from the project's small-block pool,
// whose slabs are not counted twice) and the allocations made while parsing it, per JSON value.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "tesk/base/BlockPool.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

// Allocation calls, counted by wrapping glibc's allocator (every library here ends in malloc).
namespace {
// Atomic because any thread may allocate; relaxed order is enough, as only the number matters. It
// is constant-initialized, so it is ready for allocations made before main(). Readers take
// differences, which makes the count from startup irrelevant.
std::atomic<long> g_allocations{0};
}
extern "C" {
// The names under which glibc itself exports its allocator. Calling malloc from the wrappers below
// would recurse without end, and these names tie the program to glibc.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
// A definition in the executable takes precedence over the one in glibc, so calls from the
// libraries land here too, operator new included. free is not replaced: the blocks come from
// glibc, and its own free can release them.
void* malloc(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
// Counts one allocation per call even if the block grows in place, so a buffer that grows in five
// steps through realloc adds five.
void* realloc(void* p, size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

using tesk::json::JT_Array;
using tesk::json::Parser;
using tesk::json::Value;

namespace {

// The adjacent literals join into one text without any white space between the members.
std::string requestText() {
    return R"({"method":"PUT","url":"/~/1234/fb/nvoTemp_3/dp/nvoValue/dat","msgID":4711,"reqID":"c0ffee-42",)"
           R"("headers":{"tesk-maxage":"5000"},"body":{"value":{"temperature":21.5,"setpoint":22},)"
           R"("status":"ok","lastUpdate":"2024-05-06T07:08:09.123Z"}})";
}

// A device-like tree: meta block, then function blocks with datapoints, configuration and tags.
Value deviceTemplate(int blocks = 50, int datapoints = 20) {
    // Starts without a type and relies on operator[] to make it an object and to create the
    // missing levels of a path.
    Value dev;
    dev["meta"]["type"] = "/~/type/dev";
    dev["meta"]["name"] = "Room controller with a rather long descriptive name";
    dev["meta"]["progId"] = "9000010600048501";
    dev["meta"]["tags"]["sys"]["noChannel"] = true;
    // This reference is used through the whole loop; dev itself gets no further members after this
    // point, only fbs grows.
    Value& fbs = dev["fb"];
    for (int f = 0; f < blocks; ++f) {
        Value& fb = fbs["fb" + std::to_string(f)];
        fb["name"] = "FunctionBlock_" + std::to_string(f);
        fb["profile"] = "SFPTspaceComfortController";
        fb["index"] = f;
        Value& dps = fb["dp"];
        for (int d = 0; d < datapoints; ++d) {
            Value& dp = dps["nvo" + std::to_string(d) + "_value"];
            dp["type"] = "SNVT_temp_p";
            dp["direction"] = (d % 2) ? "out" : "in";
            // The stride is the fixed 20, not the parameter. Indexes are unique only up to 20
            // datapoints per block, which all callers here keep: f 2, d 3 gives 43. With 21, d 20
            // of block 0 would equal d 0 of block 1.
            dp["index"] = f * 20 + d;
            dp["pollInterval"] = 30000;
            dp["min"] = -273.17;
            dp["max"] = 327.66;
            // Steps of a quarter, 20.0 to 24.75 for 20 datapoints, are exact in binary, while min
            // and max above are not; the number writers meet both kinds.
            dp["value"] = 20.0 + d * 0.25;
            // The degree sign in UTF-8. The literal is split because a hex escape takes every hex
            // digit that follows, and the C would become part of it.
            dp["unit"] = "\xC2\xB0" "C";
            dp["cfg"]["heartbeat"] = 0;
            dp["cfg"]["throttle"] = 1000;
            dp["cfg"]["threshold"] = 0.5;
            dp["cfg"]["persist"] = false;
            Value& flags = dp["flags"];
            // The new member has to become an array before values are appended to it.
            flags.switchType(JT_Array);
            flags.append(Value("sync"));
            flags.append(Value("poll"));
            // The quotes around the number make every writer escape and every parser unescape in
            // each datapoint.
            dp["desc"] = "Datapoint \"" + std::to_string(d) + "\" of block " + std::to_string(f);
        }
    }
    return dev;
}

// Any index other than 0 and 1 yields the compact tree. The first call builds all three texts,
// whichever is asked for; they live until the program ends, so callers may keep the reference.
const std::string& text(int which) {
    static const std::string request = requestText();
    static const std::string templ = deviceTemplate().stringify(3);
    static const std::string compact = deviceTemplate().stringify(0);
    return which == 0 ? request : which == 1 ? templ : compact;
}

// Compact trees of about 1 KB, 100 KB, 1 MB and 10 MB (one datapoint is about 330 bytes).
const std::string& scaled(int which) {
    // The sizes follow from 2, 300, 3000 and 30000 datapoints: 3000 * 330 bytes is about 1 MB. All
    // four texts are built on the first call, before the caller's timing loop.
    static const std::string texts[] = {deviceTemplate(1, 2).stringify(0), deviceTemplate(15, 20).stringify(0),
                                        deviceTemplate(150, 20).stringify(0), deviceTemplate(1500, 20).stringify(0)};
    // There is no range check, so the index must be 0 to 3, as in the registrations at the end and
    // in memoryPerValue.
    return texts[which];
}

// Called after the timing loop, because the byte total needs the final number of iterations. The
// parse benchmarks pass their input as t, the write benchmarks their last output, so throughput
// refers to the text read or written.
void setup(benchmark::State& state, const std::string& t) {
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
    state.SetLabel(std::to_string(t.size()) + " bytes");
}

// --- parse ---

void Parse_Tesk(benchmark::State& state) {
    const std::string& t = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The parser works on the value through a pointer, so the value is declared first and
        // outlives it. Both are new in each iteration, and freeing the finished tree counts as
        // parse time, as it does for the other two libraries.
        Value v;
        Parser p(&v);
        if (p.parse(t) != Parser::PS_Success) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    setup(state, t);
}

void Parse_NlohmannOrdered(benchmark::State& state) {
    const std::string& t = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Needs no check of its own: by default this parse throws on malformed text.
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(t);
        benchmark::DoNotOptimize(j);
    }
    setup(state, t);
}

void Parse_RapidJson(benchmark::State& state) {
    const std::string& t = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        // Parses from a const text, so strings are copied into the document rather than decoded in
        // place, and the same input serves every iteration.
        d.Parse(t.c_str(), t.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    setup(state, t);
}

// --- write (compact; the text size is the compact one) ---

void Write_Tesk(benchmark::State& state) {
    // Parsing happens once, ahead of the loop; only the writing is timed.
    Value v;
    Parser p(&v);
    (void)p.parse(text(static_cast<int>(state.range(0))));
    // Lives outside the loop because setup() takes its size afterwards. With argument 1 the input
    // is indented but this text is compact, so the smaller size is what counts.
    std::string out;
    for (auto _ : state) {
        out = v.stringify(0);
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

void Write_NlohmannOrdered(benchmark::State& state) {
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text(static_cast<int>(state.range(0))));
    std::string out;
    for (auto _ : state) {
        // Without an argument dump() writes no indent and no line breaks, matching stringify(0).
        out = j.dump();
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

void Write_RapidJson(benchmark::State& state) {
    const std::string& t = text(static_cast<int>(state.range(0)));
    rapidjson::Document d;
    d.Parse(t.c_str(), t.size());
    std::string out;
    for (auto _ : state) {
        // A new buffer per iteration, so its growth is part of the cost, as with the strings the
        // other two return.
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        // Copies the text so that all three libraries end with a std::string; the copy is inside
        // the measured time.
        out.assign(sb.GetString(), sb.GetSize());
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

// --- write with indent 3, as the converter and template files do ---

void WriteIndented_Tesk(benchmark::State& state) {
    // Takes the template text directly instead of reading an argument, as these benchmarks are
    // registered without one.
    Value v;
    Parser p(&v);
    (void)p.parse(text(1));
    std::string out;
    for (auto _ : state) {
        out = v.stringify(3);
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

void WriteIndented_NlohmannOrdered(benchmark::State& state) {
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text(1));
    std::string out;
    for (auto _ : state) {
        out = j.dump(3);
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

void WriteIndented_RapidJson(benchmark::State& state) {
    rapidjson::Document d;
    // The length is found by looking for the terminating zero here, which costs nothing in the
    // result as it happens before the loop.
    d.Parse(text(1).c_str());
    std::string out;
    for (auto _ : state) {
        rapidjson::StringBuffer sb;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
        // PrettyWriter indents by four spaces unless told otherwise; three keeps the output
        // comparable with stringify(3) and dump(3).
        w.SetIndent(' ', 3);
        d.Accept(w);
        out.assign(sb.GetString(), sb.GetSize());
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

// --- scale ---

void ScaleParse_Tesk(benchmark::State& state) {
    // Same loop as Parse_Tesk, but the argument selects a size from scaled() instead of a kind of
    // text.
    const std::string& t = scaled(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Value v;
        Parser p(&v);
        if (p.parse(t) != Parser::PS_Success) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    setup(state, t);
}

void ScaleParse_NlohmannOrdered(benchmark::State& state) {
    const std::string& t = scaled(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(t);
        benchmark::DoNotOptimize(j);
    }
    setup(state, t);
}

void ScaleParse_RapidJson(benchmark::State& state) {
    const std::string& t = scaled(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(t.c_str(), t.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    setup(state, t);
}

void ScaleWrite_Tesk(benchmark::State& state) {
    // Even the 10 MB tree is parsed only once per run of this function and then written
    // repeatedly.
    Value v;
    Parser p(&v);
    (void)p.parse(scaled(static_cast<int>(state.range(0))));
    std::string out;
    for (auto _ : state) {
        out = v.stringify(0);
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

void ScaleWrite_NlohmannOrdered(benchmark::State& state) {
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(scaled(static_cast<int>(state.range(0))));
    std::string out;
    for (auto _ : state) {
        out = j.dump();
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

void ScaleWrite_RapidJson(benchmark::State& state) {
    // The text is only the source of the document; the bytes reported below are those of the
    // output.
    const std::string& t = scaled(static_cast<int>(state.range(0)));
    rapidjson::Document d;
    d.Parse(t.c_str(), t.size());
    std::string out;
    for (auto _ : state) {
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        out.assign(sb.GetString(), sb.GetSize());
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

// --- memory per JSON value of the 1 MB tree ---

long countValues(const Value& v) {
    // Starts at one for the value itself, so containers count as well, but member names do not.
    // {"a":[1,2]} gives 4: the object, the array and two numbers. An empty element pointer counts
    // as one value. The recursion goes as deep as the tree is nested.
    long n = 1;
    if (v.isArray())
        for (const Value* e : v.getArray()) n += e ? countValues(*e) : 1;
    else if (v.isObject())
        for (const auto& m : v.getPropertyMap()) n += countValues(m.second);
    return n;
}

size_t heapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    // Large blocks are mapped separately by glibc and do not appear in uordblks, so both fields
    // are needed for the total in use.
    return mi.uordblks + mi.hblkhd;
}

// Parses the text with `parse` (which keeps the tree alive until `drop`) and reports the heap
// it holds and the allocations it made per JSON value.
template <class Parse>
void memoryPerValue(benchmark::State& state, Parse parse) {
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
    const std::string& t = scaled(2);
    // Counted on the first call for each type of Parse, always with the project's parser, so all
    // three libraries are divided by the same number. The tree used for counting is freed before
    // the first measurement.
    static const long values = [&] {
        Value v;
        Parser p(&v);
        (void)p.parse(t);
        return countValues(v);
    }();
    // Overwritten in each iteration, so the counters report the last one and not an average.
    double bytes = 0, allocations = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        const auto poolBefore = tesk::base::BlockPool::threadUsage();
        const long callsBefore = g_allocations.load();
        // The tree stays alive until the end of the loop body, past the heap reading below. The
        // allocation counter is read directly after parsing, before the other readings are taken.
        auto tree = parse(t);
        allocations = static_cast<double>(g_allocations.load() - callsBefore);
        const auto poolAfter = tesk::base::BlockPool::threadUsage();
        // Slabs come out of the heap and are already in its growth, so they are replaced by the
        // blocks really handed out. If the heap grows by 1000 bytes, 600 of them a new slab, and
        // 450 bytes of blocks are taken, the result is 1000 + 450 - 600 = 850.
        bytes = static_cast<double>(heapInUse() - before) +
                static_cast<double>(poolAfter.blockBytes - poolBefore.blockBytes) -
                static_cast<double>(poolAfter.slabBytes - poolBefore.slabBytes);
        benchmark::DoNotOptimize(tree);
    }
    state.counters["values"] = static_cast<double>(values);
    state.counters["bytes/value"] = bytes / static_cast<double>(values);
    state.counters["allocs/value"] = allocations / static_cast<double>(values);
}

void Memory_Tesk(benchmark::State& state) {
    memoryPerValue(state, [](const std::string& t) {
        // Returned by pointer, so the root value is on the heap and is counted too. The parser is
        // destroyed when the lambda returns, before the heap is read.
        auto v = std::make_unique<Value>();
        Parser p(v.get());
        (void)p.parse(t);
        return v;
    });
}

void Memory_NlohmannOrdered(benchmark::State& state) {
    memoryPerValue(state, [](const std::string& t) {
        return std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::parse(t));
    });
}

void Memory_RapidJson(benchmark::State& state) {
    memoryPerValue(state, [](const std::string& t) {
        // The document takes its memory from a pool in large chunks, so many values share one
        // allocation, and the unused rest of a chunk counts as held.
        auto d = std::make_unique<rapidjson::Document>();
        d->Parse(t.c_str(), t.size());
        return d;
    });
}

}  // namespace

// Argument 0: request, 1: template, 2: compact template.
BENCHMARK(Parse_Tesk)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(Parse_NlohmannOrdered)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(Parse_RapidJson)->Arg(0)->Arg(1)->Arg(2);
// Argument 2 is left out for writing: it holds the same tree as 1 and would produce the same
// compact output.
BENCHMARK(Write_Tesk)->Arg(0)->Arg(1);
BENCHMARK(Write_NlohmannOrdered)->Arg(0)->Arg(1);
BENCHMARK(Write_RapidJson)->Arg(0)->Arg(1);
BENCHMARK(WriteIndented_Tesk);
BENCHMARK(WriteIndented_NlohmannOrdered);
BENCHMARK(WriteIndented_RapidJson);
// Argument 0: 1 KB, 1: 100 KB, 2: 1 MB, 3: 10 MB.
BENCHMARK(ScaleParse_Tesk)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleParse_NlohmannOrdered)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleParse_RapidJson)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleWrite_Tesk)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleWrite_NlohmannOrdered)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleWrite_RapidJson)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
// The iteration count is fixed because heap and allocation counters are the result here, not the
// time.
BENCHMARK(Memory_Tesk)->Iterations(3);
BENCHMARK(Memory_NlohmannOrdered)->Iterations(3);
BENCHMARK(Memory_RapidJson)->Iterations(3);

BENCHMARK_MAIN();
