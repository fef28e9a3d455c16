// Timer costs side by side with Boost.Asio's steady_timer:
//  - schedule + unschedule of one timer while N others (10^4, 10^5) are pending;
//  - latency from a timer's due time to its listener, through the timer thread, the target
//    queue and the task that owns it; Asio's handler on its io_context thread, and the same
//    handler handing a record through a task queue, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/Logger.h"
#include "tesk/base/Message.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/Task.h"
#include "tesk/base/Timer.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/base/TimerThread.h"

namespace {

using namespace tesk::base;
using Clock = std::chrono::steady_clock;
// One latency iteration takes this many samples, so the percentiles are picked from 200 sorted
// values.
constexpr int kLatencySamples = 200;

// Due times are subtracted from this value, so they must count from the same steady clock epoch.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class NoopListener : public ITimerListener {
public:
    void onTimer(Timer&) override {}
};

// Stands in for the driver: its queue is the registry's target and its loop dispatches.
class DriverTask : public Task {
public:
    DriverTask() : Task(20000) {}
    // The order matters: the timer thread ends first, so it no longer posts when the target queue
    // is cleared, and the loop stops last. Stopping it here rather than in the base destructor
    // keeps the overrides below in place while the loop may still call them.
    ~DriverTask() override {
        TimerRegistry::getInstance().getTimerThread().stop();
        TimerRegistry::getInstance().setTargetQueue(nullptr);
        stop();
    }
    // Time of the last plain message handled on the loop; zero means none since the last reset,
    // which is what the waiting threads spin on.
    std::atomic<int64_t> handledNs{0};

protected:
    // Runs on the task's loop. The target queue is set before the timer thread starts, so the
    // thread has a destination from its first event.
    void init() override {
        TimerRegistry::getInstance().setTargetQueue(getMessageQueue());
        if (!TimerRegistry::getInstance().startTimerThread()) std::abort();
    }
    void process(Message&) override { handledNs.store(nowNs()); }
    // Timer events go back to the registry here, so listeners run on this task's thread and not on
    // the timer thread.
    void process(StaticMessage& record) override {
        if (const TimerEvent* event = record.getTimerEvent())
            TimerRegistry::getInstance().dispatch(*event);
        else
            Task::process(record);
    }
};

// On return handledNs is nonzero, so a caller that waits on it again must reset it first.
void startDriver(DriverTask& driver) {
    if (!driver.start("-main")) std::abort();
    // Wait for init: the target queue is set once the loop runs.
    if (!driver.getMessageQueue()->send(new Message(), MessageQueue::msg_timeout_default, MessageQueue::normal))
        std::abort();
    while (driver.handledNs.load() == 0) std::this_thread::yield();
}

// Sorts the caller's samples in place and needs at least one, since size() - 1 would wrap on an
// empty vector. The index is truncated: with 200 samples, p50 reads index 99, p99 index 197 and
// max index 199.
void reportLatency(benchmark::State& state, std::vector<int64_t>& ns) {
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return static_cast<double>(ns[static_cast<size_t>(q * (ns.size() - 1))]) / 1000.0; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = at(1.0);
}

// --- schedule / unschedule ---------------------------------------------------------------

void BM_TeskStartStop(benchmark::State& state) {
    Logger::setLogLevel("error");
    DriverTask driver;
    startDriver(driver);
    NoopListener listener;
    const int64_t pending = state.range(0);
    std::vector<Timer> timers(static_cast<size_t>(pending));
    // One hour is far beyond the run, so these timers stay pending and only add load to the
    // structure being measured.
    for (Timer& t : timers)
        if (!t.start(&listener, 3600 * 1000, true)) std::abort();
    Timer timer;
    for (auto _ : state) {
        if (!timer.start(&listener, 3600 * 1000, true)) std::abort();
        timer.stop();
    }
    state.SetItemsProcessed(state.iterations());
    for (Timer& t : timers) t.stop();
}

