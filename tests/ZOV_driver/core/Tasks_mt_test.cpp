/*
 * Runs two driver tasks on real threads, with message queues as the way in and out. The low-level
 * task takes data-point requests from its own queue and passes them to the registered host
 * interface; a refusal at once and a value from another thread both end as a message on the
 * driver's queue. The interface check task takes a message holding a channel and answers on its
 * reply queue. In both tests the answer queue is set before the task starts, and the task is
 * stopped before the things it uses are withdrawn.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/core/InterfaceCheckTask.h"
#include "ZOV_driver/core/InterfaceMessage.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::lon_driver {
namespace {

// Waits up to 5 s for the next message; null when none came.
std::unique_ptr<base::StaticMessage> next(base::MessageQueue& queue) {
    // The queue hands out a raw pointer that the caller must free; wrapping it at once frees the
    // message even when a failed assertion leaves the test early.
    return std::unique_ptr<base::StaticMessage>(queue.receive(5000, base::MessageQueue::low));
}

// A host interface whose answers come from a thread of its own, as the stack's do: even
// transactions are answered later, odd ones refused at once.
class ThreadedHostNI : public HostNI {
public:
    ~ThreadedHostNI() override {
        // A std::thread destroyed while still joinable terminates the program. The join also means
        // that every callback has returned once this object is gone.
        for (auto& t : threads) t.join();
    }
    // False means that no callback will follow, so the task has to report the failure itself; true
    // promises one callback. Transaction 3 is refused here, transaction 4 is answered with the
    // value 4, possibly before this method has returned.
    bool fetchNv(int32_t tid, const NeuronId&, int32_t, int32_t, int32_t) override {
        if (tid % 2 != 0) return false;
        std::lock_guard<std::mutex> lock(mutex);
        threads.emplace_back([tid] {
            const uint8_t value[1] = {static_cast<uint8_t>(tid)};
            HostNI::callbacks.externalData(tid, value, 1, true, false);
        });
        return true;
    }
    std::mutex mutex;
    std::vector<std::thread> threads;
};

TEST(TasksMt, EveryRequestOfTheLowLevelTaskGetsOneAnswerWhateverThreadGivesIt) {
    std::unique_ptr<base::MessageQueue> driverQueue(base::MessageQueue::create(0));
    // Registered before the task starts, so that no answer can come up while there is no queue to
    // take it.
    LonLowLevelTask::registerCallbacks(driverQueue.get(), nullptr);
    {
        ThreadedHostNI ni;
        HostNI::registerInstance(&ni);
        LonLowLevelTask task;
        ASSERT_TRUE(task.start("LowLevelTask"));
        const int count = 40;
        for (int i = 1; i <= count; ++i) {
            auto* m = new DpDataMessage(i);
            // The number decides the path: of 1 to 40, the 20 odd ones are refused and the 20 even
            // ones answered by a thread.
            m->transactionId = i;
            (void)m->neuronId.fromString("010203040506");
            m->nvIndex = 1;
            ASSERT_TRUE(task.getMessageQueue()->send(m, base::MessageQueue::msg_timeout_default,
                                                     base::MessageQueue::normal));
        }
        // The answering threads may overtake each other, so the answers are matched by transaction
        // number and not by order; a failed insert reveals a duplicate.
        std::set<int32_t> answered;
        for (int i = 0; i < count; ++i) {
            auto record = next(*driverQueue);
            ASSERT_NE(record, nullptr) << "answer " << i << " missing";
            auto* result = dynamic_cast<DpDataMessage*>(record->getDynamicMessage());
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->success, result->transactionId % 2 == 0);
            EXPECT_TRUE(answered.insert(result->transactionId).second) << "answered twice";
        }
        task.stop();
        HostNI::registerInstance(nullptr);
    }
    LonLowLevelTask::unregisterCallbacks();
    // Leaving the inner scope joined the answering threads, so a surplus answer would be in the
    // queue by now and a wait of 0 is enough.
    EXPECT_EQ(driverQueue->receive(0, base::MessageQueue::low), nullptr);
}

TEST(TasksMt, TheInterfaceCheckAnswersWithTheLinksSelfTest) {
    LtSimNetwork::reset();
    std::unique_ptr<base::MessageQueue> replies(base::MessageQueue::create(0));
    InterfaceCheckTask task;
    task.setReplyQueue(replies.get());
    ASSERT_TRUE(task.start("intfCheckTask"));
    auto channel = std::make_shared<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true);
    ASSERT_EQ(channel->getStartError(), 0);
    // The same running task and channel serve both rounds; only the simulated self-test fault
    // changes, so the result must follow the link's present state.
    for (bool fails : {false, true}) {
        ASSERT_TRUE(LtSimNetwork::setInterfaceFaults(LtSimNetwork::DEFAULT_INTERFACE, false, fails, false));
        ASSERT_TRUE(task.getMessageQueue()->send(new InterfaceMessage(channel, "LON1", false),
                                                 base::MessageQueue::msg_timeout_default, base::MessageQueue::normal));
        auto record = next(*replies);
        ASSERT_NE(record, nullptr);
        auto* answer = dynamic_cast<InterfaceMessage*>(record->getDynamicMessage());
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->result, !fails);
        EXPECT_EQ(answer->channel, channel);
    }
    // A request without channel gets no answer; the next one still does.
    ASSERT_TRUE(task.getMessageQueue()->send(new InterfaceMessage(nullptr, "gone", false),
                                             base::MessageQueue::msg_timeout_default, base::MessageQueue::normal));
    ASSERT_TRUE(task.getMessageQueue()->send(new InterfaceMessage(channel, "LON1", false),
                                             base::MessageQueue::msg_timeout_default, base::MessageQueue::normal));
    // Had the request without a channel been answered, its reply named "gone" would be the first
    // in the queue.
    auto record = next(*replies);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(dynamic_cast<InterfaceMessage*>(record->getDynamicMessage())->name, "LON1");
    task.stop();
    channel.reset();
    LtSimNetwork::reset();
}

}  // namespace
}  // namespace tesk::lon_driver
