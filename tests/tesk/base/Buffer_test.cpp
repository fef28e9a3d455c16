/*
 * Pins down the byte buffer's contract: who owns the block, how reserved room differs from size,
 * and how bit fields are read and written. Small helpers build buffers from byte lists or integers
 * and turn them back into hex text or integers, so results are compared with values worked out
 * apart from the buffer. Bit operations run in both byte orders, where bit 0 is the least
 * significant bit of the whole value. Tables give readable examples, and two exhaustive loops
 * compare extraction and injection with plain 64-bit shifts and masks.
 */
#include "tesk/base/Buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

using tesk::base::Buffer;

namespace {

Buffer bytes(std::initializer_list<unsigned char> list) {
    std::vector<unsigned char> v(list);
    return Buffer(v.data(), static_cast<unsigned int>(v.size()));
}

// Own hex form, so these tests do not lean on the hex utilities.
std::string hex(const Buffer& b) {
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < b.getSize(); ++i) {
        std::snprintf(two, sizeof two, "%02X", b[i]);
        if (i) out += ' ';
        out += two;
    }
    return out;
}

// Buffer of n bytes holding v in the given order (least significant byte first when !bigEndian).
Buffer fromInteger(uint64_t v, unsigned int n, bool bigEndian) {
    Buffer b(n);
    // Step i handles the byte worth 256^i. With n = 2 and v = 0x1234, i = 0 takes 0x34, which goes
    // to index 1 in big endian and to index 0 in little endian.
    for (unsigned int i = 0; i < n; ++i) b[bigEndian ? n - 1 - i : i] = static_cast<unsigned char>(v >> (8 * i));
    return b;
}

// Inverse of fromInteger. The buffer may hold at most 8 bytes, because a ninth would shift a
// 64-bit value by 64, which is undefined.
uint64_t toInteger(const Buffer& b, bool bigEndian) {
    uint64_t v = 0;
    for (unsigned int i = 0; i < b.getSize(); ++i)
        v |= static_cast<uint64_t>(b[bigEndian ? b.getSize() - 1 - i : i]) << (8 * i);
    return v;
}

// A full-width count gets its own branch because shifting a 64-bit value by 64 is undefined. For
// example, lowBits(12) is 0xFFF.
uint64_t lowBits(unsigned int count) { return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1; }

}  // namespace

TEST(BufferOwnership, ConstructionCopyMoveAndRelease) {
    // A null source with a count means that many zero bytes, in a block of exactly that size.
    Buffer zeros(nullptr, 3);
    EXPECT_EQ(hex(zeros), "00 00 00");
    EXPECT_EQ(zeros.getReserved(), 3u);

    Buffer empty(0u);
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_EQ(empty.getData(), nullptr);

    Buffer original = bytes({1, 2, 3});
    Buffer copy(original);
    copy[0] = 9;
    EXPECT_EQ(hex(original), "01 02 03") << "a copy must not share the block";
    Buffer assigned;
    assigned = original;
    Buffer& alias = assigned;
    // Assigns the buffer to itself through a reference. An assignment that freed the old block
    // before copying would lose the bytes here.
    assigned = alias;
    EXPECT_EQ(hex(assigned), "01 02 03");

    Buffer moved(std::move(copy));
    EXPECT_EQ(hex(moved), "09 02 03");
    // A moved-from buffer must hold no block, otherwise two destructors would free the same one.
    EXPECT_EQ(copy.getData(), nullptr);
    EXPECT_EQ(copy.getReserved(), 0u);
    assigned = std::move(moved);
    EXPECT_EQ(hex(assigned), "09 02 03");
    EXPECT_EQ(moved.getData(), nullptr);

    // After release the caller owns the block; the sanitizer build catches a double free.
    unsigned char* taken = assigned.getData();
    // Forgets the block without freeing it, so the pointer has to be fetched beforehand. Without
    // the delete[] below the block would leak.
    assigned.release();
    EXPECT_EQ(assigned.getSize(), 0u);
    EXPECT_EQ(assigned.getData(), nullptr);
    delete[] taken;

    original.clear();
    EXPECT_EQ(original.getReserved(), 0u);
    EXPECT_EQ(original.getData(), nullptr);
}

