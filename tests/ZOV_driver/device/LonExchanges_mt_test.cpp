// The steps of LON exchanges: one after another per owner with at most one exchange of an owner
// out, the owners side by side on the service tasks, the highest priority first; a step of a
// kind that already waits is not queued twice; an owner that is gone loses its outcome and its
// queued steps; without service tasks a step runs where it is queued. This test's thread plays
// the driver thread: it hands the outcomes from the reply queue to the scheduler. An exchange
// runs under the stack lock but while it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZOV_driver/device/DeviceServiceTask.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/support/CMutex.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::lon_driver {
namespace {

using namespace std::chrono_literals;

struct Doc : base::Unique {};

// A latch the service tasks wait on (at most 10 s), as a request waits for its answer: without
// the stack lock that a running exchange holds otherwise.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _open = true;
        }
        _cond.notify_all();
    }
    bool wait() {
        lon_ltip_config_server::CMutexUnlock unlocked(lon_ltip_config_server::lonStackMutex());
        std::unique_lock<std::mutex> lock(_mutex);
        return _cond.wait_for(lock, 10s, [&] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _open = false;
};

// An exchange that records its end as the owner's outcome, or its drop.
class Probe : public LonExchange {
public:
    Probe(std::string name, std::function<void()> onRun, std::vector<std::string>& applied,
          std::function<std::unique_ptr<LonExchange>(Doc&)> then = nullptr)
        : _name(std::move(name)), _onRun(std::move(onRun)), _applied(applied), _then(std::move(then)) {}
    void run(HostNI*) override {
        if (_onRun) _onRun();
    }
    std::unique_ptr<LonExchange> apply(base::Unique& owner) override {
        _applied.push_back(_name);
        auto* doc = dynamic_cast<Doc*>(&owner);
        return _then && doc != nullptr ? _then(*doc) : nullptr;
    }
    void dropped() override { _applied.push_back("dropped " + _name); }

private:
    std::string _name;
    std::function<void()> _onRun;
    std::vector<std::string>& _applied;
    std::function<std::unique_ptr<LonExchange>(Doc&)> _then;
};

struct Exchanges : ::testing::Test {
    ~Exchanges() override { exchanges.stop(); }

    LonStepStart step(const std::string& name, std::function<void()> onRun = nullptr,
                      std::function<std::unique_ptr<LonExchange>(Doc&)> then = nullptr) {
        return [this, name, onRun, then](base::Unique&) -> std::unique_ptr<LonExchange> {
            return std::make_unique<Probe>(name, onRun, applied, then);
        };
    }
    // Hands outcomes to the scheduler until done holds; false after 10 s.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::unique_ptr<base::StaticMessage> record(replies->receive(20, base::MessageQueue::low));
            if (!record) continue;
            if (auto* m = dynamic_cast<LonExchangeMessage*>(record->getDynamicMessage())) exchanges.complete(*m);
        }
        return true;
    }
    // What the service tasks ran, in their order.
    void ran(const std::string& name) {
        std::lock_guard<std::mutex> lock(runMutex);
        runs.push_back(name);
    }
    std::vector<std::string> runsSoFar() {
        std::lock_guard<std::mutex> lock(runMutex);
        return runs;
    }
    // The outcome of doc's step that is in the reply queue when the tasks stop, taken out of it
    // (kept in lateRecord); null when it did not come.
    LonExchangeMessage* outcomeOfStoppedTasks(Doc& doc, const std::string& name) {
        exchanges.queue(doc, LonExchanges::K_Each, LonExchange::P_Background, step(name));
        for (int i = 0; i < 500 && replies->getSize() == 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(1u, replies->getSize());
        exchanges.stop();
        lateRecord.reset(replies->receive(0, base::MessageQueue::low));
        return lateRecord ? dynamic_cast<LonExchangeMessage*>(lateRecord->getDynamicMessage()) : nullptr;
    }

    std::unique_ptr<base::MessageQueue> replies{base::MessageQueue::create(0)};
    LonExchanges exchanges;
    std::vector<std::string> applied;  // driver thread (this one) only
    std::mutex runMutex;
    std::vector<std::string> runs;
    std::unique_ptr<base::StaticMessage> lateRecord;
};

