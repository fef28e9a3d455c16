/*
 * Runs DeviceCommissionTask on its own thread against simulated LON devices, and checks the result
 * messages as well as what the devices recorded. A test prepares a device in LtSimNetwork, sends a
 * request to the task's queue, waits for the answer on the driver queue and then takes a new copy
 * of the device to inspect. The simulated network and the task's pointer to the driver queue are
 * static, so the fixture sets them before the task starts and clears them after it has gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../support/LogCapture.h"
#include "../hostni/SimHostNi.h"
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
using testing::wireOf;

// The host interface and the devices preset as configured share this domain; a configured device
// in another one would not hear the host.
const uint8_t kDomainId[1] = {0x42};
const uint8_t kDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x01};
const uint8_t kRouterId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x02};
const uint8_t kFarId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x03};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
// Differs from kProgramId in the last byte alone, so the comparison has to cover the full id.
const uint8_t kOtherProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x02};
const uint8_t kNiProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};

class CommissionTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulated network is shared by the whole process, and devices left by an earlier
        // test would still be in it.
        LtSimNetwork::reset();
        // The device has three network variables, 0 to 2, which is why the requests below carry an
        // NV count of 3.
        LtSimDevice device(LtUniqueId(kDeviceId), LtProgramId(kProgramId), 3, 2);
        device.nmVersion = 2;
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, device));
        LtSimDevice router{LtUniqueId(kRouterId), LtProgramId(kProgramId)};
        router.routerType = LT_CONFIGURED_ROUTER;
        // Ties the two router halves together. The far half sits on an interface of its own, while
        // the host's channel is opened on the default one, so the host reaches it through the near
        // half.
        router.farSide = LtUniqueId(kFarId);
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, router));
        LtSimDevice far{LtUniqueId(kFarId), LtProgramId(kProgramId)};
        far.routerType = LT_CONFIGURED_ROUTER;
        // The interface has to exist before a device can be added to it.
        ASSERT_TRUE(LtSimNetwork::addInterface("FAR"));
        ASSERT_TRUE(LtSimNetwork::addDevice("FAR", far));
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        ASSERT_EQ(0, channel->getStartError());
        ni = std::make_unique<HostNI>(1, channel.get(), kNiProgramId);
        ASSERT_EQ(LT_NO_ERROR, ni->getRegistrationResult());
        // The host takes subnet 1, node 126, an address that no request below assigns to a device.
        ASSERT_EQ(LT_NO_ERROR, ni->updateDomainConfiguration(
                                   0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126)));
        ASSERT_EQ(LT_NO_ERROR, ni->goConfigured());
        ni->setCompletionWaitMs(3000);
        driverQueue.reset(MessageQueue::create(100));
        // Set before the task starts, so the first result already finds its queue.
        DeviceCommissionTask::setDriverQueue(driverQueue.get());
        task = std::make_unique<DeviceCommissionTask>();
        ASSERT_TRUE(task->start("CommissionTask"));
    }
    void TearDown() override {
        // The task goes first because it works with the interface and posts to the queue. The
        // interface follows before the channel it was built on.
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
        // Null stands for a time-out here, and for a result of another type below; the tests
        // assert on the pointer before they use it.
        if (!record) return nullptr;
        // Takes the message out of the record, which would otherwise still own it.
        std::unique_ptr<base::Message> m(record->releaseDynamicMessage());
        auto* r = dynamic_cast<R*>(m.get());
        // Ownership moves on just when the type matched. A message of another type stays with m
        // and is deleted on return.
        if (r != nullptr) m.release();
        return std::unique_ptr<R>(r);
    }

    // Returns a snapshot: editing it changes nothing in the network, and effects of a later
    // request need a new call.
    static LtSimDevice device(const uint8_t* raw = kDeviceId) {
        LtSimDevice d;
        EXPECT_TRUE(LtSimNetwork::getDevice(LtUniqueId(raw), d));
        return d;
    }
    template <typename F>
    static void change(F f, const uint8_t* raw = kDeviceId) {
        // Read, edit, store: f works on a copy that takes effect with setDevice. No request should
        // be writing to the device in between, as the stored copy would replace its changes.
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
        // A matching write has 7 data bytes: 2, then the offset 0 in two bytes, two bytes not
        // looked at, and the two value bytes. Channel 0x0102 therefore gives {01, 02}.
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : d.received)
            if (r.code == 0x6E && r.data.size() == 7 && r.data[0] == 2 && r.data[1] == 0 && r.data[2] == 0)
                out.push_back({r.data[5], r.data[6]});
        return out;
    }

    // The defaults fit the device made in SetUp, so a request sent unchanged succeeds; tests for
    // failures alter one side.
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
        // Two different bytes, so that a swapped byte order would show in the device's record.
        m->channelId = 0x0102;
        // A count without entries: the three slots are still written, each as unbound.
        m->tables.nvCount = 3;
        return m;
    }
    static DeviceSendBindingMessage* sendBindingRequest(const DeviceBindingTables& tables) {
        auto* m = new DeviceSendBindingMessage();
        m->neuronId = NeuronId(kDeviceId);
        m->transactionTimer = 64;
        m->retryCount = 1;
        m->tables = tables;
        return m;
    }
    // The counts are what the reader is told to expect and may exceed what the device holds.
    static DeviceQueryBindingMessage* queryRequest(bool expanded, int32_t addresses, int32_t nvs, int32_t aliases) {
        auto* q = new DeviceQueryBindingMessage();
        q->expanded = expanded;
        q->neuronId = NeuronId(kDeviceId);
        q->transactionTimer = 64;
        q->retryCount = 1;
        q->addressCount = addresses;
        q->nvCount = nvs;
        q->aliasCount = aliases;
        return q;
    }
    // A status query of the device's own check (own) or of the platform's command.
    static DeviceQueryStatusMessage* statusRequest(int64_t deviceId, const uint8_t* target, bool own) {
        auto* q = new DeviceQueryStatusMessage();
        q->deviceId = deviceId;
        q->neuronId = NeuronId(target);
        q->transactionTimer = 64;
        q->retryCount = 2;
        // Decides the order in which waiting requests are run: the platform's queries go before
        // own checks.
        q->ownCheck = own;
        return q;
    }
    static RouterCommissionMessage* routerRequest(uint8_t mode) {
        auto* m = new RouterCommissionMessage();
        m->neuronId = NeuronId(kRouterId);
        m->domain.set(kDomainId, 1);
        // Near and far side get different subnets, nodes and channels, so values handed to the
        // wrong side are noticed.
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
    // TearDown leaves this queue alone. It lives until the fixture is destroyed, by which time the
    // task that posted to it is gone.
    std::unique_ptr<MessageQueue> driverQueue;
    std::unique_ptr<DeviceCommissionTask> task;
};

TEST_F(CommissionTaskTest, CommissioningConfiguresTheDeviceAndReportsItsState) {
    // An old binding on NV 1, for which the request has no entry; the last check of the test looks
    // for it.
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
    // Compares the complete list, so a second write of the channel id would fail as well.
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x01, 0x02}}), channelIdWrites(d));
    // Slots the request carries no entry for are written unbound, clearing old bindings.
    EXPECT_NE(0x1234, d.nvConfigs.at(1).getSelector());
}

// The steps run in the order program id, status query, channel id write. Whether the device saw a
// status query (0x51) shows how far the run got: a wrong program id ends it before the query, a
// refused channel id write (0x6E) after it.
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
        // The cases share one device, so whatever the previous case set is undone before this
        // one's setup runs. Clearing the received list makes the 0x51 count belong to this case.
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
        // Stays at -1 on each of these failures, even when the status query itself went through
        // and a later step failed.
        EXPECT_EQ(-1, r->nodeState);
        const LtSimDevice d = device();
        EXPECT_EQ(c.statusQueried ? 1u : 0u, countCode(d, 0x51));
        // A failed run must not leave the device configured.
        EXPECT_FALSE(d.isConfigured());
    }
}

TEST_F(CommissionTaskTest, DecommissioningSkipsTheProgramIdAndWritesChannelIdZero) {
    change([](LtSimDevice& d) {
        // A program id that would stop commissioning. Decommissioning has to succeed with it,
        // since it does not read the id.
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
    // The request still carries channel 0x0102 from the helper, so the zeros come from the task
    // and not from the request.
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x00, 0x00}}), channelIdWrites(d));
    EXPECT_FALSE(d.isConfigured());
    // The state in the result has to be the one the device reports after the change, not the
    // configured state it had before.
    EXPECT_EQ(r->nodeState, d.reportedState());
}

TEST_F(CommissionTaskTest, RouterCommissioningRunsBothSidesAndSendsTablesOnlyInConfiguredMode) {
    // An installed router: a configured node only hears its own domain.
    for (const uint8_t* id : {kRouterId, kFarId})
        change([](LtSimDevice& d) { d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 1); },
               id);
    // Mode 0 is the configured mode, in which the near side receives 16 table updates; mode 2
    // sends none.
    for (uint8_t mode : {uint8_t(0), uint8_t(2)}) {
        SCOPED_TRACE(int(mode));
        // The near side's record is cleared so that the updates of mode 0 are not counted again
        // for mode 2.
        change([](LtSimDevice& d) { d.received.clear(); }, kRouterId);
        auto r = run<RouterCommissionResultMessage>(routerRequest(mode));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->result) << r->error;
        // The low three bits hold the node state; other bits of the status byte, such as the
        // offline bit 0x08, must not disturb the comparison.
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
    // Refuses the clear-status request, 0x53, which the near side gets before anything is done for
    // the far side.
    change([](LtSimDevice& d) { d.rejectedCodes.insert(0x53); }, kRouterId);
    auto r = run<RouterCommissionResultMessage>(routerRequest(0));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->result);
    EXPECT_EQ("Clear status fail", r->error);
    EXPECT_EQ(-1, r->nearState);
    EXPECT_EQ(-1, r->farState);
    // Messages for the far side travel inside 0x7E, so a count of zero means that nothing was
    // passed on. Both states in the result stay at -1.
    EXPECT_EQ(0u, countCode(device(kRouterId), 0x7E));
    EXPECT_FALSE(device(kFarId).isConfigured());
}

// Asked for more entries than the device holds, the expanded read takes the refusal behind the
// device's last entry as the table's end; the plain read fails there.
TEST_F(CommissionTaskTest, AddressTableReadPastTheDevicesTableFailsOnlyInThePlainForm) {
    // Taken from the device, not written as a number: with 15 entries the request asks for 17.
    const int32_t entries = static_cast<int32_t>(device().addresses.size());
    for (bool expanded : {false, true}) {
        SCOPED_TRACE(expanded);
        auto r = run<DeviceQueryResultMessage>(queryRequest(expanded, entries + 2, 3, 0));
        ASSERT_TRUE(r);
        EXPECT_EQ(expanded, r->result);
        // The count keeps the number asked for, 17 in that example, while 15 entries are stored,
        // so it cannot serve as the number of entries read.
        EXPECT_EQ(entries + 2, r->addressTable.count);
        EXPECT_EQ(static_cast<size_t>(entries), r->addressTable.entries.size()) << "every entry the device has";
        EXPECT_EQ(nullptr, r->addressTable.get(entries));
        EXPECT_EQ(expanded ? 3u : 0u, r->nvConfigTable.size()) << "the NV table is read after a successful one";
        // The NV count is filled in for the plain form too, where the failed address read keeps
        // the NV table from being read at all.
        EXPECT_EQ(3, r->nvConfigTable.nvCount);
    }
}

// The device's tables as the driver would send them: three address entries in five slots, NV 0
// and NV 1 bound, NV 2 without an entry, and two aliases.
DeviceBindingTables bindingTables() {
    DeviceBindingTables t;
    t.addressCount = 5;
    t.nvCount = 3;
    t.aliasCount = 2;
    // Three records for five slots: slots 3 and 4 have none and must be written as unbound.
    t.addressRecords = {{0x01, 20, 0x33, 0x0A, 5, 0, 0, 0, 0, 0},       // subnet 5 node 20
                        {0x83, 0x01, 0x33, 0xAA, 7, 0, 0, 0, 0, 0},     // group 7, size 3, member 1
                        {0x03, 0x00, 0x33, 0x0A, 6, 0, 0, 0, 0, 0}};    // broadcast to subnet 6
    t.nvConfigTable.nvCount = 3;
    t.nvConfigTable.aliasCount = 2;
    auto nv = [&](int index, int selector, int address, bool output) {
        LtNetworkVariableConfiguration e(index, LtNetworkVariableConfiguration::NV_TYPE, 1);
        e.setSelector(selector);
        e.setAddressTableIndex(address);
        e.setOutput(output);
        EXPECT_TRUE(t.nvConfigTable.set(index, e));
    };
    // NV 0 and NV 1 point to address entries 0 and 1. Nothing is set for NV 2, which tests that a
    // slot without an entry is still written.
    nv(0, 0x0101, 0, true);
    nv(1, 0x0202, 1, false);
    auto alias = [&](int number, int primary, int selector, int address) {
        LtNetworkVariableConfiguration e;
        // An alias is created with the index of its primary NV and then moved to its slot behind
        // the three NVs, so alias 1 of NV 1 ends at index 4. The index has to be set after init,
        // which would overwrite it.
        e.init(primary, primary, LtNetworkVariableConfiguration::ALIAS_TYPE);
        e.setIndex(3 + number);
        e.setSelector(selector);
        e.setAddressTableIndex(address);
        e.setOutput(true);
        EXPECT_TRUE(t.nvConfigTable.set(3 + number, e));
    };
    alias(0, 0, 0x0303, 2);
    alias(1, 1, 0x0404, 0);
    return t;
}

LtAddressConfiguration addressOf(const DeviceBindingTables& t, size_t i) {
    // The expected content of an address slot: the first five bytes of its record decoded, or a
    // fresh unbound entry when i lies behind the records. With three records, slots 3 and 4 come
    // out unbound.
    LtAddressConfiguration e(static_cast<int>(i));
    if (i < t.addressRecords.size()) {
        EXPECT_TRUE(e.fromLonTalk(t.addressRecords[i].data(), 5));
    }
    return e;
}

// Commissioning and sending the binding tables write every slot the tables carry, aliases
// behind the NVs; a refused address write stops before the NV entries.
TEST_F(CommissionTaskTest, BindingTablesAreWrittenSlotBySlotInBothForms) {
    struct Case {
        const char* name;
        bool commission;  // a commission request, else a send-binding one
        bool expanded;
        bool refused;     // the device has one address slot only: the second write is refused
    };
    const Case cases[] = {
        {"commission, plain", true, false, false},          {"commission, expanded", true, true, false},
        {"commission, plain, refused", true, false, true},  {"commission, expanded, refused", true, true, true},
        {"send binding, plain", false, false, false},       {"send binding, expanded", false, true, false},
        {"send binding, plain, refused", false, false, true}, {"send binding, expanded, refused", false, true, true},
    };
    const DeviceBindingTables tables = bindingTables();
    // What the device should hold for NV 2 afterwards, because the tables carry no entry for it.
    const LtNetworkVariableConfiguration unboundNv2(2, LtNetworkVariableConfiguration::NV_TYPE, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        change([&](LtSimDevice& d) {
            // The device is built anew for each case, so tables written in one form cannot make
            // the other form look right.
            d = LtSimDevice(LtUniqueId(kDeviceId), LtProgramId(kProgramId), 3, 2);
            d.nmVersion = 2;
            // The simulated device starts without aliases. Two are added so that the alias writes
            // have somewhere to go.
            for (int i = 0; i < 2; ++i) d.aliases.emplace_back(3 + i, LtNetworkVariableConfiguration::ALIAS_TYPE, 0);
            // Bindings the device still holds from before: the write must clear them.
            d.nvConfigs[2].setSelector(0x0042);
            d.addresses[3] = addressOf(tables, 0);
            // The copied entry carries index 0 from the helper and has to match slot 3, where it
            // is placed. The tables have no record for that slot, so a write that skipped it would
            // leave this entry behind.
            d.addresses[3].setIndex(3);
            // Slot 0 remains, so the first address write succeeds and the second is refused.
            if (c.refused) d.addresses.resize(1);
        });
        std::string text;
        bool ok = false;
        if (c.commission) {
            DeviceCommissionMessage* m = commissionRequest();
            m->expanded = c.expanded;
            m->tables = tables;
            auto r = run<DeviceCommissionResultMessage>(m);
            ASSERT_TRUE(r);
            ok = r->result;
            text = r->error;
        } else {
            DeviceSendBindingMessage* m = sendBindingRequest(tables);
            m->expanded = c.expanded;
            auto r = run<DeviceSendBindingResultMessage>(m);
            ASSERT_TRUE(r);
            ok = r->result;
            text = r->text;
        }
        const LtSimDevice d = device();
        size_t plainWrites = 0, expandedWrites = 0;
        for (const auto& r : d.received) {
            // Plain table writes arrive as 0x66 and 0x6B. Expanded ones share 0x70 and are
            // recognised by 0x25 in the first data byte; those with 0x02 behind it are not
            // counted. The size is tested before the second byte is read.
            plainWrites += r.code == 0x66 || r.code == 0x6B ? 1 : 0;
            expandedWrites += r.code == 0x70 && r.data.size() > 1 && r.data[0] == 0x25 && r.data[1] != 0x02 ? 1 : 0;
        }
        EXPECT_EQ(0u, c.expanded ? plainWrites : expandedWrites) << "one form only";
        if (c.refused) {
            EXPECT_FALSE(ok);
            EXPECT_EQ("Write address table entries failed", text);
            // The entry written before the refusal stays on the device; the task does not take it
            // back.
            EXPECT_EQ(addressOf(tables, 0), d.addresses.at(0));
            EXPECT_EQ(2u, c.expanded ? expandedWrites : plainWrites) << "the first write, then the refused one";
            EXPECT_EQ(0x0042, d.nvConfigs.at(2).getSelector()) << "no NV entry written";
            if (c.commission) {
                // Commissioning that stops at the tables must not go on to make the device
                // configured.
                EXPECT_FALSE(d.isConfigured());
            }
            continue;
        }
        EXPECT_TRUE(ok) << text;
        // Five address slots plus three NVs and two aliases give ten writes, whether or not a slot
        // has an entry.
        EXPECT_EQ(10u, c.expanded ? expandedWrites : plainWrites) << "five address slots, five NV slots";
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(addressOf(tables, i), d.addresses.at(i)) << "address slot " << i;
        EXPECT_EQ(wireOf(*tables.nvConfigTable.get(0)), wireOf(d.nvConfigs.at(0))) << "NV 0 is no alias's place";
        EXPECT_EQ(wireOf(*tables.nvConfigTable.get(1)), wireOf(d.nvConfigs.at(1)));
        EXPECT_EQ(wireOf(unboundNv2), wireOf(d.nvConfigs.at(2))) << "a slot without entry is cleared";
        // Table slots 3 and 4 arrive as the device's aliases 0 and 1, because the alias slots
        // start behind the three NVs.
        EXPECT_EQ(wireOf(*tables.nvConfigTable.get(3)), wireOf(d.aliases.at(0)));
        EXPECT_EQ(wireOf(*tables.nvConfigTable.get(4)), wireOf(d.aliases.at(1)));
    }
}

// Fifteen address entries with an unbound one among them, three NVs and two aliases: both
// forms read every entry under its own index.
TEST_F(CommissionTaskTest, TablesOfFifteenEntriesWithAGapAreReadWhole) {
    change([](LtSimDevice& d) {
        d.nmVersion = 2;
        for (size_t i = 0; i < d.addresses.size(); ++i) {
            // Entry 7 stays unbound in the middle of the table. A reader that took an unbound
            // entry for the end would return seven entries instead of fifteen.
            if (i == 7) continue;
            LtAddressConfiguration& a = d.addresses[i];
            a.setAddressType(LT_AT_SUBNET_NODE);
            a.setSubnet(9);
            // A different node in each entry, so that one returned under a wrong index fails the
            // comparison.
            a.setNode(static_cast<int>(i) + 1);
        }
        d.nvConfigs[1].setSelector(0x0123);
        d.nvConfigs[1].setAddressTableIndex(4);
        for (int i = 0; i < 2; ++i) {
            LtNetworkVariableConfiguration alias;
            // The device's own list numbers the aliases from 0, unlike the query result, where
            // they follow the NVs.
            alias.init(i, i, LtNetworkVariableConfiguration::ALIAS_TYPE);
            alias.setSelector(0x0200 + i);
            alias.setAddressTableIndex(8 + i);
            d.aliases.push_back(alias);
        }
    });
    // The expected values, copied once before the reads; both forms are compared with the same
    // copy.
    const LtSimDevice d = device();
    ASSERT_EQ(15u, d.addresses.size());
    for (bool expanded : {false, true}) {
        SCOPED_TRACE(expanded ? "expanded" : "plain");
        auto r = run<DeviceQueryResultMessage>(queryRequest(expanded, 15, 3, 2));
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->result);
        ASSERT_EQ(15u, r->addressTable.entries.size());
        for (int i = 0; i < 15; ++i) {
            ASSERT_NE(nullptr, r->addressTable.get(i));
            EXPECT_EQ(d.addresses[static_cast<size_t>(i)], *r->addressTable.get(i)) << "entry " << i;
        }
        ASSERT_EQ(5u, r->nvConfigTable.size());
        for (int i = 0; i < 5; ++i) {
            // Entries 0 to 2 are the NVs, and 3 and 4 are aliases 0 and 1 of the device.
            const LtNetworkVariableConfiguration& held =
                i < 3 ? d.nvConfigs[static_cast<size_t>(i)] : d.aliases[static_cast<size_t>(i - 3)];
            ASSERT_NE(nullptr, r->nvConfigTable.get(i));
            // The encoded bytes are compared and the index is checked separately below, since an
            // alias has index 0 or 1 on the device but 3 or 4 in the result.
            EXPECT_EQ(wireOf(held), wireOf(*r->nvConfigTable.get(i))) << "entry " << i;
            EXPECT_EQ(i, r->nvConfigTable.get(i)->getIndex());
            EXPECT_EQ(i >= 3, r->nvConfigTable.get(i)->isAlias());
        }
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
    // The order matters: the second case clears the offline bit that the first one set.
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
            // Only bit 3 is compared, so the state bits beside it do not matter.
            EXPECT_EQ(c.online ? 0 : 0x08, r->nodeState & 0x08);
        }
    }
}

TEST_F(CommissionTaskTest, StatusQueryNeedsAnAddress) {
    auto* none = new DeviceQueryStatusMessage();
    none->deviceId = 77;
    // Subnet 0 without a Neuron ID counts as no address, even though a node is given. The request
    // is answered as failed, with its device id, and nothing is sent to the device.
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
        // Changes add up over the cases, so the device stays configured once the second case has
        // made it so, and the refusal comes last.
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
        // Success means that the device answered, so a refusal counts too.
        EXPECT_TRUE(r->success);
        EXPECT_EQ(c.subnet, r->subnetChannelId);
        // A refusal brings no status, so the state stays -1 although the query succeeded.
        EXPECT_EQ(c.refused ? -1 : device().reportedState(), r->nodeState);
    }
}

TEST_F(CommissionTaskTest, SendingBindingTablesWritesEverySlotAndBringsTheDeviceBack) {
    change([](LtSimDevice& d) {
        d.nodeState = LT_STATE_CONFIGURED;
        d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 9);
        // An old binding on NV 2, which the request does not mention and which must be gone
        // afterwards.
        d.nvConfigs.at(2).setSelector(0x0042);
    });
    // Each run hands its message over to the task, so the second run needs one of its own.
    auto makeRequest = [] {
        auto* m = new DeviceSendBindingMessage();
        m->neuronId = NeuronId(kDeviceId);
        m->transactionTimer = 64;
        m->retryCount = 1;
        // The count is kept in two places and set alike. With an entry for slot 0 alone, slots 1
        // and 2 are written as unbound.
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
    // The loop above polls up to 200 times at 10 ms, about two seconds, and takes a new copy of
    // the device each time.
    EXPECT_FALSE(device().offline);

    change([](LtSimDevice& dev) { dev.mute = true; });
    // The request sets no address count, so the NV entries are the first writes whose missing
    // answer is noticed.
    r = run<DeviceSendBindingResultMessage>(makeRequest());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->result);
    EXPECT_EQ("Write NV config entries failed", r->text);  // setting offline is not acknowledged
}

// Requests that wait for the task: the platform's commands go before the devices' own checks (a
// device's own status query, its binding tables), each in the order they came. The mute device
// makes each of its requests wait its time-out, so the others queue up behind the first.
TEST_F(CommissionTaskTest, ThePlatformsCommandsGoBeforeTheDevicesOwnChecks) {
    change([](LtSimDevice& d) { d.mute = true; });
    // Own checks are sent first and the platform's queries last, so arrival order alone would give
    // 1, 2, 0, 11, 12. The task should produce 1, 11, 12, 2, 0, or the same with 1 behind 12.
    std::vector<LonDriverMessage*> requests = {statusRequest(1, kDeviceId, true), statusRequest(2, kDeviceId, true),
                                               sendBindingRequest(DeviceBindingTables()),
                                               statusRequest(11, kRouterId, false), statusRequest(12, kRouterId, false)};
    for (LonDriverMessage* r : requests) ASSERT_TRUE(task->getMessageQueue()->send(r, 10000, MessageQueue::normal));
    std::vector<int64_t> order;  // the query's device id, 0 for the binding tables
    for (size_t i = 0; i < requests.size(); ++i) {
        // Reads the queue directly because two types of result arrive, and run would drop the one
        // it was not asked for.
        std::unique_ptr<base::StaticMessage> record(driverQueue->receive(20000, MessageQueue::low));
        ASSERT_TRUE(record) << "result " << i;
        if (auto* q = dynamic_cast<DeviceQueryStatusResultMessage*>(record->getDynamicMessage()))
            order.push_back(q->deviceId);
        else if (dynamic_cast<DeviceSendBindingResultMessage*>(record->getDynamicMessage()) != nullptr)
            order.push_back(0);
    }
    // Gives the position in the order of results. A missing id would give the size of the list,
    // which is past the last position.
    auto at = [&](int64_t id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    ASSERT_EQ(requests.size(), order.size());
    EXPECT_LT(at(11), at(12));
    // Compared with request 2 and not 1, because the task may take request 1 from the queue before
    // the platform's queries arrive.
    EXPECT_LT(at(12), at(2)) << "the first own check may have been running already";
    EXPECT_LT(at(1), at(2));
    EXPECT_LT(at(2), at(0));
}

// A stop ends the task after the request it runs: those that wait in it stay undone.
TEST_F(CommissionTaskTest, AStoppedTaskEndsAfterTheRequestItRuns) {
    change([](LtSimDevice& d) { d.mute = true; });
    // Ten requests to a mute device each wait for their time-out, so most of them are still queued
    // when the stop comes.
    for (int64_t id = 1; id <= 10; ++id)
        ASSERT_TRUE(task->getMessageQueue()->send(statusRequest(id, kDeviceId, true), 10000, MessageQueue::normal));
    std::unique_ptr<base::StaticMessage> first(driverQueue->receive(20000, MessageQueue::low));
    // The first result proves that the task is working through the queue; a stop before that would
    // test nothing.
    ASSERT_TRUE(first);
    task->stop();
    EXPECT_LE(driverQueue->getSize(), 1u) << "at most the request that ran when the stop came";
}

// Without a driver queue a result is deleted (the leak check of the sanitizer build sees it).
TEST_F(CommissionTaskTest, ResultWithoutDriverQueueIsDropped) {
    // The task has to be gone before the queue is taken away, as its thread uses the same static
    // pointer.
    task.reset();
    DeviceCommissionTask::setDriverQueue(nullptr);
    DeviceCommissionTask::postResult(new DeviceSendBindingResultMessage(true, NeuronId(kDeviceId)));
    // The fixture's queue still exists but is no longer registered, so the result must not turn up
    // in it.
    EXPECT_EQ(0u, driverQueue->getSize());
}

TEST_F(CommissionTaskTest, UnknownRequestIsLoggedAndDropped) {
    const std::string log = testing::logOf(Logger::WARN, [&] {
        // A valid driver message of a kind that the commissioning task does not handle.
        EXPECT_TRUE(task->getMessageQueue()->send(new LonDriverMessage(LonDriverMessage::K_SysLog), 10000,
                                                  MessageQueue::normal));
        // The wait does two things: it shows that no result is posted, and it gives the task's
        // thread time to write its warning while the log is still being captured.
        std::unique_ptr<base::StaticMessage> none(driverQueue->receive(500, MessageQueue::low));
        EXPECT_FALSE(none);
    });
    // Exactly one line, so the message was dropped after one attempt and not processed again.
    EXPECT_EQ(1, testing::countOf(log, "[DeviceCommissionTask::process] unknown message received\n"));
}

}  // namespace
}  // namespace tesk::lon_driver