TEST(BufferContent, SetDataFromOwnBytesAndEmptying) {
    Buffer b = bytes({1, 2, 3, 4});
    // The source lies inside the buffer's own block, so the bytes must be taken before that block
    // is freed or overwritten.
    b.setData(b.getData() + 2, 2);
    EXPECT_EQ(hex(b), "03 04");

    // Here null empties the buffer whatever the count, unlike the constructor and append, where
    // null stands for zero bytes.
    b.setData(nullptr, 5);
    EXPECT_EQ(b.getSize(), 0u);
    EXPECT_EQ(b.getData(), nullptr);

    const unsigned char six[6] = {1, 2, 3, 4, 5, 6};
    b.setData(six, 6);
    // Growing reserves half as much again as needed: 6 bytes give 6 + 3 = 9.
    EXPECT_EQ(b.getReserved(), 9u);
    b.setData(six, 2);
    EXPECT_EQ(b.getReserved(), 9u) << "a block large enough is reused";
}

TEST(BufferContent, SetSizeZeroesEveryNewByte) {
    Buffer b = bytes({0xAA, 0xBB, 0xCC, 0xDD});
    // The shrink keeps the block of 4, so CC and DD still lie behind the content until the next
    // line grows over them.
    b.setSize(2);
    b.setSize(4);
    EXPECT_EQ(hex(b), "AA BB 00 00") << "room left by a shrink must not reappear";
    EXPECT_EQ(b.getReserved(), 4u);

    // Ten bytes no longer fit the block of 4, so a new one of 10 + 5 = 15 is made.
    b.setSize(10);
    EXPECT_EQ(hex(b), "AA BB 00 00 00 00 00 00 00 00");
    EXPECT_EQ(b.getReserved(), 15u);

    // Size 0 keeps the block, unlike setData with null, so the old AA could come back as the first
    // byte if growing did not clear it.
    b.setSize(0);
    EXPECT_NE(b.getData(), nullptr);
    b.setSize(1);
    EXPECT_EQ(hex(b), "00");

    b[0] = 0xEE;
    b.setZero();
    b.setSize(15);
    EXPECT_EQ(b.getBuffer(0, 15), Buffer(15)) << "setZero clears the reserved room too";
}

TEST(BufferContent, ShiftAndUnshift) {
    struct Case {
        const char* name;
        std::initializer_list<unsigned char> in;
        bool shift;
        unsigned int n;
        const char* want;
    } cases[] = {
        {"shift 0 keeps all", {1, 2, 3}, true, 0, "01 02 03"},
        {"shift 1 drops the first", {1, 2, 3}, true, 1, "02 03"},
        {"shift by size empties", {1, 2, 3}, true, 3, ""},
        {"shift past size empties", {1, 2, 3}, true, 4, ""},
        {"unshift 2 puts zeros in front", {0xAA}, false, 2, "00 00 AA"},
        {"unshift 0 keeps all", {0xAA}, false, 0, "AA"},
        {"unshift an empty buffer", {}, false, 2, "00 00"},
    };
    for (const Case& c : cases) {
        Buffer b = bytes(c.in);
        if (c.shift)
            b.shift(c.n);
        else
            b.unshift(c.n);
        EXPECT_EQ(hex(b), c.want) << c.name;
        // A shift that leaves nothing also gives up the block, unlike setSize(0).
        if (b.getSize() == 0) {
            EXPECT_EQ(b.getData(), nullptr) << c.name;
        }
    }
}

