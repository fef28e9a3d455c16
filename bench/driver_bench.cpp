// Requests per second through the driver task: N PUTs of a datapoint value are queued to the
// running driver as the in-router queues them (10000 ms, normal priority); the driver dispatches
// each to its device handler, which answers it, commits, and the answers reach a counting
// router. Measured at log level info and at debug (the debug lines go to /dev/null), side by
// side with a plain task that only takes the same records off its queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

#include "Silenced.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/base/Task.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"

namespace {

using tesk::base::Logger;
using tesk::base::MessageQueue;
using tesk::driver::RestRequest;

// Below half the driver queue's 20000 per priority, so senders are never slowed down.
constexpr int64_t kRequests = 8000;

class CountingRouter : public tesk::base::MessageRouter {
public:
    bool send(tesk::base::Message* message, int32_t, MessageQueue::MessagePrio) override {
        delete message;
        count.fetch_add(1, std::memory_order_release);
        return true;
    }
    int64_t getMessageCount() override { return count.load(); }
    std::atomic<int64_t> count{0};
};

// A plug-in's device handler at its leanest: every datapoint write is answered.
class BenchDriver : public tesk::driver::Driver {
public:
    ~BenchDriver() override { stop(); }

    // Follows the completion line of its request: once counted, the request is done.
    void commit() override {
        Driver::commit();
        commits.fetch_add(1, std::memory_order_release);
    }
    std::atomic<int64_t> commits{0};

protected:
    void processRestPutDevice(RestRequest& request) override {
        RestRequest* response = request.createResponse();
        response->setMethod(RestRequest::PUT);
        response->setHttpStatus(200);
        respondResult(response);
    }
};

class CountingTask : public tesk::base::Task {
public:
    ~CountingTask() override { stop(); }
    std::atomic<int64_t> count{0};

protected:
    void process(tesk::base::Message&) override { count.fetch_add(1, std::memory_order_release); }
};

std::vector<RestRequest*> makeRequests(int64_t n) {
    std::vector<RestRequest*> requests;
    requests.reserve(static_cast<size_t>(n));
    const tesk::base::Uri uri("/~/12/fb/3/dp/x/dat/value");
    for (int64_t i = 0; i < n; ++i) {
        auto* r = new RestRequest();
        r->setMethod(RestRequest::PUT);
        r->setUri(uri);
        r->setReqId(i);
        r->setBody(tesk::json::Value(21.5));
        r->setReceiveTime(nullptr);
        requests.push_back(r);
    }
    return requests;
}

void waitUntil(const std::atomic<int64_t>& count, int64_t target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count.load(std::memory_order_acquire) < target && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

using tesk::bench::Silenced;

void BM_DriverPutDpValue(benchmark::State& state, Logger::Level level) {
    const int32_t oldLevel = Logger::_logLevel.load();
    Logger::_logLevel.store(Logger::ERROR);
    CountingRouter router;
    {
        BenchDriver driver;
        driver.setMessageRouter(&router);
        driver.getImpl()->addDocType("12", tesk::driver::DT_Device);
        if (!driver.start("-main")) {
            state.SkipWithError("driver not started");
            return;
        }
        MessageQueue* queue = driver.getMessageQueue();
        int64_t answered = 0;
        for (auto _ : state) {
            state.PauseTiming();
            std::vector<RestRequest*> requests = makeRequests(kRequests);
            state.ResumeTiming();
            {
                Silenced quiet;
                Logger::_logLevel.store(level);
                for (RestRequest* r : requests)
                    if (queue->send(r, MessageQueue::msg_timeout_default, MessageQueue::normal)) ++answered;
                waitUntil(driver.commits, answered);
                Logger::_logLevel.store(Logger::ERROR);
            }
        }
        if (router.count.load() != answered || answered != state.iterations() * kRequests)
            state.SkipWithError("requests or answers missing");
        state.SetItemsProcessed(state.iterations() * kRequests);
    }
    Logger::_logLevel.store(oldLevel);
}

void BM_PlainTaskPeer(benchmark::State& state) {
    const int32_t oldLevel = Logger::_logLevel.load();
    Logger::_logLevel.store(Logger::INFO);
    CountingTask task;
    if (!task.start("-peer")) {
        state.SkipWithError("task not started");
        return;
    }
    MessageQueue* queue = task.getMessageQueue();
    int64_t taken = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RestRequest*> requests = makeRequests(kRequests);
        state.ResumeTiming();
        for (RestRequest* r : requests)
            if (queue->send(r, MessageQueue::msg_timeout_default, MessageQueue::normal)) ++taken;
        waitUntil(task.count, taken);
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
    task.stop();
    Logger::_logLevel.store(oldLevel);
}

BENCHMARK_CAPTURE(BM_DriverPutDpValue, info, Logger::INFO)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DriverPutDpValue, debug, Logger::DEBUG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTaskPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
