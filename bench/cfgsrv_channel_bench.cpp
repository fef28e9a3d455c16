// The served configuration-server channel under load, beside its listener alone.
//
// Registration: 64 and 256 router peers on 127.0.0.2 and up register at once and are served
// until every one shows "normal" - through the whole driver (auto-member mode: each becomes a
// document the platform confirms, a capturing router stands for the platform) and through the
// listener alone (its model knows the routers already). Counters: update messages handled by
// the driver, the driver queue's peak length, routers not normal at the end (dropped). Target:
// the driver within 1.5 times the listener alone, nothing dropped.
//
// Probing: 20 loopback addresses found by an IP scan, each probed on 20 ports in two rounds.
// The driver thread's blocked time per address, paced on a timer, beside the same packets sent
// with a 2 ms sleep after each (80 ms per address). Target: under 1 ms per address.
//
// Run by hand: build/release/bin/cfgsrv_channel_bench (binds 127.0.0.x:1628; nothing else may
// hold those while it runs).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RouterPeers_testutil.h"
#include "ServedChannelWorld_testutil.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipConfigServer.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "platform/LonStack/ip/LtIpRequest.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

namespace {

using namespace cfgsrv_test;
using Clock = std::chrono::steady_clock;
using tesk::lon_ltip_config_server::CChannelListener;
using tesk::lon_ltip_config_server::CLtipChannel;
using tesk::lon_ltip_config_server::CLtipDev;
using tesk::lon_ltip_config_server::CfgSrvDriverChannel;

constexpr int kRegisterTimeoutMs = 180000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void addPeers(RouterPeers& peers, int count, uint16_t port) {
    for (int i = 0; i < count; ++i) {
        uint8_t nid[6];
        peerNeuronId(i + 1, nid);
        // The routers already name this server: no takeover pause per router.
        if (peers.add(kFirstRouterAddress + static_cast<uint32_t>(i), kRouterPort, nid, "router" + std::to_string(i + 1),
                      kServerAddress, port, kServerAddress, port) < 0)
            throw std::runtime_error("cannot bind router " + std::to_string(i + 1));
    }
}

void BM_RegistrationThroughTheDriver(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        WorldOptions options;
        options.timeScale = 1.0;
        ServedChannelWorld world(options);
        RouterPeers peers;
        addPeers(peers, count, world.port());
        world.updateMessages = 0;
        world.queuePeak = 0;
        const auto start = Clock::now();
        peers.start();
        int normal = 0;
        (void)world.pumpUntil(
            [&] {
                normal = 0;
                for (tesk::lon_driver::DriverDevice* device : world.routerDevices())
                    if (ServedChannelWorld::hasStatus(*device, "normal")) ++normal;
                return normal == count;
            },
            kRegisterTimeoutMs);
        state.SetIterationTime(seconds(Clock::now() - start));
        state.counters["updateMsgs"] = static_cast<double>(world.updateMessages);
        state.counters["queuePeak"] = static_cast<double>(world.queuePeak);
        state.counters["dropped"] = static_cast<double>(count - normal);
        peers.stop();
    }
}

