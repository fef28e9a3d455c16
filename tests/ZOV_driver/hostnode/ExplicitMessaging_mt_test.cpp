// The explicit-messaging task sends its records through a network interface on the simulated
// network; the answers come back through the interface's explicit-response callback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "HostNodeSupport.h"
#include "ZOV_driver/hostnode/ExplicitLonMsgOut.h"
#include "ZOV_driver/device/ExplicitMessagingFB.h"
#include "ZOV_driver/hostnode/ExplicitMessagingTask.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtMsgTag.h"
#include "platform/LonStack/LtaBase.h"
#include "tesk/base/MessageQueue.h"

namespace tesk::lon_driver {
namespace {

// The interface and the peer both get this one-byte domain ID through configure(); nodes in
// different domains would not exchange messages.
const uint8_t kDomain[1] = {0x42};

// What the explicit-response callback received.
struct Answers {
    // One process-wide collector, because the callback is a static function and reaches its list
    // only through instance(). The mutex guards the list, since answers may arrive on another
    // thread while the test waits.
    struct Answer {
        int32_t context;
        bool success;
        int code;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> list;

    static Answers& instance() {
        static Answers a;
        return a;
    }
    static void callback(int32_t context, bool success, const LtRespIn* response) {
        auto& a = instance();
        std::lock_guard<std::mutex> lock(a.mutex);
        // A code of -1 marks an answer that came without a response object, so it can't be
        // mistaken for a response code.
        a.list.push_back({context, success, response != nullptr ? response->getCode() : -1});
        a.changed.notify_all();
    }
    // Returns a copy of the list once it holds n answers or after 3 s, whichever comes first. A
    // timeout is not reported, so callers must check the size of what they get.
    std::vector<Answer> waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(3), [&] { return list.size() >= n; });
        return list;
    }
};

// A node configured in the domain, as subnet/node.
void configure(LtDeviceStack& node, int subnet, int nodeNumber) {
    node.updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomain, 1), nullptr, subnet, nodeNumber));
    node.goConfigured();
    node.setOffline(false);
}

// Subnet 1 node 9: answers every request with code 0x2A and the request's code and length.
class Responder : public LtaBase {
public:
    // The constructor cannot fail an assertion itself, so it keeps the registration result for
    // SetUp to check. It then takes the address subnet 1 node 9, which request() writes into its
    // records.
    explicit Responder(LtLogicalChannel* channel) : LtaBase("peer", 240, 10000, channel, 200, 200) {
        const uint8_t pid[8] = {0x90, 0, 1, 3, 2, 0x81, 4, 1};
        result = registerApplication(9, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr, LtProgramId(pid));
        endDefinition();
        configure(*this, 1, 9);
    }
    // Stops the application while the derived part still exists, because msgArrives uses the
    // request counter.
    ~Responder() override { stopApp(); }
    LtErrorType result;
    // Atomic because msgArrives raises it from the stack while the test thread reads it.
    std::atomic<int> requests{0};

private:
    void msgArrives(LtMsgIn* request) override {
        if (!request->isRequest()) return;
        ++requests;
        LtRespOut* response = respAlloc(request);
        const uint8_t data[2] = {static_cast<uint8_t>(request->getCode()), static_cast<uint8_t>(request->getLength())};
        response->setCode(0x2A);
        response->setData(data, 2);
        send(response);
    }
};

// Builds an outgoing record for the Responder at subnet 1 (byte 15), node 9 (byte 16), with
// message code 0x0A and three zero data bytes. The context is copied in host byte order, while the
// length in bytes 25 and 26 has its high byte first. An address type of 1 selects subnet/node, and
// 0 leaves the record without a destination.
std::vector<uint8_t> request(uint16_t context, uint8_t addressType) {
    std::vector<uint8_t> r(ExplicitMessagingFB::kMsgOutSize, 0);
    std::memcpy(r.data(), &context, 2);
    r[2] = LT_REQUEST;
    r[4] = 1;   // retries
    r[6] = 64;  // timer
    r[10] = addressType;
    r[15] = 1;
    r[16] = 9;
    r[24] = 0x0A;
    r[26] = 3;
    return r;
}

