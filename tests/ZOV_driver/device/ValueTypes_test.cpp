/*
 * Pins down the small value types of the LON driver: domain ids, neuron ids, the pool that hands
 * out ids, and the merging of received file regions. Where many inputs share one rule, a table
 * lists them and a loop builds a fresh object for each row, with the row's name in the failure
 * text. The tests share no objects, but inside a test the steps often build on each other, as when
 * a pool fills up or a shorter value is written over a longer one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/device/FileTransferState.h"
#include "ZOV_driver/lon/IdPool.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace {

using tesk::lon_driver::DomainId;
using tesk::lon_driver::FileRegionList;
using tesk::lon_driver::IdPool;
using tesk::lon_driver::NeuronId;

// hex is the input, length and text the expected result; length counts bytes, so text has twice as
// many characters.
struct DomainTextCase {
    const char* name;
    const char* hex;
    unsigned length;
    const char* text;
};

TEST(DomainIdTest, TextGivesTheLengthRoundedDownToALonTalkLength) {
    // The lengths that come out are 0, 1, 3 and 6: four bytes shrink to three and eight to six.
    // Surplus bytes are cut from the end, and blanks between digits are skipped.
    const DomainTextCase cases[] = {
        {"empty", "", 0, ""},
        {"oneByte", "A5", 1, "A5"},
        {"twoBytesKeepOne", "A5B6", 1, "A5"},
        {"fourBytesKeepThree", "01020304", 3, "010203"},
        {"sixBytes", "0102030405FF", 6, "0102030405FF"},
        {"eightBytesKeepSix", "0102030405060708", 6, "010203040506"},
        {"lowerCaseRead", "ab cd ef", 3, "ABCDEF"},
        {"noHexDigits", "xyz", 0, ""},
    };
    for (const auto& c : cases) {
        DomainId id(c.hex);
        EXPECT_EQ(c.length, id.getLength()) << c.name;
        EXPECT_EQ(c.text, id.toString()) << c.name;
        EXPECT_EQ(c.length == 0, id.isEmpty()) << c.name;
    }
}

TEST(DomainIdTest, FromStringClearsWhatWasThereAndSetKeepsBytesBehindTheLength) {
    DomainId id("AABBCCDDEEFF");
    EXPECT_EQ(1u, id.fromString("11"));
    // Byte 1 held BB before; reading the shorter text zeroed it.
    EXPECT_EQ(0x00, id.getData()[1]);

    const uint8_t two[] = {0x12, 0x34};
    DomainId set("AABBCCDDEEFF");
    // Two bytes round down to one, so 0x34 is not stored and byte 1 keeps its BB, unlike with
    // fromString.
    set.set(two, 2);
    EXPECT_EQ(1u, set.getLength());
    EXPECT_EQ(0x12, set.getData()[0]);
    EXPECT_EQ(0xBB, set.getData()[1]);
    const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    set.set(nine, 9);
    EXPECT_EQ("010203040506", set.toString());
}

TEST(DomainIdTest, EqualityLooksAtTheLengthAndOnlyTheBytesWithinIt) {
    DomainId three("AABBCC");
    DomainId six("AABBCC000000");
    EXPECT_NE(three, six);
    DomainId a("AABBCC");
    DomainId b("AABBCC");
    const uint8_t behind[6] = {0xAA, 0xBB, 0xCC, 0x99, 0x98, 0x97};
    // Writing six bytes and then three leaves 99 98 97 behind the length, so a and b differ only
    // in bytes that equality must ignore.
    b.set(behind, 6);
    b.set(behind, 3);
    EXPECT_EQ(0x99, b.getData()[3]);
    EXPECT_EQ(a, b);
    EXPECT_EQ(DomainId(), DomainId(""));
}

TEST(NeuronIdTest, TextIsTakenOnlyWhenItGivesExactlySixBytes) {
    NeuronId id("00D071FF0001");
    EXPECT_TRUE(id.isValid());
    EXPECT_EQ("00D071FF0001", id.toString());
    // Five and seven bytes are refused instead of rounded as in DomainId, and a refused text
    // leaves the former id in place.
    EXPECT_FALSE(id.fromString("0102030405"));
    EXPECT_FALSE(id.fromString("01020304050607"));
    EXPECT_EQ("00D071FF0001", id.toString());
    // Lower case and a trailing line break are accepted.
    EXPECT_TRUE(id.fromString("0a0b0c0d0e0f\n"));
    EXPECT_EQ("0A0B0C0D0E0F", id.toString());
    EXPECT_FALSE(NeuronId(std::string("0102")).isValid());
}

TEST(NeuronIdTest, AllZeroAndAllOnesAreNoNeuronIdAndIncrementCarries) {
    EXPECT_FALSE(NeuronId().isValid());
    NeuronId ones(std::string("FFFFFFFFFFFF"));
    EXPECT_TRUE(ones.isAllOnes());
    EXPECT_FALSE(ones.isValid());
    NeuronId carry(std::string("00D071FFFFFF"));
    // The last three bytes roll over from FF to 00 and the carry turns 71 into 72.
    carry.increment();
    EXPECT_EQ("00D072000000", carry.toString());
    // Past the highest value the id wraps to all zeros, which is again not valid.
    ones.increment();
    EXPECT_EQ("000000000000", ones.toString());
    // The order goes from the first byte on; comparing from the last byte would put 01 after 00
    // and reverse the result.
    EXPECT_TRUE(NeuronId(std::string("000000000001")) < NeuronId(std::string("000000000100")));
    EXPECT_EQ("00D071FF0010", NeuronId(std::string("00D071FF0000")).add(16).toString());
}

TEST(IdPoolTest, NextFreeGoesRoundRobinAndWrapsToTheMinimum) {
    // Range 1 to 4, -1 as the answer when nothing is free, and 3 as the starting point. An id
    // counts as used once add() is called, so the test adds each one it was given.
    IdPool pool(1, 4, -1, 3);
    int32_t first = pool.getNextFree();
    EXPECT_EQ(3, first);
    pool.add(first);
    int32_t second = pool.getNextFree();
    EXPECT_EQ(4, second);
    pool.add(second);
    EXPECT_EQ(1, pool.getNextFree());
    pool.add(1);
    pool.add(2);
    EXPECT_EQ(-1, pool.getNextFree());
    EXPECT_EQ(-1, pool.getLowestFree());
    // With 3 the only free id, both searches must come back to it.
    EXPECT_TRUE(pool.remove(3));
    EXPECT_EQ(3, pool.getLowestFree());
    EXPECT_EQ(3, pool.getNextFree());
}

TEST(IdPoolTest, IdsOutsideTheRangeAreNeverUsedAndLowestFreeFindsTheFirstGap) {
    IdPool pool(0, 2147483646, -1, 0);
    // An id outside the range is ignored without an error; 0, 1 and 3 are then used, which leaves
    // 2 as the first gap.
    pool.add(-1);
    pool.add(0);
    pool.add(1);
    pool.add(3);
    EXPECT_FALSE(pool.isUsed(-1));
    EXPECT_EQ(2, pool.getLowestFree());
    EXPECT_EQ(2, pool.getNextFree());
    // The range ends one below the largest int32_t and the search starts at its top, so the next
    // step has to wrap to the minimum.
    IdPool top(2147483645, 2147483646, -1, 2147483646);
    EXPECT_EQ(2147483646, top.getNextFree());
    top.add(2147483646);
    EXPECT_EQ(2147483645, top.getNextFree());
}

TEST(IdPoolTest, HighestFreeFindsTheFirstGapFromTheTop) {
    const struct {
        const char* name;
        std::vector<int32_t> used;
        int32_t highest;
    } cases[] = {
        {"empty", {}, 12287},
        {"topTaken", {12287}, 12286},
        {"runFromTheTop", {12285, 12286, 12287}, 12284},
        {"gapBelowTop", {12287, 12285}, 12286},
        {"onlyLowIds", {100, 101}, 12287},
        {"outsideIgnored", {12288, 99}, 12287},
        {"full", {100, 101, 102}, -1},
    };
    for (const auto& c : cases) {
        // The expected result picks the range: a row that expects -1 gets 100 to 102, which its
        // three ids fill, and the others get 100 to 12287. Another full row has to use those same
        // three ids.
        IdPool pool(100, c.highest == -1 ? 102 : 12287, -1, 100);
        for (int32_t id : c.used) pool.add(id);
        EXPECT_EQ(c.highest, pool.getHighestFree()) << c.name;
    }
}

// Each pair is a start and a length: {0, 10} and {10, 5} touch at 10 and become {0, 15}.
struct RegionCase {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> added;
    FileRegionList expected;
};

TEST(FileRegionTest, RegionsThatTouchOrOverlapAreMerged) {
    const RegionCase cases[] = {
        {"adjacentMerge", {{0, 10}, {10, 5}}, {{0, 15}}},
        {"gapKept", {{0, 10}, {20, 5}}, {{0, 10}, {20, 5}}},
        {"insertedInOrder", {{20, 5}, {0, 10}}, {{0, 10}, {20, 5}}},
        {"bridgesTwo", {{0, 10}, {20, 5}, {10, 10}}, {{0, 25}}},
        {"overlapInside", {{0, 30}, {5, 5}}, {{0, 30}}},
        {"emptyIgnored", {{5, 0}}, {}},
    };
    for (const auto& c : cases) {
        FileRegionList list;
        // Regions go into the same list one by one, so their order in the row matters: in
        // bridgesTwo the last one closes the gap from 10 to 20 and three pieces become {0, 25}.
        for (const auto& r : c.added) tesk::lon_driver::mergeReceivedRegion(r.first, r.second, list);
        EXPECT_EQ(c.expected, list) << c.name;
    }
}

}  // namespace
