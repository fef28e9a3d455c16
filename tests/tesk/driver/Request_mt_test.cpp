/*
 * Runs id generation and the request factory from several threads at once and checks that no id is
 * lost or repeated and no build fails. Both tests touch process-wide state, the id counter and the
 * log level. Threads write into a slot of their own, and the slots are read after the joins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/driver/RequestFactory.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SubscriptionRequest.h"

using tesk::driver::Request;
using tesk::driver::RequestFactory;
using tesk::driver::RestRequest;

namespace {

// Other tests of this program generate ids too: the ids follow on from the last one given.
TEST(RequestThreads, GeneratedIdsAreUniqueAndDense) {
    // Read before the threads start. Another id drawn elsewhere during the run would break the
    // dense check below.
    const int64_t first = Request::lastMsgId.load() + 1;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            RestRequest r;
            for (int i = 0; i < kPerThread; ++i) {
                r.generateMsgId();
                // No lock is needed: each thread appends to its own inner vector, and the outer
                // one keeps its size.
                ids[t].push_back(r.getMsgId());
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<int64_t> all;
    for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
    // After sorting, place i must hold first + i, up to first + 19999. A repeated or skipped id
    // shifts the rest.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], first + static_cast<int64_t>(i));
}

// The MQTT client thread and the socket reader build requests at the same time.
TEST(RequestThreads, FactoryFromSeveralThreads) {
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
    const std::string texts[] = {
        R"({"method":"PUT","url":"/~/12/fb/3/dp/7/dat/value","msgID":1,"body":21.5})",
        R"({"method":"acknowledgeDelta","url":"/~/3","success":true})",
        R"({"method":"changedFull","data":{"a":1}})",
    };
    std::vector<std::thread> threads;
    std::vector<int> built(3, 0);
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Thread 1 starts with texts[1], then takes 2, 0, 1, so the threads mix the REST
                // and subscription paths.
                std::unique_ptr<Request> r(
                    RequestFactory::createRequestFromString(texts[(t + i) % 3], RequestFactory::M_UrlFromText, ""));
                if (r && !r->toString().empty()) ++built[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int n : built) EXPECT_EQ(n, 2000);
}

}  // namespace
