/*
 * Pins down the single-threaded behaviour of the string, file, archive, event, lock and queue
 * helpers. The archive tests write through a CArchive into an in-memory CFile and then compare the
 * bytes as hex or read them back through a second archive. Much of the checking concerns limits:
 * cut output, short reads, false lengths, full queues and targets that must stay unchanged on
 * failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/support/CEvent.h"
#include "ZOV_driver/support/CFile.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "ZOV_driver/support/CString.h"
#include "ZOV_driver/support/CTime.h"
#include "ZOV_driver/support/TMessageQueue.h"

using namespace tesk::lon_ltip_config_server;

namespace {

std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive, so the shift gives a valid index: 0xA5
    // becomes digits[10] and digits[5], "A5".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

TEST(CStringTest, LoadStringKnowsOnlyItsTwoRows) {
    // Ids 305 and 306 return 1 and replace the text; the other two return 0 and must leave
    // "before" in place.
    struct Case { uint32_t id; int32_t result; const char* text; } cases[] = {
        {305, 1, "Registration"}, {306, 1, "Configuration"}, {307, 0, "before"}, {254, 0, "before"}};
    for (const auto& c : cases) {
        CString s("before");
        EXPECT_EQ(c.result, s.LoadStringA(c.id)) << c.id;
        EXPECT_STREQ(c.text, s.c_str()) << c.id;
    }
}

TEST(CStringTest, PointerAndLengthStopsAtFirstZeroByte) {
    const char bytes[] = {'a', 'b', 0, 'c'};
    EXPECT_STREQ("ab", CString(bytes, 4).c_str());
    EXPECT_STREQ("abc", CString("abcdef", 3).c_str());
}

TEST(CStringTest, FormatCutsOutputToFormatLengthPlus255) {
    CString s;
    s.Format("%s", std::string(1000, 'x').c_str());
    // The limit depends on the format and not on the arguments: "%s" has 2 characters, so 257 of
    // the 1000 remain.
    EXPECT_EQ(2 + 255, s.GetLength());
    s.Format("id %d", 42);
    EXPECT_STREQ("id 42", s.c_str());
    s.Format(253u, "1.2.3.4:5");  // message-id form leaves the text alone
    EXPECT_STREQ("id 42", s.c_str());
}

TEST(CStringTest, BufferHandOutAndRelease) {
    CString s;
    char* buffer = s.GetBuffer(260);
    ASSERT_NE(nullptr, buffer);
    memset(buffer, 'y', 260);  // all 261 bytes are ours; the last one stays the terminator
    buffer[5] = 0;
    // With -1 the length is measured up to the first zero byte, which was just put at index 5.
    s.ReleaseBuffer(-1);
    EXPECT_STREQ("yyyyy", s.c_str());

    CString t("hello world");
    buffer = t.GetBuffer(-1);
    EXPECT_STREQ("hello world", buffer);
    t.ReleaseBuffer(5);
    EXPECT_STREQ("hello", t.c_str());

    // A caller that overwrote the terminator cannot make the release read past the buffer.
    CString u("abc");
    buffer = u.GetBuffer(2);
    // Four bytes cover "abc" and its terminator. The release must then limit the requested 100 to
    // the 4 bytes that exist.
    memset(buffer, 'z', 4);
    u.ReleaseBuffer(100);
    EXPECT_STREQ("zzzz", u.c_str());
}

TEST(CFileTest, ReadsAllOrNothing) {
    CFile f;
    f.Write("abcdef", 6);
    char out[8] = {};
    EXPECT_EQ(4u, f.Read(out, 4));
    // A read that cannot be met in full takes nothing and leaves the position at 4, so the
    // following read of 2 still succeeds.
    EXPECT_EQ(0u, f.Read(out, 3));  // only 2 remain
    EXPECT_EQ(4u, f.GetPosition());
    EXPECT_EQ(2u, f.Read(out, 2));
    EXPECT_EQ(0, memcmp(out, "ef", 2));
    f.SeekToBegin();
    EXPECT_EQ(6u, f.Read(out, 6));
}

TEST(CArchiveTest, ElementEncodings) {
    struct Case {
        const char* name;
        void (*write)(CArchive&);
        // Expected bytes, low byte first. A time keeps its low 32 bits, so 0x100000005 is stored
        // as 5. A string is a 4-byte length, its characters and a zero byte, so "ab" takes 7
        // bytes.
        const char* hex;
    } cases[] = {
        {"u16", [](CArchive& a) { a << static_cast<uint16_t>(0x1234); }, "3412"},
        {"i32", [](CArchive& a) { a << static_cast<int32_t>(-2); }, "FEFFFFFF"},
        {"u32", [](CArchive& a) { a << static_cast<uint32_t>(0x01020304); }, "04030201"},
        {"time before 1970", [](CArchive& a) { a << CTime(-1); }, "FFFFFFFF"},
        {"time after 2038", [](CArchive& a) { a << CTime(0x100000005LL); }, "05000000"},
        {"empty string", [](CArchive& a) { a << CString(); }, "0000000000"},
        {"string", [](CArchive& a) { a << CString("ab"); }, "020000006162" "00"},
    };
    for (const auto& c : cases) {
        CFile f;
        f.Write("old", 3);  // a writing archive empties its file first
        CArchive ar(&f, true);
        c.write(ar);
        // The archive is still open here, so the bytes must have reached the file without a
        // closing step.
        EXPECT_EQ(c.hex, hexOf(f.data())) << c.name;
    }
}

TEST(CArchiveTest, ReadsBackAndSignExtendsTimes) {
    CFile f;
    {
        CArchive ar(&f, true);
        ar << CTime(-100) << CTime(0x180000000LL) << CString() << CString("name") << static_cast<uint16_t>(7);
    }
    CArchive in(&f, false);
    CTime before, after;
    // The target starts with "x" so that reading an empty string has to overwrite something.
    CString empty("x"), name;
    uint16_t u = 0;
    in >> before >> after >> empty >> name >> u;
    EXPECT_EQ(-100, before.GetTime());
    EXPECT_EQ(static_cast<int64_t>(INT32_MIN), after.GetTime());  // low 32 bits 0x80000000
    EXPECT_STREQ("", empty.c_str());
    EXPECT_STREQ("name", name.c_str());
    EXPECT_EQ(7, u);
}

TEST(CArchiveTest, ShortArchiveLeavesTargetsUnchanged) {
    CFile f;
    f.Write("\x05\x00\x00\x00" "ab", 6);  // a string claiming 5 bytes, only 2 there
    CArchive in(&f, false);
    CString s("kept");
    int32_t v = 99;
    in >> s >> v;
    EXPECT_STREQ("kept", s.c_str());
    // The value after the broken string must not be filled from the leftover bytes either.
    EXPECT_EQ(99, v);

    CFile huge;
    huge.Write("\xff\xff\xff\xff", 4);  // absurd length: refused, not allocated
    CArchive in2(&huge, false);
    in2 >> s;
    EXPECT_STREQ("kept", s.c_str());
}

TEST(CEventTest, StartsSignalledAndKeepsAtMostOneSignal) {
    CEvent e;
    EXPECT_TRUE(e.Lock(0));
    EXPECT_FALSE(e.Lock(20));
    e.SetEvent();
    // Setting the event twice stores one signal: the first Lock below consumes it and the second
    // times out.
    e.SetEvent();
    EXPECT_TRUE(e.Lock(0));
    EXPECT_FALSE(e.Lock(20));
}

TEST(CMutexLockTest, NullGuardHoldsNothingUntilLocked) {
    CMutexLock guard(nullptr);
    EXPECT_FALSE(guard.holds());
    CMutex* m = &lonStackMutex();
    guard.lock(m);
    EXPECT_TRUE(guard.holds());
    CMutex other;
    CMutex* o = &other;
    // The guard keeps the mutex it already holds, and the second one is ignored.
    guard.lock(o);  // already holding: nothing happens
    CMutexLock nested(&lonStackMutex());  // re-entrant on the same thread
    EXPECT_TRUE(nested.holds());
}

TEST(TMessageQueueTest, DropsBeyondCapacityAndCounts) {
    TMessageQueue<int> q(10000);
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(q.push(new int(i)));
    int* extra = new int(10000);
    EXPECT_FALSE(q.push(extra));
    // A refused push does not take over the pointer, so the caller still has to delete it.
    delete extra;
    // A completely full queue reports 1000.
    EXPECT_EQ(1000, q.fillLevel());
    int* out = nullptr;
    ASSERT_EQ(0, q.pop(out, 0));
    EXPECT_EQ(0, *out);
    delete out;
    const auto s = q.statistic();
    // 10000 accepted plus 1 refused gives 10001 offered, so refused items are counted here too.
    EXPECT_EQ(10001u, s.m_offered);
    EXPECT_EQ(1u, s.m_dropped);
    EXPECT_EQ(1u, s.m_taken);
    q.clear();
    EXPECT_EQ(0u, q.size());
    // Clearing resets the statistics along with the contents.
    EXPECT_EQ(0u, q.statistic().m_offered);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, q.pop(out, 0));
    // A negative timeout behaves like 0 and returns at once.
    EXPECT_EQ(-1, q.pop(out, -5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    TMessageQueue<int> unbounded(0);
    // Capacity 0 means no limit, so there is nothing to measure the level against and it stays 0.
    EXPECT_EQ(0, unbounded.fillLevel());
}