void BM_AsioStartCancel(benchmark::State& state) {
    boost::asio::io_context io;
    // Keeps run() from returning while no wait is outstanding.
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    const int64_t pending = state.range(0);
    std::vector<std::unique_ptr<boost::asio::steady_timer>> timers;
    timers.reserve(static_cast<size_t>(pending));
    for (int64_t i = 0; i < pending; ++i) {
        timers.push_back(std::make_unique<boost::asio::steady_timer>(io, std::chrono::hours(1)));
        timers.back()->async_wait([](const boost::system::error_code&) {});
    }
    boost::asio::steady_timer timer(io);
    for (auto _ : state) {
        timer.expires_after(std::chrono::hours(1));
        timer.async_wait([](const boost::system::error_code&) {});
        // Cancelling completes the wait with an error, and its handler then runs on the runner
        // thread, outside the calling thread's path but at the same time.
        timer.cancel();
    }
    state.SetItemsProcessed(state.iterations());
    // Without these cancels, run() would stay busy until the one-hour waits expire, and join()
    // would block as long.
    for (auto& t : timers) t->cancel();
    guard.reset();
    runner.join();
}

// --- due time to listener -----------------------------------------------------------------

class StampingListener : public ITimerListener {
public:
    std::atomic<int64_t> calledNs{0};
    void onTimer(Timer&) override { calledNs.store(nowNs()); }
};

void BM_TeskLatency(benchmark::State& state) {
    Logger::setLogLevel("error");
    DriverTask driver;
    startDriver(driver);
    StampingListener listener;
    Timer timer;
    std::vector<int64_t> latencies;
    for (auto _ : state) {
        for (int i = 0; i < kLatencySamples; ++i) {
            // The due time is the start's millisecond plus the period; retry when the
            // millisecond changed during the start.
            int64_t before, after;
            do {
                // Cleared before the start, because clearing afterwards could erase a stamp
                // already written and leave the wait below spinning.
                listener.calledNs.store(0);
                before = TimerThread::monotonicMs();
                if (!timer.start(&listener, 2, false)) std::abort();
                after = TimerThread::monotonicMs();
                // If before is 1000 and after is 1001, the due time could be 1002 or 1003, so the
                // attempt is dropped. With 1000 on both sides it is 1002 ms, or 1002000000 ns.
                if (before != after) timer.stop();
            } while (before != after);
            const int64_t dueNs = (before + 2) * 1000000;
            while (listener.calledNs.load() == 0) std::this_thread::yield();
            latencies.push_back(listener.calledNs.load() - dueNs);
        }
    }
    reportLatency(state, latencies);
}

void BM_AsioLatency(benchmark::State& state, bool throughQueue) {
    Logger::setLogLevel("error");
    DriverTask driver;  // only its queue and loop are used here
    startDriver(driver);
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    boost::asio::steady_timer timer(io);
    std::atomic<int64_t> calledNs{0};
    std::vector<int64_t> latencies;
    for (auto _ : state) {
        for (int i = 0; i < kLatencySamples; ++i) {
            calledNs.store(0);
            driver.handledNs.store(0);
            // An absolute due time keeps the cost of arming the timer from shifting the reference
            // point.
            const auto due = Clock::now() + std::chrono::milliseconds(2);
            const int64_t dueNs = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
            timer.expires_at(due);
            // Capturing by reference works because the loop does not move on until the stamp from
            // this wait is seen.
            timer.async_wait([&](const boost::system::error_code&) {
                if (throughQueue)
                    (void)driver.getMessageQueue()->send(new Message(), MessageQueue::msg_timeout_1sec,
                                                         MessageQueue::timer);
                else
                    calledNs.store(nowNs());
            });
            // The stamp comes from the driver's loop in the queued case and from the io_context
            // thread in the direct one.
            std::atomic<int64_t>& seen = throughQueue ? driver.handledNs : calledNs;
            while (seen.load() == 0) std::this_thread::yield();
            latencies.push_back(seen.load() - dueNs);
        }
    }
    reportLatency(state, latencies);
    // Every wait has completed by now, so dropping the guard is enough for run() to return. The
    // join must come before io and the driver are destroyed.
    guard.reset();
    runner.join();
}

BENCHMARK(BM_TeskStartStop)->Arg(10000)->Arg(100000)->ArgName("pending");
BENCHMARK(BM_AsioStartCancel)->Arg(10000)->Arg(100000)->ArgName("pending");
// A single iteration already holds all samples, so the reported time covers 200 waits and the
// latency itself is in the counters.
BENCHMARK(BM_TeskLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AsioLatency, direct, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AsioLatency, through_task_queue, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
