/*
 * Runs Task with real threads: start launches a loop that calls init and then processes records
 * from the task's own queue until stop wakes and joins it. RecordingTask notes what it sees under
 * a mutex and signals a condition variable, so tests wait for a number of events instead of
 * sleeping. They send records, wait for the events and stop the task from a second thread.
 * CountedMessage::live has to be 0 after each test, so a leaked message fails it.
 */
#include "tesk/base/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "QueueTestSupport.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::base {
namespace {

using namespace std::chrono_literals;
using testing::CountedMessage;
using testing::ReleaseRecorder;

// Writes what it sees as text: "init", the message values, "timer <id>". A message value of
// -1 throws a std::exception, -2 something else; a timer record throws after being noted.
// A value of 100 + n makes the task send n messages to its own queue.
class RecordingTask : public Task {
public:
    explicit RecordingTask(uint32_t capacity = 10000) : Task(capacity) {}
    // Stops the loop while this class's overrides and members still exist. In the base destructor
    // it would be too late, as the thread could call into a part of the object that is already
    // destroyed.
    ~RecordingTask() override { stop(); }

    // Returns a copy made under the lock, so the caller can inspect it while the task goes on
    // noting events.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }
    // Waits until `count` events were seen; false after 10 s.
    bool waitForEvents(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        // The predicate covers events noted before the wait began as well as wake-ups without
        // cause.
        return _changed.wait_for(lock, 10s, [&] { return _events.size() >= count; });
    }
    // Needs no lock of its own: the task thread writes it before noting the event, and the test
    // reads it after seeing that event, so the mutex orders the two.
    bool selfSendsSucceeded = true;

protected:
    void init() override { note("init"); }
    void process(Message& message) override {
        // The cast is unchecked, so this task must be sent no other Message type. Values -1 and -2
        // throw before the note and leave no event.
        const int value = static_cast<CountedMessage&>(message).value;
        if (value == -1) throw std::runtime_error("bad message");
        if (value == -2) throw 42;
        // 105 sends 5 messages of value 0 and then notes "105". The sends must not wait for room,
        // since this thread is the one that empties the queue.
        if (value > 100) {
            for (int i = 0; i < value - 100; ++i)
                selfSendsSucceeded &= getMessageQueue()->send(new CountedMessage(0), MessageQueue::msg_timeout_nowait,
                                                              MessageQueue::normal);
        }
        note(std::to_string(value));
    }
    void process(StaticMessage& record) override {
        // Noted before the throw, so that a test can see the event arrived. Other records go to
        // the base class, which passes their messages to the overload above.
        if (const TimerEvent* event = record.getTimerEvent()) {
            note("timer " + std::to_string(event->timerId));
            throw std::runtime_error("timer listener failed");
        }
        Task::process(record);
    }

private:
    void note(const std::string& event) {
        {
            // The lock ends before the notification, so a woken waiter can take the mutex at once.
            std::lock_guard<std::mutex> lock(_mutex);
            _events.push_back(event);
        }
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _events;
};

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::setLogLevel("warn"); }
    // Runs after the test body has destroyed its task and queue, so a count other than 0 means a
    // message was left behind.
    void TearDown() override {
        Logger::setLogLevel("info");
        EXPECT_EQ(CountedMessage::live, 0);
    }
    static bool send(Task& task, int value, MessageQueue::MessagePrio prio = MessageQueue::normal) {
        return task.getMessageQueue()->send(new CountedMessage(value), MessageQueue::msg_timeout_default, prio);
    }
    // Runs stop on another thread; false when it has not returned within 10 s.
    static bool stopsInTime(Task& task) {
        auto done = std::async(std::launch::async, [&task] { task.stop(); });
        return done.wait_for(10s) == std::future_status::ready;
    }
};

TEST_F(TaskTest, RecordSentBeforeStartIsProcessedAfterInit) {
    RecordingTask task;
    ASSERT_TRUE(send(task, 1));
    ASSERT_TRUE(task.start("-early"));
    // Two events are due: the init and the message that was queued before the thread existed.
    ASSERT_TRUE(task.waitForEvents(2));
    EXPECT_EQ(task.events(), (std::vector<std::string>{"init", "1"}));
    EXPECT_EQ(task.getName(), "-early");
    EXPECT_EQ(task.getMessageQueue()->getName(), "-early");
}

