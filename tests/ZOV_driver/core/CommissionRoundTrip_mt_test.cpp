// A device's binding tables travel as a platform would have them travel: from the device's
// binding into a commissioning request, through the commissioning task and the host network
// interface onto a simulated device, and back with a binding query into the device's binding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../hostni/SimHostNi.h"
#include "CoreTestSupport.h"
#include "ZOV_driver/binding/BindingDp.h"
#include "ZOV_driver/commission/DeviceCommissionMessage.h"
#include "ZOV_driver/commission/DeviceCommissionResultMessage.h"
#include "ZOV_driver/commission/DeviceCommissionTask.h"
#include "ZOV_driver/commission/DeviceQueryBindingMessage.h"
#include "ZOV_driver/commission/DeviceQueryResultMessage.h"
#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::lon_driver {
namespace {

using testing::CoreFixture;
using testing::drain;
using testing::messagesOf;
using testing::SimHostNi;
using testing::wireOf;

const uint8_t kDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x01};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};

// A LON datapoint whose binding the test writes by hand: its address index and service type
// are what the test sets, and it recomputes nothing.
class TableDp : public DriverDp {
public:
    int32_t getAddressIndex() const override { return address; }
    void setAddressIndex(int32_t index) override { address = index; }
    int32_t getServiceType() const override { return service; }
    void updateBinding() override {}
    void getBindingTargets(std::vector<BindingDp*>&, int32_t) const override {}
    bool hasTargetWithSameSelector() const override { return false; }

    int32_t address = -1;
    int32_t service = 0;
};

class TableLonDriver : public LonDriver {
public:
    TableLonDriver() : LonDriver(0) {}
    driver::Dp* createDp(driver::Fb&, const std::string&, const schema::fragment::DeviceDp*) override {
        return new TableDp();
    }
};

std::string deviceMeta(const char* uniqueId, int handle, int subnet, int node) {
    return std::string(R"({"type":"/~/type/dev/LON/x","label":"d)") + std::to_string(handle) + R"(","uniqueId":")" +
           uniqueId + R"(","handle":)" + std::to_string(handle) + R"(,"address":{"domain":{"0":{"subnet":)" +
           std::to_string(subnet) + R"(,"nodeId":)" + std::to_string(node) + "}}}}";
}

class CommissionRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        LtSimNetwork::reset();
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, freshDevice()));
        host = std::make_unique<SimHostNi>();
        ASSERT_TRUE(host->ready);
    }
    void TearDown() override {
        fixture.reset();
        host.reset();
        LtSimNetwork::reset();
    }

    // Version 2, three NVs, two alias slots, fifteen address slots.
    static LtSimDevice freshDevice() {
        LtSimDevice device(LtUniqueId(kDeviceId), LtProgramId(kProgramId), 3, 2);
        device.nmVersion = 2;
        for (int i = 0; i < 2; ++i) device.aliases.emplace_back(3 + i, LtNetworkVariableConfiguration::ALIAS_TYPE, 0);
        return device;
    }
    static LtSimDevice simDevice() {
        LtSimDevice d;
        EXPECT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), d));
        return d;
    }

    // Hands the request to the driver's commissioning task and waits for its result on the
    // driver queue; whatever else arrives there meanwhile is dropped.
    template <typename R>
    std::unique_ptr<R> run(LonDriverMessage* request) {
        LonDriver& driver = *fixture->driver;
        EXPECT_TRUE(driver.getCommissionTask()->getMessageQueue()->send(request, 10000, base::MessageQueue::normal));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            std::unique_ptr<base::StaticMessage> record(driver.getMessageQueue()->receive(200, base::MessageQueue::low));
            if (!record) continue;
            std::unique_ptr<base::Message> m(record->releaseDynamicMessage());
            if (auto* r = dynamic_cast<R*>(m.get())) {
                m.release();
                return std::unique_ptr<R>(r);
            }
        }
        return nullptr;
    }

    std::unique_ptr<SimHostNi> host;
    std::unique_ptr<CoreFixture> fixture;
};