TEST_F(Exchanges, OneOwnersStepsRunInTheirOrderOneAtATimeWhileAnotherOwnerGoesOn) {
    ASSERT_TRUE(exchanges.start(2, replies.get()));
    Doc a;
    Doc b;
    Gate gate;
    std::atomic<int> aOut{0};
    std::atomic<int> aMostOut{0};
    auto aRun = [&](bool blocks) {
        return [&, blocks] {
            const int out = ++aOut;
            int most = aMostOut.load();
            while (out > most && !aMostOut.compare_exchange_weak(most, out)) {
            }
            if (blocks) {
                EXPECT_TRUE(gate.wait()) << "the other owner's step did not come through";
            }
            std::this_thread::sleep_for(5ms);
            --aOut;
        };
    };
    exchanges.queue(a, LonExchanges::K_Each, LonExchange::P_Background, step("a1", aRun(true)));
    exchanges.queue(a, LonExchanges::K_Each, LonExchange::P_Background, step("a2", aRun(false)));
    // A step that goes on with a second exchange keeps the owner's turn.
    exchanges.queue(a, LonExchanges::K_Each, LonExchange::P_Background,
                    step("a3", aRun(false), [&](Doc&) { return std::make_unique<Probe>("a3 next", aRun(false), applied); }));
    exchanges.queue(b, LonExchanges::K_Each, LonExchange::P_Background, step("b1"));
    EXPECT_TRUE(exchanges.isBusy(a.getRID()));
    ASSERT_TRUE(pumpUntil([&] { return !applied.empty(); }));
    EXPECT_EQ("b1", applied.front()) << "b waits for nothing of a";
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return applied.size() == 5; }));
    EXPECT_EQ((std::vector<std::string>{"b1", "a1", "a2", "a3", "a3 next"}), applied);
    EXPECT_EQ(1, aMostOut.load()) << "never two exchanges of one owner out";
    EXPECT_FALSE(exchanges.isBusy(a.getRID()));
    EXPECT_FALSE(exchanges.isBusy(b.getRID()));
    EXPECT_EQ(0u, exchanges.getOutstanding());
}

TEST_F(Exchanges, AWaitingStepOfAKindStandsForTheNextOneAndAFreeTaskTakesTheHighestPriorityFirst) {
    ASSERT_TRUE(exchanges.start(1, replies.get()));
    Doc blocker;
    Doc background;
    Doc command;
    Doc answer;
    Gate gate;
    exchanges.queue(blocker, LonExchanges::K_Each, LonExchange::P_Background, step("blocker", [&] { (void)gate.wait(); }));
    // While the only task is taken, a step of each priority waits; the blocker's own steps of
    // one kind count once, K_Each steps every time.
    exchanges.queue(background, LonExchanges::K_Each, LonExchange::P_Background, step("background", [&] { ran("background"); }));
    exchanges.queue(command, LonExchanges::K_Each, LonExchange::P_Command, step("command", [&] { ran("command"); }));
    exchanges.queue(answer, LonExchanges::K_Each, LonExchange::P_Answer, step("answer", [&] { ran("answer"); }));
    for (int i = 0; i < 3; ++i)
        exchanges.queue(blocker, LonExchanges::K_Location, LonExchange::P_Background, step("location", [&] { ran("location"); }));
    for (int i = 0; i < 2; ++i)
        exchanges.queue(blocker, LonExchanges::K_Each, LonExchange::P_Background, step("each", [&] { ran("each"); }));
    EXPECT_EQ(4u, exchanges.getOutstanding()) << "the blocker's and the three waiting for the task";
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return exchanges.getOutstanding() == 0 && !exchanges.isBusy(blocker.getRID()); }));
    const std::vector<std::string> order = runsSoFar();
    ASSERT_EQ(6u, order.size());
    EXPECT_EQ((std::vector<std::string>{"answer", "command"}), std::vector<std::string>(order.begin(), order.begin() + 2));
    EXPECT_EQ(1, std::count(order.begin(), order.end(), "location"));
    EXPECT_EQ(2, std::count(order.begin(), order.end(), "each"));
}

// Each outcome is applied to the owner whose exchange it is, whichever of two ends first.
TEST_F(Exchanges, EachOutcomeReachesTheOwnerOfItsExchange) {
    ASSERT_TRUE(exchanges.start(2, replies.get()));
    Doc a;
    Doc b;
    for (const bool aEndsLast : {true, false}) {
        SCOPED_TRACE(aEndsLast ? "a, started first, ends last" : "a, started first, ends first");
        Gate gate;
        std::vector<std::string> owners;  // exchange > the owner it was applied to
        auto appliedTo = [&](const char* exchange) {
            return [&owners, &a, exchange](Doc& owner) -> std::unique_ptr<LonExchange> {
                owners.push_back(std::string(exchange) + ">" + (&owner == &a ? "a" : "b"));
                return nullptr;
            };
        };
        const std::function<void()> waits = [&] { (void)gate.wait(); };
        exchanges.queue(a, LonExchanges::K_Each, LonExchange::P_Background,
                        step("a", aEndsLast ? waits : nullptr, appliedTo("a")));
        exchanges.queue(b, LonExchanges::K_Each, LonExchange::P_Background,
                        step("b", aEndsLast ? nullptr : waits, appliedTo("b")));
        ASSERT_TRUE(pumpUntil([&] { return owners.size() == 1; }));
        gate.open();
        ASSERT_TRUE(pumpUntil([&] { return owners.size() == 2; }));
        EXPECT_EQ(aEndsLast ? (std::vector<std::string>{"b>b", "a>a"}) : (std::vector<std::string>{"a>a", "b>b"}),
                  owners);
    }
}

