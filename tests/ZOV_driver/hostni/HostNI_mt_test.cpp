/*
 * Drives a HostNI node against a simulated network and checks both directions: the bytes, service
 * and authentication a device receives for many forms of request, and the answers and messages
 * that come back. Blocking requests fill values the caller passes in; tagged, explicit and file
 * transfer sends report through static callbacks instead. Those callbacks run on the node's
 * application thread and append a line of text to Seen, on which the test thread waits. The later
 * tests turn to the registry of nodes and to the stack lock, which a request gives up while it
 * waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../support/LogCapture.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/Buffer.h"

namespace tesk::lon_driver {
namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kDomainId[1] = {0x42};
const uint8_t kDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x01};
const uint8_t kOtherId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x02};
const uint8_t kFarId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x03};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
const uint8_t kNiProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};

// What the node's callbacks were handed, from the node's application thread.
struct Seen {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> events;

    void add(const std::string& e) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
        }
        cond.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
    // Waits until count events are there (at most 3 s) and returns them.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // A timeout still returns what is there, perhaps fewer events than asked for, and there
        // may also be more. Tests therefore assert the size before they index the copy.
        cond.wait_for(lock, std::chrono::seconds(3), [&] { return events.size() >= count; });
        return events;
    }
};
// The callbacks are plain functions with no pointer to the test, so they find its Seen here. It is
// set before the node exists and cleared after the node is gone.
Seen* g_seen = nullptr;

// High digit first and without separators, so {0xAB, 0xCD} gives ABCD; a length of 0 gives an
// empty string and does not touch d.
std::string hex(const uint8_t* d, int32_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// A completion without bytes leaves two blanks in its line, as in "data 7  ok completion", while
// an answer reads "data 7 ABCD ok answer".
void onData(int32_t id, const uint8_t* data, int32_t length, bool success, bool update) {
    g_seen->add("data " + std::to_string(id) + " " + hex(data, length) + (success ? " ok" : " failed") +
                (update ? " completion" : " answer"));
}
void onFail(int32_t id) { g_seen->add("fail " + std::to_string(id)); }
void onPin(const NeuronId& receiver, const uint8_t* data, int32_t length) {
    g_seen->add("pin " + receiver.toString() + " " + hex(data, length));
}
// The response may be null and is then written as none. Its code is printed in decimal, so 0x41
// appears as 65.
void onExplicitResponse(int32_t context, bool success, const LtRespIn* r) {
    g_seen->add("explicit " + std::to_string(context) + (success ? " ok " : " failed ") +
                (r != nullptr ? std::to_string(r->getCode()) + " " + hex(r->getData(), r->getLength()) : "none"));
}
void onIsi(const uint8_t* data, int32_t length) { g_seen->add("isi " + hex(data, length)); }
void onMessage(const LtMsgIn& m) { g_seen->add("message " + std::to_string(m.getCode()) + " " + hex(m.getData(), m.getLength())); }
void onFtpMessage(const LtMsgIn& m) { g_seen->add("ftp message " + hex(m.getData(), m.getLength())); }
void onFtpComplete(bool success) { g_seen->add(std::string("ftp done ") + (success ? "ok" : "failed")); }
void onFtpResponse(int32_t code) { g_seen->add("ftp answer " + std::to_string(code)); }

class HostNITest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen;
        // The callbacks are static and shared by all nodes, so each test starts from an empty set
        // and gives one back in TearDown().
        HostNI::callbacks = HostNI::Callbacks();
        HostNI::callbacks.externalData = &onData;
        HostNI::callbacks.externalUpdateFail = &onFail;
        HostNI::callbacks.servicePinReceived = &onPin;
        HostNI::callbacks.explicitResponseArrives = &onExplicitResponse;
        HostNI::callbacks.fileTransferMsgComplete = &onFtpComplete;
        HostNI::callbacks.fileTransferResend = &onFtpResponse;
        HostNI::callbacks.isiDrumReceived = &onIsi;
        HostNI::callbacks.explicitMessageArrives = &onMessage;
        HostNI::callbacks.fileTransferMsgArrives = &onFtpMessage;
        LtSimNetwork::reset();
        LtSimDevice device(LtUniqueId(kDeviceId), LtProgramId(kProgramId), 3, 2);
        device.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 7);
        device.nodeState = LT_STATE_CONFIGURED;
        device.modelNumber = 0x21;
        device.nvValues[2] = {0xAB, 0xCD};
        // The device is a router whose other half is kFarId on the interface FAR, so requests for
        // the far side have somewhere to go.
        device.routerType = LT_CONFIGURED_ROUTER;
        device.farSide = LtUniqueId(kFarId);
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, device));
        LtSimDevice far{LtUniqueId(kFarId), LtProgramId(kProgramId)};
        far.routerType = LT_CONFIGURED_ROUTER;
        ASSERT_TRUE(LtSimNetwork::addInterface("FAR"));
        ASSERT_TRUE(LtSimNetwork::addDevice("FAR", far));
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        ASSERT_EQ(0, channel->getStartError());
        ni = std::make_unique<HostNI>(1, channel.get(), kNiProgramId);
        ASSERT_EQ(LT_NO_ERROR, ni->getRegistrationResult());
        // Node 1/126 and device 5/7 share the domain 0x42, which lets requests go by subnet and
        // node as well as by Neuron ID.
        ASSERT_EQ(LT_NO_ERROR, ni->updateDomainConfiguration(
                                   0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126)));
        ASSERT_EQ(LT_NO_ERROR, ni->goConfigured());
    }
    void TearDown() override {
        // The node goes before the channel it was built on. g_seen is cleared last, because a
        // callback from a living node would dereference it.
        ni.reset();
        channel.reset();
        LtSimNetwork::reset();
        HostNI::callbacks = HostNI::Callbacks();
        g_seen = nullptr;
    }

    static NeuronId id(const uint8_t* raw) { return NeuronId(raw); }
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

    // Declared first and so destroyed last, after the channel and the node whose callbacks write
    // to it.
    Seen seen;
    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<HostNI> ni;
};

// Subnet 5, node 9, retry 3, 16 ms repeat, 512 ms transmit: 01 09 03 0A 05.
LtAddressConfiguration subnetNode(int index) {
    LtAddressConfiguration e(index);
    e.setAddressType(LT_AT_SUBNET_NODE);
    e.setSubnet(5);
    e.setNode(9);
    e.setRetry(3);
    e.setTxTimer(512);
    return e;
}

// The bytes on the wire: code, data, service and authentication of every request form.
TEST_F(HostNITest, RequestsCarryTheirCodesAndDataBytes) {
    const NeuronId dev = id(kDeviceId);
    const uint8_t seg[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes paragraphs(32, 0x5A);
    struct Case {
        const char* name;
        std::function<bool(HostNI&)> send;
        int code;
        Bytes data;
        int service;
        bool authenticated;
    };
    // This byte AB ends the data of the update cases. For selector 0x1234 the code is 0x80 with
    // the high bits 0x12, so 0x92, and the data starts with the low byte 0x34.
    base::Buffer value(1);
    value.getData()[0] = 0xAB;
    // Group table and domain 1 set the top two bits, 0xC0, and the quarter adds 2, which gives
    // 0xC2. A selector left at its defaults gives 0x00.
    HostNI::RouterTableSelector groupsOfDomain1;
    groupsOfDomain1.domain = 1;
    groupsOfDomain1.groupTable = 1;
    groupsOfDomain1.quarter = 2;
    // An NV index up to 254 is sent as one byte. From 255 on, 0xFF comes first and the index
    // follows in two bytes, high byte first: 300 is 0x012C, so FF 01 2C.
    const std::vector<Case> cases = {
        {"fetch of NV 254 has one index byte", [&](HostNI& n) { return n.fetchNv(4, dev, 254, 64, 1); }, 0x73,
         {0xFE}, LT_REQUEST, false},
        {"fetch of NV 255 escapes the index", [&](HostNI& n) { return n.fetchNv(4, dev, 255, 64, 1); }, 0x73,
         {0xFF, 0x00, 0xFF}, LT_REQUEST, false},
        {"fetch of NV 300", [&](HostNI& n) { return n.fetchNv(4, 5, 7, 300, 64, 1); }, 0x73, {0xFF, 0x01, 0x2C},
         LT_REQUEST, false},
        {"update by selector puts the high bits into the code",
         [&](HostNI& n) { return n.updateNvBySelector(4, dev, 0x1234, value, 64, 1); }, 0x92, {0x34, 0xAB}, LT_ACKD,
         false},
        {"update by index, plain form", [&](HostNI& n) { return n.updateNvByIndex(4, dev, value, 3, 64, 1, 2); },
         0x60, {0x02, 0x00, 0x03, 0xAB}, LT_ACKD, false},
        {"update by index, expanded form",
         [&](HostNI& n) { return n.updateNvByIndex(4, dev, value, 300, 64, 1, 1, true); }, 0x70,
         {0x08, 0x01, 0x2C, 0xAB}, LT_ACKD, true},
        {"application offline", [&](HostNI& n) { return n.setAppOnline(dev, 64, 1, false); }, 0x6C, {0x00, 0x00},
         LT_ACKD, false},
        {"reset is unacknowledged", [&](HostNI& n) { return n.resetNode(5, 7, 64, 1); }, 0x6C, {0x02, 0x00},
         LT_UNACKD, false},
        {"change state, authenticated", [&](HostNI& n) { return n.changeState(dev, 64, 1, 4, false, true); }, 0x6C,
         {0x03, 0x04}, LT_REQUEST, true},
        {"write memory in paragraphs sends count x 16 bytes",
         [&](HostNI& n) { return n.writeMemory(dev, 64, 1, 7, 0x0010, 2, 0x10, paragraphs.data()); }, 0x6E,
         [&] {
             // Five bytes of mode, address, count and form come before the contents. A count of 2
             // in mode 7 takes 2 x 16 = 32 bytes from the pointer, which is the size of
             // paragraphs.
             Bytes b = {0x07, 0x00, 0x10, 0x02, 0x10};
             b.insert(b.end(), paragraphs.begin(), paragraphs.end());
             return b;
         }(),
         LT_REQUEST, false},
        {"checksum recalculation", [&](HostNI& n) { return n.recalculateChecksum(dev, 64, 1); }, 0x6F, {0x01},
         LT_ACKD, false},
        {"router table query flags: group, domain 1, quarter 2",
         [&](HostNI& n) {
             uint8_t out[8];
             return n.SendRtrTableQuery(dev, 64, 1, groupsOfDomain1, false, out);
         },
         0x7B, {0xC2}, LT_REQUEST, false},
        {"router table update", [&](HostNI& n) { return n.SendRtrTableUpdate(dev, 64, 1, HostNI::RouterTableSelector(), false, seg); },
         0x76, {0x00, 1, 2, 3, 4, 5, 6, 7, 8}, LT_REQUEST, false},
        {"far side moves the code into the data",
         [&](HostNI& n) {
             // A near-side read would go out under code 0x6D. For the far side the code becomes
             // 0x7E and 6D moves to the front of the data, before mode 01, address 00 0D and count
             // 08.
             LtProgramId pid;
             return n.readProgramId(dev, 64, 1, pid, true);
         },
         0x7E, {0x6D, 0x01, 0x00, 0x0D, 0x08}, LT_REQUEST, false},
        {"far-side Neuron ID",
         [&](HostNI& n) {
             uint8_t out[6];
             return n.readFarSideNeuronId(dev, 64, 1, out, 6);
         },
         0x7E, {0x6D, 0x01, 0x00, 0x00, 0x06}, LT_REQUEST, false},
        {"router mode to the far side", [&](HostNI& n) { return n.setRouterMode(dev, 64, 1, 1, true); }, 0x7E,
         {0x74, 0x01}, LT_ACKD, false},
        {"query version", [&](HostNI& n) {
             int32_t v = 0, c = 0;
             return n.queryVersion(dev, 64, 1, v, c);
         },
         0x60, {0x01}, LT_REQUEST, false},
        {"update address, plain form",
         [&](HostNI& n) { return n.updateAddress(dev, 64, 1, 2, subnetNode(2), false, true); }, 0x66,
         {0x02, 0x01, 0x09, 0x03, 0x0A, 0x05}, LT_REQUEST, true},
        {"update address, expanded form",
         [&](HostNI& n) {
             (void)n.updateAddress(dev, 64, 1, 2, subnetNode(2), true);
             // Only the bytes sent matter, and the device need not accept the expanded form, so
             // its verdict is dropped.
             return true;
         },
         0x70, {0x25, 0x03, 0x00, 0x02, 0x01, 0x09, 0x03, 0x0A, 0x05}, LT_REQUEST, false},
        {"expanded address query has two index bytes",
         [&](HostNI& n) {
             LtAddressConfiguration a;
             (void)n.queryAddress(dev, 64, 1, 3, a, true);
             return true;
         },
         0x70, {0x26, 0x03, 0x00, 0x03}, LT_REQUEST, false},
        {"expanded alias query",
         [&](HostNI& n) {
             LtNetworkVariableConfiguration e;
             bool alias = true;
             (void)n.queryNvConfig(dev, 64, 1, 2, e, alias, true);
             return true;
         },
         0x70, {0x26, 0x06, 0x00, 0x02}, LT_REQUEST, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an empty log, the last entry read below must come from this case.
        change([](LtSimDevice& d) { d.received.clear(); });
        EXPECT_TRUE(c.send(*ni));
        // An unacknowledged send returns without hearing from the device, so the network has to
        // finish delivering before the log is read.
        LtSimNetwork::drain();
        const LtSimDevice now = device();
        ASSERT_FALSE(now.received.empty());
        const LtSimDevice::Received& r = now.received.back();
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.data, r.data);
        EXPECT_EQ(c.service, r.service);
        EXPECT_EQ(c.authenticated, r.authenticated);
    }
}

TEST_F(HostNITest, AnswersAreReadIntoTheCallersValues) {
    const NeuronId dev = id(kDeviceId);
    LtStatus status;
    ASSERT_TRUE(ni->QueryStatus(dev, 64, 1, status));
    EXPECT_EQ(LT_STATE_CONFIGURED, status.getNodeState());
    EXPECT_EQ(0x21, status.getModelNumber());

    LtStatus bySubnetNode;
    ASSERT_TRUE(ni->QueryStatus(5, 7, 64, 1, bySubnetNode));
    EXPECT_EQ(0x21, bySubnetNode.getModelNumber());

    LtProgramId pid;
    ASSERT_TRUE(ni->readProgramId(dev, 64, 1, pid));
    EXPECT_EQ(LtProgramId(kProgramId), pid);

    LtDomainConfiguration domain;
    ASSERT_TRUE(ni->QueryDomain(dev, 64, 1, 0, domain));
    EXPECT_EQ(LtDomain(kDomainId, 1), domain.getDomain());
    EXPECT_EQ(5, domain.getSubnet());
    EXPECT_EQ(7, domain.getNode());

    uint8_t value[8] = {};
    // length goes in as the size of the buffer and comes back as the number of bytes stored. With
    // 1 only AB of the value AB CD is copied; with 8 both bytes are, and length becomes 2.
    int32_t length = 1;
    ASSERT_TRUE(ni->fetchNvValue(dev, 64, 1, 2, value, length));
    EXPECT_EQ(1, length) << "truncated to the caller's buffer";
    EXPECT_EQ(0xAB, value[0]);
    length = sizeof value;
    ASSERT_TRUE(ni->fetchNvValue(5, 7, 64, 1, 2, value, length));
    EXPECT_EQ("ABCD", hex(value, length));

    int32_t selector = -1;
    change([](LtSimDevice& d) { d.nvConfigs[1].setSelector(0x0815); });
    ASSERT_TRUE(ni->queryNvConfig(dev, 1, 64, 1, selector));
    EXPECT_EQ(0x0815, selector);

    const uint8_t seg[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    HostNI::RouterTableSelector q3;
    q3.quarter = 3;
    ASSERT_TRUE(ni->SendRtrTableUpdate(dev, 64, 1, q3, false, seg));
    uint8_t back[8] = {};
    ASSERT_TRUE(ni->SendRtrTableQuery(dev, 64, 1, q3, false, back));
    EXPECT_EQ(hex(seg, 8), hex(back, 8));

    uint8_t farId[6] = {};
    ASSERT_TRUE(ni->readFarSideNeuronId(dev, 64, 1, farId, 6));
    EXPECT_EQ(hex(kFarId, 6), hex(farId, 6));

    const uint8_t bytes[3] = {0x11, 0x22, 0x33};
    // Written by Neuron ID and read back by subnet and node, so the check does not depend on one
    // address form.
    ASSERT_TRUE(ni->writeMemory(dev, 64, 1, 0, 0x4000, 3, 0, bytes));
    uint8_t read[3] = {};
    ASSERT_TRUE(ni->readMemory(5, 7, 64, 1, 0, 0x4000, 3, read));
    EXPECT_EQ("112233", hex(read, 3));

    ASSERT_TRUE(ni->wink(dev, 64, 1));
    EXPECT_EQ(1, device().winkCount);
}

// Respond to Query selects a device; Query ID then finds it by broadcast.
TEST_F(HostNITest, ASelectedDeviceAnswersQueryId) {
    uint8_t answer[32] = {};
    int32_t length = sizeof answer;
    ASSERT_TRUE(ni->respondToQuery(id(kDeviceId), 0, 64, 1, true));
    LtSimNetwork::drain();
    EXPECT_TRUE(device().selected);
    ASSERT_TRUE(ni->queryId(0, 64, 1, false, answer, length));
    ASSERT_EQ(14, length);
    EXPECT_EQ(hex(kDeviceId, 6) + hex(kProgramId, 8), hex(answer, length));
    EXPECT_EQ((Bytes{0x01}), device().received.back().data);

    ASSERT_TRUE(ni->respondToQuery(0, 64, 1, false));  // broadcast: everybody off
    LtSimNetwork::drain();
    EXPECT_FALSE(device().selected);
    length = sizeof answer;
    // With retry 0 the call gives up after one transmission, which keeps the expected silence
    // short.
    EXPECT_FALSE(ni->queryId(0, 64, 0, false, answer, length)) << "nobody selected";
}

TEST_F(HostNITest, FailureAnswersFailTheRequest) {
    const NeuronId dev = id(kDeviceId);
    // The device answers these codes with a failure, which must reach the caller as false just as
    // silence does in the last check.
    change([](LtSimDevice& d) { d.rejectedCodes = {0x51, 0x6D, 0x6C}; });
    LtStatus status;
    EXPECT_FALSE(ni->QueryStatus(dev, 64, 1, status));
    LtProgramId pid;
    EXPECT_FALSE(ni->readProgramId(dev, 64, 1, pid));
    EXPECT_FALSE(ni->changeState(dev, 64, 1, 4));
    uint8_t out[8];
    EXPECT_FALSE(ni->SendRtrTableQuery(id(kOtherId), 64, 0, HostNI::RouterTableSelector(), false, out))
        << "nobody answers";
}

// An address entry written in either form is in the device's table and reads back under its
// own index; what else a query can bring back is told apart.
TEST_F(HostNITest, AddressEntriesAreWrittenAndReadBackInBothForms) {
    const NeuronId dev = id(kDeviceId);
    // The expanded form is answered from management version 2 on; the default device knows just
    // the plain one.
    change([](LtSimDevice& d) { d.nmVersion = 2; });
    for (const bool expanded : {false, true}) {
        SCOPED_TRACE(expanded ? "expanded" : "plain");
        // Each form writes an index of its own, so the second round cannot pass on the entry the
        // first one left.
        const int index = expanded ? 6 : 4;
        ASSERT_TRUE(ni->updateAddress(dev, 64, 1, index, subnetNode(index), expanded));
        EXPECT_EQ(subnetNode(index), device().addresses.at(static_cast<size_t>(index)));
        LtAddressConfiguration back;
        EXPECT_EQ(HostNI::QA_Entry, ni->queryAddressEntry(dev, 64, 1, index, back, expanded));
        EXPECT_EQ(subnetNode(index), back) << "the entry carries the index it was read from";
        EXPECT_EQ(HostNI::QA_Refused, ni->queryAddressEntry(dev, 64, 1, 15, back, expanded)) << "past the table";
        EXPECT_FALSE(ni->updateAddress(dev, 64, 1, 15, subnetNode(15), expanded));
    }
    change([](LtSimDevice& d) { d.mute = true; });
    LtAddressConfiguration none;
    EXPECT_EQ(HostNI::QA_NoAnswer, ni->queryAddressEntry(dev, 64, 0, 0, none, true));
}

TEST_F(HostNITest, ManagementVersionOfOldAndNewDevices) {
    const NeuronId dev = id(kDeviceId);
    // The start values are ones the call must replace, even for an old device that reports nothing
    // but a failure.
    int32_t version = -1, capabilities = -1;
    ASSERT_TRUE(ni->queryVersion(dev, 64, 1, version, capabilities));
    EXPECT_EQ(1, version) << "a failure answer 00 means version 1";
    EXPECT_EQ(0, capabilities);
    change([](LtSimDevice& d) {
        d.nmVersion = 3;
        // Two different bytes, so a swapped order would show as 0x0201.
        d.nmCapabilities = 0x0102;
    });
    ASSERT_TRUE(ni->queryVersion(5, 7, 64, 1, version, capabilities));
    EXPECT_EQ(3, version);
    EXPECT_EQ(0x0102, capabilities);
}

TEST_F(HostNITest, QueryDomainFallsBackToTheExpandedForm) {
    const NeuronId dev = id(kDeviceId);
    change([](LtSimDevice& d) {
        // Refusing 0x6A alone leaves the expanded query as the one way to the domain.
        d.rejectedCodes = {0x6A};
        d.nmVersion = 2;
        d.received.clear();
    });
    LtDomainConfiguration domain;
    ASSERT_TRUE(ni->QueryDomain(dev, 64, 1, 0, domain));
    EXPECT_EQ(5, domain.getSubnet());
    const LtSimDevice now = device();
    // The refused plain query and the expanded one after it; in the latter the domain index 0
    // takes the last two bytes.
    ASSERT_EQ(2u, now.received.size());
    EXPECT_EQ((Bytes{0x26, 0x02, 0x00, 0x00}), now.received[1].data);

    change([](LtSimDevice& d) { d.nmVersion = 1; });
    EXPECT_FALSE(ni->QueryDomain(5, 7, 64, 1, 0, domain)) << "neither form answered";
}

TEST_F(HostNITest, NothingIsSentWithoutATargetOrWhileTheNodeIsNotConfigured) {
    const struct {
        const char* name;
        std::function<bool(HostNI&)> send;
    } cases[] = {
        {"no Neuron ID", [](HostNI& n) { LtStatus s; return n.QueryStatus(NeuronId(), 64, 1, s); }},
        {"all-ones Neuron ID", [](HostNI& n) { return n.wink(NeuronId("FFFFFFFFFFFF"), 64, 1); }},
        {"subnet 0", [](HostNI& n) { return n.fetchNv(1, 0, 7, 2, 64, 1); }},
        {"node 0", [](HostNI& n) { return n.resetNode(5, 0, 64, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.send(*ni));
    }
    ASSERT_EQ(LT_NO_ERROR, ni->goUnconfigured());
    // An unconfigured node hands out no message at all, so a send stops at allocation.
    EXPECT_EQ(nullptr, ni->allocateMessage());
    EXPECT_FALSE(ni->wink(id(kDeviceId), 64, 1));
    LtSimNetwork::drain();
    // The log was not cleared since the fixture was built, so this covers the four cases above as
    // well as the last wink.
    EXPECT_TRUE(device().received.empty());
}

// Requests to the node's own Neuron ID are served by the node itself.
TEST_F(HostNITest, TheNodesOwnNeuronIdIsServedLocally) {
    const NeuronId self = ni->getNeuronId();
    ASSERT_TRUE(self.isValid());
    LtStatus status;
    ASSERT_TRUE(ni->QueryStatus(self, 64, 1, status));
    // Only the low three bits are compared; the node's own status may carry more in this byte.
    EXPECT_EQ(LT_STATE_CONFIGURED, status.getNodeState() & 0x07);
    EXPECT_TRUE(ni->clearStatus(self, 64, 1));
    EXPECT_TRUE(ni->setRouterMode(self, 64, 1, 1, false));
    EXPECT_TRUE(ni->setAppOnline(self, 64, 1, false));
    EXPECT_TRUE(ni->isOffline());
    EXPECT_FALSE(ni->wink(id(kDeviceId), 64, 1)) << "an offline node sends nothing";
    EXPECT_TRUE(ni->setAppOnline(self, 64, 1, true));
    EXPECT_TRUE(ni->wink(id(kDeviceId), 64, 1));
    LtSimNetwork::drain();
    // One wink from two calls: the one made while offline never left the node.
    EXPECT_EQ(1u, device().received.size());
}

TEST_F(HostNITest, ARequestThatTimesOutFailsAndItsLateCompletionGoesToTheDataCallback) {
    // The wait of 150 ms ends well before the answer at 600 ms, while the transmit timer of 2000
    // ms keeps the transaction open, so the answer still arrives after the caller has given up.
    ni->setCompletionWaitMs(150);
    change([](LtSimDevice& d) { d.responseDelayMs = 600; });
    LtStatus status;
    bool answered = true;
    const std::string log = testing::logOf(base::Logger::ERROR, [&] {
        answered = ni->QueryStatus(id(kDeviceId), 2000, 0, status);
    });
    EXPECT_FALSE(answered);
    EXPECT_NE(std::string::npos,
              log.find("LON NI has an error while waiting for completion of a message.(1) - TxId=-11"))
        << log;
    // The answer comes first, then the completion, both under the transaction's id.
    const std::vector<std::string> events = seen.waitFor(2);
    ASSERT_EQ(2u, events.size());
    // rfind with position 0 tests for a prefix; the answer's bytes are left open.
    EXPECT_EQ(0u, events[0].rfind("data -11 ", 0)) << events[0];
    EXPECT_EQ("data -11  ok completion", events[1]);
}

TEST_F(HostNITest, TaggedOperationsReportAnswersAndCompletions) {
    // The tag 7 passed in returns in both events. The send itself just starts the request, so its
    // true says nothing about an answer.
    ASSERT_TRUE(ni->fetchNv(7, id(kDeviceId), 2, 64, 1));
    std::vector<std::string> events = seen.waitFor(2);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("data 7 ABCD ok answer", events[0]);
    EXPECT_EQ("data 7  ok completion", events[1]);

    // A failure answer 00 (a version-1 device refusing an update by index as a request).
    seen.clear();
    LtMsgOut* message = ni->allocateMessage();
    ASSERT_NE(nullptr, message);
    LtUniqueId target(kDeviceId);
    message->getAddress().setUniqueId(0, 0, target, 64, 1);
    message->setServiceType(LT_REQUEST);
    message->setCode(0x60);
    const uint8_t data[4] = {0x02, 0x00, 0x01, 0x00};
    message->setData(data, 4);
    ASSERT_TRUE(ni->sendTagged(message, 9));
    events = seen.waitFor(2);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("fail 9", events[0]);
    // The device did answer, so the transaction completes ok even though the answer was a refusal.
    EXPECT_EQ("data 9  ok completion", events[1]);
}

TEST_F(HostNITest, ExplicitAndFileTransferMessagesReachTheirCallbacks) {
    change([](LtSimDevice& d) {
        // Echoes the data. The file transfer code 0x3E gets response code 5 and others 0x41, so
        // the two paths can be told apart in the events.
        d.appHandler = [](int code, const std::vector<uint8_t>& in, int& responseCode, std::vector<uint8_t>& out) {
            responseCode = code == 0x3E ? 0x05 : 0x41;
            out = in;
            return true;
        };
    });
    LtMsgOut* message = ni->allocateMessage();
    ASSERT_NE(nullptr, message);
    message->getAddress().setSubnetNode(0, 5, 7, 64, 1);
    message->setServiceType(LT_REQUEST);
    message->setCode(0x21);
    const uint8_t data[2] = {0x01, 0x02};
    message->setData(data, 2);
    ASSERT_TRUE(ni->sendExplicit(message, 77));
    std::vector<std::string> events = seen.waitFor(1);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("explicit 77 ok 65 0102", events[0]);

    seen.clear();
    const uint8_t chunk[3] = {0xA, 0xB, 0xC};
    // The 0x04 becomes the first data byte, ahead of the chunk. The response code is reported
    // first and the completion after it.
    ASSERT_TRUE(ni->sendFtpMessage(5, 7, 64, 1, 0x04, chunk, 3, true));
    events = seen.waitFor(2);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("ftp answer 5", events[0]);
    EXPECT_EQ("ftp done ok", events[1]);
    EXPECT_EQ((Bytes{0x04, 0x0A, 0x0B, 0x0C}), device().received.back().data);
}

// A second application on the channel sends to the node.
class Sender : public LtaBase {
public:
    // Registers with the channel at once and goes online at 5/9 in the node's domain. The outcome
    // is kept in result, because a constructor cannot return it, and has to be checked before
    // sendTo().
    explicit Sender(LtLogicalChannel* channel) : LtaBase("sender", 240, 10000, channel, 200, 1000) {
        result = registerApplication(7, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr, LtProgramId(kProgramId));
        endDefinition();
        updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 9));
        goConfigured();
        setOffline(false);
    }
    ~Sender() override { stopApp(); }
    bool sendTo(const NeuronId& target, int code, const Bytes& data) {
        LtMsgOut* m = msgAlloc();
        if (m == nullptr) return false;
        uint8_t raw[6];
        std::copy(target.getData(), target.getData() + 6, raw);
        m->getAddress().setUniqueId(0, 0, LtUniqueId(raw), 64, 1);
        // Unacknowledged, so a true result means that the message was accepted for sending, not
        // that it arrived.
        m->setServiceType(LT_UNACKD);
        m->setCode(code);
        m->setData(data.data(), static_cast<int>(data.size()));
        return send(m) == LT_NO_ERROR;
    }
    LtErrorType result;
};

TEST_F(HostNITest, IncomingMessagesGoToTheirCallbacks) {
    // Local to the test and therefore destroyed before TearDown() removes the channel it uses.
    Sender sender(channel.get());
    ASSERT_EQ(LT_NO_ERROR, sender.result);
    // The first byte is taken off: 19 bytes with a leading 01 give 18 in the event, 25 with a
    // leading 00 are cut to 19. 17 bytes are too few, and a leading 02 is passed over.
    Bytes isi(19, 0x11);
    isi[0] = 0x01;
    Bytes longIsi(25, 0x22);
    longIsi[0] = 0x00;
    Bytes shortIsi(17, 0x33);
    shortIsi[0] = 0x00;
    Bytes otherIsi(19, 0x44);
    otherIsi[0] = 0x02;
    const struct {
        const char* name;
        int code;
        Bytes data;
        const char* seen;  // "" when dropped
    } cases[] = {
        {"ISI message: the bytes after the first", 0x3D, isi, "isi 111111111111111111111111111111111111"},
        {"ISI message: at most 19 bytes", 0x3D, longIsi, "isi 22222222222222222222222222222222222222"},
        {"ISI message too short", 0x3D, shortIsi, ""},
        {"ISI message of another kind", 0x3D, otherIsi, ""},
        {"file transfer", 0x3E, {0x01, 0x02}, "ftp message 0102"},
        {"anything else", 0x10, {0x05}, "message 16 05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        ASSERT_TRUE(sender.sendTo(ni->getNeuronId(), c.code, c.data));
        // A marker after each case: what came before it is the case's.
        ASSERT_TRUE(sender.sendTo(ni->getNeuronId(), 0x10, {0xEE}));
        // A dropped message raises no event to wait for, so the marker tells when it has been
        // dealt with: one event means dropped, two means delivered.
        const std::vector<std::string> events = seen.waitFor(*c.seen != '\0' ? 2 : 1);
        ASSERT_EQ(*c.seen != '\0' ? 2u : 1u, events.size());
        if (*c.seen != '\0') {
            EXPECT_EQ(c.seen, events[0]);
        }
        EXPECT_EQ("message 16 EE", events.back());
    }
}

TEST_F(HostNITest, AServicePinMessageNamesTheReceivingNode) {
    ASSERT_TRUE(LtSimNetwork::pressServicePin(LtUniqueId(kDeviceId)));
    const std::vector<std::string> events = seen.waitFor(1);
    ASSERT_EQ(1u, events.size());
    // The 14 bytes after the receiver's ID are the Neuron ID and the program ID of the device
    // whose pin was pressed.
    EXPECT_EQ("pin " + ni->getNeuronId().toString() + " " + hex(kDeviceId, 6) + hex(kProgramId, 8), events[0]);
}

// Updates sent to the gateway by subnet/node go on to the domain, unless they came from 1/1.
TEST_F(HostNITest, NvUpdatesAddressedToTheNodeAreBroadcastOn) {
    // A bystander at 5/8 that is not the target of the update; what it logs is what the node sent
    // on.
    LtSimDevice other{LtUniqueId(kOtherId), LtProgramId(kProgramId)};
    other.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 8);
    other.nodeState = LT_STATE_CONFIGURED;
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, other));
    const struct {
        const char* name;
        int subnet, node;
        size_t broadcasts;
    } cases[] = {{"from 5/7", 5, 7, 1}, {"from 1/1", 1, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        change([&](LtSimDevice& d) {
            // The source address is the one thing that differs between the cases. NV 0 is bound to
            // 1/126, the node itself, by address entry 0.
            d.domains[0].setSubnet(c.subnet);
            d.domains[0].setNode(c.node);
            d.nvConfigs[0].setSelector(0x0100);
            d.nvConfigs[0].setOutput(true);
            d.nvConfigs[0].setAddressTableIndex(0);
            d.addresses[0].setAddressType(LT_AT_SUBNET_NODE);
            d.addresses[0].setSubnet(1);
            d.addresses[0].setNode(126);
            d.addresses[0].setTxTimer(64);
        });
        change([](LtSimDevice& d) { d.received.clear(); }, kOtherId);
        ASSERT_TRUE(LtSimNetwork::propagateNv(LtUniqueId(kDeviceId), 0, {0x12, 0x34}));
        // The node sends on from its own thread, and in the second case there is no event that
        // would end a wait, so a fixed time is given.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        LtSimNetwork::drain();
        const LtSimDevice now = device(kOtherId);
        ASSERT_EQ(c.broadcasts, now.received.size());
        if (c.broadcasts > 0) {
            // 0x80 with the high selector bits 01; the low byte 00 leads the data, then the value
            // follows unchanged.
            EXPECT_EQ(0x81, now.received[0].code);
            EXPECT_EQ((Bytes{0x00, 0x12, 0x34}), now.received[0].data);
            EXPECT_EQ(LT_UNACKD_RPT, now.received[0].service);
        }
    }
}

TEST_F(HostNITest, TheRegistryHandsOutTheLowestIndexAndForgetsADestroyedNode) {
    {
        lon_ltip_config_server::CMutexLock guard;
        EXPECT_EQ(ni.get(), HostNI::getInstance(guard));
        EXPECT_TRUE(guard.holds());
    }
    auto channel2 = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
    auto second = std::make_unique<HostNI>(0, channel2.get());
    ASSERT_EQ(LT_NO_ERROR, second->getRegistrationResult());
    {
        lon_ltip_config_server::CMutexLock guard;
        // Index 0 now wins over index 1, though that node registered first.
        EXPECT_EQ(second.get(), HostNI::getInstance(guard));
    }
    // Keeps existing to the end of the test, so the last lookup also shows that a refused node is
    // not handed out once its index is free.
    HostNI refused(0, channel2.get());
    EXPECT_NE(LT_NO_ERROR, refused.getRegistrationResult()) << "the index is taken";
    second.reset();
    lon_ltip_config_server::CMutexLock guard;
    EXPECT_EQ(ni.get(), HostNI::getInstance(guard));
}

// A request waits for its answer without the stack lock: while one waits for a mute device,
// another thread takes the lock and is answered by a second device; the waiter holds the lock
// again when it returns. The same for a pause.
TEST_F(HostNITest, ARequestWaitsForItsAnswerWithoutTheStackLock) {
    LtSimDevice other{LtUniqueId(kOtherId), LtProgramId(kProgramId)};
    other.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 8);
    other.nodeState = LT_STATE_CONFIGURED;
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, other));
    change([](LtSimDevice& d) { d.mute = true; });
    for (const bool pausing : {false, true}) {
        SCOPED_TRACE(pausing ? "pause" : "request");
        std::atomic<bool> holding{false};
        std::atomic<bool> returned{false};
        // Plain bool: written by the waiter and read after join(), which orders the two.
        bool heldAgain = false;
        std::thread waiter([&] {
            lon_ltip_config_server::CMutexLock guard;
            HostNI* node = HostNI::getInstance(guard);
            // Set while the lock is held, so the other thread can get its guard only after the
            // waiter lets go of the lock in its wait.
            holding.store(true);
            if (pausing) {
                node->pause(2000);
            } else {
                LtStatus status;
                EXPECT_FALSE(node->QueryStatus(id(kDeviceId), 500, 3, status));  // 2 s without an answer
            }
            returned.store(true);
            // Held again: the lock's count goes back to what the guard took.
            heldAgain = lon_ltip_config_server::lonStackMutex().releaseAll() == 1;
            // releaseAll() gave up the lock the guard took. It is taken back once, or the guard's
            // destructor would release a lock not held.
            lon_ltip_config_server::lonStackMutex().reacquire(1);
        });
        while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            // The inner scope ends before join(): the waiter needs the lock to return, so joining
            // with it held would block for good.
            lon_ltip_config_server::CMutexLock guard;
            HostNI* node = HostNI::getInstance(guard);
            LtStatus status;
            EXPECT_TRUE(node->QueryStatus(id(kOtherId), 1000, 3, status));
            EXPECT_FALSE(returned.load()) << "the other device was answered only after the wait";
        }
        waiter.join();
        EXPECT_TRUE(heldAgain);
    }
}

TEST_F(HostNITest, DestroyingTheNodeWakesAWaitingRequest) {
    change([](LtSimDevice& d) { d.mute = true; });
    std::atomic<bool> done{false};
    bool result = true;
    // The raw pointer is taken before the thread starts, since ni itself is emptied by reset()
    // while the request runs.
    HostNI* node = ni.get();
    std::thread waiter([&] {
        LtStatus status;
        result = node->QueryStatus(id(kDeviceId), 3000, 5, status);
        done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    ni.reset();
    waiter.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(result);
    // Without the wake-up the request would run for (5 + 1) x 3000 ms = 18 s, so less than 5 s
    // shows that it was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tesk::lon_driver