// Three address entries, NV entries and two aliases reach the device exactly, "BindingNotSynced"
// clears with the result, and a binding query brings all of them back into the device's
// binding; a device that refuses a write leaves the failure on the command and the status set.
TEST_F(CommissionRoundTrip, TablesWrittenAreTheTablesReadBack) {
    const struct {
        const char* name;
        bool expanded;
        bool refused;  // the device has one address slot only
    } cases[] = {
        {"plain", false, false},
        {"expanded", true, false},
        {"plain, the second address write refused", false, true},
        {"expanded, the second address write refused", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LtSimDevice fresh = freshDevice();
        if (c.refused) fresh.addresses.resize(1);
        ASSERT_TRUE(LtSimNetwork::setDevice(fresh));

        fixture = std::make_unique<CoreFixture>(new TableLonDriver());
        DriverDevice& owner = fixture->addDevice(deviceMeta("00D071000001", 5, 4, 3), {0, 1, 2});
        DriverDevice& target = fixture->addDevice(deviceMeta("00D071000009", 6, 5, 20), {});
        // After the devices: a standalone driver would move them to the channels of their subnets.
        fixture->manageBindings();
        auto* dp0 = dynamic_cast<TableDp*>(fixture->dpOf(owner, 0));
        auto* dp1 = dynamic_cast<TableDp*>(fixture->dpOf(owner, 1));
        ASSERT_NE(dp0, nullptr);
        ASSERT_NE(dp1, nullptr);
        owner.setTableSizes(5, 2, 3);
        dp0->setSelector(0x0101);
        dp0->setAddressIndex(owner.AddAddressTableEntry(&target, 0, 0));
        dp1->setSelector(0x0202);
        dp1->setAddressIndex(owner.AddAddressTableEntry(7, 3, 1, 0, 0));
        const int32_t broadcast = owner.addBroadcastAddressTableEntry(6, 0, 0);
        EXPECT_EQ(0, owner.AddAliasTableEntry(dp0, 0x0303, broadcast, 1, false));
        EXPECT_EQ(1, owner.AddAliasTableEntry(dp1, 0x0404, dp0->getAddressIndex(), 0, true));
        ASSERT_EQ(3u, owner.getAddressTable().size());
        ASSERT_TRUE(testing::bindingNotSynced(owner));

        owner.buildBindingTables();
        auto* request = new DeviceCommissionMessage();
        request->expanded = c.expanded;
        request->transactionTimer = 64;
        request->retryCount = 1;
        request->neuronId = owner.getNeuronId();
        request->subnet = 4;
        request->node = 3;
        request->domain.set(SimHostNi::kDomainId, 1);
        std::memcpy(request->programId, kProgramId, 8);
        request->channelId = 1;
        owner.copyBindingTables(request->tables, true);
        owner.setBindingNeedsUpdate(false, false);  // handed over for writing
        driver::CmdTableWrapper cmds(&owner.getCommandTable());
        cmds["commission"].setRequest();
        cmds["commission"].getCmd()->getCmdChangeable()->getArg()["desired"] = json::Value("commission");

        auto commissioned = run<DeviceCommissionResultMessage>(request);
        ASSERT_TRUE(commissioned);
        EXPECT_TRUE(testing::bindingNotSynced(owner)) << "until the result is in";
        LonDriverTestAccess::process(*fixture->driver, *commissioned);
        const LtSimDevice held = simDevice();
        if (c.refused) {
            EXPECT_FALSE(commissioned->result);
            EXPECT_EQ("Write address table entries failed", commissioned->error);
            EXPECT_EQ(cmds["commission"].getCommandState(), schema::fragment::Cmd::PS_Error);
            EXPECT_TRUE(testing::bindingNotSynced(owner));
            ASSERT_NE(nullptr, owner.getAddressConfig().get(0));
            EXPECT_EQ(*owner.getAddressConfig().get(0), held.addresses.at(0)) << "the write before the refused one";
            fixture.reset();
            continue;
        }
        ASSERT_TRUE(commissioned->result) << commissioned->error;
        EXPECT_EQ(cmds["commission"].getCommandState(), schema::fragment::Cmd::PS_Done);
        EXPECT_FALSE(testing::bindingNotSynced(owner));
        // Exactly the driver's tables: three entries and two cleared slots, NVs, aliases.
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(nullptr, owner.getAddressConfig().get(i));
            EXPECT_EQ(*owner.getAddressConfig().get(i), held.addresses.at(static_cast<size_t>(i))) << "address " << i;
        }
        EXPECT_EQ(LT_AT_UNBOUND, held.addresses.at(3).getAddressType());
        for (int i = 0; i < 5; ++i) {
            const LtNetworkVariableConfiguration* built = owner.getNvConfig().get(i);
            ASSERT_NE(nullptr, built) << "entry " << i;
            const LtNetworkVariableConfiguration& onDevice =
                i < 3 ? held.nvConfigs.at(static_cast<size_t>(i)) : held.aliases.at(static_cast<size_t>(i - 3));
            EXPECT_EQ(wireOf(*built), wireOf(onDevice)) << "entry " << i;
        }
        EXPECT_EQ(0x0101, held.nvConfigs.at(0).getSelector());
        EXPECT_EQ(0x0303, held.aliases.at(0).getSelector());

        // The platform's "fetchBindings": the device's tables into its binding.
        cmds["fetchBindings"].setRequest();
        dp0->setSelector(0x1111);
        auto* query = new DeviceQueryBindingMessage();
        query->expanded = c.expanded;
        query->neuronId = owner.getNeuronId();
        query->transactionTimer = 64;
        query->retryCount = 1;
        query->addressCount = 5;
        query->nvCount = 3;
        query->aliasCount = 2;
        auto fetched = run<DeviceQueryResultMessage>(query);
        ASSERT_TRUE(fetched);
        EXPECT_TRUE(fetched->result);
        LonDriverTestAccess::process(*fixture->driver, *fetched);
        EXPECT_EQ(cmds["fetchBindings"].getCommandState(), schema::fragment::Cmd::PS_Done);
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(nullptr, owner.getQueriedAddressConfig().get(i)) << "address " << i;
            EXPECT_EQ(*owner.getAddressConfig().get(i), *owner.getQueriedAddressConfig().get(i)) << "address " << i;
            ASSERT_NE(nullptr, owner.getQueriedNvConfig().get(i)) << "entry " << i;
            EXPECT_EQ(wireOf(*owner.getNvConfig().get(i)), wireOf(*owner.getQueriedNvConfig().get(i))) << "entry " << i;
        }
        EXPECT_EQ(0x0101, dp0->getSelector()) << "the datapoint takes the selector the device holds";
        fixture.reset();
    }
}

