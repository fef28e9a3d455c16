/*
 * Reads and writes single values in a byte buffer through MemberValue, a cursor that joins a
 * member description with a byte order, an offset and an array index. The members are built by
 * hand, so no resource files are involved. Scaling is checked on the members alone, then typed
 * access, bit fields, raw bytes, hex and text go through the cursor. Most calls answer with a
 * status number whose meaning depends on the method, so the tables state it beside the value or
 * the stored bytes.
 */
#include "varkind/MemberValue.h"

#include <gtest/gtest.h>

#include "VarkindTest.h"
#include "varkind/MemBitfield.h"
#include "varkind/MemFloat.h"
#include "varkind/MemScalar.h"
#include "varkind/TypeManager.h"

using namespace tesk::varkind;
using tesk::base::BigEndian;
using tesk::base::Buffer;
using tesk::base::Logger;
using tesk::varkind::testing::bytes;
using tesk::varkind::testing::countOf;
using tesk::varkind::testing::hex;
using tesk::varkind::testing::logOf;

namespace {

// The type numbers follow the case names further down: 1 is unsigned char, 6 is signed long with
// two bytes, 8 is a signed 32-bit value. An array size of 0 makes a plain member.
MemScalar scalar(int nc, uint32_t arraySize = 0) {
    MemScalar m;
    m.ncType = nc;
    m.arraySize = arraySize;
    return m;
}

// Passes the address of the member, so the member has to live as long as the cursor is used.
MemberValue cursor(TypeManager& tm, const Member& m, int32_t offset = 0, int32_t index = -1) {
    return MemberValue(&tm, BigEndian, nullptr, &m, {}, offset, index);
}

}  // namespace

TEST(Scaling, RawToScaledAndBack) {
    MemScalar m = scalar(6);
    // The exponent is a power of ten, so raw 235 stands for 23.5. On the way back the quotient is
    // rounded: 23.46 gives 234.6 and so 235, 23.44 gives 234.4 and so 234. Negative values mirror
    // this, and a value too large for 64 bits ends at the limit.
    m.scaleB = -1;
    EXPECT_DOUBLE_EQ(m.rawToScaled(235), 23.5);
    EXPECT_EQ(m.scaledToRaw(23.46, false), 235);
    EXPECT_EQ(m.scaledToRaw(23.44, false), 234);
    EXPECT_EQ(m.scaledToRaw(-23.46, false), -235);
    EXPECT_EQ(m.scaledToRaw(1e30, false), INT64_MAX);

    MemScalar half = scalar(6);
    // The resolution is 5 times 0.1, so 0.5. 23.3 divided by it is 46.6, which rounds to raw 47,
    // and that is 23.5 again.
    half.scaleA = 5;
    half.scaleB = -1;
    EXPECT_DOUBLE_EQ(half.snapToResolution(23.3), 23.5);
    EXPECT_EQ(half.scaledToRaw(23.3, true), 47);

    MemFloat f;
    f.scaleB = -400;  // an exponent that overflows
    // The division leaves the range of a double, and the result is the lowest finite value instead
    // of minus infinity.
    EXPECT_EQ(f.scaledToRaw(-1.0, false), -1.7976931348623157e308);

    MemBitfield b;
    // Bit field values are limited to 16 bits signed. The next check shows that halves round away
    // from zero, -2.5 to -3.
    EXPECT_EQ(b.scaledToRaw(1e9, false), 32767);
    EXPECT_EQ(b.scaledToRaw(-2.5, false), -3);
}

