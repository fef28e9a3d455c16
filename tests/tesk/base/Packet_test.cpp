/*
 * Checks a byte packet that has one position and one byte order: typed fields, moves of the
 * position, and byte strings. Writes start at the position, overwrite what is there and grow the
 * packet past its end; reads advance the position, peeks do not, and a failed read changes
 * nothing. The field tests share one table of types with their expected bytes in both orders.
 * Contents are compared as hex text, so a failure shows the whole packet.
 */
#include "tesk/base/Packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tesk/util/BinaryUtils.h"

using tesk::base::BigEndian;
using tesk::base::Buffer;
using tesk::base::Endianess;
using tesk::base::LittleEndian;
using tesk::base::Packet;
using tesk::util::BinaryUtils;

namespace {

Buffer bytes(std::initializer_list<unsigned char> list) {
    std::vector<unsigned char> v(list);
    return Buffer(v.data(), static_cast<unsigned int>(v.size()));
}

std::string hex(const Packet& p) { return BinaryUtils::toString(p.getBuffer()); }

// A packet of n bytes 0xEE, so that untouched bytes show.
Packet filled(Endianess order, unsigned int n) {
    // 0xEE occurs as a field byte only in the middle or at the end of one case, so bytes a write
    // should not have touched stand out.
    std::vector<unsigned char> v(n, 0xEE);
    return Packet(order, v.data(), n);
}

// Writes a value of one type, then reads and peeks it back from the same position.
struct FieldCase {
    const char* name;
    unsigned int width;
    // The type of the field is hidden behind these functions, so one loop can run over fields of
    // different types.
    std::function<void(Packet&)> write;
    // Reads the field at the position into a value and compares it with the one written.
    std::function<bool(Packet&)> readBack;
    // Takes the packet as const, so a peek that moved the position would not compile.
    std::function<bool(const Packet&)> peekBack;
    const char* bigEndian;
    const char* littleEndian;
};

// T is named at each call, so the literal is converted to the wanted type first and add, read and
// peek resolve to the overload for exactly that type.
template <typename T>
FieldCase field(const char* name, T value, const char* be, const char* le) {
    return FieldCase{name,
                     sizeof(T),
                     [value](Packet& p) { p.add(value); },
                     [value](Packet& p) {
                         // Compares the bits and not the values, so floating-point fields must
                         // come back exactly. The result is false both for a failed read and for a
                         // wrong value.
                         T got{};
                         return p.read(got) && std::memcmp(&got, &value, sizeof got) == 0;
                     },
                     [value](const Packet& p) {
                         T got{};
                         return p.peek(got) && std::memcmp(&got, &value, sizeof got) == 0;
                     },
                     be,
                     le};
}

// The table is built on the first call and then kept, so the returned reference stays valid for
// every test.
const std::vector<FieldCase>& fieldCases() {
    static const std::vector<FieldCase> cases = {
        field<char>("char", static_cast<char>(-2), "FE", "FE"),
        field<unsigned char>("uchar", 0xA5, "A5", "A5"),
        field<short>("short", static_cast<short>(-2), "FF FE", "FE FF"),
        field<unsigned short>("ushort", 0x1234, "12 34", "34 12"),
        field<int>("int", -559038737 /* 0xDEADBEEF */, "DE AD BE EF", "EF BE AD DE"),
        field<unsigned int>("uint", 0x01020304u, "01 02 03 04", "04 03 02 01"),
        field<int64_t>("int64", -2, "FF FF FF FF FF FF FF FE", "FE FF FF FF FF FF FF FF"),
        field<uint64_t>("uint64", 0x0102030405060708ull, "01 02 03 04 05 06 07 08", "08 07 06 05 04 03 02 01"),
        field<float>("float", 1.0f, "3F 80 00 00", "00 00 80 3F"),
        field<double>("double", -2.5, "C0 04 00 00 00 00 00 00", "00 00 00 00 00 00 04 C0"),
    };
    return cases;
}

}  // namespace

TEST(PacketFields, WriteInsideAtOddPositionOverwritesAndReadsBack) {
    for (const FieldCase& c : fieldCases()) {
        for (Endianess order : {BigEndian, LittleEndian}) {
            SCOPED_TRACE(std::string(c.name) + (order == BigEndian ? " big" : " little"));
            // Eleven bytes are the start 3 plus the widest field of 8, so even a double ends
            // exactly at the end and no case may grow the packet.
            Packet p = filled(order, 11);
            ASSERT_TRUE(p.setPos(3));
            c.write(p);
            EXPECT_EQ(p.getPos(), 3 + c.width);
            EXPECT_EQ(p.getSize(), 11u);

            // Three untouched bytes, the field, then untouched bytes up to 11. A 2-byte field
            // leaves six of them behind it.
            std::string expected = "EE EE EE " + std::string(order == BigEndian ? c.bigEndian : c.littleEndian);
            for (unsigned int i = 3 + c.width; i < 11; ++i) expected += " EE";
            EXPECT_EQ(hex(p), expected);

            ASSERT_TRUE(p.setPos(3));
            EXPECT_TRUE(c.peekBack(p));
            // The peek has to leave the position in place, otherwise the read after it would start
            // behind the field.
            EXPECT_EQ(p.getPos(), 3u);
            EXPECT_TRUE(c.readBack(p));
            EXPECT_EQ(p.getPos(), 3 + c.width);
        }
    }
}