struct ExplicitNetworkTest : ::testing::Test {
    void SetUp() override {
        // The collector outlives a single test, so answers from the previous one have to go before
        // anything is sent.
        Answers::instance().list.clear();
        HostNI::callbacks.explicitResponseArrives = &Answers::callback;
        // The interface the task sends through: the driver's own network-interface node, which
        // enters the registry itself when it registers with the stack.
        ni = std::make_unique<HostNI>(1, env.channel.get());
        ASSERT_EQ(LT_NO_ERROR, ni->getRegistrationResult());
        configure(*ni, 1, 1);
        peer = std::make_unique<Responder>(env.channel.get());
        ASSERT_EQ(LT_NO_ERROR, peer->result);
        // The task starts last, when both nodes are registered and configured, so that no record
        // is taken from the queue before there is a peer to answer it.
        ASSERT_TRUE(task.start("ExplicitMessaging"));
    }
    void TearDown() override {
        // The task goes first because it sends through the interface. The callback is cleared only
        // after both nodes are gone.
        task.stop();
        peer.reset();
        ni.reset();
        HostNI::callbacks.explicitResponseArrives = nullptr;
    }
    void post(const std::vector<uint8_t>& record) {
        ASSERT_TRUE(task.getMessageQueue()->send(new ExplicitLonMsgOut(record.data()),
                                                 base::MessageQueue::msg_timeout_default, base::MessageQueue::normal));
    }

    // Declared first and therefore destroyed last: the nodes below hold a plain pointer to its
    // channel.
    testing::HostNodeEnv env;
    std::unique_ptr<HostNI> ni;
    std::unique_ptr<Responder> peer;
    ExplicitMessagingTask task;
};

// Answers must be matched to requests by something other than the context, which the sender may
// repeat. If the context were the key, the second request would displace the first and only one
// answer would come back.
TEST_F(ExplicitNetworkTest, RequestsWithTheSameContextAreBothAnswered) {
    HostNI::registerInstance(ni.get());
    post(request(0x0707, 1));
    post(request(0x0707, 1));
    const auto answers = Answers::instance().waitFor(2);
    ASSERT_EQ(2u, answers.size());
    for (const auto& a : answers) {
        EXPECT_EQ(0x0707, a.context);
        EXPECT_TRUE(a.success);
        EXPECT_EQ(0x2A, a.code);
    }
    // Both requests reached the peer, so the second was not swallowed as a duplicate of the first.
    EXPECT_EQ(2, peer->requests.load());

    uint8_t record[ExplicitMessagingFB::kResponseSize];
    LtRespIn response;
    response.setCode(answers[0].code);
    // Feeds the received code 0x2A back through the record conversion, whose byte 2 tells the
    // block whether the request succeeded.
    ExplicitMessagingFB::convertResponse(&response, answers[0].context, answers[0].success, record);
    EXPECT_EQ(1, record[2]) << "a success code";
}

TEST_F(ExplicitNetworkTest, UnsendableRequestsAreDroppedWithoutAnswer) {
    // No interface registered: nothing goes out.
    task.stop();
    HostNI::registerInstance(nullptr);
    ExplicitLonMsgOut unsent(request(1, 1).data());
    // Called directly on the test thread with the task stopped, so the record is dealt with before
    // the interface is registered again below. Through the queue it might be processed only after
    // that.
    task.process(unsent);
    // An interface, but a record without an address: the stack refuses it.
    HostNI::registerInstance(ni.get());
    ASSERT_TRUE(task.start("ExplicitMessaging"));
    // Queued ahead of the valid request, so the answer to context 3 also shows that the task
    // carries on after a refusal.
    post(request(2, 0));
    post(request(3, 1));
    const auto answers = Answers::instance().waitFor(1);
    ASSERT_EQ(1u, answers.size()) << "the refused request has no answer";
    EXPECT_EQ(3, answers[0].context);
    EXPECT_TRUE(answers[0].success);
    // Three requests were made, with contexts 1, 2 and 3, but only the last may reach the peer.
    EXPECT_EQ(1, peer->requests.load()) << "the request without interface never went out";
}

}  // namespace
}  // namespace tesk::lon_driver
