#include "tesk/base/Unique.h"

#include <gtest/gtest.h>

#include <thread>

using tesk::base::Unique;

namespace {

// The debug check that keeps the RID table on the driver thread.
TEST(UniqueOwnerThread, OnlyTheBoundThreadPassesOnceBound) {
    bool otherBefore = false;
    std::thread([&] { otherBefore = Unique::onOwnerThread(); }).join();
    EXPECT_TRUE(otherBefore);  // nothing bound yet: construction may run anywhere

    Unique::setOwnerThread();
    EXPECT_TRUE(Unique::onOwnerThread());
    bool otherAfter = true;
    std::thread([&] { otherAfter = Unique::onOwnerThread(); }).join();
    EXPECT_FALSE(otherAfter);
}

}  // namespace