TEST(TypedRead, StatusByTypes) {
    TypeManager tm;
    struct Case {
        const char* name;
        int nc;
        const char* raw;
        // A plain function pointer is enough because the lambdas capture nothing. Each reads into
        // its own width and hands the value on as a double, which holds all 32-bit integers
        // exactly, so one column serves all types.
        int32_t (*read)(const MemberValue&, const Buffer&, double&);
        double value;
        int32_t status;
    };
    auto i8 = [](const MemberValue& c, const Buffer& b, double& v) {
        int8_t x;
        int32_t s = c.getValue(&b, x);
        v = x;
        return s;
    };
    auto u8 = [](const MemberValue& c, const Buffer& b, double& v) {
        uint8_t x;
        int32_t s = c.getValue(&b, x);
        v = x;
        return s;
    };
    auto i16 = [](const MemberValue& c, const Buffer& b, double& v) {
        int16_t x;
        int32_t s = c.getValue(&b, x);
        v = x;
        return s;
    };
    auto i32 = [](const MemberValue& c, const Buffer& b, double& v) {
        int32_t x;
        int32_t s = c.getValue(&b, x);
        v = x;
        return s;
    };
    auto u32 = [](const MemberValue& c, const Buffer& b, double& v) {
        uint32_t x;
        int32_t s = c.getValue(&b, x);
        v = x;
        return s;
    };
    auto f32 = [](const MemberValue& c, const Buffer& b, double& v) {
        float x;
        int32_t s = c.getValue(&b, x);
        v = x;
        return s;
    };
    // Status 3 marks a changed sign, 2 lost bits or precision, 1 a short buffer. C8 is 200, or -56
    // as int8. 12 34 as int8 keeps only the low byte 34. A float of 2.5 gives status 0 as int32
    // but 2 as int16, though both are cut to 2.
    const Case cases[] = {
        {"unsigned char as int8 reinterprets the sign", 1, "C8", i8, -56, 3},
        {"unsigned char as uint8", 1, "C8", u8, 200, 0},
        {"unsigned long as int8 loses bits", 5, "12 34", i8, 0x34, 2},
        {"signed long big-endian", 6, "FF FE", i16, -2, 0},
        {"negative raw into unsigned of any width", 8, "FF FF FF FF", u32, 4294967295.0, 3},
        {"unsigned quad above signed max into int32", 7, "80 00 00 00", i32, -2147483648.0, 3},
        {"float 2.5 as int32 is cut with status 0", 9, "40 20 00 00", i32, 2, 0},
        {"float 2.5 as int16 loses the fraction", 9, "40 20 00 00", i16, 2, 2},
        {"double 0.1 as float loses precision", 10, "3F B9 99 99 99 99 99 9A", f32, static_cast<float>(0.1), 2},
        {"double 0.5 as float is exact", 10, "3F E0 00 00 00 00 00 00", f32, 0.5, 0},
        {"buffer too short", 6, "01", i16, 0, 1},
    };
    for (const Case& c : cases) {
        MemScalar ms = scalar(c.nc <= 8 ? c.nc : 1);
        MemFloat mf;
        mf.ncType = c.nc;
        // Both branches need the same type, or the conditional would not compile. The reference
        // binds to the object itself, so nothing is sliced off.
        const Member& m = c.nc <= 8 ? static_cast<const Member&>(ms) : static_cast<const Member&>(mf);
        double v = -99;
        EXPECT_EQ(c.read(cursor(tm, m), bytes(c.raw), v), c.status) << c.name;
        // After a short buffer there is no value to compare.
        if (c.status != 1) {
            EXPECT_EQ(v, c.value) << c.name;
        }
    }
}

