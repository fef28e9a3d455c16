// A platform forward between two simulated devices becomes a LON binding on them: the driver
// writes the tables once the binding timer fires, the devices then talk to each other without
// the platform, and the binding report reads the binding back from them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../hostni/SimHostNi.h"
#include "CoreTestSupport.h"
#include "ZOV_driver/commission/DeviceCommissionTask.h"
#include "ZOV_driver/commission/DeviceQueryBindingMessage.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "support/SimDevices.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/driver/CmdTableWrapper.h"

namespace tesk::lon_driver {
namespace {

using testing::LonBindingFixture;
using testing::SimHostNi;

const uint8_t kA[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x0A};
const uint8_t kB[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x0B};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};

// A configured device of domain 42 at subnet/node with two NVs (0 an output), fifteen address
// slots and version 2 network management.
LtSimDevice simulated(const uint8_t* id, int subnet, int node) {
    LtSimDevice d(LtUniqueId(id), LtProgramId(kProgramId), 2, 2);
    d.domains[0] = LtDomainConfiguration(0, LtDomain(SimHostNi::kDomainId, 1), nullptr, subnet, node);
    d.nodeState = LT_STATE_CONFIGURED;
    d.nmVersion = 2;
    d.nvConfigs[0].setOutput(true);
    return d;
}

class BindingRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        LtSimNetwork::reset();
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, simulated(kA, 4, 3)));
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, simulated(kB, 5, 7)));
        host = std::make_unique<SimHostNi>();
        ASSERT_TRUE(host->ready);
    }
    void TearDown() override {
        base::TimerRegistry::getInstance().setTargetQueue(nullptr);
        fixture.reset();
        host.reset();
        LtSimNetwork::reset();
    }
    // Runs the driver's queue until done() holds; false after 20 s.
    template <typename F>
    bool pumpUntil(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            (void)fixture->pump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    DriverDevice& lonDevice(const char* id, int handle, int subnet, int node) {
        DriverDevice& d = fixture->addDevice(std::string(R"({"type":"/~/type/dev/LON/x","label":"d)") +
                                                 std::to_string(handle) + R"(","uniqueId":")" + id + R"(","handle":)" +
                                                 std::to_string(handle) + "}",
                                             {});
        d.setSubnet(subnet);
        d.setNodeId(node);
        d.setTableSizes(15, 0, 2);
        return d;
    }

    std::unique_ptr<SimHostNi> host;
    std::unique_ptr<LonBindingFixture> fixture;
};

TEST_F(BindingRoundTrip, AForwardBecomesABindingTheDevicesUseOnTheirOwn) {
    fixture = std::make_unique<LonBindingFixture>();
    // The driver's timers reach its queue, as its init arranges.
    base::TimerRegistry::getInstance().setTargetQueue(fixture->driver->getMessageQueue());
    ASSERT_TRUE(base::TimerRegistry::getInstance().startTimerThread());
    LonDriverTestAccess::setBindingMessageDelay(*fixture->driver, 200);
    DriverDevice& a = lonDevice("00D07100000A", 10, 4, 3);
    DriverDevice& b = lonDevice("00D07100000B", 11, 5, 7);
    DriverDp& out = fixture->nv(a, "nvoTemp", 0, "out", "", driver::Dp::typeRawHex);
    DriverDp& in = fixture->nv(b, "nviTemp", 0, "in", "", driver::Dp::typeRawHex);
    LonBindingFixture::forward(out, {{&in, "true"}});
    fixture->driver->reCalculateAllBindings();
    ASSERT_EQ(100, out.getSelector());

    // The binding timer sends both devices their tables.
    ASSERT_TRUE(pumpUntil([&] {
        return a.getPendingBindingMessages() == 0 && b.getPendingBindingMessages() == 0 && !a.getBindingNeedsUpdate() &&
               !b.getBindingNeedsUpdate() && !testing::bindingNotSynced(a) && !testing::bindingNotSynced(b);
    }));
    const LtSimDevice heldA = testing::simDevice(LtUniqueId(kA));
    const LtSimDevice heldB = testing::simDevice(LtUniqueId(kB));
    EXPECT_EQ(LT_AT_SUBNET_NODE, heldA.addresses.at(0).getAddressType());
    EXPECT_EQ(5, heldA.addresses.at(0).getSubnet());
    EXPECT_EQ(7, heldA.addresses.at(0).getNode());
    EXPECT_EQ(100, heldA.nvConfigs.at(0).getSelector());
    EXPECT_EQ(0, heldA.nvConfigs.at(0).getAddressTableIndex());
    EXPECT_EQ(100, heldB.nvConfigs.at(0).getSelector());

    // A's output now reaches B's input with no request of the platform.
    ASSERT_TRUE(LtSimNetwork::propagateNv(LtUniqueId(kA), 0, {0x12, 0x34}));
    bool arrived = false;
    for (int i = 0; i < 200 && !arrived; ++i) {
        LtSimNetwork::drain();
        arrived = testing::simDevice(LtUniqueId(kB)).nvValues.at(0) == std::vector<uint8_t>{0x12, 0x34};
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(arrived);

    // Read back from the devices, the binding is in the driver's report.
    for (DriverDevice* d : {&a, &b}) {
        driver::CmdTableWrapper(&d->getCommandTable())["fetchBindings"].setRequest();
        auto* query = new DeviceQueryBindingMessage();
        query->expanded = true;
        query->neuronId = d->getNeuronId();
        query->transactionTimer = 64;
        query->retryCount = 2;
        query->addressCount = 15;
        query->nvCount = 2;
        query->aliasCount = 0;
        ASSERT_TRUE(fixture->driver->getCommissionTask()->getMessageQueue()->send(query, 10000,
                                                                                   base::MessageQueue::normal));
    }
    ASSERT_TRUE(pumpUntil([&] { return a.getQueriedNvConfig().get(0) != nullptr && b.getQueriedNvConfig().get(0) != nullptr; }));
    BindingList bindings;
    fixture->driver->getAllBindings(bindings);
    ASSERT_EQ(1u, bindings.size());
    EXPECT_EQ(out.getReadableName(), bindings.begin()->second.source);
    EXPECT_EQ(in.getReadableName(), bindings.begin()->second.target);
    EXPECT_EQ(100, bindings.begin()->second.values[BindingInfo::Selector]);
    EXPECT_EQ(1, bindings.begin()->second.values[BindingInfo::AddressType]);
}

}  // namespace
}  // namespace tesk::lon_driver