TEST_F(TaskTest, StopWakesWaitingLoopAndLaterRecordsStayQueued) {
    auto task = std::make_unique<RecordingTask>();
    ASSERT_TRUE(task->start(""));
    EXPECT_EQ(task->getMessageQueue()->getName(), "");
    ASSERT_TRUE(send(*task, 1));
    ASSERT_TRUE(task->waitForEvents(2));
    // The loop now waits in receive without limit; the wake-up record ends it at once.
    ASSERT_TRUE(stopsInTime(*task));
    // The wake-up record was taken out by the loop and does not linger for a later start.
    EXPECT_EQ(task->getMessageQueue()->getSize(), 0u);

    // The queue still accepts records after stop, but nothing processes them, so this message
    // stays alive until the queue is destroyed.
    ASSERT_TRUE(send(*task, 2));
    EXPECT_EQ(CountedMessage::live, 1);
    task.reset();  // the queue goes with the task and deletes what it holds
    EXPECT_EQ(CountedMessage::live, 0);
}

TEST_F(TaskTest, ExceptionsInProcessAreLoggedAndTheLoopGoesOn) {
    ReleaseRecorder released;
    RecordingTask task;
    ASSERT_TRUE(task.start("-throws"));
    ASSERT_TRUE(send(task, -1));
    ASSERT_TRUE(send(task, -2));
    ASSERT_TRUE(task.getMessageQueue()->send(new StaticMessage(TimerEvent(17, 0)), MessageQueue::msg_timeout_1sec,
                                             MessageQueue::timer));
    ASSERT_TRUE(send(task, 3));
    // Four records were sent, but the two messages that throw leave no event, so three are due,
    // counting init.
    ASSERT_TRUE(task.waitForEvents(3));
    EXPECT_EQ(task.events(), (std::vector<std::string>{"init", "timer 17", "3"}));
    // Once the loop has ended, no release can still be under way when the counts are read.
    ASSERT_TRUE(stopsInTime(task));
    // The timer event was released once although its processing threw.
    EXPECT_EQ(released.count(17), 1);
    EXPECT_EQ(released.total(), 1);
}

TEST_F(TaskTest, RestartRunsInitAgainAndBindsTheQueueToTheNewThread) {
    RecordingTask task(1);
    ASSERT_TRUE(task.start("-again"));
    // Makes sure the first init has run before stop, so that the count of 2 below is exact.
    ASSERT_TRUE(task.waitForEvents(1));
    ASSERT_TRUE(stopsInTime(task));

    // An empty name on a restart keeps the earlier one.
    ASSERT_TRUE(task.start(""));
    EXPECT_EQ(task.getName(), "-again");
    // The task sends to its own queue of capacity 1 beyond the capacity, at once.
    ASSERT_TRUE(send(task, 105));
    // Eight events: two inits, "105" and the five zeros the task sent to itself.
    ASSERT_TRUE(task.waitForEvents(8));
    EXPECT_TRUE(task.selfSendsSucceeded);
    const std::vector<std::string> events = task.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "init"), 2);
    ASSERT_TRUE(stopsInTime(task));
}

TEST_F(TaskTest, StopRightAfterStartJoinsTheNewThread) {
    // Twenty rounds vary how far the new thread has come when stop is called.
    for (int round = 0; round < 20; ++round) {
        RecordingTask task;
        ASSERT_TRUE(task.start("-brief"));
        ASSERT_TRUE(stopsInTime(task)) << round;
    }
}

TEST_F(TaskTest, TaskNeverStartedIsDestroyedWithoutBlocking) {
    auto done = std::async(std::launch::async, [] {
        // The destructor calls stop although no thread was started, which must return at once; the
        // queued message goes with the queue.
        RecordingTask task;
        EXPECT_TRUE(send(task, 1));
    });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST_F(TaskTest, ManySendersLoseNothing) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 5000;
    RecordingTask task;
    ASSERT_TRUE(task.start("-many"));
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&task, &refused, s] {
            for (int i = 0; i < kPerSender; ++i) {
                // Each sender cycles through the five priorities 0 to 4, starting at a different
                // one.
                const auto prio = static_cast<MessageQueue::MessagePrio>((s + i) % 5);
                // The values stay within 0 to 99, so none of them triggers an exception or a
                // self-send in process.
                if (!task.getMessageQueue()->send(new CountedMessage(i % 100), MessageQueue::msg_timeout_default, prio))
                    ++refused;
            }
        });
    }
    // Switches and reports of all queues meanwhile: registry lock, then each queue's.
    std::thread reporter([&task] {
        for (int i = 0; i < 200; ++i) {
            task.getMessageQueue()->setPriorityMode(i % 2 == 0);
            (void)task.getMessageQueue()->getStatistics(i % 10 == 0);
        }
        task.getMessageQueue()->setPriorityMode(false);
    });
    for (auto& sender : senders) sender.join();
    // After the joins nothing changes `refused` any more, so its value is final.
    reporter.join();
    EXPECT_EQ(refused, 0);
    // One init plus 4 * 5000 messages makes 20001 events; a single lost message would let this
    // wait time out.
    ASSERT_TRUE(task.waitForEvents(1 + kSenders * kPerSender));
    ASSERT_TRUE(stopsInTime(task));
}

}  // namespace
}  // namespace tesk::base
