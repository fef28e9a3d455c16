#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/LogCapture.h"
#include "ZOV_driver/commission/DeviceApplicationStateMessage.h"
#include "ZOV_driver/commission/DeviceApplicationStateResultMessage.h"
#include "ZOV_driver/commission/DeviceCommissionMessage.h"
#include "ZOV_driver/commission/DeviceCommissionResultMessage.h"
#include "ZOV_driver/commission/DeviceCommissionTask.h"
#include "ZOV_driver/commission/DeviceQueryBindingMessage.h"
#include "ZOV_driver/commission/DeviceQueryResultMessage.h"
#include "ZOV_driver/commission/DeviceQueryStatusMessage.h"
#include "ZOV_driver/commission/DeviceQueryStatusResultMessage.h"
#include "ZOV_driver/commission/DeviceSendBindingMessage.h"
#include "ZOV_driver/commission/DeviceSendBindingResultMessage.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/commission/RouterCommissionMessage.h"
#include "ZOV_driver/commission/RouterCommissionResultMessage.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::lon_driver {
namespace {

using base::Logger;
using base::MessageQueue;

const uint8_t kDomainId[1] = {0x42};
const uint8_t kDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x01};
const uint8_t kRouterId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x02};
const uint8_t kFarId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x03};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
const uint8_t kOtherProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x02};
const uint8_t kNiProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};

class CommissionTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        LtSimNetwork::reset();
        LtSimDevice device(LtUniqueId(kDeviceId), LtProgramId(kProgramId), 3, 2);
        device.nmVersion = 2;
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, device));
        LtSimDevice router{LtUniqueId(kRouterId), LtProgramId(kProgramId)};
        router.routerType = LT_CONFIGURED_ROUTER;
        router.farSide = LtUniqueId(kFarId);
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, router));
        LtSimDevice far{LtUniqueId(kFarId), LtProgramId(kProgramId)};
        far.routerType = LT_CONFIGURED_ROUTER;
        ASSERT_TRUE(LtSimNetwork::addInterface("FAR"));
        ASSERT_TRUE(LtSimNetwork::addDevice("FAR", far));
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        ASSERT_EQ(0, channel->getStartError());
        ni = std::make_unique<HostNI>(1, channel.get(), kNiProgramId);
        ASSERT_EQ(LT_NO_ERROR, ni->getRegistrationResult());
        ASSERT_EQ(LT_NO_ERROR, ni->updateDomainConfiguration(
                                   0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126)));
        ASSERT_EQ(LT_NO_ERROR, ni->goConfigured());
        ni->setCompletionWaitMs(3000);
        driverQueue.reset(MessageQueue::create(100));
        DeviceCommissionTask::setDriverQueue(driverQueue.get());
        task = std::make_unique<DeviceCommissionTask>();
        ASSERT_TRUE(task->start("CommissionTask"));
    }
    void TearDown() override {
        task.reset();
        DeviceCommissionTask::setDriverQueue(nullptr);
        ni.reset();
        channel.reset();
        LtSimNetwork::reset();
    }

    // Hands the request to the task and waits for its result (null when none came).
    template <typename R>
    std::unique_ptr<R> run(LonDriverMessage* request, int32_t waitMs = 20000) {
        EXPECT_TRUE(task->getMessageQueue()->send(request, 10000, MessageQueue::normal));
        std::unique_ptr<base::StaticMessage> record(driverQueue->receive(waitMs, MessageQueue::low));
        if (!record) return nullptr;
        std::unique_ptr<base::Message> m(record->releaseDynamicMessage());
        auto* r = dynamic_cast<R*>(m.get());
        if (r != nullptr) m.release();
        return std::unique_ptr<R>(r);
    }

    static LtSimDevice device(const uint8_t* raw = kDeviceId) {
        LtSimDevice d;
        EXPECT_TRUE(LtSimNetwork::getDevice(LtUniqueId(raw), d));
        return d;
    }
    template <typename F>
    static void change(F f, const uint8_t* raw = kDeviceId) {
        LtSimDevice d = device(raw);
        f(d);
        ASSERT_TRUE(LtSimNetwork::setDevice(d));
    }
    static size_t countCode(const LtSimDevice& d, int code) {
        size_t n = 0;
        for (const auto& r : d.received) n += r.code == code ? 1 : 0;
        return n;
    }
    // The 2-byte writes at configuration offset 0 (the channel id) the device took.
    static std::vector<std::vector<uint8_t>> channelIdWrites(const LtSimDevice& d) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : d.received)
            if (r.code == 0x6E && r.data.size() == 7 && r.data[0] == 2 && r.data[1] == 0 && r.data[2] == 0)
                out.push_back({r.data[5], r.data[6]});
        return out;
    }

    static DeviceCommissionMessage* commissionRequest(bool commission = true) {
        auto* m = new DeviceCommissionMessage();
        m->commission = commission;
        m->transactionTimer = 64;
        m->retryCount = 1;
        m->neuronId = NeuronId(kDeviceId);
        m->subnet = 5;
        m->node = 9;
        m->domain.set(kDomainId, 1);
        std::memcpy(m->programId, kProgramId, 8);
        m->channelId = 0x0102;
        m->tables.nvCount = 3;
        return m;
    }
    static RouterCommissionMessage* routerRequest(uint8_t mode) {
        auto* m = new RouterCommissionMessage();
        m->neuronId = NeuronId(kRouterId);
        m->domain.set(kDomainId, 1);
        m->nearSubnet = 5;
        m->nearNode = 10;
        m->farSubnet = 6;
        m->farNode = 11;
        m->transactionTimer = 64;
        m->retryCount = 1;
        m->nearChannelId = 1;
        m->farChannelId = 2;
        m->routerMode = mode;
        return m;
    }

    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<HostNI> ni;
    std::unique_ptr<MessageQueue> driverQueue;
    std::unique_ptr<DeviceCommissionTask> task;
};

