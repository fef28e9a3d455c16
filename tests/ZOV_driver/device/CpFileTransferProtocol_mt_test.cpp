// The CP-file transfer engine against a scripted device: the windows of the file-transfer
// protocol in both directions, the memory directory of direct access, blocks, node mode and
// reset around a write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include "FakeFileTransferLink.h"
#include "tesk/base/Logger.h"
#include "support/LogCapture.h"

namespace tesk::lon_driver {
namespace {

using testing::FakeFileTransferLink;
using State = FakeFileTransferLink::State;

// The values wrap after 256 bytes, while a full window holds 6 * 32 = 192. Neighbouring packets
// and windows therefore differ, and a lost, repeated or misplaced one shows in a comparison: byte
// 192 is 0xC0, not 0 again.
std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// Joins the engine to a scripted link and gathers its results. A test plays the device's part:
// hooks on the link answer requests, while the helpers complete outgoing messages or feed incoming
// packets. The engine reports through the sink, possibly on another thread, so the sink and the
// helpers take the mutex before they touch the results.
struct ProtocolTest : ::testing::Test {
    void SetUp() override {
        auto owned = std::make_unique<FakeFileTransferLink>();
        // The pointer is taken before ownership moves into the engine; it stays valid only as long
        // as the engine keeps the link.
        link = owned.get();
        FileTransferSettings settings;
        // Short times keep the failure cases quick, since a silent device is noticed only by
        // counting ticks.
        settings.tickMs = 100;
        settings.sectorMs = 10;
        engine = std::make_unique<CLWFileTransfer>(std::move(owned), settings);
        engine->setResultSink([this](FileTransferResult&& r) {
            std::lock_guard<std::mutex> l(mutex);
            // Results are appended, not overwritten, so that a transfer answered twice can be told
            // from one answered once.
            results.push_back(std::move(r));
            changed.notify_all();
        });
    }
    bool waitResult() {
        std::unique_lock<std::mutex> l(mutex);
        // The predicate also covers a result that came before the wait began; in that case the
        // call returns at once.
        return changed.wait_for(l, std::chrono::seconds(5), [&] { return !results.empty(); });
    }
    // Returns a copy of the first result, or a default one when there is none. Call waitResult
    // first, as a default result cannot be told from a real one here.
    FileTransferResult result() {
        std::lock_guard<std::mutex> l(mutex);
        return results.empty() ? FileTransferResult() : results.front();
    }
    // Waits until the engine has sent count data messages.
    bool waitSent(size_t count) {
        // 500 rounds of 2 ms give the engine about one second before the wait counts as failed.
        for (int i = 0; i < 500; ++i) {
            if (link->snapshot().sent.size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // A receiver that takes every packet: completes each message and answers each request with
    // the next packet number (or with `answer` once, for the window given).
    void acknowledgeAll(size_t until, int32_t resendFrom = -1, size_t resendAt = 0) {
        // Here n counts messages from 1, so message n is entry n - 1 of the sent list. Resent
        // packets count as messages too. A failed assertion leaves only this helper, not the test
        // that called it.
        for (size_t n = 1; n <= until; ++n) {
            ASSERT_TRUE(waitSent(n)) << "message " << n;
            engine->drain();
            const FakeFileTransferLink::Sent s = link->snapshot().sent[n - 1];
            // The low four bits of the header are the packet number. After packet 5 the answer is
            // 6, which means that the whole window has arrived; a smaller number asks for a resend
            // from that packet. The answer is set before the completion is reported.
            if (s.ask) engine->setResendPosition(n == resendAt ? resendFrom : (s.header & 0x0F) + 1);
            engine->HandleMsgComplete(true);
        }
    }
    // A random-access write whose device opens at once (status 11), of the regions given
    // (the whole file when none).
    void startWrite(const std::vector<uint8_t>& bytes, FileRegionList regions = {}) {
        link->onFileRequest = [](const uint8_t* r, State& s) {
            if (r[0] == 6) FakeFileTransferLink::setStatus(s, 11);
        };
        auto j = FakeFileTransferLink::job(false, true);
        j.state.fileSize = static_cast<int32_t>(bytes.size());
        // Without regions the whole file becomes one region: 40 bytes give {0, 40}. The value
        // always covers the complete file from offset 0, and the regions only choose which parts
        // of it are written.
        j.state.regionsToWrite = regions.empty() ? FileRegionList{{0, static_cast<int32_t>(bytes.size())}} : regions;
        j.values.emplace_back(0, base::Buffer(bytes.data(), static_cast<unsigned>(bytes.size())));
        engine->start(std::move(j));
    }
    // A receiver that completes every data message and answers every request with the next
    // packet number (or always with `answer`), until the transfer has its result.
    void receiveUntilResult(int32_t answer = -1) {
        // Here n is the number of messages already served; it moves on by one for each message, so
        // resends are completed and answered like first sends. Running into the 10 s limit is not
        // reported here: the caller finds out from waitResult.
        size_t n = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> l(mutex);
                if (!results.empty()) return;
            }
            const auto sent = link->snapshot().sent;
            if (n >= sent.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            engine->drain();
            const FakeFileTransferLink::Sent s = sent[n++];
            // A fixed answer is given to every request, so the engine never hears that the window
            // is complete and has to give up by itself.
            if (s.ask) engine->setResendPosition(answer >= 0 ? answer : (s.header & 0x0F) + 1);
            engine->HandleMsgComplete(true);
        }
    }
    size_t resultCount() {
        std::lock_guard<std::mutex> l(mutex);
        return results.size();
    }
    // The file-request codes the device received, in order.
    std::vector<int> fileRequests() {
        std::vector<int> codes;
        // A write starts with the two selector bytes, high byte first, and the request code
        // follows at index 2. The selector check keeps writes to other network variables out of
        // the list.
        for (const auto& w : link->snapshot().nvWrites)
            if (((w[0] << 8) | w[1]) == FakeFileTransferLink::kFileRequestSelector) codes.push_back(w[2]);
        return codes;
    }
    // A sequential read of a file of `length` bytes: the device answers lookup and read. With
    // byNeuronId the job knows the device by its Neuron ID only.
    void startRead(uint32_t length, bool byNeuronId = false) {
        // Writes left over from an earlier read would satisfy the wait below before the new
        // request has gone out.
        link->edit([](State& s) { s.nvWrites.clear(); });
        // Request 4 is the lookup and gets status 1 with the length; request 0 is the read and
        // gets status 4. The hook must be in place before start, as the engine may ask at once.
        link->onFileRequest = [length](const uint8_t* r, State& s) {
            if (r[0] == 4) FakeFileTransferLink::setStatus(s, 1, length);
            if (r[0] == 0) FakeFileTransferLink::setStatus(s, 4, length);
        };
        auto j = FakeFileTransferLink::job(false, false);
        // With subnet and node at 0 the engine can learn the sender's address only from the
        // responder of the lookup.
        if (byNeuronId) {
            static const uint8_t id[6] = {0x00, 0xD0, 0x71, 0x00, 0x01, 0x02};
            j.target.id = NeuronId(id);
            j.target.subnet = 0;
            j.target.node = 0;
        }
        j.state.regionsToRead = {{0, static_cast<int32_t>(length)}};
        engine->start(std::move(j));
        // The read request goes out once the lookup is answered.
        for (int i = 0; i < 500; ++i) {
            const auto writes = link->snapshot().nvWrites;
            if (std::any_of(writes.begin(), writes.end(), [](const std::vector<uint8_t>& w) { return w[2] == 0; }))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // This failure does not end the test; the caller goes on, and its packets then meet an
        // engine that is not reading.
        ADD_FAILURE() << "no read request";
    }
    // Puts the header byte before the data and delivers both as coming from subnet 1 and the given
    // node. The return value is the engine's answer: the next packet number it wants, or -1 when
    // it answers nothing.
    int32_t packet(uint8_t header, const std::vector<uint8_t>& data, bool request, int32_t node = 2) {
        std::vector<uint8_t> m{header};
        m.insert(m.end(), data.begin(), data.end());
        return engine->processIncoming(m.data(), static_cast<int32_t>(m.size()), request, 1, node);
    }
    // Sends the file as a device does: windows of six packets, a short one ending the data.
    void sendFile(const std::vector<uint8_t>& file) {
        // A packet under 32 bytes ends the file, so a length divisible by 32 needs an empty one at
        // the end. 64 bytes go out as 32, 32 and 0; 100 bytes as 32, 32, 32 and 4. An answer is
        // asked for with packet 5 and with the short packet.
        size_t at = 0;
        int32_t window = 0;
        for (;;) {
            for (int32_t p = 0; p < 6; ++p) {
                const size_t n = std::min<size_t>(32, file.size() - at);
                const std::vector<uint8_t> chunk(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
                at += n;
                (void)packet(static_cast<uint8_t>(window | p), chunk, p == 5 || n < 32);
                if (n < 32) return;
            }
            // The window number lives in the high four bits and advances by 16. After 0xF0 the
            // mask brings it back to 0, so the seventeenth window has the same headers as the
            // first.
            window = (window + 16) & 0xF0;
        }
    }

    // Not owned: the engine holds the link.
    FakeFileTransferLink* link = nullptr;
    std::unique_ptr<CLWFileTransfer> engine;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FileTransferResult> results;
};

// 192 bytes fill exactly six packets of 32, so none of them is short and the receiver could not
// see the end. The seventh message, the first of window 0x10, carries no data and marks it.
TEST_F(ProtocolTest, AFileOfWholeWindowsEndsWithAnEmptyPacket) {
    const std::vector<uint8_t> file = counting(192);
    startWrite(file);
    acknowledgeAll(7);
    ASSERT_TRUE(waitResult());
    EXPECT_EQ(0, result().result);
    const auto sent = link->snapshot().sent;
    ASSERT_EQ(7u, sent.size());
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(i, sent[i].header);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + static_cast<long>(32 * i), file.begin() + static_cast<long>(32 * i + 32)),
                  sent[i].data);
        EXPECT_EQ(i == 5, sent[i].ask) << "the window's last packet asks for the answer";
    }
    EXPECT_EQ(0x10, sent[6].header);
    EXPECT_TRUE(sent[6].data.empty());
}

// 200 bytes are six full packets and one of 8. Message 6 is answered with 3, so packets 3, 4 and 5
// go out again as messages 7 to 9; the second packet 5 is answered with 6, and message 10 opens
// the next window with the last 8 bytes.
TEST_F(ProtocolTest, AnAnswerNamingPacketThreeResendsThreeToFive) {
    startWrite(counting(200));
    acknowledgeAll(6 + 3 + 1, 3, 6);
    ASSERT_TRUE(waitResult());
    EXPECT_EQ(0, result().result);
    const auto sent = link->snapshot().sent;
    std::vector<int> headers;
    for (const auto& s : sent) headers.push_back(s.header);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 3, 4, 5, 0x10}), headers);
    EXPECT_EQ(8u, sent.back().data.size());
}

