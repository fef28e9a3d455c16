/*
 * Checks that the resolver accepts repeated starts and stops, and that its thread body names the
 * thread it runs on.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "tesk/util/DnsUtils.h"

using tesk::util::DnsUtils;

namespace {

TEST(DnsResolverThread, StartsAndJoinsItsThreadInAnyOrder) {
    for (int i = 0; i < 50; ++i) {
        DnsUtils::DnsResolver resolver;
        // Odd rounds stop a resolver that was never started. The last start has no stop, so the
        // resolver is destroyed while started.
        if (i % 2) resolver.stopThread();
        resolver.startThread();
        resolver.startThread();
        resolver.stopThread();
        resolver.stopThread();
        resolver.startThread();
    }
}

TEST(DnsResolverThread, BodyNamesTheThread) {
    DnsUtils::DnsResolver resolver;
    std::string name;
    std::thread t([&] {
        resolver.thread();
        char buffer[32] = {};
        ASSERT_EQ(::pthread_getname_np(::pthread_self(), buffer, sizeof buffer), 0);
        name = buffer;
    });
    t.join();
    EXPECT_EQ(name, "CS:DnsResolver");
}

}  // namespace
