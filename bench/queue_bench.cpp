// Cross-thread throughput and latency of the task queue, side by side with a plain
// std::mutex + std::condition_variable + std::deque queue carrying the same heap records, and
// (one producer only) a bounded lock-free single-producer queue whose consumer spins.
// Producers: 1, 4 and 16, for how the cost grows with contention.
//
// Two payloads: "msg" sends a heap message per record, as tasks do (its new and delete are the
// sender's and receiver's, not the queue's); "rec" sends records only (a timer-event record
// carrying the send time), which is what the queue itself costs.
//
// Burst: producers send as fast as they can; the latency then includes the time spent queued.
// Only one record in kBurstSample carries a send time, so two clock readings per record do not
// swamp what is measured (post and take); every queue kind is stamped the same way.
// Paced: 200000 records/s in all, so the latency is the hand-over itself (wake-up included);
// every record is stamped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

#include "tesk/base/Logger.h"
#include "tesk/base/Message.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/TimerEvent.h"

namespace {

using tesk::base::Message;
using tesk::base::MessageQueue;
using tesk::base::StaticMessage;
using tesk::base::TimerEvent;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kCapacity = 10000;  // the capacity of an ordinary task's queue
constexpr int64_t kBurstMessages = 400000;
constexpr int64_t kPacedMessages = 40000;
constexpr int64_t kPaceGapNs = 5000;
constexpr int64_t kBurstSample = 64;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct StampedMessage : Message {
    explicit StampedMessage(int64_t stamp) : sentNs(stamp) {}
    int64_t sentNs;
};

class PlainQueue {
public:
    void push(StaticMessage* record) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _items.push_back(record);
        }
        _cv.notify_one();
    }
    StaticMessage* pop() {
        std::unique_lock<std::mutex> lock(_mutex);
        _cv.wait(lock, [this] { return !_items.empty(); });
        StaticMessage* record = _items.front();
        _items.pop_front();
        return record;
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<StaticMessage*> _items;
};

enum class Kind { TeskStatsOn, TeskStatsOff, Plain, Spsc };

struct Latencies {
    std::vector<int64_t> ns;
    void report(benchmark::State& state) {
        if (ns.empty()) return;
        std::sort(ns.begin(), ns.end());
        auto at = [this](double q) { return static_cast<double>(ns[static_cast<size_t>(q * (ns.size() - 1))]) / 1000.0; };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
    }
};

void paceUntil(int64_t deadlineNs) {
    while (nowNs() < deadlineNs) {
    }
}

// One round: `producers` threads send `total` records between them, one consumer takes them.
// Returns the number of records that went through.
int64_t runRound(Kind kind, bool messages, uint32_t capacity, int producers, int64_t total, int64_t gapNs,
              std::vector<int64_t>& latencies) {
    std::unique_ptr<MessageQueue> queue;
    PlainQueue plain;
    // Room for as many records as the task queue's back-pressure lets through unhindered.
    boost::lockfree::spsc_queue<StaticMessage*, boost::lockfree::capacity<kCapacity / 2>> spsc;
    if (kind == Kind::TeskStatsOn || kind == Kind::TeskStatsOff) {
        queue.reset(MessageQueue::create(capacity));
        queue->setOptions({kind == Kind::TeskStatsOn, kind == Kind::TeskStatsOn, false});
    }
    const int64_t perProducer = total / producers;
    const int64_t expected = perProducer * producers;
    std::atomic<bool> ready{false};

    std::thread consumer([&] {
        if (queue) queue->setOwnerThread(std::this_thread::get_id());
        ready.store(true);
        for (int64_t i = 0; i < expected; ++i) {
            StaticMessage* record = nullptr;
            if (queue) record = queue->receive(MessageQueue::msg_tiemout_forever, MessageQueue::low);
            else if (kind == Kind::Spsc) while (!spsc.pop(record)) {}
            else record = plain.pop();
            const int64_t sentNs = messages
                                       ? static_cast<const StampedMessage*>(record->getDynamicMessage())->sentNs
                                       : record->getTimerEvent()->timestamp;
            if (sentNs != 0) latencies.push_back(nowNs() - sentNs);
            delete record;
        }
    });
    while (!ready.load()) std::this_thread::yield();

    std::vector<std::thread> senders;
    for (int p = 0; p < producers; ++p) {
        senders.emplace_back([&] {
            int64_t next = nowNs();
            for (int64_t i = 0; i < perProducer; ++i) {
                if (gapNs > 0) {
                    next += gapNs;
                    paceUntil(next);
                }
                // 0: not stamped. Timer id -1: the record stands for no timer.
                const int64_t stamp = (gapNs > 0 || i % kBurstSample == 0) ? nowNs() : 0;
                auto* record = messages ? new StaticMessage(new StampedMessage(stamp))
                                        : new StaticMessage(TimerEvent(-1, stamp));
                if (queue) {
                    if (!queue->send(record, MessageQueue::msg_timeout_default, MessageQueue::normal)) std::abort();
                } else if (kind == Kind::Spsc) {
                    while (!spsc.push(record)) {}
                } else {
                    plain.push(record);
                }
            }
        });
    }
    for (auto& sender : senders) sender.join();
    consumer.join();
    return expected;
}

