/*
 * Exercises the semaphores, watchdog timers and dotted address helpers of the OS layer against
 * real time and real threads. Watchdog routines are plain functions, so they report through
 * file-level atomics, which the test thread polls with waitFor. The count in fired runs on through
 * the whole watchdog test: each stage expects one more than the stage before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/LonStack/LtOs.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(OsLayer, BinarySemaphoreTimesOutHoldsOneGiveAndWakesAWaiter) {
    SEM_ID sem = semBCreatez();
    EXPECT_EQ(ERROR, semTake(sem, NO_WAIT));  // created empty
    const auto start = Clock::now();
    EXPECT_EQ(ERROR, semTake(sem, msToTicksX(50)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

    semGive(sem);
    semGive(sem);  // a binary semaphore counts to one
    EXPECT_EQ(OK, semTake(sem, NO_WAIT));
    EXPECT_EQ(ERROR, semTake(sem, NO_WAIT));

    std::thread giver([sem] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        semGive(sem);
    });
    // A lost wake-up would hang here, as this wait has no limit. The giver sleeps first so that
    // the take is normally already waiting.
    EXPECT_EQ(OK, semTake(sem, WAIT_FOREVER));
    giver.join();
    EXPECT_EQ(OK, semDelete(sem));
    EXPECT_EQ(ERROR, semTake(nullptr, NO_WAIT));
    EXPECT_EQ(ERROR, semGive(nullptr));
}

std::atomic<int> fired{0};
std::atomic<int> lastParameter{0};
WDOG_ID selfDeleting = nullptr;

void countFire(int parameter) {
    // The parameter is stored before the count rises, so a test that has seen the new count also
    // reads the matching parameter.
    lastParameter.store(parameter);
    fired.fetch_add(1);
}

void deleteSelf(int) {
    // The count rises only after wdDelete has returned, so a delete that blocked on its own
    // routine would show as a timeout in waitFor.
    wdDelete(selfDeleting);
    fired.fetch_add(1);
}

bool waitFor(int count, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (fired.load() < count && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fired.load() >= count;
}

TEST(OsLayer, WatchdogFiresOnceAfterItsTicksAndCancelOrRestartWins) {
    fired = 0;
    WDOG_ID wd = wdCreate();
    // Read before the start, so the difference cannot come out too small; unsigned subtraction
    // stays right if the tick counter wraps.
    const uint32_t before = tickGet();
    ASSERT_EQ(OK, wdStart(wd, 30, countFire, 7));
    ASSERT_TRUE(waitFor(1, 2000));
    EXPECT_GE(tickGet() - before, 30u);
    EXPECT_EQ(7, lastParameter.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, fired.load());  // one shot

    ASSERT_EQ(OK, wdStart(wd, 20, countFire, 1));
    ASSERT_EQ(OK, wdCancel(wd));
    ASSERT_EQ(OK, wdStart(wd, 200, countFire, 2));
    ASSERT_EQ(OK, wdStart(wd, 10, countFire, 3));  // re-arming replaces the earlier time
    ASSERT_TRUE(waitFor(2, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Parameter 1 was cancelled and 2 was replaced, so only 3 may add to the count.
    EXPECT_EQ(2, fired.load());
    EXPECT_EQ(3, lastParameter.load());
    EXPECT_EQ(OK, wdDelete(wd));

    // A routine may delete its own watchdog.
    selfDeleting = wdCreate();
    ASSERT_EQ(OK, wdStart(selfDeleting, 1, deleteSelf, 0));
    EXPECT_TRUE(waitFor(3, 2000));
    EXPECT_EQ(ERROR, wdStart(nullptr, 1, countFire, 0));
}

TEST(OsLayer, DottedAddresses) {
    EXPECT_EQ(0xC0A80001u, vxsAddrGetAddr("192.168.0.1"));
    EXPECT_EQ(0x7F000001u, vxsAddrGetAddr("127.0.0.1"));
    // All ones is the error result, here for a missing part, an octet above 255 and null.
    EXPECT_EQ(0xFFFFFFFFu, vxsAddrGetAddr("192.168.0"));
    EXPECT_EQ(0xFFFFFFFFu, vxsAddrGetAddr("300.1.1.1"));
    EXPECT_EQ(0xFFFFFFFFu, vxsAddrGetAddr(nullptr));
    char own[16];
    ASSERT_EQ(OK, vxsAddrDotted(own));
    EXPECT_NE(0xFFFFFFFFu, vxsAddrGetAddr(own));
}

}  // namespace
