// CP-file transfers of 16 KiB and 60 KiB against a host node acting as the device on the
// simulated network, read and written by the file-transfer protocol and by direct memory
// access: time per transfer and the time the driver thread spends handing the transfer over
// (counter "blocked_us"; target under 1 ms). Beside them EndFileTransferLMFile answering 1000
// file CPs over 100 regions (target under 5 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceDp.h"

namespace {

using namespace tesk::lon_driver;
using tesk::base::Logger;

// The interface and the peer are both configured with this one-byte domain, as subnet 1 node 126
// and subnet 1 node 2.
const uint8_t kDomain[1] = {0x42};

// The driver's network interface and a host node (subnet 1 node 2) whose file 1 has `size` bytes.
struct PeerWorld {
    // Builds from the bottom up: the channel, the two nodes on it, the peer's file, then the
    // engine and its hooks. The network, file folder and hooks are static state, so only one
    // PeerWorld can live at a time.
    explicit PeerWorld(int32_t size) {
        Logger::_logLevel.store(Logger::ERROR);
        LtSimNetwork::reset();
        // The process id keeps two runs at once out of each other's folder, which the destructor
        // removes.
        folder = "/tmp/cp_file_bench_" + std::to_string(::getpid()) + "/";
        (void)std::system(("mkdir -p " + folder).c_str());
        FileXfer::setFileFolder(folder);
        // The host node acts on its variables' updates only with the driver's hook in place.
        HostDevice::callbacks.internalReadData = [](const NeuronId&, int32_t, const uint8_t*, int32_t, bool, bool) {};
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        static const uint8_t niProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
        ni = std::make_unique<HostNI>(1, channel.get(), niProgramId);
        (void)ni->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomain, 1), nullptr, 1, 126));
        (void)ni->goConfigured();
        peer = std::make_unique<HostDevice>(7, channel.get(),
                                            (std::string(TESK_BENCH_DIR) + "/../tests/ZOV_driver/hostnode/host.xif").c_str());
        // These indices and the selectors set below must agree with what job() names; changing one
        // side alone sends the transfer to the wrong variable.
        peer->setFileRequestNvIndex(0);
        peer->setFileStatusNvIndex(1);
        peer->setFilePositionNvIndex(2);
        peer->setObjRequestNvIndex(3);
        peer->setObjStatusNvIndex(4);
        (void)peer->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomain, 1), nullptr, 1, 2));
        for (int32_t nv = 0; nv <= 5; ++nv) {
            LtNetworkVariableConfiguration c;
            (void)peer->getNvConfiguration(nv, c);
            // Gives each variable its own selector, counted down from 16383: variable 0 gets
            // 16383, variable 2 gets 16381 and variable 3 gets 16380, the three that job()
            // addresses by selector.
            c.setSelector(16383 - nv);
            (void)peer->updateNvConfiguration(nv, c);
        }
        (void)peer->goConfigured();
        peer->reportNvList();
        // Waits at most 300 times 10 ms, 3 s in all, and leaves as soon as the peer is online.
        for (int i = 0; i < 300 && !peer->isOnline(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<uint8_t> content(static_cast<size_t>(size));
        // The cast keeps the low byte, so index 37 gives 259 and is stored as 3; as 7 is odd, the
        // pattern repeats only after 256 bytes.
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
        ok = peer->createFile(1, 1, "writable", tesk::base::Buffer(content.data(), static_cast<unsigned>(size)));
        // The same bytes go to disk under the name given to createFile. The stream is a temporary,
        // so the file is flushed and closed when the statement ends.
        std::ofstream(folder + "writable", std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        peer->setDirectoryAddressNv(5);
        engine = std::make_unique<CLWFileTransfer>();
        // Hands the result to the waiting transfer(). Both fields change under the lock, so a
        // waiter that sees done also sees the result belonging to it.
        engine->setResultSink([this](FileTransferResult&& r) {
            std::lock_guard<std::mutex> l(lock);
            last = r.result;
            done = true;
            changed.notify_all();
        });
        // Set before the hooks below, which capture nothing and use this pointer without a null
        // check.
        s_engine = engine.get();
        HostNI::callbacks.fileTransferMsgArrives = [](const LtMsgIn& m) { s_engine->HandleMsgArrives(m); };
        HostNI::callbacks.fileTransferMsgComplete = [](bool success) { s_engine->HandleMsgComplete(success); };
        HostNI::callbacks.fileTransferResend = [](int32_t p) { s_engine->setResendPosition(p); };
    }
    // The hooks go first, so that no later message is passed to an engine already destroyed. The
    // peer and the interface go before the channel, since they were built on a plain pointer to
    // it.
    ~PeerWorld() {
        HostNI::callbacks = HostNI::Callbacks();
        HostDevice::callbacks = HostDevice::Callbacks();
        engine.reset();
        peer.reset();
        ni.reset();
        channel.reset();
        LtSimNetwork::reset();
        FileXfer::setFileFolder("./");
        (void)std::system(("rm -rf " + folder).c_str());
    }
    // Describes one transfer of the whole file at subnet 1 node 2. The size must be the one the
    // PeerWorld was built with, because the single region runs from 0 over that many bytes.
    CLWFileTransfer::Job job(bool direct, bool write, int32_t size) const {
        CLWFileTransfer::Job j;
        j.deviceId = 1;
        j.state.fileIndex = 1;
        j.state.fileSize = size;
        j.target.subnet = 1;
        j.target.node = 2;
        j.fileRequestSelector = 16383;
        j.fileStatusNv = 1;
        // Writes by the protocol go by random access (a sequential one reads the file first).
        if (write && !direct) j.filePositionSelector = 16381;
        j.objectRequestSelector = 16380;
        j.objectStatusNv = 4;
        // Variable 5 is the one the constructor passed to setDirectoryAddressNv; only direct jobs
        // name it.
        if (direct) j.directoryNv = 5;
        if (write) {
            j.state.regionsToWrite = {{0, size}};
            std::vector<uint8_t> value(static_cast<size_t>(size), 0x5A);
            j.values.emplace_back(0, tesk::base::Buffer(value.data(), static_cast<unsigned>(size)));
        } else {
            j.state.regionsToRead = {{0, size}};
        }
        return j;
    }

    static CLWFileTransfer* s_engine;
    std::string folder;
    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<HostNI> ni;
    std::unique_ptr<HostDevice> peer;
    std::unique_ptr<CLWFileTransfer> engine;
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock, as is last; transfer() clears it before every start.
    bool done = false;
    int32_t last = -1;
    bool ok = false;
};
CLWFileTransfer* PeerWorld::s_engine = nullptr;

// Runs one transfer per iteration in a world built once, outside the timed loop. The engine's
// start() is timed separately from the wait for the result, which gives "blocked_us" beside the
// whole transfer time.
void transfer(benchmark::State& state, bool direct, bool write) {
    // The argument is in KiB: 16 becomes 16384 bytes.
    const int32_t size = static_cast<int32_t>(state.range(0)) * 1024;
    PeerWorld world(size);
    if (!world.ok) {
        state.SkipWithError("the peer's file was not made");
        return;
    }
    double blocked = 0;
    int failures = 0;
    for (auto _ : state) {
        // Made anew each round because start() takes it by move. Its making counts in the
        // iteration's time but not in "blocked_us".
        CLWFileTransfer::Job job = world.job(direct, write, size);
        {
            std::lock_guard<std::mutex> l(world.lock);
            // Must be cleared before start(): the result may come before the wait below, and
            // clearing it afterwards would lose it and wait out the full 120 s.
            world.done = false;
        }
        const auto began = std::chrono::steady_clock::now();
        world.engine->start(std::move(job));
        blocked += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
        std::unique_lock<std::mutex> l(world.lock);
        // The predicate covers a result that came before the wait as well as spurious wake-ups.
        world.changed.wait_for(l, std::chrono::seconds(120), [&] { return world.done; });
        // A timeout counts as a failure too. done is tested because last may still hold the
        // previous round's result.
        if (!world.done || world.last != 0) ++failures;
    }
    // An average per transfer: 900 us over 3 iterations gives 300.
    state.counters["blocked_us"] = blocked / static_cast<double>(state.iterations());
    state.counters["failed"] = failures;
}

// The flags are direct, then write.
void BM_ReadLmftp(benchmark::State& s) { transfer(s, false, false); }
void BM_WriteLmftp(benchmark::State& s) { transfer(s, false, true); }
void BM_ReadDirect(benchmark::State& s) { transfer(s, true, false); }
void BM_WriteDirect(benchmark::State& s) { transfer(s, true, true); }

// ---- EndFileTransferLMFile -----------------------------------------------------------------

tesk::json::Value jsonOf(const std::string& text) {
    tesk::json::Value v;
    (void)tesk::json::Converter().convertToJson(text, v);
    return v;
}

void BM_EndFileTransfer(benchmark::State& state) {
    Logger::_logLevel.store(Logger::ERROR);
    std::unique_ptr<LonDriver> driver(new LonDriver());
    driver->getLowLevelTask()->stop();
    auto* cfg = new tesk::schema::Device();
    tesk::base::JsonParsingStack stack;
    (void)cfg->fromJson(jsonOf(R"({"meta":{"type":"/~/type/dev/LON/x","label":"d"}})"), stack);
    auto* device = dynamic_cast<DriverDevice*>(driver->createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(driver.get());
    (void)driver->addDevice(device);
    FileTransferState& record = device->getCpFiles().emplace_back();
    record.fileIndex = 1;
    // 10000 bytes hold the 1000 CPs at a spacing of 10 bytes and equally the 100 regions of 100
    // bytes; the three numbers have to change together.
    record.fileSize = 10000;
    tesk::driver::Fb* fb = device->addFb("blk", nullptr);
    // Each CP takes 2 bytes at offset k * 10, so the last one, at 9990, still ends inside the
    // file.
    for (int k = 0; k < 1000; ++k) {
        tesk::schema::fragment::DeviceDp templ(true);
        (void)templ.fromJson(jsonOf(R"({"cfg":{"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","length":2,)"
                                    R"("handle":-1,"address":{"fileIndex":1,"fileOffset":)" +
                                    std::to_string(k * 10) + "}}}"),
                             stack);
        (void)fb->addDp("cp" + std::to_string(k), &templ);
    }
    FileRegionList regions;
    // The regions lie end to end and cover the file, ten CPs in each: cp57 at offset 570 falls in
    // region 5, bytes 500 to 599.
    for (int r = 0; r < 100; ++r) regions.emplace_back(r * 100, 100);
    std::vector<uint8_t> bytes(10000, 0x33);
    const tesk::base::Buffer data(bytes.data(), 10000);
    // Only this call is timed; device, CPs, regions and data are made once and used again each
    // round.
    for (auto _ : state) device->EndFileTransferLMFile(1, 0, false, regions, data);
}

}  // namespace

// Real time is needed here, as the benchmark's thread mostly sleeps until the result comes and its
// CPU time would miss that wait.
BENCHMARK(BM_ReadLmftp)->Arg(16)->Arg(60)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLmftp)->Arg(16)->Arg(60)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDirect)->Arg(16)->Arg(60)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDirect)->Arg(16)->Arg(60)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// The work is done in the call itself, so the default CPU time serves, and the library picks the
// number of iterations.
BENCHMARK(BM_EndFileTransfer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
