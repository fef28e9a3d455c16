// The LNS database manager over the object-server stand-in, with generated descriptions of N
// devices on 50 channels (a router and a program id per 10 devices, a catalog file per program
// id, two subsystem memberships per device): loading the description, and init plus the import
// of the network with callbacks that only count. Beside them, the bare JSON parse of the same
// text. Log level info, the lines to /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Silenced.h"
#include "ZOV_driver/lns/LnsDbManager.h"
#include "platform/LnsObjectServer/LnsPlatform.h"
#include "platform/LnsObjectServer/LnsSimControl.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace {

using tesk::base::Logger;
using tesk::bench::Silenced;
using tesk::lon_driver::LnsDbManager;

// Both the generated text and the expected record count in BM_InitAndGetNetworks use this number,
// so the two stay in step when it changes.
constexpr int channelCount = 50;

// Pads with zeros to at least the given digits; a longer value is not cut to that width. The
// buffer holds 16 characters and the terminator.
std::string hex(unsigned value, int digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Ten neighbouring devices share an id through the integer division: devices 20 to 29 all get
// 9FFFFF0A00000002.
std::string programId(int device) { return "9FFFFF0A" + hex(static_cast<unsigned>(device / 10), 8); }

// The counts of catalog files and routers are devices / 10 rounded down, so a device count that is
// no multiple of 10 would leave the last devices with a program id the catalog lacks.
std::string description(int devices) {
    std::string out = R"({"installPath":"C:\\LnsBench","objectServer":{"version":"3.27","locales":[)";
    for (int l = 0; l < 4; ++l)
        out += std::string(l ? "," : "") + R"({"name":"L)" + std::to_string(l) + R"(","values":{"2":1}})";
    out += R"(]},"catalog":{"files":[)";
    // programId divides by 10 again, so p * 10 yields the id numbered p.
    for (int p = 0; p < devices / 10; ++p)
        out += std::string(p ? "," : "") + R"({"programId":")" + programId(p * 10) +
               R"(","scope":1,"kind":0,"fileName":"F)" + std::to_string(p) + R"(.TYP"})";
    out += R"(]},"networks":[{"name":"North","handle":1,"networkInterfaces":[1],)";
    out += R"("system":{"domainId":"A1B2C3","subsystems":[)";
    const int areas = 20;
    for (int a = 0; a < areas; ++a) {
        out += std::string(a ? "," : "") + R"({"name":"Area )" + std::to_string(a) + R"(","devices":[)";
        bool first = true;
        // Device index d belongs to area d % 20. The lists hold d + 1, the handle the device gets
        // in its channel below: area 3 lists 4, 24, 44 and so on.
        for (int d = a; d < devices; d += areas) {
            out += std::string(first ? "" : ",") + std::to_string(d + 1);
            first = false;
        }
        out += R"(],"subsystems":[{"name":"Kind","devices":[)";
        first = true;
        // The nested subsystem takes the devices of the next area, wrapping from area 19 to area
        // 0. So each device is listed exactly twice, under two different areas, which the 2 * N in
        // the expected count relies on.
        for (int d = (a + 1) % areas; d < devices; d += areas) {
            out += std::string(first ? "" : ",") + std::to_string(d + 1);
            first = false;
        }
        out += "]}]}";
    }
    out += R"(]},"channels":[)";
    for (int c = 0; c < channelCount; ++c) {
        out += std::string(c ? "," : "") + R"({"name":"Channel )" + std::to_string(c + 1) +
               R"(","transceiverId":4,"handle":)" + std::to_string(c + 1) + R"(,"devices":[)";
        bool first = true;
        // Device d sits on channel d % 50, and its node id counts up within the channel from 1 to
        // 120, then starts over. Device 6000 thus repeats the subnet 1, node 1 of device 0, while
        // handles and neuron ids stay unique.
        for (int d = c; d < devices; d += channelCount) {
            out += std::string(first ? "" : ",") + R"({"name":"Device )" + std::to_string(d + 1) +
                   R"(","neuronId":"00D07)" + hex(static_cast<unsigned>(d + 1), 7) + R"(","nodeId":)" +
                   std::to_string(1 + d / channelCount % 120) +
                   R"(,"subnet":)" + std::to_string(1 + c) + R"(,"handle":)" + std::to_string(d + 1) +
                   R"(,"programId":")" + programId(d) + R"(","template":{"eid":"e","template":"t"}})";
            first = false;
        }
        out += "]}";
    }
    out += R"(],"routers":[)";
    // Router r joins neighbouring channels, and router 50 closes the ring from channel 50 to
    // channel 1. The sides take neuron numbers 2r and 2r + 1 (router 1 has 2 and 3, router 2 has 4
    // and 5), so none repeats.
    for (int r = 1; r <= devices / 10; ++r) {
        const int a = (r - 1) % channelCount;
        const int b = (a + 1) % channelCount;
        out += std::string(r > 1 ? "," : "") + R"({"name":"Router )" + std::to_string(r) + R"(","handle":)" +
               std::to_string(r) + R"(,"class":4,"sideA":{"channel":)" + std::to_string(a + 1) +
               R"(,"neuronId":"00D08)" + hex(static_cast<unsigned>(2 * r), 7) + R"(","programId":")" +
               programId(r * 10 - 10) +
               R"("},"sideB":{"channel":)" + std::to_string(b + 1) + R"(,"neuronId":"00D08)" +
               hex(static_cast<unsigned>(2 * r + 1), 7) + R"("}})";
    }
    out += "]}]}";
    return out;
}