TEST(BufferConcat, AppendGrowsAndHandlesOwnBytes) {
    Buffer b = bytes({1});
    b.append(nullptr, 2);
    b.append(static_cast<unsigned char>(7));
    EXPECT_EQ(hex(b), "01 00 00 07");

    // Source and target are the same object: the size to copy has to be fixed at 4 before the
    // buffer grows to 8.
    b += b;
    EXPECT_EQ(hex(b), "01 00 00 07 01 00 00 07");

    // The source lies in the block that the append has to replace.
    Buffer full = bytes({5, 6, 7, 8});
    // Guards the premise of this case: only a block with no spare room forces the append to
    // replace it while the source still points into it.
    ASSERT_EQ(full.getReserved(), full.getSize());
    full.append(full.getData() + 1, 3);
    EXPECT_EQ(hex(full), "05 06 07 08 06 07 08");

    Buffer grow;
    for (int i = 0; i < 100; ++i) grow.append(static_cast<unsigned char>(i));
    EXPECT_EQ(grow.getSize(), 100u);
    EXPECT_EQ(grow[99], 99);
    // Bounds the spare room after byte-by-byte growth: fewer than 200 reserved for 100 bytes held.
    EXPECT_LT(grow.getReserved(), 200u);

    Buffer sum = bytes({1, 2}) + bytes({3});
    EXPECT_EQ(hex(sum), "01 02 03");
    // Concatenation reserves exactly the sum of both sizes, with no spare room.
    EXPECT_EQ(sum.getReserved(), 3u);
    EXPECT_EQ((Buffer() + Buffer()).getData(), nullptr);
}

// Size is compared first and the bytes only when sizes are equal, so {1} sorts before {0, 0}. This
// is not dictionary order.
TEST(BufferCompare, EqualityAndOrder) {
    struct Case {
        const char* name;
        std::initializer_list<unsigned char> a, b;
        bool equal, less;
    } cases[] = {
        {"empty vs empty", {}, {}, true, false},
        {"shorter is smaller", {1}, {0, 0}, false, true},
        {"longer is not smaller", {0, 0}, {1}, false, false},
        {"first differing byte decides", {1, 2}, {1, 3}, false, true},
        {"bytes compare unsigned", {0x7F}, {0x80}, false, true},
        {"equal is not smaller", {1, 2}, {1, 2}, true, false},
    };
    for (const Case& c : cases) {
        Buffer a = bytes(c.a), b = bytes(c.b);
        EXPECT_EQ(a == b, c.equal) << c.name;
        EXPECT_EQ(a != b, !c.equal) << c.name;
        EXPECT_EQ(a < b, c.less) << c.name;
    }
}