// The capability request goes to the device through the host network interface: a device that
// can set NVs by index is written by index, an older one by selector.
TEST_F(CommissionRoundTrip, WritesAskTheDeviceOnceHowItTakesThem) {
    const struct {
        const char* name;
        int version;
        int capabilities;
        int32_t mode;
    } cases[] = {
        {"set-NV-by-index capability", 2, 0x0040, DpDataMessage::UM_Index},
        {"version 2 without it", 2, 0x0000, DpDataMessage::UM_Selector},
        {"version 1", 1, 0x0040, DpDataMessage::UM_Selector},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LtSimDevice d = simDevice();
        d.nmVersion = c.version;
        d.nmCapabilities = c.capabilities;
        d.received.clear();
        ASSERT_TRUE(LtSimNetwork::setDevice(d));
        fixture = std::make_unique<CoreFixture>();
        DriverDevice& device = fixture->addDevice(deviceMeta("00D071000001", 5, 4, 3), {3});
        DriverDp* dp = fixture->dpOf(device, 3);
        ASSERT_NE(dp, nullptr);
        dp->selectorUnknown = false;  // the host stack has confirmed it
        for (int write = 0; write < 2; ++write) {
            ASSERT_TRUE(fixture->driver->getBusInterface()->writeDp(*dp, testing::json(R"("0A0B")")));
            auto records = drain(*fixture->driver->getLowLevelTask()->getMessageQueue());
            auto writes = messagesOf<DpDataMessage>(records);
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(c.mode, writes[0]->nvUpdateMode);
        }
        size_t asked = 0;
        for (const auto& r : simDevice().received) asked += r.code == 0x60 && r.data == std::vector<uint8_t>{0x01};
        EXPECT_EQ(1u, asked) << "one capability request per device";
        fixture.reset();
    }
}

}  // namespace
}  // namespace tesk::lon_driver