TEST_F(Exchanges, AnOwnerThatIsGoneLosesItsOutcomeAndItsQueuedStepsAndTheOthersGoOn) {
    ASSERT_TRUE(exchanges.start(2, replies.get()));
    auto gone = std::make_unique<Doc>();
    const base::Unique::RID goneId = gone->getRID();
    Doc other;
    Gate gate;
    int queuedDropped = 0;
    exchanges.queue(*gone, LonExchanges::K_Each, LonExchange::P_Background, step("out", [&] { (void)gate.wait(); }));
    exchanges.queue(*gone, LonExchanges::K_Each, LonExchange::P_Background, step("queued", [&] { ran("queued"); }),
                    [&] { ++queuedDropped; });
    gone.reset();  // deleted while its exchange is out
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return !exchanges.isBusy(goneId); }));
    EXPECT_EQ((std::vector<std::string>{"dropped out"}), applied);
    EXPECT_EQ(1, queuedDropped) << "the queued step is told once that it never ran";
    exchanges.queue(other, LonExchanges::K_Each, LonExchange::P_Background, step("other"));
    ASSERT_TRUE(pumpUntil([&] { return applied.size() == 2; }));
    EXPECT_EQ("other", applied.back());
    EXPECT_TRUE(runsSoFar().empty()) << "the gone owner's queued step never ran";
}

TEST_F(Exchanges, AFailingStepEndsItsTurnAndAStoppedTasksLateOutcomeIsDropped) {
    ASSERT_TRUE(exchanges.start(1, replies.get()));
    Doc doc;
    exchanges.queue(doc, LonExchanges::K_Each, LonExchange::P_Background,
                    step("throws", nullptr, [](Doc&) -> std::unique_ptr<LonExchange> { throw std::runtime_error("apply"); }));
    exchanges.queue(doc, LonExchanges::K_Each, LonExchange::P_Background,
                    [](base::Unique&) -> std::unique_ptr<LonExchange> { throw std::runtime_error("start"); });
    exchanges.queue(doc, LonExchanges::K_Each, LonExchange::P_Background, step("after"));
    ASSERT_TRUE(pumpUntil([&] { return applied.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"throws", "after"}), applied);

    // An outcome that is still in the reply queue when the tasks stop is not applied.
    LonExchangeMessage* late = outcomeOfStoppedTasks(doc, "late");
    ASSERT_NE(nullptr, late);
    exchanges.complete(*late);
    EXPECT_EQ((std::vector<std::string>{"throws", "after", "dropped late"}), applied);
    EXPECT_FALSE(exchanges.isBusy(doc.getRID()));
}

// The tasks started after a stop take the same task indexes: a late outcome of the stopped ones
// must not end the exchange that runs on the new task of its index.
TEST_F(Exchanges, ALateOutcomeOfStoppedTasksLeavesTheNewTasksExchangeOut) {
    ASSERT_TRUE(exchanges.start(1, replies.get()));
    Doc old;
    Doc current;
    LonExchangeMessage* late = outcomeOfStoppedTasks(old, "old");
    ASSERT_NE(nullptr, late);

    ASSERT_TRUE(exchanges.start(1, replies.get()));
    Gate gate;
    exchanges.queue(current, LonExchanges::K_Each, LonExchange::P_Background, step("current", [&] { (void)gate.wait(); }));
    ASSERT_EQ(1u, exchanges.getOutstanding());
    exchanges.complete(*late);
    EXPECT_EQ((std::vector<std::string>{"dropped old"}), applied);
    EXPECT_TRUE(exchanges.isBusy(current.getRID()));
    EXPECT_EQ(1u, exchanges.getOutstanding()) << "the new task's exchange is still out";
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return !exchanges.isBusy(current.getRID()); }));
    EXPECT_EQ((std::vector<std::string>{"dropped old", "current"}), applied);
}

TEST_F(Exchanges, WithoutServiceTasksAStepRunsWhereItIsQueuedAndAStepItQueuesFollowsIt) {
    Doc doc;
    const std::thread::id here = std::this_thread::get_id();
    std::thread::id ranOn;
    exchanges.queue(doc, LonExchanges::K_Each, LonExchange::P_Answer,
                    step("first", [&] { ranOn = std::this_thread::get_id(); }, [&](Doc& d) -> std::unique_ptr<LonExchange> {
                        exchanges.queue(d, LonExchanges::K_Each, LonExchange::P_Answer, step("queued meanwhile"));
                        return std::make_unique<Probe>("next", nullptr, applied);
                    }));
    EXPECT_EQ(here, ranOn);
    EXPECT_EQ((std::vector<std::string>{"first", "next", "queued meanwhile"}), applied);
    EXPECT_FALSE(exchanges.isBusy(doc.getRID()));
}

}  // namespace
}  // namespace tesk::lon_driver