TEST_F(ProtocolTest, ARandomAccessWriteWhoseDeviceGoesWrongFailsOnce) {
    const std::function<void(const uint8_t*, State&)> silent = [](const uint8_t*, State& s) {
        s.statusAnswers = false;
    };
    const struct {
        const char* name;
        std::function<void(const uint8_t*, State&)> onPosition;  // the device after a file position
        bool completes;                                            // the data messages complete
        FileRegionList regions;
    } cases[] = {
        {"silent after the position", silent, true, {}},
        {"an unexpected status after the position",
         [](const uint8_t*, State& s) { FakeFileTransferLink::setStatus(s, 1); }, true, {}},
        {"no completion of the data", nullptr, false, {}},
        {"silent before the second region",
         [n = 0](const uint8_t*, State& s) mutable {
             // Each region is preceded by its own file position. The first is answered, so the
             // region at 0 can go out; the device falls silent at the second, before the region at
             // 50.
             if (++n == 2) s.statusAnswers = false;
         },
         true, {{0, 10}, {50, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        link->edit([](State& s) { s = State(); });
        // Assigned in each round, null included, so that the hook of the case before does not act
        // on this one.
        link->onFilePosition = c.onPosition;
        startWrite(counting(60), c.regions);
        // Without completions no receiver runs at all, and only the engine's own ticks can end the
        // transfer.
        if (c.completes) receiveUntilResult();
        ASSERT_TRUE(waitResult()) << "every wait is bounded by the ticks";
        // Draining before the count gives a second result the chance to show up; counting right
        // after the first could miss it.
        engine->drain();
        EXPECT_EQ(1u, resultCount()) << "answered once";
        EXPECT_EQ(2, result().result);
        EXPECT_TRUE(result().write);
        EXPECT_EQ(3, fileRequests().back()) << "the device hears of the failed write";
        EXPECT_TRUE(engine->isIdle());
    }
}

TEST_F(ProtocolTest, AReceiverThatKeepsAskingForTheSameWindowEndsTheWrite) {
    // The bound counts resends, not sends, so the window goes out once more than the bound.
    // Resending from 0 repeats all six packets: 6 * (1 + 3) = 24. Resending from 5 repeats only
    // the last: 6 + 3 = 9. With one resend allowed it is 6 * 2 = 12.
    const struct {
        const char* name;
        int32_t answer;
        int32_t bound;
        size_t sent;
    } cases[] = {
        {"resend from 0", 0, 3, 6 * 4},
        {"resend from 5", 5, 3, 6 + 3},
        {"resend from 0, one resend allowed", 0, 1, 6 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        link->edit([](State& s) { s = State(); });
        // Starts from the engine's present settings and changes two of them; as the engine lives
        // through all rounds, both are set again for each case.
        FileTransferSettings settings = engine->getSettings();
        settings.maxWindowResends = c.bound;
        settings.tickMs = 1000;  // only the resends end it, however slowly the receiver answers
        engine->setSettings(settings);
        startWrite(counting(200));
        receiveUntilResult(c.answer);
        ASSERT_TRUE(waitResult());
        EXPECT_EQ(2, result().result);
        EXPECT_EQ(c.sent, link->snapshot().sent.size()) << "the window and its allowed resends";
        EXPECT_EQ(3, fileRequests().back());
    }
}

// 40 bytes make two packets, and the first one is reported as failed. One failed completion is
// enough to end the write; the engine does not wait for a resend request.
TEST_F(ProtocolTest, AFailedCompletionFailsTheWrite) {
    startWrite(counting(40));
    ASSERT_TRUE(waitSent(1));
    engine->drain();
    engine->HandleMsgComplete(false);
    ASSERT_TRUE(waitResult());
    EXPECT_EQ(2, result().result);
    EXPECT_EQ(3, link->snapshot().nvWrites.back()[2]) << "the device hears of the failed write";
}

TEST_F(ProtocolTest, ReadsStoreEveryByteAcrossWindowsAndTheirWrap) {
    // 64 ends on a packet boundary, 100 ends with a short packet, and 3200 takes 100 packets: 16
    // windows of six and four packets more, whose window number has wrapped to 0. The bytes start
    // at 7 so that a buffer left at zero would not match.
    for (uint32_t length : {64u, 100u, 3200u}) {
        SCOPED_TRACE(length);
        results.clear();
        startRead(length);
        const std::vector<uint8_t> file = counting(length, 7);
        sendFile(file);
        ASSERT_TRUE(waitResult());
        EXPECT_EQ(0, result().result);
        // Kept in a variable because result() returns a new copy on each call: a begin and an end
        // taken from two calls would point into different buffers.
        const FileTransferResult r = result();
        ASSERT_EQ(length, r.data.getSize());
        EXPECT_EQ(file, std::vector<uint8_t>(r.data.getData(), r.data.getData() + length));
    }
}

TEST_F(ProtocolTest, AWindowOutOfTurnStopsTheRead) {
    startRead(1000);
    const std::vector<uint8_t> chunk(32, 1);
    // Only packet 5 asks for an answer and gets 6, the sign of a complete window; the five before
    // it get -1.
    for (int p = 0; p < 6; ++p) EXPECT_EQ(p == 5 ? 6 : -1, packet(static_cast<uint8_t>(p), chunk, p == 5));
    // Window 0x10 now has packets 0 to 2 and lacks 3 to 5. A packet of window 0x20 at this point
    // means that data was lost, so the read must fail instead of leaving a gap.
    for (int p = 0; p < 3; ++p) (void)packet(static_cast<uint8_t>(0x10 | p), chunk, false);
    EXPECT_EQ(-1, packet(0x20, chunk, true)) << "window 32 while 16 is incomplete";
    ASSERT_TRUE(waitResult());
    EXPECT_EQ(2, result().result);
    EXPECT_EQ(2, link->snapshot().nvWrites.back()[2]) << "a failed read ends with request 2";
}

TEST_F(ProtocolTest, OnlyWellFormedPacketsOfTheTargetCount) {
    startRead(64);
    const std::vector<uint8_t> chunk(32, 9);
    // The three bad packets all ask for an answer and get -1. Their data is filled with 9, so the
    // comparison at the end would also show if one of them had been stored.
    EXPECT_EQ(-1, packet(0x00, chunk, true, 3)) << "another node's packet is not answered";
    EXPECT_EQ(-1, packet(0x06, chunk, true)) << "packet number 6";
    EXPECT_EQ(-1, packet(0x00, std::vector<uint8_t>(33, 9), true)) << "33 data bytes";
    EXPECT_EQ(1, packet(0x00, counting(32), true)) << "the first well-formed packet is the first taken";
    // This packet brings the total to the 64 bytes announced by the lookup, and the result arrives
    // without an empty packet after it.
    EXPECT_EQ(2, packet(0x01, counting(32, 32), true));
    ASSERT_TRUE(waitResult());
    const FileTransferResult r = result();
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(counting(64), std::vector<uint8_t>(r.data.getData(), r.data.getData() + 64));
}

TEST_F(ProtocolTest, AReadTakesDataOnlyFromTheNodeThatAnsweredItsLookup) {
    // The job knows the device by its Neuron ID only; the answers tell its subnet and node.
    const struct {
        const char* name;
        FileTransferLink::Responder responder;
        int32_t result;
    } cases[] = {
        {"answered from 1/2", {1, 2}, 0},
        {"answered from an unknown address: nothing is taken", {0, 0}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        link->edit([&](State& s) { s.responder = c.responder; });
        startRead(64, true);
        // The stranger sends first and with valid packet numbers. If the engine took the first
        // sender it heard as its target, 0xEE would fill the file and the real packets would come
        // too late.
        for (uint8_t p = 0; p < 2; ++p)
            EXPECT_EQ(-1, packet(p, std::vector<uint8_t>(32, 0xEE), true, 3)) << "a stranger's packet " << int(p);
        (void)packet(0x00, counting(32), true);
        (void)packet(0x01, counting(32, 32), true);
        ASSERT_TRUE(waitResult());
        const FileTransferResult r = result();
        EXPECT_EQ(c.result, r.result);
        // With an unknown responder even the right node's packets are dropped, and the read ends
        // in failure, so there is no data to compare.
        if (c.result != 0) continue;
        ASSERT_EQ(64u, r.data.getSize());
        EXPECT_EQ(counting(64), std::vector<uint8_t>(r.data.getData(), r.data.getData() + 64))
            << "the device's bytes, none of the stranger's";
    }
}

TEST_F(ProtocolTest, ReadBeforeWriteReadsTheWholeFileThenWritesIt) {
    // Request 4 reports a file of 40 bytes, and request 1 opens it for receiving. This job has no
    // random access, so two changed bytes can be written only by sending the whole file again.
    link->onFileRequest = [](const uint8_t* r, State& s) {
        if (r[0] == 4) FakeFileTransferLink::setStatus(s, 1, 40);
        if (r[0] == 1) FakeFileTransferLink::setStatus(s, 4, 40);
    };
    auto j = FakeFileTransferLink::job(false, false);
    const uint8_t value[2] = {0xEE, 0xFF};
    j.values.emplace_back(10, base::Buffer(value, 2));
    j.state.regionsToWrite = {{10, 2}};
    engine->start(std::move(j));
    // The device may send its data only after the read request, recognised by code 0 at index 2,
    // has gone out.
    for (int i = 0; i < 500; ++i) {
        const auto writes = link->snapshot().nvWrites;
        if (std::any_of(writes.begin(), writes.end(), [](const std::vector<uint8_t>& w) { return w[2] == 0; })) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sendFile(counting(40));
    // The 40 bytes go back as one packet of 32 and one of 8. The second is short, so no empty
    // packet follows.
    acknowledgeAll(2);
    ASSERT_TRUE(waitResult());
    const FileTransferResult r = result();
    EXPECT_EQ(0, r.result);
    EXPECT_TRUE(r.write);
    std::vector<uint8_t> written;
    for (const auto& s : link->snapshot().sent) written.insert(written.end(), s.data.begin(), s.data.end());
    std::vector<uint8_t> expected = counting(40);
    expected[10] = 0xEE;
    expected[11] = 0xFF;
    EXPECT_EQ(expected, written) << "the file as read, with the CP's new bytes";
    std::vector<int> requests;
    for (const auto& w : link->snapshot().nvWrites)
        if (((w[0] << 8) | w[1]) == FakeFileTransferLink::kFileRequestSelector) requests.push_back(w[2]);
    EXPECT_EQ((std::vector<int>{4, 0, 2, 1, 2}), requests) << "lookup, read, end; open to receive, end";
}

// ---- direct access -----------------------------------------------------------------------------

void directory(State& s, uint8_t header, int32_t length, int32_t address) {
    const int32_t dir = s.directoryAddress;
    s.memory[static_cast<size_t>(dir)] = header;
    // A low nibble of 1 selects entries of 5 bytes, anything else entries of 6; the header 0x20
    // has the low nibble 0 and so gets the longer form. The file's address sits in the last two
    // bytes of the entry, at offset 3 or 4.
    const int32_t entry = (header & 0x0F) == 1 ? 5 : 6;
    // Skips the two bytes at the head of the directory and the entry of file 0. With 6-byte
    // entries file 1 begins at dir + 8, with 5-byte entries at dir + 7.
    uint8_t* e = s.memory.data() + dir + 2 + entry;  // file index 1
    e[0] = static_cast<uint8_t>(length >> 8);
    e[1] = static_cast<uint8_t>(length);
    const int32_t at = entry == 5 ? 3 : 4;
    e[at] = static_cast<uint8_t>(address >> 8);
    e[at + 1] = static_cast<uint8_t>(address);
    // The contents start at 0x40, so each byte tells its offset: address 0x403 holds 0x43 when the
    // file lies at 0x400.
    for (int32_t i = 0; i < length; ++i) s.memory[static_cast<size_t>(address + i)] = static_cast<uint8_t>(0x40 + i);
}

TEST_F(ProtocolTest, TheMemoryDirectoryLocatesTheFile) {
    const struct {
        const char* name;
        uint8_t header;
        int32_t result;
    } cases[] = {
        {"version 1", 0x01, 0},
        {"version 2", 0x02, 0},
        {"the host node's header: version in the high nibble", 0x20, 0},
        {"version 3", 0x03, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        link->edit([&](State& s) {
            s = State();
            directory(s, c.header, 64, 0x400);
        });
        auto j = FakeFileTransferLink::job(true, false);
        j.state.regionsToRead = {{0, 64}};
        engine->start(std::move(j));
        ASSERT_TRUE(waitResult());
        const FileTransferResult r = result();
        EXPECT_EQ(c.result, r.result);
        if (c.result != 0) continue;
        ASSERT_EQ(64u, r.data.getSize());
        EXPECT_EQ(counting(64, 0x40), std::vector<uint8_t>(r.data.getData(), r.data.getData() + 64))
            << "the sixth read of 9 bytes ends at the file's last byte";
        // Five reads of 11 bytes cover 55 of the 64, and the sixth takes the remaining 9. Reading
        // a full 11 there would run past the end of the file.
        EXPECT_EQ(2 + 6, link->snapshot().memoryReads) << "header, entry, six reads of at most 11 bytes";
    }
}

TEST_F(ProtocolTest, ADirectWriteDisablesTheBlocksOrTakesTheDeviceOffline) {
    // The lists are the device's scripted answers and the requests expected in return. Request 2
    // asks for a block's status, 1 disables it and 7 enables it. With block 4 disabled beforehand
    // the codes are 2, 1 for block 3, then 2 alone for block 4, and a single 7: the engine enables
    // only what it disabled itself.
    const struct {
        const char* name;
        bool offline;
        bool reset;
        std::vector<int32_t> alreadyDisabled;
        std::vector<int32_t> nodeStates;
        std::vector<int32_t> resetCauses;
        std::vector<int> objectRequests;  // block 3 and block 4, in order
        std::vector<bool> onlineRequests;
        int32_t resets;
    } cases[] = {
        {"blocks disabled and enabled", false, false, {}, {4}, {0}, {2, 1, 2, 1, 7, 7}, {}, 0},
        {"a block disabled already stays out", false, false, {4}, {4}, {0}, {2, 1, 2, 7}, {}, 0},
        {"offline instead, then online", true, false, {}, {4, 0x0C, 0x0C, 4}, {0}, {}, {false, true}, 0},
        {"reset until the cause is a software reset", false, true, {}, {4}, {0, 0, 0, 0x14}, {2, 1, 2, 1, 7, 7}, {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        link->edit([&](State& s) {
            s = State();
            directory(s, 0x02, 16, 0x400);
            s.disabled = c.alreadyDisabled;
            s.nodeStates = c.nodeStates;
            s.resetCauses = c.resetCauses;
        });
        auto j = FakeFileTransferLink::job(true, false);
        const uint8_t value[2] = {0xAB, 0xCD};
        j.values.emplace_back(4, base::Buffer(value, 2));
        // The region starts at offset 4 of a file at 0x400, so the two bytes belong at 0x404 and
        // 0x405.
        j.state.regionsToWrite = {{4, 2}};
        j.state.fbIndexes = {3, 4};
        j.state.offline = c.offline;
        j.state.reset = c.reset;
        engine->start(std::move(j));
        ASSERT_TRUE(waitResult());
        EXPECT_EQ(0, result().result);
        const State s = link->snapshot();
        EXPECT_EQ(0xAB, s.memory[0x404]);
        EXPECT_EQ(0xCD, s.memory[0x405]);
        EXPECT_EQ(0x43, s.memory[0x403]) << "bytes outside the region are not written";
        std::vector<int> codes;
        // In a request to a block the code is at index 4, not at index 2 as in a file request.
        for (const auto& w : s.nvWrites)
            if (((w[0] << 8) | w[1]) == FakeFileTransferLink::kObjectRequestSelector) codes.push_back(w[4]);
        EXPECT_EQ(c.objectRequests, codes);
        EXPECT_EQ(c.onlineRequests, s.onlineRequests);
        EXPECT_EQ(c.resets, s.resets);
        if (c.reset) {
            // The scripted causes are 0, 0, 0 and 0x14. The engine keeps asking until it reads
            // 0x14, which is the fourth query, and then asks no more.
            EXPECT_EQ(4, s.statusQueries) << "queries stop at the software reset";
        }
    }
}

TEST_F(ProtocolTest, AFailedWriteLeavesTheBlocksDisabledAndSaysSo) {
    link->edit([](State& s) {
        directory(s, 0x02, 16, 0x400);
        s.failMemoryWrites = true;
    });
    auto j = FakeFileTransferLink::job(true, false);
    // The colon and the space in the name check that the log carries it unchanged between the
    // quotes.
    j.deviceName = "Pump type: x";
    const uint8_t value[1] = {0x01};
    j.values.emplace_back(0, base::Buffer(value, 1));
    j.state.regionsToWrite = {{0, 1}};
    j.state.fbIndexes = {3, 4};
    // The capture must span the wait as well, since the engine may write its warning long after
    // start has returned. The assertion inside leaves only the lambda.
    const std::string log = tesk::testing::logOf(base::Logger::WARN, [&] {
        engine->start(std::move(j));
        ASSERT_TRUE(waitResult());
    });
    EXPECT_EQ(2, result().result) << "the device learns only the failure";
    std::vector<int> codes;
    for (const auto& w : link->snapshot().nvWrites)
        if (((w[0] << 8) | w[1]) == FakeFileTransferLink::kObjectRequestSelector) codes.push_back(w[4]);
    // Each block is asked for its status and then disabled, as in a good write, but the two 7s are
    // missing: after a failed write the blocks must not run on values that may be half written.
    EXPECT_EQ((std::vector<int>{2, 1, 2, 1}), codes) << "no enable after a failed write";
    EXPECT_NE(std::string::npos, log.find("'Pump type: x'"));
    EXPECT_NE(std::string::npos, log.find("functional blocks 3, 4 stay disabled"));
}

TEST_F(ProtocolTest, FiveTicksBoundTheDataPhaseOfARead) {
    startRead(1000);
    const auto began = std::chrono::steady_clock::now();
    (void)packet(0x00, std::vector<uint8_t>(32, 1), false);  // then nothing more
    ASSERT_TRUE(waitResult());
    EXPECT_EQ(2, result().result);
    // Five ticks of 100 ms make 500 ms; the other 400 ms are slack for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(5 * 100 + 400))
        << "the ticks counted since the start end it";
}

}  // namespace
}  // namespace tesk::lon_driver