void BM_Queue(benchmark::State& state, Kind kind, bool messages, uint32_t capacity, bool paced) {
    tesk::base::Logger::setLogLevel("error");
    const int producers = static_cast<int>(state.range(0));
    const int64_t total = paced ? kPacedMessages : kBurstMessages;
    Latencies latencies;
    latencies.ns.reserve(static_cast<size_t>(total) * 8);
    int64_t items = 0;
    for (auto _ : state) {
        std::vector<int64_t> round;
        round.reserve(static_cast<size_t>(total));
        items += runRound(kind, messages, capacity, producers, total, paced ? kPaceGapNs * producers : 0, round);
        latencies.ns.insert(latencies.ns.end(), round.begin(), round.end());
    }
    state.SetItemsProcessed(items);
    latencies.report(state);
}

#define TESK_QUEUE_BENCH(name, kind, messages, capacity, paced)                                       \
    BENCHMARK_CAPTURE(BM_Queue, name, kind, messages, capacity, paced)                                \
        ->Arg(1)->Arg(4)->Arg(16)->ArgName("producers")->UseRealTime()->Unit(benchmark::kMillisecond) \
        ->MinTime(0.5)

// cap10000: the capacity of an ordinary task's queue (back-pressure above 5000 queued);
// unbounded: capacity 0, like the plain queue.
TESK_QUEUE_BENCH(burst_rec_tesk_cap10000_stats_on, Kind::TeskStatsOn, false, kCapacity, false);
TESK_QUEUE_BENCH(burst_rec_tesk_cap10000_stats_off, Kind::TeskStatsOff, false, kCapacity, false);
TESK_QUEUE_BENCH(burst_rec_plain, Kind::Plain, false, 0, false);
BENCHMARK_CAPTURE(BM_Queue, burst_rec_spsc, Kind::Spsc, false, 0, false)->Arg(1)->ArgName("producers")
    ->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
TESK_QUEUE_BENCH(burst_msg_tesk_cap10000_stats_on, Kind::TeskStatsOn, true, kCapacity, false);
TESK_QUEUE_BENCH(burst_msg_tesk_cap10000_stats_off, Kind::TeskStatsOff, true, kCapacity, false);
TESK_QUEUE_BENCH(burst_msg_tesk_unbounded_stats_on, Kind::TeskStatsOn, true, 0, false);
TESK_QUEUE_BENCH(burst_msg_tesk_unbounded_stats_off, Kind::TeskStatsOff, true, 0, false);
TESK_QUEUE_BENCH(burst_msg_plain, Kind::Plain, true, 0, false);
BENCHMARK_CAPTURE(BM_Queue, burst_msg_spsc, Kind::Spsc, true, 0, false)->Arg(1)->ArgName("producers")
    ->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
TESK_QUEUE_BENCH(paced_msg_tesk_cap10000_stats_on, Kind::TeskStatsOn, true, kCapacity, true);
TESK_QUEUE_BENCH(paced_msg_tesk_cap10000_stats_off, Kind::TeskStatsOff, true, kCapacity, true);
TESK_QUEUE_BENCH(paced_msg_plain, Kind::Plain, true, 0, true);

}  // namespace

BENCHMARK_MAIN();
