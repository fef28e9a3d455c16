/*
 * Checks Range, a start and a size in 32-bit positions, with npos for an unbounded size or an
 * unknown end. Tables of cases cover the end, containment, intersection, gaps, hulls, text and
 * order, with care for sums that would pass the top of the number range. Symmetric operations are
 * run with both operand orders.
 */
#include "tesk/base/Range.h"

#include <gtest/gtest.h>

using tesk::base::Range;

namespace {

constexpr uint32_t npos = Range::npos;

TEST(Range, EndAndContains) {
    struct Case {
        const char* name;
        Range range;
        uint32_t end;
        std::vector<uint32_t> inside;
        std::vector<uint32_t> outside;
    };
    // The end is exclusive: (16, 4) ends at 20, so 19 is inside and 20 is not. In SumOverflows,
    // 0xFFFFFFF0 + 0x20 does not fit in 32 bits; the end becomes npos instead of wrapping to 0x10,
    // which would leave the range's own start outside.
    const Case cases[] = {
        {"Plain", Range(16, 4), 20, {16, 19}, {15, 20}},
        {"EmptyContainsNothing", Range(10, 0), 10, {}, {9, 10, 11}},
        {"UnboundedFromStart", Range(10, npos), npos, {10, 11, 0xFFFFFFFEu}, {0, 9}},
        {"SumOverflows", Range(0xFFFFFFF0u, 0x20), npos, {0xFFFFFFF0u, 0xFFFFFFFEu}, {0xFFFFFFEFu}},
        {"Invalid", Range(), npos, {}, {0, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.range.getEnd(), c.end) << c.name;
        for (uint32_t p : c.inside) EXPECT_TRUE(c.range.contains(p)) << c.name << " " << p;
        for (uint32_t p : c.outside) EXPECT_FALSE(c.range.contains(p)) << c.name << " " << p;
    }
}

TEST(Range, IncludesAndIntersects) {
    struct Case {
        const char* name;
        Range a;
        Range b;
        bool aIncludesB;
        bool intersect;
    };
    // NearTopDoesNotWrap has a second range whose end would wrap to 8 and make it look included or
    // disjoint. An empty range contains no position, yet inside another range it counts as both
    // included and intersecting. StartsBefore overlaps because (4, 2) covers 4 and 5.
    const Case cases[] = {
        {"Inner", Range(0, 10), Range(2, 3), true, true},
        {"SameRange", Range(4, 4), Range(4, 4), true, true},
        {"SticksOut", Range(0, 10), Range(8, 4), false, true},
        {"Touching", Range(0, 4), Range(4, 4), false, false},
        {"Apart", Range(0, 4), Range(8, 4), false, false},
        {"UnboundedHoldsAllAfter", Range(5, npos), Range(1000, 5000), true, true},
        {"StartsBefore", Range(5, npos), Range(4, 2), false, true},
        {"NearTopDoesNotWrap", Range(0xFFFFFFF0u, 0x0F), Range(0xFFFFFFF8u, 0x10), false, true},
        {"EmptyInside", Range(0, 10), Range(3, 0), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.includes(c.b), c.aIncludesB) << c.name;
        EXPECT_EQ(c.a.intersects(c.b), c.intersect) << c.name;
        // Intersection must not depend on the operand order; inclusion does, so it is checked one
        // way.
        EXPECT_EQ(c.b.intersects(c.a), c.intersect) << c.name << " swapped";
    }
}

TEST(Range, GapInEitherOrder) {
    struct Case {
        const char* name;
        Range a;
        Range b;
        uint32_t gap;
    };
    // The gap runs from the end of the left range to the start of the right one: (0, 4) and (8, 4)
    // give 8 - 4 = 4. Touching or overlapping ranges give 0, and an invalid side gives npos, so it
    // can't pass for a neighbour.
    const Case cases[] = {
        {"Apart", Range(0, 4), Range(8, 4), 4},
        {"Contained", Range(0, 10), Range(5, 2), 0},
        {"Touching", Range(0, 4), Range(4, 1), 0},
        {"Overlapping", Range(0, 6), Range(4, 10), 0},
        {"InvalidSide", Range(), Range(0, 4), npos},
        {"UnboundedFirst", Range(0, npos), Range(100, 1), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.getGap(c.b), c.gap) << c.name;
        EXPECT_EQ(c.b.getGap(c.a), c.gap) << c.name << " swapped";
    }
}

TEST(Range, HullAndText) {
    struct Case {
        const char* name;
        Range a;
        Range b;
        Range hull;
        const char* text;
    };
    // The hull runs from the lower start to the higher end, covering any gap: (0, 4) and (8, 4)
    // give (0, 12). An invalid operand on either side makes the result invalid; it is not skipped
    // as an empty one might be.
    const Case cases[] = {
        {"Apart", Range(0, 4), Range(8, 4), Range(0, 12), "(0, 12)"},
        {"RightFirst", Range(8, 4), Range(0, 4), Range(0, 12), "(0, 12)"},
        {"Inner", Range(0, 10), Range(2, 2), Range(0, 10), "(0, 10)"},
        {"InvalidLeftStays", Range(), Range(0, 4), Range(), "(npos, 0)"},
        {"InvalidRightMakesInvalid", Range(0, 4), Range(), Range(), "(npos, 0)"},
        {"UnboundedEnd", Range(10, 4), Range(20, npos), Range(10, npos), "(10, npos)"},
    };
    for (const auto& c : cases) {
        Range sum = c.a + c.b;
        EXPECT_EQ(sum, c.hull) << c.name;
        EXPECT_EQ(sum.toString(), c.text) << c.name;
        // Works on a copy, so that += is held to the same hull as + without changing the case.
        Range acc = c.a;
        acc += c.b;
        EXPECT_EQ(acc, c.hull) << c.name;
    }
    EXPECT_EQ(Range(16, 4).toString(), "(16, 4)");
}

TEST(Range, OrderByStartThenSize) {
    EXPECT_LT(Range(1, 9), Range(2, 1));
    EXPECT_LT(Range(2, 1), Range(2, 3));
    // Equal ranges must not order before each other, or they could not serve as keys in a sorted
    // container.
    EXPECT_FALSE(Range(2, 3) < Range(2, 3));
    EXPECT_NE(Range(2, 3), Range(2, 4));
    Range r(5, 5);
    r.setInvalid();
    EXPECT_FALSE(r.isValid());
    // An invalidated range equals a default one, so nothing of the old start and size remains in
    // the comparison.
    EXPECT_EQ(r, Range());
}

}  // namespace
