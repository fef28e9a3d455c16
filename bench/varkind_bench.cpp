// Raw to JSON and JSON to raw per value over the test type set, for a few representative
// types by type id; the switch type also the way the driver converts a datapoint's value (by
// its full value type text, with the out-of-range report); beside them a hand-written
// conversion of the switch type into and from the same JSON value as the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"
#include "tesk/util/BinaryUtils.h"
#include "varkind/TypeManager.h"

using tesk::base::Buffer;
using tesk::base::Logger;
using namespace tesk::varkind;
namespace json = tesk::json;

namespace {

TypeManager& manager() {
    static TypeManager* tm = [] {
        Logger::_logLevel.store(Logger::ERROR);
        auto* m = new TypeManager("LON");
        m->setBaseDir(std::string(TESK_BENCH_DIR) + "/../tests/varkind/res/driver/LON/varkind");
        m->setUnionModeBits(12);
        m->setUseDynamicArrays(true);
        return m;
    }();
    return *tm;
}

struct Sample {
    const char* type;
    const char* raw;
};
const Sample kSamples[] = {
    {"_temp_p", "09 C4"},                            // one scaled number
    {"_switch", "C8 01"},                            // structure of two scaled numbers
    {"_switch_2", "04 C8 00 0A"},                    // enumeration, union with discriminator
    {"_str_asc", "48 65 6C 6C 6F 00 00 00"},         // text
    {"_list", "01 00 0A 02 07 D0 03 00 00"},         // array of structures
    {"_dyn_bytes", "03 0A 0B 0C 05"},                // counted byte array
};

Buffer bytesOf(const char* hex) {
    Buffer b;
    tesk::util::BinaryUtils::stringToBuffer(b, hex, 0);
    return b;
}

void BM_RawToJson(benchmark::State& state) {
    const Sample& s = kSamples[state.range(0)];
    TypeManager& tm = manager();
    const TypeId id(RT_Nv, s.type, "");
    const Buffer raw = bytesOf(s.raw);
    json::Value value;
    if (!tm.rawToJson(id, raw, value)) state.SkipWithError("conversion failed");
    for (auto _ : state) {
        json::Value out;
        benchmark::DoNotOptimize(tm.rawToJson(id, raw, out));
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(s.type);
}

void BM_JsonToRaw(benchmark::State& state) {
    const Sample& s = kSamples[state.range(0)];
    TypeManager& tm = manager();
    const TypeId id(RT_Nv, s.type, "");
    json::Value value;
    if (!tm.rawToJson(id, bytesOf(s.raw), value)) state.SkipWithError("conversion failed");
    for (auto _ : state) {
        Buffer out;
        benchmark::DoNotOptimize(tm.jsonToRaw(id, value, out));
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(s.type);
}

// The floor: the switch type decoded and encoded by hand into the same JSON value.
json::Value handSwitchToJson(const Buffer& raw) {
    json::Value out(json::JT_Object);
    out["value"] = json::Value(raw[0] * 0.5);
    out["state"] = json::Value(static_cast<int>(static_cast<int8_t>(raw[1])));
    return out;
}

Buffer handSwitchToRaw(json::Value& value) {
    Buffer out(2);
    out[0] = static_cast<unsigned char>(value["value"].asDouble() * 2 + 0.5);
    out[1] = static_cast<unsigned char>(value["state"].asInt8());
    return out;
}

void BM_HandCodedSwitchToJson(benchmark::State& state) {
    const Buffer raw = bytesOf("C8 01");
    for (auto _ : state) {
        json::Value out = handSwitchToJson(raw);
        benchmark::DoNotOptimize(out);
    }
}

void BM_HandCodedSwitchToRaw(benchmark::State& state) {
    json::Value value = handSwitchToJson(bytesOf("C8 01"));
    for (auto _ : state) {
        Buffer out = handSwitchToRaw(value);
        benchmark::DoNotOptimize(out);
    }
}

// What the driver's bus interface does per value of a datapoint: the conversion by the value
// type text (raw to JSON with the out-of-range report).
const std::string& switchValueType() {
    static const std::string text = manager().toFullTypeId(TypeId(RT_Nv, "_switch", ""), true);
    return text;
}

bool driverRawToJson(const Buffer& raw, json::Value& out, json::Value& extra) {
    return manager().rawToJson(switchValueType(), raw, out, &extra);
}

bool driverJsonToRaw(const json::Value& value, Buffer& out) {
    return manager().jsonToRaw(switchValueType(), value, out);
}

void BM_DriverSwitchToJson(benchmark::State& state) {
    const Buffer raw = bytesOf("C8 01");
    json::Value check, extra;
    if (!driverRawToJson(raw, check, extra) || check != handSwitchToJson(raw))
        state.SkipWithError("not the hand-written result");
    for (auto _ : state) {
        json::Value out, exceptions;
        benchmark::DoNotOptimize(driverRawToJson(raw, out, exceptions));
        benchmark::DoNotOptimize(out);
    }
}

void BM_DriverSwitchToRaw(benchmark::State& state) {
    json::Value value = handSwitchToJson(bytesOf("C8 01"));
    Buffer check;
    if (!driverJsonToRaw(value, check) || check != handSwitchToRaw(value))
        state.SkipWithError("not the hand-written result");
    for (auto _ : state) {
        Buffer out;
        benchmark::DoNotOptimize(driverJsonToRaw(value, out));
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

BENCHMARK(BM_RawToJson)->DenseRange(0, 5);
BENCHMARK(BM_JsonToRaw)->DenseRange(0, 5);
BENCHMARK(BM_DriverSwitchToJson);
BENCHMARK(BM_HandCodedSwitchToJson);
BENCHMARK(BM_DriverSwitchToRaw);
BENCHMARK(BM_HandCodedSwitchToRaw);
BENCHMARK_MAIN();
