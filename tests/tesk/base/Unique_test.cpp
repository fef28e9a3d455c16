/*
 * Checks that a Unique object can be found by its RID from construction until destruction.
 * Numbering continues across all objects in the process, so the tests compare new RIDs with
 * earlier ones instead of fixed values.
 */
#include "tesk/base/Unique.h"

#include <gtest/gtest.h>

#include <memory>

using tesk::base::Unique;

namespace {

struct Doc : Unique {};

TEST(Unique, RidsAreSequentialNeverReusedAndFound) {
    auto a = std::make_unique<Doc>();
    auto b = std::make_unique<Doc>();
    const Unique::RID ra = a->getRID();
    const Unique::RID rb = b->getRID();
    EXPECT_GT(ra, Unique::InvalidRID);
    EXPECT_EQ(rb, ra + 1);
    EXPECT_EQ(Unique::find(ra), a.get());
    EXPECT_EQ(Unique::find(rb), b.get());

    a.reset();
    b.reset();
    EXPECT_EQ(Unique::find(ra), nullptr);
    EXPECT_EQ(Unique::find(rb), nullptr);

    Doc c;
    // Destroying a and b does not free their numbers.
    EXPECT_EQ(c.getRID(), rb + 1);
    EXPECT_EQ(Unique::find(c.getRID()), &c);
}

TEST(Unique, UnknownRidsFindNothing) {
    Doc d;
    EXPECT_EQ(Unique::find(Unique::InvalidRID), nullptr);
    EXPECT_EQ(Unique::find(d.getRID() + 1000), nullptr);
    EXPECT_EQ(Unique::find(-1), nullptr);
}

}  // namespace
