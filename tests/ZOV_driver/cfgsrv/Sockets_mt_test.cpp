/*
 * Exercises the socket, queue and lock helpers with real loopback sockets and real threads. The
 * fixture binds the receiver first, asks it which port the kernel chose, and aims a plain sender
 * socket at that port, so no fixed port number is needed. Datagrams then wait in the receiver's
 * queue until ReceiveFrom takes them, which lets the tests check lengths, sender and discarding.
 * The remaining tests cover failed binds, the pending counter, waking a waiting taker, exclusive
 * locking and release from another thread.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ZOV_driver/support/CAsyncSocket.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "ZOV_driver/support/CSemaphore.h"
#include "ZOV_driver/support/TMessageQueue.h"

using namespace tesk::lon_ltip_config_server;
using Clock = std::chrono::steady_clock;

namespace {

// A bound receiver on a kernel-chosen loopback port and a plain sender socket.
struct LoopbackPair : ::testing::Test {
    CAsyncSocket receiver;
    // The value -1 marks that no sender was opened. TearDown also runs after a failed SetUp, so it
    // must be able to tell the difference.
    int sender = -1;
    sockaddr_in to{};

    void SetUp() override {
        ASSERT_TRUE(receiver.Socket(SOCK_DGRAM));
        ASSERT_TRUE(receiver.Bind(0, "127.0.0.1"));
        uint32_t address = 0;
        uint16_t port = 0;
        ASSERT_TRUE(receiver.GetSockName(address, port));
        to.sin_family = AF_INET;
        // GetSockName delivers host byte order, as the comparison with 0x7F000001 further down
        // shows, so the port is converted here.
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender, 0);
    }
    void TearDown() override {
        if (sender >= 0) ::close(sender);
    }
    void send(size_t n, uint8_t fill) {
        std::vector<uint8_t> data(n, fill);
        ASSERT_EQ(static_cast<ssize_t>(n),
                  ::sendto(sender, data.data(), n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }
};

}  // namespace

TEST_F(LoopbackPair, DatagramsArriveWholeWithTheirSender) {
    send(2048, 0xA5);
    send(3, 0x01);
    std::vector<uint8_t> buffer(4096);
    sockaddr_in from{};
    int fromLength = 0;
    ASSERT_EQ(2048, receiver.ReceiveFrom(buffer.data(), 4096, &from, &fromLength, 2000));
    EXPECT_EQ(0xA5, buffer[2047]);
    // The length started at 0, so 16, the size of sockaddr_in, was written by the call.
    EXPECT_EQ(16, fromLength);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);
    // Getting 3 here shows that the two datagrams were kept apart and not joined.
    EXPECT_EQ(3, receiver.ReceiveFrom(buffer.data(), 4096, &from, &fromLength, 2000));
}

TEST_F(LoopbackPair, TooLongDatagramIsDiscarded) {
    send(100, 1);
    send(5, 2);
    uint8_t small[50];
    // Wait until both are queued so the second one proves the first was consumed.
    for (int i = 0; i < 200 && receiver.peakQueueDepth() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(2, receiver.peakQueueDepth());
    // 100 bytes do not fit into 50, so the result is 0, the same as for a timeout. Only the next
    // call, which returns the 5-byte datagram filled with 2, proves that the long one was removed
    // and not left at the head.
    EXPECT_EQ(0, receiver.ReceiveFrom(small, sizeof small, nullptr, nullptr, 2000));
    EXPECT_EQ(5, receiver.ReceiveFrom(small, sizeof small, nullptr, nullptr, 2000));
    EXPECT_EQ(2, small[0]);
}

TEST_F(LoopbackPair, EmptyQueueWithZeroTimeoutReturnsAtOnce) {
    uint8_t buffer[16];
    const auto start = Clock::now();
    EXPECT_EQ(0, receiver.ReceiveFrom(buffer, sizeof buffer, nullptr, nullptr, 0));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(LoopbackPair, CloseEndsReceiveThreadAndRebindStartsAnother) {
    EXPECT_TRUE(receiver.isReceiving());
    const auto start = Clock::now();
    receiver.Close();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2600));
    EXPECT_FALSE(receiver.isReceiving());
    EXPECT_EQ(-1, receiver.descriptor());
    // Close has given up the descriptor, so a new socket must be created before binding again.
    ASSERT_TRUE(receiver.Socket(SOCK_DGRAM));
    ASSERT_TRUE(receiver.Bind(0, "127.0.0.1"));
    EXPECT_TRUE(receiver.isReceiving());
}

TEST(CAsyncSocketTest, BindWithoutSocketFailsAndStartsNothing) {
    CAsyncSocket s;
    EXPECT_FALSE(s.Bind(0, "127.0.0.1"));
    EXPECT_FALSE(s.isReceiving());
}

TEST(CAsyncSocketTest, SecondBindToSamePortReportsAddressInUse) {
    CAsyncSocket a, b;
    ASSERT_TRUE(a.Socket(SOCK_DGRAM));
    ASSERT_TRUE(a.Bind(0, "127.0.0.1"));
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(a.GetSockName(address, port));
    EXPECT_EQ(0x7F000001u, address);
    ASSERT_TRUE(b.Socket(SOCK_DGRAM));
    // Socket a still holds the port here, which is what makes the second bind fail.
    EXPECT_FALSE(b.Bind(port, "127.0.0.1"));
    EXPECT_EQ(EADDRINUSE, b.GetLastError());
    EXPECT_FALSE(b.isReceiving());
}

TEST(CServerSocketTest, TakesPartOrAllOfThePendingCount) {
    CServerSocket s;
    s.addPending(5);
    EXPECT_EQ(2, s.takePending(2));
    EXPECT_EQ(3, s.takePending(3));  // not above n: everything
    s.addPending(4);
    // A count of 0 asks for everything: the 4 just added are returned, and the next call finds 0.
    EXPECT_EQ(4, s.takePending(0));
    EXPECT_EQ(0, s.takePending(1));
}

TEST(TMessageQueueMtTest, WaitingTakerWakesOnPush) {
    TMessageQueue<int> q(0);
    std::thread producer([&q] {
        // The delay gives the main thread time to be waiting inside pop before the value arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(q.push(new int(7)));
    });
    int* out = nullptr;
    EXPECT_EQ(0, q.pop(out, 5000));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(7, *out);
    // The queue hands out the raw pointer, and the taker has to delete it.
    delete out;
    producer.join();
    const auto start = Clock::now();
    EXPECT_EQ(-1, q.pop(out, 50));
    // Allows 5 ms less than the requested 50, to tolerate timer rounding.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
}

TEST(LockMtTest, StackLockIsExclusiveAcrossThreadsAndReentrant) {
    // A plain int without atomics: the total of 4 x 1000 is only guaranteed if the lock excludes
    // the other threads. The inner lock would hang the thread if the mutex were not re-entrant.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 1000; ++i) {
                CMutexLock outer(&lonStackMutex());
                CMutexLock inner(&lonStackMutex());
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(4000, counter);
}

TEST(LockMtTest, SemaphoreMayBeFreedByAnotherThread) {
    CSemaphore sem;
    ASSERT_TRUE(sem.Lock());
    std::thread other([&sem] { sem.Unlock(); });
    other.join();
    CLocalLock again(&sem);  // would block forever if the other thread could not free it
    SUCCEED();
}