// Shared by all five callbacks and set to zero before each measured import.
int64_t records = 0;
int32_t countRecord(void*, const void*) { return static_cast<int32_t>(++records); }

void BM_LoadDescription(benchmark::State& state) {
    const std::string text = description(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh platform per pass; its construction and destruction are part of the measured
        // time.
        lns::Platform platform;
        if (!lns::SimControl::loadDescription(platform, text)) state.SkipWithError("refused");
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_JsonParsePeer(benchmark::State& state) {
    const std::string text = description(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tesk::json::Value root;
        tesk::json::Parser parser(&root);
        if (parser.parse(text) != tesk::json::Parser::PS_Success) state.SkipWithError("no JSON");
    }
}

void BM_InitAndGetNetworks(benchmark::State& state) {
    const std::string text = description(static_cast<int>(state.range(0)));
    const int32_t oldLevel = Logger::_logLevel.load();
    // Building the platform and manager logs at ERROR only; INFO applies just inside the silenced
    // block.
    Logger::_logLevel.store(Logger::ERROR);
    for (auto _ : state) {
        state.PauseTiming();
        auto platform = std::make_unique<lns::Platform>();
        if (!lns::SimControl::loadDescription(*platform, text)) state.SkipWithError("refused");
        auto manager = std::make_unique<LnsDbManager>(*platform);
        manager->setNetworkCallback(&countRecord);
        manager->setChannelCallback(&countRecord);
        manager->setDeviceCallback(&countRecord);
        manager->setRouterCallback(&countRecord);
        manager->setUpdateSubsystemCallback(&countRecord);
        records = 0;
        state.ResumeTiming();
        {
            Silenced quiet;
            Logger::_logLevel.store(Logger::INFO);
            (void)manager->init();
            (void)manager->getNetworks("North");
            // Lowered while quiet still exists, so no info lines follow once it is gone.
            Logger::_logLevel.store(Logger::ERROR);
        }
        state.PauseTiming();
        // One network, 50 channels, N devices, two records per router and two memberships per
        // device: for 1000 devices 1 + 50 + 1000 + 200 + 2000 = 3251.
        const int64_t expected = 1 + channelCount + state.range(0) + 2 * (state.range(0) / 10) + 2 * state.range(0);
        if (records != expected) state.SkipWithError("records missing");
        // The manager was built on a reference to the platform, so it goes first.
        manager.reset();
        platform.reset();
        // The next pass starts by pausing the timer, which must be running by then.
        state.ResumeTiming();
    }
    // The level is global to the process and would otherwise carry over into the next benchmark.
    Logger::_logLevel.store(oldLevel);
    state.counters["records"] = static_cast<double>(records);
}

// These sizes divide evenly by 10, 20 and 50, so program ids, areas and channels are all filled
// equally.
BENCHMARK(BM_LoadDescription)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParsePeer)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitAndGetNetworks)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