TEST(TypedWrite, StatusAndStoredBytes) {
    TypeManager tm;
    struct Case {
        const char* name;
        int nc;
        int32_t (*write)(const MemberValue&, Buffer&);
        const char* stored;
        int32_t status;
    };
    // 300 is hex 12C, so one byte keeps 2C with status 2. For -1 the width of the source decides:
    // from int32 the upper bytes are lost, which is status 2, while from int8 only the sign
    // changes, which is status 3.
    const Case cases[] = {
        {"int32 300 into unsigned char", 1, [](const MemberValue& c, Buffer& b) { return c.setValue(int32_t(300), &b); },
         "2C", 2},
        {"int32 -1 into unsigned char", 1, [](const MemberValue& c, Buffer& b) { return c.setValue(int32_t(-1), &b); },
         "FF", 2},
        {"int8 -1 into unsigned char", 1, [](const MemberValue& c, Buffer& b) { return c.setValue(int8_t(-1), &b); },
         "FF", 3},
        {"uint8 200 into signed char", 2, [](const MemberValue& c, Buffer& b) { return c.setValue(uint8_t(200), &b); },
         "C8", 3},
        {"signed long big-endian", 6, [](const MemberValue& c, Buffer& b) { return c.setValue(int16_t(0x0102), &b); },
         "01 02", 0},
        {"float into s32 is cut", 8, [](const MemberValue& c, Buffer& b) { return c.setValue(2.75f, &b); },
         "00 00 00 02", 0},
        {"negative float into unsigned quad", 7, [](const MemberValue& c, Buffer& b) { return c.setValue(-1.0f, &b); },
         "FF FF FF FF", 3},
        {"double into unsigned char loses the fraction", 1,
         [](const MemberValue& c, Buffer& b) { return c.setValue(2.5, &b); }, "02", 2},
    };
    for (const Case& c : cases) {
        MemScalar m = scalar(c.nc);
        // Starts empty, so the write itself has to make room, and the hex text shows the bytes of
        // this one write.
        Buffer b;
        EXPECT_EQ(c.write(cursor(tm, m), b), c.status) << c.name;
        EXPECT_EQ(hex(b), c.stored) << c.name;
    }
}

TEST(TypedWrite, LimitsWarnButWrite) {
    TypeManager tm;
    MemScalar m = scalar(1);
    m.maxValue.set(100);
    Buffer b;
    // The limit does not touch the status or the stored byte: 120 is written as hex 78 with status
    // 0, and only the log tells of it.
    std::string log = logOf(Logger::WARN, [&] { EXPECT_EQ(cursor(tm, m).setValue(uint8_t(120), &b), 0); });
    EXPECT_EQ(hex(b), "78");
    EXPECT_EQ(countOf(log, "[varkind] value out of range for : [120.000000][120]"), 1);
    // 300 is stored as 44, which lies within the limits.
    log = logOf(Logger::WARN, [&] { EXPECT_EQ(cursor(tm, m).setValue(int32_t(300), &b), 2); });
    EXPECT_EQ(countOf(log, "out of range"), 0);
    tm.showWarnings(false);
    log = logOf(Logger::WARN, [&] { (void)cursor(tm, m).setValue(uint8_t(120), &b); });
    EXPECT_EQ(countOf(log, "out of range"), 0);
}

TEST(Bitfields, ReadWriteAndMalformedFields) {
    TypeManager tm;
    MemBitfield f;
    f.width = 3;
    f.offset = 2;
    Buffer b = bytes("B4");  // 1011 0100
    // Offsets count from the most significant bit. Behind the first two bits of 1011 0100 come
    // 110, which is 6. Writing replaces just these three bits and keeps the others.
    EXPECT_EQ(cursor(tm, f).getBits(&b), 6);
    EXPECT_EQ(cursor(tm, f).setBits(1, &b), 0);
    EXPECT_EQ(hex(b), "8C");  // 1000 1100
    f.isSigned = true;
    b = bytes("B4");
    // A signed field takes the low three bits of -1, so 111, which turns B4 into 1011 1100.
    EXPECT_EQ(cursor(tm, f).setBits(static_cast<uint8_t>(-1), &b), 0);
    EXPECT_EQ(hex(b), "BC");
    f.maxValue.set(2);
    EXPECT_EQ(cursor(tm, f).setBits(3, &b), 1);

    // Fields that do not lie inside their byte are refused instead of shifting by a negative count.
    MemBitfield wide;
    // Six bits from offset 5 would end at bit 11 of an 8-bit byte. Reading gives 0, and writing
    // reports status 5.
    wide.width = 6;
    wide.offset = 5;
    EXPECT_EQ(cursor(tm, wide).getBits(&b), 0);
    EXPECT_EQ(cursor(tm, wide).setBits(1, &b), 5);
    MemBitfield empty;
    EXPECT_EQ(cursor(tm, empty).setBits(0, &b), 5);
}