TEST(PacketFields, WriteAcrossTheEndGrowsWithTheFieldOnly) {
    for (const FieldCase& c : fieldCases()) {
        for (Endianess order : {BigEndian, LittleEndian}) {
            SCOPED_TRACE(std::string(c.name) + (order == BigEndian ? " big" : " little"));
            Packet p = filled(order, 5);
            // A wider field starts on the last byte: an int at 4 leaves a size of 8, not 5 + 4 =
            // 9. A field of one byte cannot cross the end, so it starts at 5 and is appended.
            ASSERT_TRUE(p.setPos(5 - (c.width > 1 ? 1 : 0)));
            const unsigned int at = p.getPos();
            c.write(p);
            EXPECT_EQ(p.getSize(), at + c.width);
            EXPECT_TRUE(p.isEnd());
            ASSERT_TRUE(p.setPos(at));
            EXPECT_TRUE(c.readBack(p));
            EXPECT_EQ(BinaryUtils::toString(p.getBuffer().getBuffer(at, c.width)),
                      order == BigEndian ? c.bigEndian : c.littleEndian);
        }
    }
}

TEST(PacketFields, ReadsPastTheEndFailAndChangeNothing) {
    // 7 bytes, position 5: two bytes left.
    const unsigned char data[] = {1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* name;
        // Returns true if the read succeeded or if it changed the target. False therefore proves
        // both that it failed and that the preset value survived.
        std::function<bool(Packet&)> read;
        bool fits;
    };
    const Case cases[] = {
        {"uchar", [](Packet& p) { unsigned char v = 0x55; return p.read(v) || v != 0x55; }, true},
        {"ushort", [](Packet& p) { unsigned short v = 0x5555; return p.read(v) || v != 0x5555; }, true},
        {"uint", [](Packet& p) { unsigned int v = 0x55; return p.read(v) || v != 0x55; }, false},
        {"int", [](Packet& p) { int v = 0x55; return p.peek(v) || v != 0x55; }, false},
        {"float", [](Packet& p) { float v = 0.5f; return p.read(v) || v != 0.5f; }, false},
        {"uint64", [](Packet& p) { uint64_t v = 0x55; return p.read(v) || v != 0x55; }, false},
        {"double", [](Packet& p) { double v = 0.5; return p.peek(v) || v != 0.5; }, false},
        {"3 bytes", [](Packet& p) { unsigned char v[3] = {9, 9, 9}; return p.readBytes(v, 3, false) || v[0] != 9; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet p(BigEndian, data, sizeof data);
        ASSERT_TRUE(p.setPos(5));
        EXPECT_EQ(c.read(p), c.fits);
        // Some of the cases that fit move the position, so it is checked only after a failure.
        if (!c.fits) {
            EXPECT_EQ(p.getPos(), 5u);
        }

        // At the very end even the one-byte read must fail, so the cases that fit above are
        // expected to fail here too.
        Packet atEnd(LittleEndian, data, sizeof data);
        atEnd.moveToEnd();
        EXPECT_FALSE(c.read(atEnd));
        EXPECT_EQ(atEnd.getPos(), 7u);
    }
}

TEST(PacketFields, FieldsConvertBetweenByteOrders) {
    // A network-order record (u8 at 0, u16 at 1, u32 at 3, u64 at 7, float at 15) turned into
    // host order the way the type library does it: read from one packet, write into a zeroed
    // one of the other order at the same offset.
    Packet network(BigEndian);
    // The casts choose the width of each field: 1 + 2 + 4 + 8 + 4 gives the 19 bytes compared
    // below.
    network.add(static_cast<unsigned char>(0x7F));
    network.add(static_cast<unsigned short>(0x0102));
    network.add(0x03040506u);
    network.add(static_cast<uint64_t>(0x0708090A0B0C0D0Eull));
    network.add(1.5f);
    ASSERT_EQ(hex(network), "7F 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 3F C0 00 00");

    Packet host(LittleEndian);
    // A null source adds zeros. The packet gets its full size first, so each field can be placed
    // at its offset and no position lies beyond the content.
    host.addBytes(nullptr, network.getSize(), false);
    struct Field {
        unsigned int offset;
        std::function<bool(Packet&, Packet&)> copy;
    };
    const Field fields[] = {
        {0, [](Packet& in, Packet& out) { unsigned char v; bool ok = in.read(v); out.add(v); return ok; }},
        {1, [](Packet& in, Packet& out) { unsigned short v; bool ok = in.read(v); out.add(v); return ok; }},
        {3, [](Packet& in, Packet& out) { unsigned int v; bool ok = in.read(v); out.add(v); return ok; }},
        {7, [](Packet& in, Packet& out) { uint64_t v; bool ok = in.read(v); out.add(v); return ok; }},
        {15, [](Packet& in, Packet& out) { float v; bool ok = in.read(v); out.add(v); return ok; }},
    };
    for (const Field& f : fields) {
        // Both packets are set to the offset for each field, so a failed copy cannot shift the
        // fields after it.
        ASSERT_TRUE(network.setPos(f.offset));
        ASSERT_TRUE(host.setPos(f.offset));
        EXPECT_TRUE(f.copy(network, host)) << f.offset;
    }
    // The copies only overwrote the zeros; a larger size would mean that one of them was appended.
    EXPECT_EQ(host.getSize(), network.getSize());
    EXPECT_EQ(hex(host), "7F 02 01 06 05 04 03 0E 0D 0C 0B 0A 09 08 07 00 00 C0 3F");

    // A host-order packet holds values exactly as they lie in memory.
    uint32_t value = 0x11223344u;
    // Asking for the host's order instead of naming one lets the memory comparison hold on
    // machines of either order.
    Packet mem(Packet::getHostByteOrder());
    mem.add(static_cast<unsigned int>(value));
    EXPECT_EQ(std::memcmp(mem.getBuffer().getData(), &value, sizeof value), 0);
}

TEST(PacketPosition, MovesStayWithinTheContent) {
    // A null source with a length gives a packet of four bytes. The position may be 0 to 4, where
    // 4 is the end with nothing left to read.
    Packet p(BigEndian, nullptr, 4);
    EXPECT_TRUE(p.setPos(4));
    EXPECT_TRUE(p.isEnd());
    EXPECT_EQ(p.getRestSize(), 0u);
    EXPECT_FALSE(p.setPos(5));
    // A refused move leaves the position where it was; it is not moved to the nearest valid one.
    EXPECT_EQ(p.getPos(), 4u);
    EXPECT_FALSE(p.movePos(1));
    EXPECT_TRUE(p.movePos(-4));
    EXPECT_FALSE(p.movePos(-1));
    EXPECT_TRUE(p.movePos(0));
    EXPECT_EQ(p.getPos(), 0u);
    EXPECT_TRUE(p.movePos(3));
    EXPECT_EQ(p.getRestSize(), 1u);
    p.rewind();
    EXPECT_EQ(p.getPos(), 0u);
    EXPECT_EQ(p.getSize(), 4u);
    p.moveToEnd();
    EXPECT_EQ(p.getPos(), 4u);

    // Without an argument the byte order is kept while content and position go; with an argument
    // the order changes too, as the 34 12 below shows.
    p.reset();
    EXPECT_EQ(p.getEndianess(), BigEndian);
    EXPECT_EQ(p.getSize(), 0u);
    EXPECT_EQ(p.getPos(), 0u);
    EXPECT_EQ(p.getBuffer().getData(), nullptr);
    p.add(static_cast<unsigned short>(0x1234));
    p.reset(LittleEndian);
    EXPECT_EQ(p.getEndianess(), LittleEndian);
    EXPECT_EQ(p.getSize(), 0u);
    p.add(static_cast<unsigned short>(0x1234));
    EXPECT_EQ(hex(p), "34 12");

    // A copy takes over the position and the byte order along with the content, so writing to it
    // would continue at byte 2.
    Packet copy(p);
    EXPECT_EQ(copy.getPos(), 2u);
    EXPECT_EQ(copy.getEndianess(), LittleEndian);
    EXPECT_EQ(hex(copy), "34 12");
    EXPECT_EQ(Packet().getEndianess(), BigEndian);
    EXPECT_EQ(Packet(bytes({1, 2})).getEndianess(), BigEndian);
}

TEST(PacketBytes, WritersOfByteStrings) {
    struct Case {
        const char* name;
        std::function<void(Packet&)> write;
        // Byte strings are not subject to the byte order: the packet is little-endian, yet AA BB
        // CC stays in sequence unless a reversal is asked for. Padding to 5 writes two zeros and
        // ends at 1 + 5 = 6, while cutting to 2 leaves the old 04 standing.
        const char* expected;  // over a packet 01 02 03 04 positioned at 1
        unsigned int pos;
    };
    const Case cases[] = {
        {"buffer as it stands", [](Packet& p) { p.add(bytes({0xAA, 0xBB, 0xCC})); }, "01 AA BB CC", 4},
        {"buffer padded to n", [](Packet& p) { p.add(bytes({0xAA, 0xBB, 0xCC}), 5); }, "01 AA BB CC 00 00", 6},
        {"buffer cut to n", [](Packet& p) { p.add(bytes({0xAA, 0xBB, 0xCC}), 2); }, "01 AA BB 04", 3},
        {"empty buffer", [](Packet& p) { p.add(Buffer()); }, "01 02 03 04", 1},
        {"bytes reversed",
         [](Packet& p) {
             const unsigned char b[] = {1, 2, 3};
             p.addBytes(b, 3, true);
         },
         "01 03 02 01", 4},
        {"null bytes are zeros", [](Packet& p) { p.addBytes(nullptr, 4, true); }, "01 00 00 00 00", 5},
        {"fill", [](Packet& p) { p.addFill(0x5A, 2); }, "01 5A 5A 04", 3},
        {"fill of 0", [](Packet& p) { p.addFill(0x5A, 0); }, "01 02 03 04", 1},
        // The source lies in the packet's own block, which growing may move.
        {"own buffer", [](Packet& p) { p.add(p.getBuffer()); }, "01 01 02 03 04", 5},
        {"own bytes reversed", [](Packet& p) { p.addBytes(p.getBuffer().getData(), 4, true); }, "01 04 03 02 01", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet p(LittleEndian, bytes({1, 2, 3, 4}).getData(), 4);
        // Starting at 1 keeps the first byte as a witness and lets short writes overwrite while
        // long ones grow the packet.
        ASSERT_TRUE(p.setPos(1));
        c.write(p);
        EXPECT_EQ(hex(p), c.expected);
        EXPECT_EQ(p.getPos(), c.pos);
    }
}

TEST(PacketBytes, ReadersOfByteStringsIntoEveryTarget) {
    // The leading 9 is skipped by starting at 1, so it would show up in the result if a read
    // ignored the position.
    const Buffer source = bytes({9, 1, 2, 3});
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reversed" : "forward");
        const char* expected = reverse ? "03 02 01" : "01 02 03";

        Packet p(source);
        ASSERT_TRUE(p.setPos(1));
        unsigned char raw[3] = {};
        // The peek comes first and must not move the position, because the later reads take the
        // same three bytes again.
        EXPECT_TRUE(p.peekBytes(raw, 3, reverse));
        EXPECT_EQ(BinaryUtils::toString(Buffer(raw, 3)), expected);
        EXPECT_EQ(p.getPos(), 1u);

        // A Buffer as target is appended to, so its FF stays in front. A Packet as target is
        // written at its own position instead and overwrites its second EE.
        Buffer b = bytes({0xFF});
        EXPECT_TRUE(p.peekBytes(b, 3, reverse));
        EXPECT_EQ(BinaryUtils::toString(b), std::string("FF ") + expected);

        Packet target(BigEndian, bytes({0xEE, 0xEE}).getData(), 2);
        ASSERT_TRUE(target.setPos(1));
        EXPECT_TRUE(p.readBytes(target, 3, reverse));
        EXPECT_EQ(hex(target), std::string("EE ") + expected);
        // Both positions advance by three, the target's from 1 and the source's from 1.
        EXPECT_EQ(target.getPos(), 4u);
        EXPECT_EQ(p.getPos(), 4u);

        // Nothing left: every form fails and leaves its target alone.
        Buffer untouched = bytes({0xFF});
        EXPECT_FALSE(p.readBytes(raw, 1, reverse));
        EXPECT_FALSE(p.readBytes(untouched, 1, reverse));
        EXPECT_FALSE(p.readBytes(target, 1, reverse));
        EXPECT_EQ(BinaryUtils::toString(untouched), "FF");
        EXPECT_EQ(hex(target), std::string("EE ") + expected);
        // Reading zero bytes succeeds even at the end, since nothing is missing.
        EXPECT_TRUE(p.readBytes(raw, 0, reverse));
        EXPECT_EQ(p.getPos(), 4u);
    }

    // A packet cannot be its own target. Both forms refuse before anything moves, so position and
    // size stay as they were.
    Packet self(source);
    EXPECT_FALSE(self.readBytes(self, 2, false));
    EXPECT_FALSE(self.peekBytes(self, 2, false));
    EXPECT_EQ(self.getPos(), 0u);
    EXPECT_EQ(self.getSize(), 4u);
}