void BM_RegistrationListenerAlone(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<tesk::base::MessageQueue> queue(tesk::base::MessageQueue::create(20000));
        auto channel = std::make_unique<CLtipChannel>();
        const uint16_t port = freeUdpPort();
        channel->m_strName = "alone";
        channel->m_dwIpAddress = kServerAddress;
        channel->m_wPort = port;
        channel->m_bStandardMode = 1;
        channel->m_pConfigServer = new tesk::lon_ltip_config_server::CLtipConfigServer(channel.get(), nullptr);
        for (int i = 0; i < count; ++i) {
            auto* dev = new CLtipDev(channel.get());
            dev->m_strName = ("router" + std::to_string(i + 1)).c_str();
            dev->m_dwIpAddress = kFirstRouterAddress + static_cast<uint32_t>(i);
            dev->m_wPort = kRouterPort;
            dev->m_iDeviceId = 1000 + i;
            peerNeuronId(i + 1, dev->m_neuronId);
            channel->m_devices.append(dev);
        }
        RouterPeers peers;
        addPeers(peers, count, port);
        CChannelListener& listener = *channel->m_pListener;
        listener.m_wPort = port;
        listener.m_pDriverQueue = queue.get();
        if (!listener.SetupListener(channel.get())) throw std::runtime_error("listener not set up");
        const auto start = Clock::now();
        peers.start();
        uint64_t updates = 0;
        uint32_t peak = 0;
        int normal = 0;
        while (Clock::now() - start < std::chrono::milliseconds(kRegisterTimeoutMs)) {
            peak = std::max(peak, queue->getSize());
            while (tesk::base::StaticMessage* record = queue->receive(10, tesk::base::MessageQueue::low)) {
                if (dynamic_cast<tesk::lon_ltip_config_server::UpdateMsg*>(record->getDynamicMessage()) != nullptr)
                    ++updates;
                delete record;
            }
            normal = 0;
            channel->Lock();
            for (int i = 0;; ++i) {
                CLtipDev* dev = channel->m_devices.at(i);
                if (dev == nullptr) break;
                if (dev->m_status.has("normal")) ++normal;
            }
            channel->Unlock();
            if (normal == count) break;
        }
        state.SetIterationTime(seconds(Clock::now() - start));
        state.counters["updateMsgs"] = static_cast<double>(updates);
        state.counters["queuePeak"] = static_cast<double>(peak);
        state.counters["dropped"] = static_cast<double>(count - normal);
        peers.stop();
        channel.reset();  // the listener goes with it
    }
}

constexpr int kProbeAddresses = 20;
constexpr int kProbePorts = 20;

// The driver thread's time per found address: the find and every paced send of its probes.
void BM_ProbePacedOnATimer(benchmark::State& state) {
    WorldOptions options;
    options.timeScale = 1.0;
    options.options[CfgSrvDriverChannel::kScanScriptOption] = "/bin/true";
    ServedChannelWorld world(options);
    CfgSrvDriverChannel& channel = *world.channel();
    const std::string args = R"({"firstAddress":"127.0.0.2","lastAddress":"127.0.0.21","firstPort":1628,"lastPort":)" +
                             std::to_string(1628 + kProbePorts - 1) + "}";
    if (world.command("scanNetwork", args) != "done") throw std::runtime_error("scan refused");
    world.pump(100);
    Clock::duration blocked{};
    int addresses = 0;
    for (auto _ : state) {
        for (int a = 0; a < kProbeAddresses; ++a) {
            const std::string address = dotted(kFirstRouterAddress + static_cast<uint32_t>(a));
            auto t0 = Clock::now();
            channel.newIpDevice(address, false);
            blocked += Clock::now() - t0;
            while (channel.pendingProbes() > 0) {
                t0 = Clock::now();
                channel.onTimer(channel.probeTimer());
                blocked += Clock::now() - t0;
            }
            ++addresses;
        }
    }
    state.counters["blocked_ms_per_address"] = 1000.0 * seconds(blocked) / addresses;
}

// The same probes sent the sleeping way: 2 ms after every packet, on the sending thread.
void BM_ProbeSleepingForm(benchmark::State& state) {
    WorldOptions options;
    options.timeScale = 1.0;
    ServedChannelWorld world(options);
    CLtipChannel& model = *world.channel()->getModel();
    Clock::duration blocked{};
    int addresses = 0;
    for (auto _ : state) {
        for (int a = 0; a < kProbeAddresses; ++a) {
            const auto t0 = Clock::now();
            for (int round = 0; round < 2; ++round) {
                for (int p = 0; p < kProbePorts; ++p) {
                    model.Lock();
                    LtIpRequest request;
                    model.m_pListener->InitRequest(request, PKTTYPE_REQDEVCONFIG, 501);
                    model.FillHeader(request);
                    std::vector<uint8_t> bytes(static_cast<size_t>(request.size()));
                    (void)request.build(bytes.data(), static_cast<int>(bytes.size()));
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_addr.s_addr = htonl(kFirstRouterAddress + static_cast<uint32_t>(a));
                    to.sin_port = htons(static_cast<uint16_t>(1628 + p));
                    (void)model.m_pListener->SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
                    model.Unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            blocked += Clock::now() - t0;
            ++addresses;
        }
    }
    state.counters["blocked_ms_per_address"] = 1000.0 * seconds(blocked) / addresses;
}

}  // namespace

BENCHMARK(BM_RegistrationListenerAlone)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistrationThroughTheDriver)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbePacedOnATimer)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeSleepingForm)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    tesk::base::Logger::setLogLevel("warn");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