TEST_F(CommissionTaskTest, CommissioningConfiguresTheDeviceAndReportsItsState) {
    change([](LtSimDevice& d) { d.nvConfigs.at(1).setSelector(0x1234); });
    auto r = run<DeviceCommissionResultMessage>(commissionRequest());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->result) << r->error;
    EXPECT_TRUE(r->commission);
    EXPECT_EQ(LT_STATE_CONFIGURED, r->nodeState);
    EXPECT_EQ("", r->error);
    const LtSimDevice d = device();
    EXPECT_TRUE(d.isConfigured());
    EXPECT_FALSE(d.offline);
    EXPECT_EQ(5, d.domains[0].getSubnet());
    EXPECT_EQ(9, d.domains[0].getNode());
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x01, 0x02}}), channelIdWrites(d));
    // Slots the request carries no entry for are written unbound, clearing old bindings.
    EXPECT_NE(0x1234, d.nvConfigs.at(1).getSelector());
}

TEST_F(CommissionTaskTest, CommissioningFailuresStopAtTheFailingStep) {
    struct Case {
        const char* name;
        std::function<void(LtSimDevice&)> setup;
        std::function<void(DeviceCommissionMessage&)> edit;
        std::string text;
        bool statusQueried;
    };
    const std::vector<Case> cases = {
        {"applicationless device", [](LtSimDevice& d) { d.programId = LtProgramId(); }, nullptr,
         "Device is applicationless", false},
        {"other program id", [](LtSimDevice& d) { d.programId = LtProgramId(kOtherProgramId); }, nullptr,
         "ProgramId do not match. Existing ProgramId: 9000010A05040402", false},
        {"mute device", [](LtSimDevice& d) { d.mute = true; }, nullptr, "Request ProgramId fail", false},
        {"Neuron ID not valid fails without a text", nullptr,
         [](DeviceCommissionMessage& m) { m.neuronId = NeuronId(); }, "", false},
        {"status query refused", [](LtSimDevice& d) { d.rejectedCodes.insert(0x51); }, nullptr,
         "Request status fail", true},
        {"channel id write refused", [](LtSimDevice& d) { d.rejectedCodes.insert(0x6E); }, nullptr,
         "Write channel ID fail", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        change([&](LtSimDevice& d) {
            d.received.clear();
            d.mute = false;
            d.rejectedCodes.clear();
            d.programId = LtProgramId(kProgramId);
            if (c.setup) c.setup(d);
        });
        DeviceCommissionMessage* m = commissionRequest();
        if (c.edit) c.edit(*m);
        auto r = run<DeviceCommissionResultMessage>(m);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->result);
        EXPECT_EQ(c.text, r->error);
        EXPECT_EQ(-1, r->nodeState);
        const LtSimDevice d = device();
        EXPECT_EQ(c.statusQueried ? 1u : 0u, countCode(d, 0x51));
        EXPECT_FALSE(d.isConfigured());
    }
}

