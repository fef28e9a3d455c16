#include "tesk/base/Unique.h"

#include <gtest/gtest.h>

#include <thread>

using tesk::base::Unique;

namespace {

// The debug check that keeps the RID table on the driver thread. The binding is process-wide:
// the test starts and leaves it unbound, so that it can run again.
TEST(UniqueOwnerThread, OnlyTheBoundThreadPassesOnceBound) {
    Unique::releaseOwnerThread();
    bool otherBefore = false;
    std::thread([&] { otherBefore = Unique::onOwnerThread(); }).join();
    EXPECT_TRUE(otherBefore);  // nothing bound yet: construction may run anywhere

    Unique::setOwnerThread();
    EXPECT_TRUE(Unique::onOwnerThread());
    bool otherAfter = true;
    std::thread([&] { otherAfter = Unique::onOwnerThread(); }).join();
    EXPECT_FALSE(otherAfter);

    Unique::releaseOwnerThread();
    bool otherReleased = false;
    std::thread([&] { otherReleased = Unique::onOwnerThread(); }).join();
    EXPECT_TRUE(otherReleased);  // once the bound thread has let go, its joiner may tear down
}

}  // namespace