TEST(RawAccess, CopiesStatusAndGrowth) {
    TypeManager tm;
    MemScalar m = scalar(6);
    Buffer ten(10);
    unsigned char out[8];
    // Two bytes at offset 9 need a buffer of 11, so the read fails on 10. The write grows the
    // buffer instead, which is why the read is checked first.
    EXPECT_EQ(cursor(tm, m, 9).getValue(out, 2, &ten), 1);
    EXPECT_EQ(cursor(tm, m, 9).setValue(out, 2, &ten), 0);
    EXPECT_EQ(ten.getSize(), 11u);

    MemScalar arr = scalar(6, 3);
    Buffer six = bytes("01 02 03 04 05 06");
    EXPECT_EQ(cursor(tm, arr).getValue(out, 4, &six), 0);
    // The array holds 6 bytes, fewer than the 8 asked for. These 6 are copied, the rest of the
    // target is filled with zeros, and status 4 tells of the shortfall.
    EXPECT_EQ(cursor(tm, arr).getValue(out, 8, &six), 4);
    EXPECT_EQ(out[5], 6);
    EXPECT_EQ(out[6], 0);

    MemberValue invalid(&tm, BigEndian, nullptr, &m, {}, -5, -1);
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.getValue(out, 2, &six), 5);
    EXPECT_EQ(invalid.getPath(), "");
    int16_t v;
    EXPECT_EQ(invalid.getValue(&six, v), 5);
    EXPECT_EQ(cursor(tm, m).getValue(out, 2, nullptr), 5);
    // An offset from outside cannot make the buffer huge.
    MemberValue far(&tm, BigEndian, nullptr, &m, {}, 0x7FFFFFF0, -1);
    Buffer small;
    EXPECT_EQ(far.setValue(out, 2, &small), 5);
    EXPECT_EQ(small.getSize(), 0u);
}

TEST(RawAccess, HexAndText) {
    TypeManager tm;
    MemScalar arr = scalar(1, 4);
    Buffer b = bytes("00 7F 80 FF");
    // A length of -1 takes the member's own size of 4 bytes. A longer length is padded with 00.
    EXPECT_EQ(cursor(tm, arr).getRawHex(&b, -1), "00 7F 80 FF");
    EXPECT_EQ(cursor(tm, arr).getRawHex(&b, 6), "00 7F 80 FF 00 00");
    Buffer w;
    // Colons work as separators and lower-case digits are accepted. The two bytes of the member
    // that the text does not cover become 00.
    EXPECT_EQ(cursor(tm, arr).setRawHex("0a:1b", &w), 0);
    EXPECT_EQ(hex(w), "0A 1B 00 00");

    MemScalar text = scalar(1, 5);
    Buffer t;
    EXPECT_EQ(cursor(tm, text).setString("abc", &t, 5), 0);
    EXPECT_EQ(hex(t), "61 62 63 00 00");
    EXPECT_EQ(cursor(tm, text).getString(&t, 5), "abc");
    // Seven characters are cut to the five that fit, with status 4. No zero byte is left then, so
    // reading has to stop at the member's end.
    EXPECT_EQ(cursor(tm, text).setString("abcdefg", &t, 5), 4);
    EXPECT_EQ(hex(t), "61 62 63 64 65");
    EXPECT_EQ(cursor(tm, text).getString(&t, 5), "abcde");

    MemScalar wide = scalar(1, 6);
    Buffer u;
    // The first two bytes are one character in UTF-8, so the text survives the round trip only if
    // it is converted both ways. The z can follow the escape directly because it is not a hex
    // digit.
    EXPECT_EQ(cursor(tm, wide).setString("\xC3\xA9z", &u, 2), 0);
    EXPECT_EQ(cursor(tm, wide).getString(&u, 2), "\xC3\xA9z");

    // A single character member takes a shorter (empty) text padded, a longer one is cut.
    MemScalar one = scalar(1);
    Buffer c;
    EXPECT_EQ(cursor(tm, one).setString("", &c, 5), 0);
    EXPECT_EQ(hex(c), "00");
    // Cutting text for a single character reports 2, not the 4 that an array gives.
    EXPECT_EQ(cursor(tm, one).setString("xy", &c, 5), 2);
}