TEST_F(CommissionTaskTest, DecommissioningSkipsTheProgramIdAndWritesChannelIdZero) {
    change([](LtSimDevice& d) {
        d.programId = LtProgramId(kOtherProgramId);
        d.nodeState = LT_STATE_CONFIGURED;
        d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 9);
    });
    auto r = run<DeviceCommissionResultMessage>(commissionRequest(false));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->result) << r->error;
    EXPECT_FALSE(r->commission);
    const LtSimDevice d = device();
    EXPECT_EQ(0u, countCode(d, 0x6D));  // no program-id read
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x00, 0x00}}), channelIdWrites(d));
    EXPECT_FALSE(d.isConfigured());
    EXPECT_EQ(r->nodeState, d.reportedState());
}

TEST_F(CommissionTaskTest, RouterCommissioningRunsBothSidesAndSendsTablesOnlyInConfiguredMode) {
    // An installed router: a configured node only hears its own domain.
    for (const uint8_t* id : {kRouterId, kFarId})
        change([](LtSimDevice& d) { d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 1); },
               id);
    for (uint8_t mode : {uint8_t(0), uint8_t(2)}) {
        SCOPED_TRACE(int(mode));
        change([](LtSimDevice& d) { d.received.clear(); }, kRouterId);
        auto r = run<RouterCommissionResultMessage>(routerRequest(mode));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->result) << r->error;
        EXPECT_EQ(LT_STATE_CONFIGURED, r->nearState & 0x07);
        EXPECT_EQ(LT_STATE_CONFIGURED, r->farState & 0x07);
        const LtSimDevice nearSide = device(kRouterId), farSide = device(kFarId);
        EXPECT_EQ(5, nearSide.domains[0].getSubnet());
        EXPECT_EQ(6, farSide.domains[0].getSubnet());
        EXPECT_EQ(11, farSide.domains[0].getNode());
        // Near-side table updates arrive directly; far-side ones through the near side (7E).
        EXPECT_EQ(mode == 0 ? 16u : 0u, countCode(nearSide, 0x76));
    }
}

TEST_F(CommissionTaskTest, RouterWhoseNearSideFailsLeavesTheFarSideAlone) {
    change([](LtSimDevice& d) { d.rejectedCodes.insert(0x53); }, kRouterId);
    auto r = run<RouterCommissionResultMessage>(routerRequest(0));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->result);
    EXPECT_EQ("Clear status fail", r->error);
    EXPECT_EQ(-1, r->nearState);
    EXPECT_EQ(-1, r->farState);
    EXPECT_EQ(0u, countCode(device(kRouterId), 0x7E));
    EXPECT_FALSE(device(kFarId).isConfigured());
}

TEST_F(CommissionTaskTest, AddressTableReadStopsAtTheFirstGapOnlyInTheExpandedForm) {
    const int32_t entries = static_cast<int32_t>(device().addresses.size());
    for (bool expanded : {false, true}) {
        SCOPED_TRACE(expanded);
        auto* q = new DeviceQueryBindingMessage();
        q->expanded = expanded;
        q->neuronId = NeuronId(kDeviceId);
        q->transactionTimer = 64;
        q->retryCount = 1;
        q->addressCount = entries + 2;
        q->nvCount = 3;
        auto r = run<DeviceQueryResultMessage>(q);
        ASSERT_TRUE(r);
        EXPECT_EQ(expanded, r->result);
        EXPECT_EQ(entries + 2, r->addressTable.count);
        // The stand-in device answers no expanded address query: that read ends at once, still a
        // success, and the NV table is read after it.
        EXPECT_EQ(!expanded, r->addressTable.get(entries - 1) != nullptr);
        EXPECT_EQ(nullptr, r->addressTable.get(entries));
        EXPECT_EQ(expanded ? 3u : 0u, r->nvConfigTable.size());
        EXPECT_EQ(3, r->nvConfigTable.nvCount);
    }
}

TEST_F(CommissionTaskTest, ApplicationStateFollowsTheOfflineBit) {
    change([](LtSimDevice& d) {
        d.nodeState = LT_STATE_CONFIGURED;
        d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 9);
    });
    struct Case {
        const char* name;
        bool online;
        bool mute;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {"offline shows bit 3", false, false, true, ""},
        {"online clears it again", true, false, true, ""},
        {"no answer", false, true, false, "Cannot communicate with device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        change([&](LtSimDevice& d) { d.mute = c.mute; });
        auto* m = new DeviceApplicationStateMessage();
        m->online = c.online;
        m->neuronId = NeuronId(kDeviceId);
        m->transactionTimer = 64;
        m->retryCount = 1;
        auto r = run<DeviceApplicationStateResultMessage>(m);
        ASSERT_TRUE(r);
        EXPECT_EQ(c.ok, r->result);
        EXPECT_EQ(c.text, r->error);
        if (c.ok) {
            EXPECT_EQ(c.online ? 0 : 0x08, r->nodeState & 0x08);
        }
    }
}

