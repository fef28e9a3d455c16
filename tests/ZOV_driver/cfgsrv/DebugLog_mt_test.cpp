/*
 * Tests the debug log that serves its lines to a TCP client on a loopback port. A log listens on
 * its base port plus the number given to start(), and lines logged before a client connects wait
 * in a queue. Each test picks a free port, waits until the log listens, and then connects or
 * inspects the queue counters. Covered are the switched-off log, greeting and line endings, the
 * queue limit, and a second client.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ZOV_driver/cfgsrv/DebugLog.h"

using namespace tesk::lon_ltip_config_server;

namespace {

// A loopback TCP port nobody listens on right now.
int freePort() {
    // The zeroed address asks for port 0, so the system picks a free one. Closing the socket gives
    // it back, and nothing reserves it until the log binds it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Gives -1 when the connection is refused; otherwise the caller has to close the descriptor.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the text holds `lines` CRLF-ended lines or the time is up.
std::string readLines(int fd, int lines, int timeoutMs = 3000) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int count = 0;
        // Counts over the whole text each time, so a CRLF split between two reads is still found.
        for (size_t at = got.find("\r\n"); at != std::string::npos; at = got.find("\r\n", at + 2)) ++count;
        if (count >= lines) break;
        pollfd p{fd, POLLIN, 0};
        // Short waits of 50 ms let the loop look at the deadline again while the peer is silent.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void waitListening(const DebugLog& log) {
    // At most 300 waits of 10 ms, about 3 s. The assertion below leaves only this helper, not the
    // calling test.
    for (int i = 0; i < 300 && !log.isListening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(log.isListening());
}

}  // namespace

TEST(DebugLogTest, OffLogDropsLinesAndListensNowhere) {
    DebugLogStarter starter(freePort());  // the test folder holds no "UseDebugLog"
    starter.channel(2).log("dropped");
    EXPECT_FALSE(starter.channel(2).isListening());
    EXPECT_EQ(0u, starter.channel(2).queueStatistic().m_offered);
    EXPECT_EQ(-1, connectTo(starter.channel(2).port()));
}

TEST(DebugLogTest, ClientGetsGreetingThenQueuedLinesWithCrLf) {
    // start(2) listens two above the base, so the base is set two below the free port.
    const int base = freePort() - 2;
    DebugLog log(base);
    log.start(2);
    EXPECT_EQ(std::string("/var/log/tesk/debug/PID") , log.fileName().substr(0, 23));
    waitListening(log);
    log.log("one\n");
    log.log("two");
    log.log("three\n\n");
    const int fd = connectTo(base + 2);
    ASSERT_GE(fd, 0);
    // Four lines: the greeting and the three logged before the connection.
    const std::string got = readLines(fd, 4);
    ::close(fd);
    const std::string greeting = "Debug log at port " + std::to_string(base + 2) + " (PID: " +
                                 std::to_string(getpid()) + ")\r\n";
    ASSERT_EQ(0u, got.find(greeting)) << got;
    EXPECT_NE(std::string::npos, got.find(">one\r\n"));
    EXPECT_NE(std::string::npos, got.find(">two\r\n"));
    // Just one trailing newline gives way to CRLF: "three\n\n" keeps its first newline, while
    // "one\n" ends like "two".
    EXPECT_NE(std::string::npos, got.find(">three\n\r\n"));
    EXPECT_NE(std::string::npos, got.find("(0000-00-00T00:00:00Z) <" + std::to_string(getpid()) + ":"));
}

TEST(DebugLogTest, QueueHoldsTenThousandLinesBeforeFirstClient) {
    const int base = freePort();
    DebugLog log(base);
    log.start(0);
    waitListening(log);
    // With no client to take lines out, 10000 fill the queue and the last one is dropped.
    for (int i = 0; i < 10001; ++i) log.log("x");
    EXPECT_EQ(1u, log.queueStatistic().m_dropped);
}

TEST(DebugLogTest, SecondClientIsNeverServed) {
    const int base = freePort() - 3;
    DebugLog log(base);
    log.start(3);
    waitListening(log);
    const int first = connectTo(base + 3);
    ASSERT_GE(first, 0);
    // Reading the greeting first makes sure that this client is the one being served before the
    // second connects.
    EXPECT_NE(std::string::npos, readLines(first, 1).find("Debug log at port"));
    const int second = connectTo(base + 3);  // the backlog may take it, nobody serves it
    if (second >= 0) {
        log.log("line");
        EXPECT_NE(std::string::npos, readLines(first, 1).find(">line"));
        // Neither the greeting nor the line may arrive within 300 ms.
        EXPECT_EQ("", readLines(second, 1, 300));
        ::close(second);
    }
    ::close(first);
}
