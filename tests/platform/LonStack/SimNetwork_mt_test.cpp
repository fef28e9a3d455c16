/*
 * Runs real applications on a logical channel against simulated devices and checks both ends. A
 * Recorder sends requests and collects what its callbacks bring; the test thread waits on a
 * condition variable for completions and polls for the rest. What a device did is read from a copy
 * of its record, fetched with getDevice. The fixture's own device object is also just a copy, so
 * changes to it count only after setDevice. Network, channel and node are built in that order and
 * taken down in reverse, since each uses the one before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/LonStack/LtLinkBase.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtPlatform.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/LtaBase.h"

namespace {

// Node and device share this domain; the other one below is for the device that must stay silent.
const uint8_t kDomainId[1] = {0x42};
const uint8_t kOtherDomainId[1] = {0x43};
const uint8_t kDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x01};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};

// An application that records what the stack hands it.
class Recorder : public LtaBase {
public:
    // The outcome of one request. code stays -1 and data empty when no response came, which sets a
    // refusal by the device, with a response code, apart from silence.
    struct Completion {
        int tag;
        bool success;
        int code;
        std::vector<uint8_t> data;
    };

    // Registers at the given index and defines two NVs. Several Recorders can exist in a process
    // as long as their indexes differ; a refused registration is left in result for the test to
    // check.
    explicit Recorder(LtLogicalChannel* channel, int index = 1) : LtaBase("NI", 240, 10000, channel, 200, 1000) {
        const uint8_t pid[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
        result = registerApplication(index, this, 2, 15, 4, 4, 0, 4, 0, 0, 0, 0, 3, nullptr, LtProgramId(pid));
        if (result == LT_NO_ERROR) {
            // The order of registration gives the indexes: the input becomes NV 0 and the output
            // NV 1, as the tests address them.
            registerNetworkVariable(new LtNetworkVariable(2, 0, 0, false, "nviIn", "", 0, 0, 0));
            registerNetworkVariable(new LtNetworkVariable(2, 0, 0, true, "nvoOut", "", 0, 0, 0));
        }
        endDefinition();
    }
    // Stops the callbacks while the mutex and the containers they use still exist; members are
    // destroyed before the base class.
    ~Recorder() override { stopApp(); }

    // Configures the node in kDomainId as subnet 1 node 1, online.
    void configure() {
        updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 1));
        goConfigured();
        setOffline(false);
        setReceiveAllBroadcasts(true);
    }

    // Sends code and data with the service to the address and waits for the completion.
    Completion request(const LtOutgoingAddress& address, LtServiceType service, int code,
                       const std::vector<uint8_t>& data, int waitMs = 3000) {
        // The message and its tag go to the stack with send. The tag comes back in msgCompletes,
        // which deletes it.
        LtMsgOut* msg = msgAlloc();
        EXPECT_NE(nullptr, msg);
        msg->getAddress() = address;
        msg->setServiceType(service);
        msg->setCode(code);
        msg->setData(data.data(), static_cast<int>(data.size()));
        // Each request gets a number of its own, so a late completion of an earlier request cannot
        // be taken for this one. Only the test thread counts, so no lock is needed.
        const int tag = ++_nextTag;
        msg->setTag(new LtMsgTag(tag));
        EXPECT_EQ(LT_NO_ERROR, send(msg));
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate also covers a completion that arrived before the wait began.
        _cond.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return _done.count(tag) != 0; });
        auto it = _done.find(tag);
        if (it == _done.end()) {
            // No completion within waitMs looks to the caller like a failed transaction.
            return Completion{tag, false, -1, {}};
        }
        return it->second;
    }

    // Returns a copy, since callbacks may append to the original on another thread while the test
    // looks at the result.
    std::vector<LtMsgIn> received() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _received;
    }
    std::vector<std::vector<uint8_t>> updates() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _updates;
    }

    LtErrorType result;

private:
    void msgArrives(LtMsgIn* message) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // The message is copied before release gives it back to the stack. Waiting tests are not
        // notified; they poll received().
        _received.push_back(*message);
        release(message);
    }
    void respArrives(LtMsgTag* tag, LtRespIn* response) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Kept until msgCompletes picks it up by tag index. If several devices answer one request,
        // the last response replaces the others.
        _responses[tag->getIndex()] = *response;
    }
    void msgCompletes(LtMsgTag* tag, bool success) override {
        std::lock_guard<std::mutex> lock(_mutex);
        Completion c{tag->getIndex(), success, -1, {}};
        // Joins the response, if there was one, to the completion. A response therefore has to
        // arrive before the completion of its request.
        auto it = _responses.find(tag->getIndex());
        if (it != _responses.end()) {
            c.code = it->second.getCode();
            c.data.assign(it->second.getData(), it->second.getData() + it->second.getLength());
        }
        _done[tag->getIndex()] = c;
        // The last use of the tag: request() allocated it, and the completion ends its life.
        delete tag;
        _cond.notify_all();
    }
    void nvUpdateOccurs(LtNetworkVariable* nv, int arrayIndex, LtIncomingAddress*) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // The value is copied at the time of the callback, so later updates do not change what was
        // recorded.
        _updates.push_back(nv->getValue(arrayIndex));
    }
    void nvUpdateCompletes(LtNetworkVariable* nv, int, bool success) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Holds completions of both propagations and polls, told apart by NV index.
        _nvCompletions.push_back({nv->getIndex(), success});
    }

public:
    std::vector<std::pair<int, bool>> nvCompletions() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _nvCompletions;
    }

private:
    std::vector<std::pair<int, bool>> _nvCompletions;

    std::mutex _mutex;
    std::condition_variable _cond;
    int _nextTag = 0;
    std::map<int, LtRespIn> _responses;
    std::map<int, Completion> _done;
    std::vector<LtMsgIn> _received;
    std::vector<std::vector<uint8_t>> _updates;
};

// One configured device at subnet 5 node 7 and one online node at 1/1 share domain 0x42 on the
// default interface. Unless a test says otherwise, requests go to the device by Neuron ID, which
// does not depend on its subnet and node.
class SimNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        LtSimNetwork::reset();
        device = LtSimDevice(LtUniqueId(kDeviceId), LtProgramId(kProgramId), 3, 2);
        device.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 7);
        device.nodeState = LT_STATE_CONFIGURED;
        // Only NV 2 has a value of its own, so a fetch or poll that returned another NV would be
        // noticed.
        device.nvValues[2] = {0xAB, 0xCD};
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, device));
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        ASSERT_EQ(0, channel->getStartError());
        node = std::make_unique<Recorder>(channel.get());
        ASSERT_EQ(LT_NO_ERROR, node->result);
        node->configure();
    }
    void TearDown() override {
        // The node goes first because it uses the channel, then the channel, then the network
        // below it.
        node.reset();
        channel.reset();
        LtSimNetwork::reset();
    }

    // The defaults, a 64 ms timer and one retry, let an unanswered request fail after about 2 * 64
    // = 128 ms.
    static LtOutgoingAddress byId(int txTimer = 64, int retries = 1) {
        LtOutgoingAddress a;
        a.setUniqueId(0, 0, LtUniqueId(kDeviceId), txTimer, retries);
        return a;
    }

    LtSimDevice device;
    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<Recorder> node;
};

TEST_F(SimNetworkTest, DeviceAnswersManagementRequests) {
    struct Case {
        const char* name;
        int code;
        std::vector<uint8_t> data;
        int responseCode;
        std::vector<uint8_t> response;  // empty: only the length below is checked
        size_t length;
    };
    // A response code keeps the low five bits of the request code and adds 0x20 on success: 0x6D
    // gives 0x2D, or 0x0D when refused. The memory cases sit on either side of the end: 0xFFE0 +
    // 0x20 is exactly 0x10000 and fits, 0xFFF0 + 0x20 does not. Index byte 0xFF announces a
    // two-byte index, here 0x012C = 300.
    const Case cases[] = {
        {"query status reports configured", 0x51, {}, 0x31, {}, 15},
        {"read program id from read-only data", 0x6D, {0x01, 0x00, 0x0D, 0x08}, 0x2D,
         std::vector<uint8_t>(kProgramId, kProgramId + 8), 8},
        {"query domain 0", 0x6A, {0x00}, 0x2A, {0x42, 0, 0, 0, 0, 0, 5, 7, 1, 0, 0, 0, 0, 0, 0}, 15},
        {"fetch NV 2", 0x73, {0x02}, 0x33, {0x02, 0xAB, 0xCD}, 3},
        {"fetch an unknown NV fails", 0x73, {0xFF, 0x01, 0x2C}, 0x13, {}, 0},
        {"version 1 rejects expanded commands", 0x60, {0x01}, 0x00, {}, 0},
        {"query NV config", 0x68, {0x01}, 0x28, {}, 3},
        {"read beyond memory fails", 0x6D, {0x00, 0xFF, 0xF0, 0x20}, 0x0D, {}, 0},
        {"memory never written reads 0", 0x6D, {0x00, 0xFF, 0xE0, 0x20}, 0x2D, std::vector<uint8_t>(0x20, 0), 0x20},
        {"read of no configuration bytes", 0x6D, {0x02, 0x00, 0x3F, 0x00}, 0x2D, {}, 0},
        {"write of no configuration bytes", 0x6E, {0x02, 0x00, 0x00, 0x00, 0x00}, 0x2E, {}, 0},
    };
    for (const Case& c : cases) {
        const Recorder::Completion r = node->request(byId(), LT_REQUEST, c.code, c.data);
        // A refusal is still an answer, so the transaction succeeds in every case and only the
        // code tells the two apart.
        EXPECT_TRUE(r.success) << c.name;
        EXPECT_EQ(c.responseCode, r.code) << c.name;
        EXPECT_EQ(c.length, r.data.size()) << c.name;
        if (!c.response.empty()) {
            EXPECT_EQ(c.response, r.data) << c.name;
        }
    }
    const Recorder::Completion status = node->request(byId(), LT_REQUEST, 0x51, {});
    ASSERT_EQ(15u, status.data.size());
    // Byte 11 of the status is the node state, which the table above left unchecked because it
    // compares only the length.
    EXPECT_EQ(LT_STATE_CONFIGURED, status.data[11]);
}

TEST_F(SimNetworkTest, WritesChangeTheDeviceAndExpandedFormsNeedVersionTwo) {
    uint8_t entry[15];
    const uint8_t newDomain[3] = {1, 2, 3};
    LtDomainConfiguration(1, LtDomain(newDomain, 3), nullptr, 9, 3).toLonTalk(entry);
    // The update is the domain index, 1, followed by the 15-byte entry, 16 bytes in all.
    std::vector<uint8_t> update = {0x01};
    update.insert(update.end(), entry, entry + 15);
    EXPECT_EQ(0x23, node->request(byId(), LT_REQUEST, 0x63, update).code);
    // Mode 0 takes an absolute address: 0x1000, two bytes, then a form byte before the data 55 66.
    EXPECT_EQ(0x2E, node->request(byId(), LT_REQUEST, 0x6E, {0x00, 0x10, 0x00, 0x02, 0x00, 0x55, 0x66}).code);
    // Reads from 0x0FFF, one byte before the write to one byte after it, to show that the
    // neighbours kept their 0.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x55, 0x66, 0x00}),
              node->request(byId(), LT_REQUEST, 0x6D, {0x00, 0x0F, 0xFF, 0x04}).data);
    std::vector<uint8_t> paragraph = {0x07, 0x00, 0x20, 0x01, 0x00};  // mode 7: paragraph 0x20, one of them
    // Five header bytes and one paragraph of 16 data bytes.
    paragraph.resize(5 + 16, 0x77);
    EXPECT_EQ(0x2E, node->request(byId(), LT_REQUEST, 0x6E, paragraph).code);
    // Writes entry 2 as subnet/node with node 9 and subnet 5.
    EXPECT_EQ(0x26, node->request(byId(), LT_REQUEST, 0x66, {0x02, 0x01, 0x09, 0x03, 0x0A, 0x05}).code);
    // The table has 15 entries, 0 to 14, so index 0x0F is the first one refused.
    EXPECT_EQ(0x06, node->request(byId(), LT_REQUEST, 0x66, {0x0F, 0x01, 0x09, 0x03, 0x0A, 0x05}).code)
        << "past the address table";
    EXPECT_TRUE(node->request(byId(), LT_ACKD, 0x70, {}).success);  // wink

    LtSimDevice now;
    ASSERT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), now));
    EXPECT_EQ(LtDomain(newDomain, 3), now.domains[1].getDomain());
    EXPECT_EQ(9, now.domains[1].getSubnet());
    EXPECT_EQ(0x55, now.memory[0x1000]);
    // Paragraph 0x20 starts at 0x20 * 16 = 0x200 and ends at 0x20F.
    EXPECT_EQ(0x77, now.memory[0x200]) << "a paragraph is 16 bytes";
    EXPECT_EQ(0x77, now.memory[0x20F]);
    EXPECT_EQ(0x00, now.memory[0x210]);
    // Would hold 0x77 if the paragraph number had been used as a plain address.
    EXPECT_EQ(0x00, now.memory[0x020]);
    EXPECT_EQ(LT_AT_SUBNET_NODE, now.addresses[2].getAddressType());
    EXPECT_EQ(9, now.addresses[2].getNode());
    EXPECT_EQ(2, now.addresses[2].getIndex());
    EXPECT_EQ(1, now.winkCount);

    // The expanded query of a domain answers with two index bytes before the entry.
    now.nmVersion = 2;
    // With the one-byte query rejected, the answer below can come only from the expanded form. The
    // record in now already holds the domain written above, so setDevice keeps it.
    now.rejectedCodes = {0x6A};
    ASSERT_TRUE(LtSimNetwork::setDevice(now));
    EXPECT_EQ(0x0A, node->request(byId(), LT_REQUEST, 0x6A, {0x01}).code);
    const Recorder::Completion expanded = node->request(byId(), LT_REQUEST, 0x70, {0x26, 0x02, 0x00, 0x01});
    EXPECT_EQ(0x30, expanded.code);
    ASSERT_EQ(17u, expanded.data.size());
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + 15), std::vector<uint8_t>(expanded.data.begin() + 2, expanded.data.end()));
    const Recorder::Completion version = node->request(byId(), LT_REQUEST, 0x60, {0x01});
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x02, 0x00, 0x00}), version.data);
}

TEST_F(SimNetworkTest, SilentAndForeignDevicesTimeOut) {
    // A configured device in another domain ignores Neuron-ID requests; one that is mute
    // ignores everything. Both time out after (retries + 1) transaction timers.
    device.domains[0] = LtDomainConfiguration(0, LtDomain(kOtherDomainId, 1), nullptr, 5, 7);
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    const auto start = std::chrono::steady_clock::now();
    const Recorder::Completion foreign = node->request(byId(64, 2), LT_REQUEST, 0x51, {});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(foreign.success);
    EXPECT_EQ(-1, foreign.code);
    // Two retries make three timers, 3 * 64 = 192 ms; the check leaves 12 ms of slack below that.
    EXPECT_GE(elapsed, std::chrono::milliseconds(180));

    device.nodeState = LT_STATE_UNCONFIGURED;  // unconfigured devices answer in any domain
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    EXPECT_TRUE(node->request(byId(), LT_REQUEST, 0x51, {}).success);

    // Set while the device is unconfigured and would otherwise answer, so mute has to win over the
    // node state.
    device.mute = true;
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    EXPECT_FALSE(node->request(byId(), LT_ACKD, 0x70, {}).success);
}

// A segment finds the device of a subnet/node without visiting the others, so each way a
// device's address changes must move it there: over the network, in place, by a new record, by
// leaving and coming back; its second domain entry counts as well.
TEST_F(SimNetworkTest, ADeviceIsReachedAtItsSubnetNodeAfterEveryChangeOfItsAddress) {
    // A status request serves as the probe, as it changes nothing in the device. The parameter
    // node hides the fixture's member, hence this->node.
    const auto reached = [&](int subnet, int node) {
        LtOutgoingAddress a;
        a.setSubnetNode(0, subnet, node, 64, 1);
        return this->node->request(a, LT_REQUEST, 0x51, {}).success;
    };
    const auto inDomain = [](int index, int subnet, int node) {
        return LtDomainConfiguration(index, LtDomain(kDomainId, 1), nullptr, subnet, node);
    };
    EXPECT_TRUE(reached(5, 7));
    EXPECT_FALSE(reached(5, 8));

    uint8_t entry[15];
    inDomain(0, 9, 3).toLonTalk(entry);
    std::vector<uint8_t> update = {0x00};
    update.insert(update.end(), entry, entry + 15);
    // Sent by Neuron ID, so it arrives whatever subnet and node the device has at the time.
    ASSERT_EQ(0x23, node->request(byId(), LT_REQUEST, 0x63, update).code);
    EXPECT_TRUE(reached(9, 3)) << "after an update of its domain over the network";
    EXPECT_FALSE(reached(5, 7));

    ASSERT_TRUE(LtSimNetwork::changeDevice(LtUniqueId(kDeviceId), [&](LtSimDevice& d) {
        // Both entries lie in the node's domain, so after this one change the device must be found
        // at two addresses.
        d.domains[0] = inDomain(0, 11, 4);
        d.domains[1] = inDomain(1, 20, 20);
    }));
    EXPECT_TRUE(reached(11, 4)) << "after a change in place";
    EXPECT_TRUE(reached(20, 20)) << "at its second domain entry";
    // Old addresses are probed as well: an index that only added entries would still find the
    // device there.
    EXPECT_FALSE(reached(9, 3));

    LtSimDevice record;
    ASSERT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), record));
    record.domains[0] = inDomain(0, 12, 5);
    // A default entry is unused, so the device must disappear from 20/20 while 12/5 takes effect.
    record.domains[1] = LtDomainConfiguration();
    ASSERT_TRUE(LtSimNetwork::setDevice(record));
    EXPECT_TRUE(reached(12, 5)) << "after a new record";
    EXPECT_FALSE(reached(11, 4));
    EXPECT_FALSE(reached(20, 20));

    ASSERT_TRUE(LtSimNetwork::removeDevice(LtUniqueId(kDeviceId)));
    EXPECT_FALSE(reached(12, 5)) << "gone";
    // Added back at a new address, so an entry left over from before the removal could not make
    // the next probe succeed.
    record.domains[0] = inDomain(0, 13, 6);
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, record));
    EXPECT_TRUE(reached(13, 6)) << "back";
}

// Counts the tags the stack frees for an application that is gone.
class CountedTag : public LtMsgTag {
public:
    // Holds a reference, so the counter has to live until the last tag is freed.
    explicit CountedTag(std::atomic<int>& freed) : LtMsgTag(1), _freed(freed) {}
    ~CountedTag() override { ++_freed; }

private:
    std::atomic<int>& _freed;
};

TEST_F(SimNetworkTest, AMessageOfANodeThatIsGoneBeforeItLeavesIsFreed) {
    // The node sends, then goes while its message still waits for the network's thread: the
    // message's transaction runs to its end without a sender and must free the tag.
    std::atomic<int> freed{0};
    // Nothing is answered, so the acknowledged message and the request run through all their
    // retries before they end.
    device.mute = true;
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    // Keeps the messages queued until resume, which makes sure that the node is gone before any of
    // them leaves.
    LtSimNetwork::hold();
    // Each service ends its transaction in another way, and each has to free its tag.
    for (LtServiceType service : {LT_ACKD, LT_REQUEST, LT_UNACKD}) {
        LtMsgOut* msg = node->msgAlloc();
        ASSERT_NE(nullptr, msg);
        // A short timer of 16 ms with one retry keeps the unanswered transactions to about 32 ms.
        msg->getAddress() = byId(16, 1);
        msg->setServiceType(service);
        msg->setCode(0x70);
        msg->setTag(new CountedTag(freed));
        ASSERT_EQ(LT_NO_ERROR, node->send(msg));
    }
    // Destroys the sender while its three messages are held. TearDown resets the pointer again,
    // which does nothing on an empty one.
    node.reset();
    LtSimNetwork::resume();
    for (int i = 0; i < 100 && freed.load() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        LtSimNetwork::drain();
    }
    EXPECT_EQ(3, freed.load());
}

TEST_F(SimNetworkTest, QueryIdAnswersOnlySelectedDevices) {
    LtOutgoingAddress broadcast;
    broadcast.setBroadcast(0, 0, 0, 64, 1);
    // The device has not been selected yet and stays silent, so the broadcast runs into its
    // timeout.
    EXPECT_FALSE(node->request(broadcast, LT_REQUEST, 0x61, {0x01}).success);
    // Selects the devices by an unacknowledged broadcast, which completes without an answer.
    EXPECT_TRUE(node->request(broadcast, LT_UNACKD_RPT, 0x62, {0x01}).success);
    const Recorder::Completion id = node->request(broadcast, LT_REQUEST, 0x61, {0x01});
    EXPECT_TRUE(id.success);
    // Six bytes of Neuron ID and eight of program ID.
    ASSERT_EQ(14u, id.data.size());
    EXPECT_EQ(std::vector<uint8_t>(kDeviceId, kDeviceId + 6), std::vector<uint8_t>(id.data.begin(), id.data.begin() + 6));
    // Selected but configured: "unconfigured only" gets no answer.
    EXPECT_FALSE(node->request(broadcast, LT_REQUEST, 0x61, {0x02}).success);
}

TEST_F(SimNetworkTest, ServicePinAndNetworkVariablesReachTheApplication) {
    // Pressed first, so its message, code 0x7F, is the first one received below.
    ASSERT_TRUE(LtSimNetwork::pressServicePin(LtUniqueId(kDeviceId)));
    // The device's NV 0 is bound to the node's input (selector 0x0100) through subnet/node 1/1.
    device.nvConfigs[0].setSelector(0x0100);
    device.nvConfigs[0].setOutput(true);
    // Points at address entry 0, filled in below; an NV without an address has no destination to
    // propagate to.
    device.nvConfigs[0].setAddressTableIndex(0);
    device.nvConfigs[0].setServiceType(2);
    device.addresses[0].setAddressType(LT_AT_SUBNET_NODE);
    device.addresses[0].setSubnet(1);
    device.addresses[0].setNode(1);
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    // Read, changed and written back, so that only the selector differs from what the node had.
    LtNetworkVariableConfiguration input;
    ASSERT_EQ(LT_NO_ERROR, node->getNvConfiguration(0, input));
    input.setSelector(0x0100);
    ASSERT_EQ(LT_NO_ERROR, node->updateNvConfiguration(0, input));
    // Selector 0x0100 now matches the node's input, so this reaches nvUpdateOccurs and not
    // msgArrives.
    ASSERT_TRUE(LtSimNetwork::propagateNv(LtUniqueId(kDeviceId), 0, {0x12, 0x34}));
    // An update of an unknown selector arrives as a message.
    device.nvConfigs[0].setSelector(0x0200);
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    ASSERT_TRUE(LtSimNetwork::propagateNv(LtUniqueId(kDeviceId), 0, {0x56, 0x78}));

    // Selector update from the node to the device's input 1.
    device.nvConfigs[1].setSelector(0x0300);
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    // Code and data spell the update by hand: 0x80 plus the selector's high bits 0x03, its low
    // byte 0x00, then the value 99 88.
    EXPECT_TRUE(node->request(byId(), LT_ACKD, 0x83, {0x00, 0x99, 0x88}).success);

    LtSimNetwork::drain();
    // Draining the network does not mean that the node's callbacks have run on their own thread,
    // so the test waits up to a second for them.
    for (int i = 0; i < 100 && (node->received().size() < 2 || node->updates().empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<LtMsgIn> messages = node->received();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(0x7F, messages[0].getCode());
    EXPECT_EQ(14, messages[0].getLength());
    // The update nobody claimed keeps its raw form: 0x80 plus 0x02, the high bits of selector
    // 0x0200.
    EXPECT_EQ(0x82, messages[1].getCode());
    EXPECT_EQ(LT_AF_SUBNET_NODE, messages[1].getAddress().getAddressFormat());
    // The message names its sender, the device at subnet 5, and not the node's own address.
    EXPECT_EQ(5, messages[1].getAddress().getSubnet());
    ASSERT_EQ(1u, node->updates().size());
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34}), node->updates()[0]);
    // The stack has also stored the value in the NV itself, not just reported it.
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34}), node->getNv(0)->getValue());

    LtSimDevice now;
    ASSERT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), now));
    EXPECT_EQ((std::vector<uint8_t>{0x99, 0x88}), now.nvValues[1]);
}

TEST_F(SimNetworkTest, NodeVariablesPropagateAndPollThroughTheirBinding) {
    // Node NV 1 (output) -> device input NV 1; node NV 0 (input) polls device output NV 2.
    device.nvConfigs[1].setSelector(0x0300);
    device.nvConfigs[2].setSelector(0x0100);
    device.nvConfigs[2].setOutput(true);
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    LtAddressConfiguration toDevice(0);
    toDevice.setAddressType(LT_AT_SUBNET_NODE);
    toDevice.setSubnet(5);
    toDevice.setNode(7);
    toDevice.setRetry(1);
    // Entry 0 leads to the device. Both node NVs refer to it below: the output to know where to
    // send, the input to know whom to poll.
    ASSERT_EQ(LT_NO_ERROR, node->updateAddressConfiguration(toDevice));
    for (int index : {0, 1}) {
        LtNetworkVariableConfiguration c;
        ASSERT_EQ(LT_NO_ERROR, node->getNvConfiguration(index, c));
        // Matching selectors make the connection: NV 0 pairs with the device's NV 2, and NV 1 with
        // its NV 1.
        c.setSelector(index == 0 ? 0x0100 : 0x0300);
        c.setAddressTableIndex(0);
        ASSERT_EQ(LT_NO_ERROR, node->updateNvConfiguration(index, c));
    }
    LtNetworkVariable* out = node->getNv(1);
    ASSERT_NE(nullptr, out);
    EXPECT_TRUE(out->isBound());
    const uint8_t value[2] = {0x01, 0x02};
    out->setData(value, 2);
    EXPECT_EQ(LT_NO_ERROR, out->propagate());
    // A poll only asks. The value comes back later as an update of NV 0, followed by a completion.
    EXPECT_EQ(LT_NO_ERROR, node->getNv(0)->poll());
    EXPECT_EQ(nullptr, node->getNv(2));

    // Waits for the completions of the propagation and the poll, and for the update that the poll
    // brings.
    for (int i = 0; i < 100 && (node->nvCompletions().size() < 2 || node->updates().empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(1u, node->updates().size());
    // The single update is the polled value from the device's NV 2; the node's own propagation
    // does not appear here.
    EXPECT_EQ((std::vector<uint8_t>{0xAB, 0xCD}), node->updates()[0]);
    const auto completions = node->nvCompletions();
    ASSERT_EQ(2u, completions.size());
    EXPECT_TRUE(completions[0].second);
    EXPECT_TRUE(completions[1].second);
    LtSimDevice now;
    ASSERT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), now));
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x02}), now.nvValues[1]);

    // Offline, the node neither propagates nor polls.
    node->setOffline(true);
    EXPECT_EQ(LT_NOT_CONFIGURED, out->propagate());
}

// An update by an input's unbound selector takes effect when it is sent to the device alone,
// by subnet/node or Neuron ID, as a tool writes an NV it has not bound; sent to many it does not.
TEST_F(SimNetworkTest, UnboundInputsTakeUpdatesAddressedToTheirDevice) {
    struct Case {
        const char* name;
        LtOutgoingAddress address;
        bool taken;
    };
    LtOutgoingAddress bySubnetNode;
    bySubnetNode.setSubnetNode(0, 5, 7, 64, 1);
    LtOutgoingAddress toSubnet;
    toSubnet.setBroadcast(0, 5, 0, 64, 1);
    LtOutgoingAddress toGroup;
    toGroup.setGroup(0, 3, 0, 64, 1);
    // Makes the device a member of group 3, so the group message does reach it and is ignored for
    // its selector, not for its address.
    LtAddressConfiguration member(0);
    member.setAddressType(LT_AT_GROUP);
    member.setGroup(3);
    member.setSize(2);
    member.setMember(1);
    device.addresses.at(0) = member;
    ASSERT_TRUE(LtSimNetwork::setDevice(device));
    const Case cases[] = {
        {"subnet/node", bySubnetNode, true},
        {"Neuron ID", byId(), true},
        {"subnet broadcast", toSubnet, false},
        {"group", toGroup, false},
    };
    // Each case sends another value, 0x11 first, then 0x12 and so on, so a value left from the
    // case before cannot pass for a new one.
    uint8_t next = 0x10;
    for (const Case& c : cases) {
        // NV 1 is an input with its unbound selector 16382 (0x3FFE).
        const std::vector<uint8_t> value{++next, 0x55};
        std::vector<uint8_t> data{0xFE};
        data.insert(data.end(), value.begin(), value.end());
        (void)node->request(c.address, c.taken ? LT_ACKD : LT_UNACKD, 0x80 | 0x3F, data);
        // The cases that must not be taken are sent without acknowledgement, so their completion
        // does not show that the device has handled them yet.
        LtSimNetwork::drain();
        LtSimDevice now;
        ASSERT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), now));
        EXPECT_EQ(c.taken, now.nvValues[1] == value) << c.name;
    }
}

// A device that lives for long keeps its latest messages only: the oldest go first.
TEST_F(SimNetworkTest, DevicesKeepTheirLatestMessagesOnly) {
    const struct {
        size_t limit;
        // Of the updates 1 to 5, limit 3 keeps 3, 4, 5 and limit 0 keeps none.
        std::vector<uint8_t> kept;  // the values of the updates kept, in order
    } cases[] = {{3, {3, 4, 5}}, {1, {5}}, {0, {}}, {LtSimDevice::DEFAULT_RECEIVED_LIMIT, {1, 2, 3, 4, 5}}};
    for (const auto& c : cases) {
        ASSERT_TRUE(LtSimNetwork::changeDevice(LtUniqueId(kDeviceId), [&](LtSimDevice& d) {
            // Emptied for each case, so that records from the case before do not count against the
            // new limit.
            d.received.clear();
            d.receivedLimit = c.limit;
        }));
        for (uint8_t i = 1; i <= 5; ++i) {
            // NV 1 by its unbound selector.
            EXPECT_TRUE(node->request(byId(), LT_ACKD, 0x80 | 0x3F, {0xFE, i, 0x00}).success);
        }
        LtSimDevice now;
        ASSERT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), now));
        std::vector<uint8_t> kept;
        // data[0] is the selector's low byte 0xFE, so the number of the update is at position 1.
        for (const LtSimDevice::Received& r : now.received) kept.push_back(r.data.at(1));
        EXPECT_EQ(c.kept, kept) << "limit " << c.limit;
        // The limit concerns the record only; even with limit 0 the last update has been applied.
        EXPECT_EQ((std::vector<uint8_t>{5, 0}), now.nvValues[1]) << "the device took every one";
    }
}

TEST_F(SimNetworkTest, DynamicVariablesComeAndGo) {
    struct Case {
        const char* name;
        int index;
        int length;
        LtErrorType result;
    };
    // The order matters: the first case creates NV 4, which the second then finds taken. The two
    // bad lengths use the free index 5, so only the length can be the reason; 228 bytes is the
    // longest value.
    const Case creates[] = {
        {"free dynamic slot", 4, 8, LT_NO_ERROR},
        {"slot taken", 4, 8, LT_INVALID_INDEX},
        {"slot of a static NV", 1, 8, LT_INVALID_INDEX},
        {"beyond the NV table", 8, 8, LT_INVALID_INDEX},
        {"empty value", 5, 0, LT_INVALID_NV_LENGTH},
        {"value too long", 5, 229, LT_INVALID_NV_LENGTH},
    };
    for (const Case& c : creates) {
        EXPECT_EQ(c.result, node->createNvs(1, c.index, 0, 3, c.length, 0xE0000000u, 0, nullptr, "@0|1", 65535, 65535))
            << c.name;
    }
    LtNetworkVariable* created = node->getNv(4);
    ASSERT_NE(nullptr, created);
    EXPECT_TRUE(created->isOutput());
    EXPECT_EQ(8, created->getMaxLength());
    EXPECT_NE(0u, created->getFlags() & NV_SD_DYNAMIC);
    EXPECT_EQ(LT_INVALID_INDEX, node->removeNvs(1, 1));  // static
    EXPECT_EQ(LT_NO_ERROR, node->removeNvs(4, 1));
    EXPECT_EQ(nullptr, node->getNv(4));
    // The first removal emptied the slot, so a second one finds nothing to remove.
    EXPECT_EQ(LT_INVALID_INDEX, node->removeNvs(4, 1));
}

// A second application that answers explicit requests itself and notes its callback threads.
class Responder : public LtaBase {
public:
    explicit Responder(LtLogicalChannel* channel) : LtaBase("peer", 240, 10000, channel, 200, 200) {
        const uint8_t pid[8] = {0x90, 0, 1, 3, 2, 0x81, 4, 1};
        const uint8_t id[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x99};
        // The ID belongs to index 9 and is set before registering there, so the test can address
        // this application by a known Neuron ID.
        LtPlatform::setUniqueId(9, LtUniqueId(id));
        result = registerApplication(9, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr, LtProgramId(pid));
        endDefinition();
        updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 2, 9));
        goConfigured();
    }
    ~Responder() override {
        // Callbacks stop before the members go, and the ID is cleared so that index 9 is left as
        // it was found.
        stopApp();
        LtPlatform::clearUniqueId(9);
    }
    int winks() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _winks;
    }
    std::set<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads;
    }
    LtErrorType result;

private:
    void msgArrives(LtMsgIn* request) override {
        note();
        if (request->isRequest()) {
            // Allocated from the request, which ties the response to it. The reply carries the
            // request's length and a fixed byte, so the test can tell that this application
            // answered.
            LtRespOut* response = respAlloc(request);
            const uint8_t data[2] = {static_cast<uint8_t>(request->getLength()), 0x5A};
            response->setCode(request->getCode() | 0x40);
            response->setData(data, 2);
            send(response);
        }
    }
    void wink() override {
        // Called before taking the lock, because note locks the same mutex, which is not
        // recursive.
        note();
        std::lock_guard<std::mutex> lock(_mutex);
        ++_winks;
    }
    void note() {
        std::lock_guard<std::mutex> lock(_mutex);
        _threads.insert(std::this_thread::get_id());
    }
    std::mutex _mutex;
    int _winks = 0;
    std::set<std::thread::id> _threads;
};

TEST_F(SimNetworkTest, ApplicationsOnOneInterfaceReachEachOther) {
    Responder peer(channel.get());
    ASSERT_EQ(LT_NO_ERROR, peer.result);
    LtOutgoingAddress toPeer;
    toPeer.setSubnetNode(0, 2, 9, 64, 1);
    const Recorder::Completion answer = node->request(toPeer, LT_REQUEST, 0x01, {1, 2, 3});
    EXPECT_TRUE(answer.success);
    // 0x01 | 0x40, and the first data byte below is the length of {1, 2, 3}.
    EXPECT_EQ(0x41, answer.code);
    EXPECT_EQ((std::vector<uint8_t>{3, 0x5A}), answer.data);

    // The peer's stack answers management requests itself; a wink reaches its application.
    const uint8_t id[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x99};
    LtOutgoingAddress byPeerId;
    byPeerId.setUniqueId(0, 0, LtUniqueId(id), 64, 1);
    const Recorder::Completion status = node->request(byPeerId, LT_REQUEST, 0x51, {});
    // The application would have answered with two bytes; 15 show that the request never got that
    // far.
    ASSERT_EQ(15u, status.data.size());
    EXPECT_EQ(LT_STATE_CONFIGURED, status.data[11]);
    EXPECT_TRUE(node->request(byPeerId, LT_ACKD, 0x70, {}).success);
    // The acknowledgement may come before the peer's wink callback has run.
    for (int i = 0; i < 100 && peer.winks() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(1, peer.winks());
    const std::set<std::thread::id> threads = peer.threads();
    // The set has seen the explicit request and the wink, so one entry means that both callbacks
    // ran on the same thread.
    EXPECT_EQ(1u, threads.size());  // every callback on the peer's own application thread
    EXPECT_EQ(0u, threads.count(std::this_thread::get_id()));

    LtLinkStats stats;
    dynamic_cast<LtLinkBase*>(node->getLink())->getStatistics(stats);
    // At least one packet for each of the three messages sent; retries and responses may add more.
    EXPECT_GE(stats.transmittedPackets, 3u);
}

// Direct callbacks run on the stack's thread; what they raise runs after them, not inside.
class DirectNode : public LtDeviceStack, public LtApplication {
public:
    explicit DirectNode(LtLogicalChannel* channel) : LtDeviceStack(channel) {
        const uint8_t pid[8] = {0x90, 0, 1, 3, 2, 0x81, 4, 2};
        registerApplication(11, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr, LtProgramId(pid));
        endDefinition();
        // Switched on before the node is configured and sends, so the completion under test
        // arrives in this mode.
        setDirectCallbackMode(true);
        updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 3, 3));
        goConfigured();
    }
    void msgCompletes(LtMsgTag* tag, bool) override {
        // The test allocates the tag, and it ends here as in Recorder.
        delete tag;
        note("complete-begin");
        setOffline(true);  // raises "offline" from inside a callback
        note("complete-end");
    }
    void offline() override { note("offline"); }
    // The lock is held only for the entry itself, so setOffline runs without it and a callback on
    // any thread can add its step.
    void note(const char* step) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(step);
        cond.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> order;
};

TEST_F(SimNetworkTest, DirectCallbacksRunEventsTheyRaiseAfterThemselves) {
    DirectNode direct(channel.get());
    LtMsgOut* msg = direct.msgAlloc();
    ASSERT_NE(nullptr, msg);
    msg->getAddress() = byId();
    msg->setServiceType(LT_ACKD);
    msg->setCode(0x70);
    msg->setTag(new LtMsgTag(1));
    ASSERT_EQ(LT_NO_ERROR, direct.send(msg));
    std::unique_lock<std::mutex> lock(direct.mutex);
    // Waits for all three steps, since "offline" follows only after msgCompletes has returned. Run
    // inside the callback, it would stand in the middle of the list.
    ASSERT_TRUE(direct.cond.wait_for(lock, std::chrono::seconds(3), [&] { return direct.order.size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"complete-begin", "complete-end", "offline"}), direct.order);
    // Released before calling into the stack again, so a callback that notes a step cannot block
    // on the test.
    lock.unlock();
    EXPECT_TRUE(direct.isOffline());
    direct.shutDown();
}

// Has no fixture, because it needs interfaces with faults and channels that fail to open, so it
// resets the network itself.
TEST(SimChannels, InterfacesOpenProbeAndFail) {
    LtSimNetwork::reset();
    ASSERT_TRUE(LtSimNetwork::addInterface("lon7"));
    EXPECT_FALSE(LtSimNetwork::addInterface("lon7"));
    {
        LtLtLogicalChannel probe("lon7", nullptr, 0, nullptr);
        ASSERT_EQ(0, probe.getStartError());
        ASSERT_NE(nullptr, probe.getLink());
        EXPECT_TRUE(probe.getLink()->isOpen());
        auto* link = dynamic_cast<LtLinkBase*>(probe.getLink());
        ASSERT_NE(nullptr, link);
        EXPECT_EQ(1, link->selfTest());
        // The three flags act separately: the first makes opening fail, the second the self test,
        // the third the registration of an application.
        LtSimNetwork::setInterfaceFaults("lon7", false, true, false);
        EXPECT_NE(1, link->selfTest());
        LtSimNetwork::removeInterface("lon7");
        // The channel keeps its link object after the interface is gone, but the link reports that
        // it is closed.
        EXPECT_FALSE(probe.getLink()->isOpen());
    }
    LtLtLogicalChannel unknown("lon7", nullptr, nullptr, true);
    EXPECT_EQ(LT_INTERFACE_NOT_FOUND, unknown.getStartError());
    // A channel that found no interface has an error and no link, so the pointer has to be checked
    // before use.
    EXPECT_EQ(nullptr, unknown.getLink());

    LtSimNetwork::setInterfaceFaults(LtSimNetwork::DEFAULT_INTERFACE, true, false, false);
    LtLtLogicalChannel failing(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true);
    EXPECT_EQ(LT_LINK_FAILURE, failing.getStartError());

    // Replaces the earlier setting as a whole: the first flag goes back to false, so the channel
    // opens again.
    LtSimNetwork::setInterfaceFaults(LtSimNetwork::DEFAULT_INTERFACE, false, false, true);
    LtLtLogicalChannel busy("izot", LtSimNetwork::DEFAULT_INTERFACE, 32768, nullptr);
    ASSERT_EQ(0, busy.getStartError());
    EXPECT_TRUE(busy.isIzot());
    Recorder conflict(&busy, 3);
    // The channel itself started without error; the conflict shows only when an application
    // registers on it.
    EXPECT_EQ(LT_PORT_CONFLICT, conflict.result);
    LtSimNetwork::reset();

    LtLtLogicalChannel channel(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true);
    Recorder first(&channel, 4);
    Recorder second(&channel, 4);
    EXPECT_EQ(LT_NO_ERROR, first.result);
    EXPECT_EQ(LT_ALREADY_REGISTERED, second.result);
    // The state is in the low three bits. configure() was not called here, so the node is still
    // unconfigured.
    EXPECT_EQ(LT_STATE_UNCONFIGURED, first.getModeAndState() & 0x07);
    // Without a registration there is no message to allocate, so callers must check for null.
    EXPECT_EQ(nullptr, second.msgAlloc());
    // A registered node cannot take a second index, and the refusal keeps that index free.
    const uint8_t pid[8] = {0};
    EXPECT_EQ(LT_ALREADY_REGISTERED,
              first.registerApplication(5, &first, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr, LtProgramId(pid)));
    Recorder fifth(&channel, 5);
    EXPECT_EQ(LT_NO_ERROR, fifth.result);
}

}  // namespace
