/*
 * Drives Partition through a subclass whose factory counts the segments it makes and can refuse
 * one. Ranges are registered under limits for segment count, segment size and gap; a rebuild then
 * groups them into segments, which lookups and the partition table expose. The tests cover
 * grouping, lookup, when a rebuild happens, ownership across copies, a large input and the printed
 * form. Two counters carry most of the proof: `created` tells whether a rebuild ran, and the
 * shared `live` count tells whether replaced segments were deleted.
 */
#include "tesk/base/Partition.h"

#include <gtest/gtest.h>

#include <vector>

using tesk::base::Partition;
using tesk::base::Range;

namespace {

// The constructor and destructor keep `live` equal to the number of existing instances, so a
// leaked segment shows as a count that stays too high.
class CountedSegment : public Partition::Segment {
public:
    explicit CountedSegment(const Range& r) : Segment(r) { ++live; }
    ~CountedSegment() override { --live; }
    static int live;
};
int CountedSegment::live = 0;

// Rebuilds reach createSegment for each segment they form. The counter rises before the null
// check, so a refused segment counts as created too.
class TestPartition : public Partition {
public:
    using Partition::Partition;
    int created = 0;
    // Left at its default this is the invalid range, which no formed segment equals, so the
    // factory refuses nothing unless a test sets it.
    Range nullFor;

protected:
    Segment* createSegment(const Range& r) override {
        ++created;
        return r == nullFor ? nullptr : new CountedSegment(r);
    }
};

// Reads the table's keys and never the segments, so it also works for entries whose segment is
// null. The table's order is kept, and comparisons with the result depend on it.
std::vector<Range> segmentsOf(const Partition& p) {
    std::vector<Range> out;
    for (const auto& entry : p.getPartitionTable()) out.push_back(entry.first);
    return out;
}

TEST(Partition, FormsSegments) {
    struct Case {
        const char* name;
        uint32_t maxCount;
        uint32_t maxSize;
        uint32_t maxGap;
        std::vector<Range> ranges;
        std::vector<Range> segments;
    };
    // The first row shows the gap rule with a limit of 4: (0, 4) ends at 4 and the next range
    // starts at 6, so a gap of 2 merges them into (0, 10); the gap of 40 up to 50 starts a new
    // segment. In SizeLimitCloses, (0, 8) exactly fills the limit of 8, and taking in (8, 4) would
    // make 12.
    const Case cases[] = {
        {"SmallGapMergesWideGapSplits", 10, 100, 4, {{0, 4}, {6, 4}, {50, 4}}, {{0, 10}, {50, 4}}},
        {"CountLimitDropsTheRest", 1, 100, 4, {{0, 4}, {6, 4}, {50, 4}}, {{0, 10}}},
        {"SizeLimitCloses", 10, 8, 4, {{0, 4}, {4, 4}, {8, 4}}, {{0, 8}, {8, 4}}},
        {"OverlapsMerge", 10, 100, 0, {{0, 10}, {5, 10}}, {{0, 15}}},
        {"JumpsGapsInsideSubtrees", 10, 50, 2, {{0, 2}, {3, 2}, {10, 2}, {13, 2}, {100, 2}},
         {{0, 5}, {10, 5}, {100, 2}}},
        {"TwoOfThreeGroups", 2, 50, 2, {{0, 2}, {3, 2}, {10, 2}, {13, 2}, {100, 2}}, {{0, 5}, {10, 5}}},
        {"RegisteredOutOfOrder", 10, 100, 4, {{50, 4}, {6, 4}, {0, 4}}, {{0, 10}, {50, 4}}},
        {"Nothing", 10, 100, 4, {}, {}},
    };
    for (const auto& c : cases) {
        TestPartition p(c.maxCount, c.maxSize, c.maxGap);
        for (const Range& r : c.ranges) ASSERT_TRUE(p.registerRange(r)) << c.name;
        // Builds the table explicitly, because the checks below read it without a getSegment call
        // before them.
        p.rebuildTree();
        EXPECT_EQ(segmentsOf(p), c.segments) << c.name;
        EXPECT_EQ(p.getSegmentCount(), c.segments.size()) << c.name;
    }
}

TEST(Partition, GetSegmentFindsTheSegmentHoldingARange) {
    TestPartition p(10, 100, 4);
    for (const Range& r : {Range(0, 4), Range(6, 4), Range(50, 4)}) ASSERT_TRUE(p.registerRange(r));
    struct Case {
        const char* name;
        Range asked;
        Range segment;  // invalid: none
    };
    // A hit needs the whole asked range inside one segment: (8, 4) starts within (0, 10) but ends
    // at 12, so it finds nothing. An empty range at the segment's start still finds it.
    const Case cases[] = {
        {"StartOfSegment", Range(0, 4), Range(0, 10)},
        {"InsideSegment", Range(6, 4), Range(0, 10)},
        {"WholeSegment", Range(0, 10), Range(0, 10)},
        {"SecondSegment", Range(50, 4), Range(50, 4)},
        {"PastTheEnd", Range(8, 4), Range()},
        {"InTheGap", Range(20, 2), Range()},
        {"BeforeAll", Range(0, 0), Range(0, 10)},
        {"LargerThanMaxSize", Range(0, 101), Range()},
    };
    for (const auto& c : cases) {
        Partition::Segment* s = p.getSegment(c.asked);
        if (!c.segment.isValid()) {
            EXPECT_EQ(s, nullptr) << c.name;
        } else {
            // Stops the test here on null, since the next line dereferences the pointer.
            ASSERT_NE(s, nullptr) << c.name;
            EXPECT_EQ(s->getRange(), c.segment) << c.name;
        }
    }
    // All lookups shared one build of two segments; neither the three registrations nor the misses
    // caused another.
    EXPECT_EQ(p.created, 2);
}

// Registrations of an equal range are counted, and the set of ranges changes just when that count
// leaves or reaches zero. Rebuilding waits for a lookup, so the checks call getSegment before they
// read the counters.
TEST(Partition, OnlyFirstRegistrationAndLastUnregistrationRebuild) {
    TestPartition p(10, 100, 4);
    // One above the maximum segment size of 100, so registration refuses it.
    EXPECT_FALSE(p.registerRange(Range(0, 101)));
    EXPECT_FALSE(p.unregisterRange(Range(0, 4)));

    ASSERT_TRUE(p.registerRange(Range(0, 4)));
    ASSERT_NE(p.getSegment(Range(0, 4)), nullptr);
    EXPECT_EQ(p.created, 1);

    struct Step {
        const char* name;
        bool registerIt;
        bool rebuilds;
        bool found;
    };
    // The steps build on each other and must stay in this order: the count for (0, 4) goes from 1
    // to 2, back to 1, then to 0.
    const Step steps[] = {
        {"SecondRegistration", true, false, true},
        {"FirstUnregistration", false, false, true},
        {"LastUnregistration", false, true, false},
    };
    for (const auto& s : steps) {
        int before = p.created;
        bool ok = s.registerIt ? p.registerRange(Range(0, 4)) : p.unregisterRange(Range(0, 4));
        EXPECT_TRUE(ok) << s.name;
        EXPECT_EQ(p.getSegment(Range(0, 4)) != nullptr, s.found) << s.name;
        // A rebuild of an empty partition creates nothing; the table shows it.
        if (s.rebuilds)
            EXPECT_EQ(p.getSegmentCount(), 0u) << s.name;
        else
            EXPECT_EQ(p.created, before) << s.name;
    }
    EXPECT_FALSE(p.unregisterRange(Range(0, 4)));

    // Limits rebuild only when they change.
    ASSERT_TRUE(p.registerRange(Range(0, 4)));
    ASSERT_NE(p.getSegment(Range(0, 4)), nullptr);
    int before = p.created;
    // Both values equal those given to the constructor, so the lookup after them must not create a
    // segment.
    p.setMaxSegmentCount(10);
    p.setMaxSegmentSize(100);
    ASSERT_NE(p.getSegment(Range(0, 4)), nullptr);
    EXPECT_EQ(p.created, before);
    p.setMaxSegmentSize(50);
    ASSERT_NE(p.getSegment(Range(0, 4)), nullptr);
    // One range is registered, so a single rebuild adds exactly one segment.
    EXPECT_EQ(p.created, before + 1);
    EXPECT_EQ(p.getMaxSegmentSize(), 50u);
}

TEST(Partition, OwnsItsSegmentsAcrossRebuildsAndCopies) {
    // The count is shared by the whole program; a segment left over from another test would spoil
    // the sums below.
    ASSERT_EQ(CountedSegment::live, 0);
    {
        TestPartition p(10, 100, 4);
        for (const Range& r : {Range(0, 4), Range(6, 4), Range(50, 4)}) ASSERT_TRUE(p.registerRange(r));
        // With two segments per build, a rebuild that kept the old ones would leave six alive.
        for (int i = 0; i < 3; ++i) p.rebuildTree();
        EXPECT_EQ(CountedSegment::live, 2);

        TestPartition copy(p);
        // The copy forms its own segments when asked; the source's stay untouched.
        Partition::Segment* own = p.getSegment(Range(0, 4));
        Partition::Segment* copied = copy.getSegment(Range(0, 4));
        ASSERT_NE(copied, nullptr);
        EXPECT_NE(own, copied);
        // Two segments belong to the source and two to the copy.
        EXPECT_EQ(CountedSegment::live, 4);

        ASSERT_TRUE(p.unregisterRange(Range(50, 4)));
        EXPECT_EQ(p.getSegment(Range(50, 4)), nullptr);
        EXPECT_NE(copy.getSegment(Range(50, 4)), nullptr);

        // Limits this small could not hold the ranges of `p`, so the lookups below succeed only if
        // assignment brings the limits along.
        TestPartition assigned(1, 1, 1);
        assigned = p;
        EXPECT_EQ(assigned.getMaxSegmentSize(), 100u);
        EXPECT_EQ(assigned.getSegment(Range(50, 4)), nullptr);
        ASSERT_NE(assigned.getSegment(Range(6, 4)), nullptr);
        // One in `p` after the unregistration, two in `copy` and one in `assigned`.
        EXPECT_EQ(CountedSegment::live, 4);
    }
    // The partitions went out of scope with the block and took their segments with them.
    EXPECT_EQ(CountedSegment::live, 0);
}

TEST(Partition, ManyAscendingRangesEachBecomeASegment) {
    // Ascending ranges build a tree as deep as it has leaves: every step to the next leaf
    // jumps a gap far down the tree.
    constexpr uint32_t n = 3000;
    // Neighbours lie 4 apart, for example (0, 4) and (8, 4), so a gap limit of 0 keeps them
    // separate, and the count limit just fits them all.
    TestPartition p(n, 16, 0);
    for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(p.registerRange(Range(i * 8, 4)));
    ASSERT_NE(p.getSegment(Range(8, 4)), nullptr);
    EXPECT_EQ(p.getSegmentCount(), n);
    Partition::Segment* last = p.getSegment(Range((n - 1) * 8, 4));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->getRange(), Range((n - 1) * 8, 4));
}

TEST(Partition, PrintShowsRangesAndTable) {
    TestPartition p(10, 100, 4);
    // Must be set before the rebuild, which is when the factory is asked; the refused segment
    // stays in the table as a null entry.
    p.nullFor = Range(50, 4);
    ASSERT_TRUE(p.registerRange(Range(0, 4)));
    ASSERT_TRUE(p.registerRange(Range(0, 4)));
    ASSERT_TRUE(p.registerRange(Range(50, 4)));
    p.rebuildTree();
    // Comes after the rebuild so that there is a segment to mark; the null entry has to be passed
    // over.
    p.invalidateAll();
    const std::string rule =
        "\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013"
        "\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\u2013\n";
    testing::internal::CaptureStdout();
    p.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              rule + "| Partition\n" + rule +
                  "|   Registered Ranges: \n"
                  "|     (0, 4) -> 2\n"
                  "|     (50, 4) -> 1\n" +
                  rule +
                  "|   Partition Table: \n"
                  "|     (0, 4) -> invalid\n"
                  "|     ((50, 4) , null)\n" +
                  rule);
}

}  // namespace
