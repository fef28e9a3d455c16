// The datapoint documents of one device: a map of 50 function blocks with 20 datapoints each
// (every fifth a configuration property, some with forwards, one REST datapoint per block),
// read from a JSON tree, written back, cloned and compared. One iteration handles the whole
// tree; items per second are device documents per second. Side by side: the deep copy and the
// equality of the same JSON tree, the floor the schema objects stand on.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/fragment/DeviceFb.h"

using tesk::base::JsonParsingStack;
using tesk::json::Value;
using tesk::schema::fragment::DeviceFb;
using FbMap = tesk::base::TJsonMap<DeviceFb>;

namespace {

// The tree holds 50 * 20 = 1000 datapoints. kDps is also the stride of the handles, so they stay
// unique only while dp is below kDps: fb 2, dp 3 gives 2 * 20 + 3 = 43.
constexpr int kFbs = 50;
constexpr int kDps = 20;

// The level is shared by the whole process and is not put back. Each benchmark calls this first,
// so that the one-time reading in objects() is quiet too.
void quiet() { tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR); }

Value datapoint(int fb, int dp) {
    // True for dp 4, 9, 14 and 19, so each block has four configuration properties and 16 plain
    // datapoints.
    const bool cp = dp % 5 == 4;
    Value v(tesk::json::JT_Object);
    Value& dat = v["dat"];
    dat["status"]["offline"] = false;
    dat["lastUpdate"] = "2024-05-01T12:00:00.000Z";
    dat["value"] = 20.5 + dp;
    Value& cfg = v["cfg"];
    cfg["type"] = cp ? "/~/type/cpCfg" : "/~/type/dpCfg";
    cfg["valueType"] = cp ? "SCPTmaxSendTime" : "SNVT_temp_p";
    cfg["label"] = "Datapoint " + std::to_string(dp);
    cfg["tag"]["group"]["room"] = true;
    cfg["direction"] = dp % 2 == 0 ? "out" : "in";
    cfg["handle"] = fb * kDps + dp;
    cfg["length"] = 2;
    cfg["address"]["index"] = dp;
    // The block number does not enter here: the selectors run from 0x3000 to 0x3013 and repeat in
    // every block.
    cfg["address"]["selector"] = 0x3000 + dp;
    if (cp) {
        cfg["persistent"] = true;
        // Names the datapoint just before this one, dp 4 giving "nv3". As dp is at least 4 here,
        // that neighbour exists in the same block and is never a configuration property itself.
        cfg["relatesTo"] = "nv" + std::to_string(dp - 1);
    } else {
        cfg["pollRate"] = 30;
        cfg["isPolled"] = dp % 3 == 0;
        cfg["propagationHeartbeat"] = 60.0;
        // Reached for dp 0, 8, 12 and 16 only; dp 4 is a multiple of 4 too, but took the branch
        // above. Each gets two targets, one a plain true and one an object, so both forms of a
        // forward are read and written.
        if (dp % 4 == 0) {
            Value& targets = cfg["forward"]["/dat/value"];
            targets["/~/2/fb/" + std::to_string(fb) + "/dp/" + std::to_string(dp)] = true;
            Value& complex = targets["/~/3/fb/0/dp/" + std::to_string(dp)];
            complex["propagate"] = "driver";
            complex["connection"]["type"] = "/~/type/connection";
            complex["connection"]["selector"] = dp;
        }
    }
    return v;
}

Value deviceTree() {
    Value tree(tesk::json::JT_Object);
    for (int fb = 0; fb < kFbs; ++fb) {
        // Fetched anew for each block, so no reference is held while a further block is added to
        // the tree.
        Value& block = tree["fb" + std::to_string(fb)];
        block["meta"]["type"] = "/~/type/fb";
        block["meta"]["label"] = "Block " + std::to_string(fb);
        block["meta"]["handle"] = fb;
        // The keys nv0 to nv19 must keep this form, because relatesTo in datapoint() is built from
        // the same prefix and number.
        for (int dp = 0; dp < kDps; ++dp) block["dp"]["nv" + std::to_string(dp)] = datapoint(fb, dp);
        block["rest"]["report"]["cfg"]["methods"]["GET"] = true;
    }
    return tree;
}

// Built once, on the first call, and then shared read-only. The benchmarks call it ahead of their
// timing loop, which keeps the building out of the measured time.
const Value& tree() {
    static const Value t = deviceTree();
    return t;
}

// Depends on tree() and is built once in the same way, so the benchmarks that write, clone and
// compare all start from one filled map.
const FbMap& objects() {
    static const FbMap m = [] {
        FbMap map;
        JsonParsingStack stack;
        // A map that was only partly read would make the later figures meaningless, so the run
        // ends here.
        if (!map.fromJson(tree(), stack)) std::abort();
        return map;
    }();
    return m;
}

void BM_DpDoc_FromJson(benchmark::State& state) {
    quiet();
    const Value& source = tree();
    for (auto _ : state) {
        // Map and parsing stack are new in each iteration, so nothing is read into an already
        // filled map; creating and destroying them is part of the measured time.
        FbMap map;
        JsonParsingStack stack;
        benchmark::DoNotOptimize(map.fromJson(source, stack));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DpDoc_FromJson)->Unit(benchmark::kMillisecond);

void BM_DpDoc_ToJson(benchmark::State& state) {
    quiet();
    const FbMap& map = objects();
    for (auto _ : state) {
        Value out;
        map.toJson(out);
        benchmark::DoNotOptimize(out.getSize());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DpDoc_ToJson)->Unit(benchmark::kMillisecond);

void BM_DpDoc_Clone(benchmark::State& state) {
    quiet();
    const FbMap& map = objects();
    for (auto _ : state) {
        // The clone arrives as an owning pointer to the base class. It is deleted at the end of
        // each iteration, so the figure covers copying and freeing.
        std::unique_ptr<tesk::base::JsonSchema> copy(map.clone());
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DpDoc_Clone)->Unit(benchmark::kMillisecond);

void BM_DpDoc_Equals(benchmark::State& state) {
    quiet();
    const FbMap& map = objects();
    // A separate object with the same content, made before timing starts: the comparison finds no
    // early difference to stop at.
    const FbMap copy(map);
    for (auto _ : state) benchmark::DoNotOptimize(map.equals(copy));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DpDoc_Equals)->Unit(benchmark::kMillisecond);

void BM_Peer_JsonTreeCopy(benchmark::State& state) {
    quiet();
    const Value& source = tree();
    for (auto _ : state) {
        // Counterpart of BM_DpDoc_Clone on the tree the map was read from; the copy is likewise
        // freed within the iteration.
        Value copy(source);
        benchmark::DoNotOptimize(copy.getSize());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_JsonTreeCopy)->Unit(benchmark::kMillisecond);

void BM_Peer_JsonTreeEquals(benchmark::State& state) {
    quiet();
    const Value& source = tree();
    // Copied outside the loop as in BM_DpDoc_Equals, so that only the comparison is timed.
    const Value copy(source);
    for (auto _ : state) benchmark::DoNotOptimize(source == copy);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Peer_JsonTreeEquals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