TEST(BufferSlices, GetBufferClipsToContent) {
    Buffer b = bytes({1, 2, 3, 4});
    // In the last row offset + count wraps around in 32 bits, 3 + 0xFFFFFFFF = 2, so clipping has
    // to compare count with the bytes left after the offset, here 1.
    struct Case {
        unsigned int offset, count;
        const char* want;
    } cases[] = {
        {1, 2, "02 03"}, {2, 100, "03 04"}, {4, 1, ""}, {9, 1, ""}, {0, 0, ""}, {3, 0xFFFFFFFFu, "04"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(b.getBuffer(c.offset, c.count)), c.want) << c.offset << "," << c.count;
}

TEST(BufferSlices, PartitionAndJoin) {
    Buffer ten(10);
    for (unsigned int i = 0; i < 10; ++i) ten[i] = static_cast<unsigned char>(i);
    // Pieces are filled from the front and only the last may be shorter: 10 bytes in fours give 4,
    // 4 and 2.
    std::list<Buffer> pieces = ten.getPartition(4);
    std::vector<unsigned int> sizes;
    for (const Buffer& p : pieces) sizes.push_back(p.getSize());
    EXPECT_EQ(sizes, (std::vector<unsigned int>{4, 4, 2}));
    EXPECT_EQ(Buffer::joinPartition(pieces), ten);

    // A piece size of 0 could never use up the content, so the result is an empty list.
    EXPECT_TRUE(ten.getPartition(0).empty());
    EXPECT_TRUE(Buffer().getPartition(4).empty());
    // Rounding the piece count up by adding the piece size would wrap around with this value; the
    // content must still come back as one piece.
    EXPECT_EQ(ten.getPartition(0xFFFFFFFFu).size(), 1u);
    EXPECT_EQ(Buffer::joinPartition({}).getSize(), 0u);
}

TEST(BufferBits, GetAndSetBitInBothOrders) {
    struct Case {
        const char* name;
        bool bigEndian;
        unsigned int bit;
        bool want;
    } cases[] = {
        {"big endian bit 2 lies in the last byte", true, 2, true},   // 0x34
        {"big endian bit 12 lies in the first byte", true, 12, true},  // 0x12 bit 4
        {"little endian bit 2 lies in the first byte", false, 2, false},  // 0x12
        {"little endian bit 10 lies in the last byte", false, 10, true},  // 0x34 bit 2
        {"bit 16 is beyond, big endian", true, 16, false},
        {"bit 16 is beyond, little endian", false, 16, false},
    };
    for (const Case& c : cases) EXPECT_EQ(bytes({0x12, 0x34}).getBit(c.bigEndian, c.bit), c.want) << c.name;

    for (bool bigEndian : {false, true}) {
        Buffer b(2);
        b.setBit(bigEndian, 9, true);
        b.setBit(bigEndian, 0, true);
        // Bit 16 lies beyond the two bytes. It is ignored and the size stays 2, whereas injectBits
        // grows its target. Bits 9 and 0 alone give 0x200 + 1 = 0x201.
        b.setBit(bigEndian, 16, true);
        EXPECT_EQ(toInteger(b, bigEndian), 0x201u);
        EXPECT_EQ(b.getSize(), 2u);
        b.setBit(bigEndian, 9, false);
        EXPECT_EQ(toInteger(b, bigEndian), 0x1u);
    }
}

// The field is value >> offset, cut to count bits and stored right-aligned in (count + 7) / 8
// bytes. For 0x1234 with offset 4 and count 8 that is 0x123 cut to 0x23. Bits beyond the content
// read as zero, but an offset at or past its end, or a count of 0, gives an empty buffer.
TEST(BufferBits, ExtractBitsExamples) {
    struct Case {
        const char* name;
        std::initializer_list<unsigned char> in;
        bool bigEndian;
        unsigned int offset, count;
        const char* want;
    } cases[] = {
        {"nibble-straddling byte, little endian", {0x34, 0x12}, false, 4, 8, "23"},
        {"nibble-straddling byte, big endian", {0x12, 0x34}, true, 4, 8, "23"},
        {"12 bits, big endian masks the first byte", {0x12, 0x34}, true, 0, 12, "02 34"},
        {"12 bits, little endian masks the last byte", {0x34, 0x12}, false, 0, 12, "34 02"},
        {"byte and bit step, little endian", {0x56, 0x34, 0x12}, false, 12, 8, "23"},
        {"byte and bit step, big endian", {0x12, 0x34, 0x56}, true, 12, 8, "23"},
        {"five bits of ones", {0xFF, 0xFF}, true, 3, 5, "1F"},
        {"offset past the content empties", {0x12, 0x34}, false, 16, 8, ""},
        {"offset past the content empties, big endian", {0x12, 0x34}, true, 16, 8, ""},
        {"wide field zero-extends, little endian", {0x34, 0x12}, false, 8, 24, "12 00 00"},
        {"wide field zero-extends, big endian", {0x12, 0x34}, true, 8, 24, "00 00 12"},
        {"count 0, big endian", {0x12}, true, 0, 0, ""},
        {"count 0, little endian", {0x12}, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        Buffer b = bytes(c.in);
        b.extractBits(c.bigEndian, c.offset, c.count);
        EXPECT_EQ(hex(b), c.want) << c.name;
    }
}

// Every field of a 64-bit value, in both orders, against integer arithmetic.
TEST(BufferBits, ExtractBitsMatchesIntegerShiftAndMask) {
    const uint64_t value = 0xF1E2D3C4B5A69788ull;
    for (bool bigEndian : {false, true}) {
        for (unsigned int offset = 0; offset < 64; ++offset) {
            // Stays within 64 bits, so the integer shifts are defined and no field reaches past
            // the content. Count 0 is left to the examples, since it empties the buffer.
            for (unsigned int count = 1; offset + count <= 64; ++count) {
                // Built anew for each field because extractBits replaces the buffer's content with
                // the result.
                Buffer b = fromInteger(value, 8, bigEndian);
                b.extractBits(bigEndian, offset, count);
                ASSERT_EQ(b.getSize(), (count + 7) / 8) << bigEndian << " " << offset << " " << count;
                ASSERT_EQ(toInteger(b, bigEndian), (value >> offset) & lowBits(count))
                    << bigEndian << " " << offset << " " << count;
            }
        }
    }
}

// Bits outside the field keep their value. Clearing 4 bits at offset 6 in 0xFFFF removes 0x03C0
// and leaves 0xFC3F, which is 3F FC in little endian. A target too short for offset + count grows
// at its most significant end: at the back in little endian, at the front in big endian, where
// existing bytes move up.
TEST(BufferBits, InjectBitsExamplesAndGrowth) {
    struct Case {
        const char* name;
        std::initializer_list<unsigned char> target, src;
        bool bigEndian;
        unsigned int offset, count;
        const char* want;
    } cases[] = {
        {"three bits at 4, little endian", {0, 0}, {0x05}, false, 4, 3, "50 00"},
        {"three bits at 4, big endian", {0, 0}, {0x05}, true, 4, 3, "00 50"},
        {"zero bits clear, other bits stay", {0xFF, 0xFF}, {0x00}, false, 6, 4, "3F FC"},
        {"source shorter than count reads zeros", {0xFF, 0xFF}, {0x01}, true, 0, 16, "00 01"},
        {"short target grows at its top, little endian", {0x34}, {0xAB}, false, 8, 8, "34 AB"},
        {"short target grows at its top, big endian", {0x34}, {0xAB}, true, 8, 8, "AB 34"},
        {"empty target grows", {}, {0x01}, true, 9, 1, "02 00"},
    };
    for (const Case& c : cases) {
        Buffer b = bytes(c.target);
        b.injectBits(c.bigEndian, bytes(c.src), c.offset, c.count);
        EXPECT_EQ(hex(b), c.want) << c.name;
    }
}

// Every field of a 64-bit target, in both orders, against integer arithmetic; the injected
// field reads back with extractBits.
TEST(BufferBits, InjectBitsMatchesIntegerMaskAndOr) {
    const uint64_t target = 0x0123456789ABCDEFull, field = 0xA5C3E1F00F1E3C5Aull;
    for (bool bigEndian : {false, true}) {
        for (unsigned int offset = 0; offset < 64; ++offset) {
            for (unsigned int count = 1; offset + count <= 64; ++count) {
                Buffer b = fromInteger(target, 8, bigEndian);
                b.injectBits(bigEndian, fromInteger(field, 8, bigEndian), offset, count);
                uint64_t mask = lowBits(count) << offset;
                // With offset 4 and count 8 the mask is 0xFF0: the target's low digits CDEF keep C
                // and F, the field's low byte 5A goes between them, and the result ends in C5AF.
                uint64_t want = (target & ~mask) | ((field << offset) & mask);
                ASSERT_EQ(toInteger(b, bigEndian), want) << bigEndian << " " << offset << " " << count;
                b.extractBits(bigEndian, offset, count);
                ASSERT_EQ(toInteger(b, bigEndian), field & lowBits(count));
            }
        }
    }
}

// The size becomes (bitCount + 7) / 8 and unused high bits of the top byte are cleared: 12 bits
// keep 2 bytes and mask the top one with 0x0F. Growth adds zero bytes at the back even in big
// endian, so FF becomes FF 00, unlike injectBits, which grows big-endian targets at the front.
TEST(BufferBits, SetBitCount) {
    struct Case {
        const char* name;
        std::initializer_list<unsigned char> in;
        unsigned int bitCount;
        bool bigEndian;
        const char* want;
    } cases[] = {
        {"whole bytes unchanged", {0xFF, 0xFF}, 16, false, "FF FF"},
        {"grows by whole bytes", {0xFF}, 16, true, "FF 00"},
        {"partial top byte, little endian", {0xFF, 0xFF}, 12, false, "FF 0F"},
        {"partial top byte, big endian", {0xFF, 0xFF}, 12, true, "0F FF"},
        {"cut to one byte", {0xFF, 0xFF, 0xFF}, 3, false, "07"},
    };
    for (const Case& c : cases) {
        Buffer b = bytes(c.in);
        b.setBitCount(c.bitCount, c.bigEndian);
        EXPECT_EQ(hex(b), c.want) << c.name;
    }
    Buffer b = bytes({1, 2});
    // A bit count of 0 frees the block as well, where setSize(0) would keep it.
    b.setBitCount(0, false);
    EXPECT_EQ(b.getData(), nullptr);
    EXPECT_EQ(b.getReserved(), 0u);
}