TEST_F(CommissionTaskTest, StatusQueryNeedsAnAddress) {
    auto* none = new DeviceQueryStatusMessage();
    none->deviceId = 77;
    none->subnet = 0;
    none->node = 3;
    auto r = run<DeviceQueryStatusResultMessage>(none);
    ASSERT_TRUE(r);
    EXPECT_EQ(77, r->deviceId);
    EXPECT_FALSE(r->success);
    EXPECT_EQ(-1, r->subnetChannelId);
    EXPECT_TRUE(device().received.empty());

    struct Case {
        const char* name;
        bool inDomain;
        bool refused;
        int32_t subnet;
    };
    const Case cases[] = {
        {"flex-domain answer of an unconfigured device carries no subnet", false, false, -1},
        {"answer from subnet 5 teaches the subnet", true, false, 5},
        {"a failure response still counts as an answer", true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        change([&](LtSimDevice& d) {
            if (c.inDomain) {
                d.nodeState = LT_STATE_CONFIGURED;
                d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 9);
            }
            if (c.refused) d.rejectedCodes.insert(0x56);
        });
        auto* byId = new DeviceQueryStatusMessage();
        byId->deviceId = 78;
        byId->neuronId = NeuronId(kDeviceId);
        byId->transactionTimer = 64;
        byId->retryCount = 1;
        r = run<DeviceQueryStatusResultMessage>(byId);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->success);
        EXPECT_EQ(c.subnet, r->subnetChannelId);
        EXPECT_EQ(c.refused ? -1 : device().reportedState(), r->nodeState);
    }
}

TEST_F(CommissionTaskTest, SendingBindingTablesWritesEverySlotAndBringsTheDeviceBack) {
    change([](LtSimDevice& d) {
        d.nodeState = LT_STATE_CONFIGURED;
        d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 9);
        d.nvConfigs.at(2).setSelector(0x0042);
    });
    auto makeRequest = [] {
        auto* m = new DeviceSendBindingMessage();
        m->neuronId = NeuronId(kDeviceId);
        m->transactionTimer = 64;
        m->retryCount = 1;
        m->tables.nvCount = 3;
        m->tables.nvConfigTable.nvCount = 3;
        LtNetworkVariableConfiguration bound(0, LtNetworkVariableConfiguration::NV_TYPE, 1);
        bound.setSelector(0x0123);
        EXPECT_TRUE(m->tables.nvConfigTable.set(0, bound));
        return m;
    };
    auto r = run<DeviceSendBindingResultMessage>(makeRequest());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->result) << r->text;
    LtSimDevice d = device();
    EXPECT_EQ(0x0123, d.nvConfigs.at(0).getSelector());
    EXPECT_NE(0x0042, d.nvConfigs.at(2).getSelector());  // a freed slot is cleared on the device
    // Setting online is acknowledged but not waited for: the device may take it a little later.
    for (int i = 0; i < 200 && device().offline; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(device().offline);

    change([](LtSimDevice& dev) { dev.mute = true; });
    r = run<DeviceSendBindingResultMessage>(makeRequest());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->result);
    EXPECT_EQ("Write NV config entries failed", r->text);  // setting offline is not acknowledged
}

// Without a driver queue a result is deleted (the leak check of the sanitizer build sees it).
TEST_F(CommissionTaskTest, ResultWithoutDriverQueueIsDropped) {
    task.reset();
    DeviceCommissionTask::setDriverQueue(nullptr);
    DeviceCommissionTask::postResult(new DeviceSendBindingResultMessage(true, NeuronId(kDeviceId)));
    EXPECT_EQ(0u, driverQueue->getSize());
}

TEST_F(CommissionTaskTest, UnknownRequestIsLoggedAndDropped) {
    const std::string log = testing::logOf(Logger::WARN, [&] {
        EXPECT_TRUE(task->getMessageQueue()->send(new LonDriverMessage(LonDriverMessage::K_SysLog), 10000,
                                                  MessageQueue::normal));
        std::unique_ptr<base::StaticMessage> none(driverQueue->receive(500, MessageQueue::low));
        EXPECT_FALSE(none);
    });
    EXPECT_EQ(1, testing::countOf(log, "[DeviceCommissionTask::process] unknown message received\n"));
}

}  // namespace
}  // namespace tesk::lon_driver
