// JSON parse and write throughput of tesk::json next to nlohmann::ordered_json (the same
// insertion-ordered objects) and RapidJSON's DOM, on the same texts in the same run:
//   request   a typical REST request body of about 200 bytes
//   template  a device template of 50 function blocks x 20 datapoints, indented as template
//             files are (several 100 KB); compact template: the same tree without indent
// Bytes per second count the JSON text read or written.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

using tesk::json::JT_Array;
using tesk::json::Parser;
using tesk::json::Value;

namespace {

std::string requestText() {
    return R"({"method":"PUT","url":"/~/1234/fb/nvoTemp_3/dp/nvoValue/dat","msgID":4711,"reqID":"c0ffee-42",)"
           R"("headers":{"tesk-maxage":"5000"},"body":{"value":{"temperature":21.5,"setpoint":22},)"
           R"("status":"ok","lastUpdate":"2024-05-06T07:08:09.123Z"}})";
}

// A device-like tree: meta block, then function blocks with datapoints, configuration and tags.
Value deviceTemplate() {
    Value dev;
    dev["meta"]["type"] = "/~/type/dev";
    dev["meta"]["name"] = "Room controller with a rather long descriptive name";
    dev["meta"]["progId"] = "9000010600048501";
    dev["meta"]["tags"]["sys"]["noChannel"] = true;
    Value& fbs = dev["fb"];
    for (int f = 0; f < 50; ++f) {
        Value& fb = fbs["fb" + std::to_string(f)];
        fb["name"] = "FunctionBlock_" + std::to_string(f);
        fb["profile"] = "SFPTspaceComfortController";
        fb["index"] = f;
        Value& dps = fb["dp"];
        for (int d = 0; d < 20; ++d) {
            Value& dp = dps["nvo" + std::to_string(d) + "_value"];
            dp["type"] = "SNVT_temp_p";
            dp["direction"] = (d % 2) ? "out" : "in";
            dp["index"] = f * 20 + d;
            dp["pollInterval"] = 30000;
            dp["min"] = -273.17;
            dp["max"] = 327.66;
            dp["value"] = 20.0 + d * 0.25;
            dp["unit"] = "\xC2\xB0" "C";
            dp["cfg"]["heartbeat"] = 0;
            dp["cfg"]["throttle"] = 1000;
            dp["cfg"]["threshold"] = 0.5;
            dp["cfg"]["persist"] = false;
            Value& flags = dp["flags"];
            flags.switchType(JT_Array);
            flags.append(Value("sync"));
            flags.append(Value("poll"));
            dp["desc"] = "Datapoint \"" + std::to_string(d) + "\" of block " + std::to_string(f);
        }
    }
    return dev;
}

const std::string& text(int which) {
    static const std::string request = requestText();
    static const std::string templ = deviceTemplate().stringify(3);
    static const std::string compact = deviceTemplate().stringify(0);
    return which == 0 ? request : which == 1 ? templ : compact;
}

void setup(benchmark::State& state, const std::string& t) {
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
    state.SetLabel(std::to_string(t.size()) + " bytes");
}

// --- parse ---

void Parse_Tesk(benchmark::State& state) {
    const std::string& t = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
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
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(t);
        benchmark::DoNotOptimize(j);
    }
    setup(state, t);
}

void Parse_RapidJson(benchmark::State& state) {
    const std::string& t = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(t.c_str(), t.size());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d);
    }
    setup(state, t);
}

// --- write (compact; the text size is the compact one) ---

void Write_Tesk(benchmark::State& state) {
    Value v;
    Parser p(&v);
    (void)p.parse(text(static_cast<int>(state.range(0))));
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
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        out.assign(sb.GetString(), sb.GetSize());
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

// --- write with indent 3, as the converter and template files do ---

void WriteIndented_Tesk(benchmark::State& state) {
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
    d.Parse(text(1).c_str());
    std::string out;
    for (auto _ : state) {
        rapidjson::StringBuffer sb;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
        w.SetIndent(' ', 3);
        d.Accept(w);
        out.assign(sb.GetString(), sb.GetSize());
        benchmark::DoNotOptimize(out);
    }
    setup(state, out);
}

}  // namespace

// Argument 0: request, 1: template, 2: compact template.
BENCHMARK(Parse_Tesk)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(Parse_NlohmannOrdered)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(Parse_RapidJson)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(Write_Tesk)->Arg(0)->Arg(1);
BENCHMARK(Write_NlohmannOrdered)->Arg(0)->Arg(1);
BENCHMARK(Write_RapidJson)->Arg(0)->Arg(1);
BENCHMARK(WriteIndented_Tesk);
BENCHMARK(WriteIndented_NlohmannOrdered);
BENCHMARK(WriteIndented_RapidJson);

BENCHMARK_MAIN();
