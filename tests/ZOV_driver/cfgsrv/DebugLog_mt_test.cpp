#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ZOV_driver/cfgsrv/DebugLog.h"

using namespace tesk::lon_ltip_config_server;

namespace {

// A loopback TCP port nobody listens on right now.
int freePort() {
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
        for (size_t at = got.find("\r\n"); at != std::string::npos; at = got.find("\r\n", at + 2)) ++count;
        if (count >= lines) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void waitListening(const DebugLog& log) {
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
    const std::string got = readLines(fd, 4);
    ::close(fd);
    const std::string greeting = "Debug log at port " + std::to_string(base + 2) + " (PID: " +
                                 std::to_string(getpid()) + ")\r\n";
    ASSERT_EQ(0u, got.find(greeting)) << got;
    EXPECT_NE(std::string::npos, got.find(">one\r\n"));
    EXPECT_NE(std::string::npos, got.find(">two\r\n"));
    EXPECT_NE(std::string::npos, got.find(">three\n\r\n"));
    EXPECT_NE(std::string::npos, got.find("(0000-00-00T00:00:00Z) <" + std::to_string(getpid()) + ":"));
}

TEST(DebugLogTest, QueueHoldsTenThousandLinesBeforeFirstClient) {
    const int base = freePort();
    DebugLog log(base);
    log.start(0);
    waitListening(log);
    for (int i = 0; i < 10001; ++i) log.log("x");
    EXPECT_EQ(1u, log.queueStatistic().m_dropped);
}

// A second client waits while the first is served and gets the log once the first has gone.
TEST(DebugLogTest, ClientsAreServedOneAfterAnother) {
    const int base = freePort() - 3;
    DebugLog log(base);
    log.start(3);
    waitListening(log);
    const int first = connectTo(base + 3);
    ASSERT_GE(first, 0);
    EXPECT_NE(std::string::npos, readLines(first, 1).find("Debug log at port"));
    const int second = connectTo(base + 3);  // the backlog takes it
    ASSERT_GE(second, 0);
    log.log("first");
    EXPECT_NE(std::string::npos, readLines(first, 1).find(">first"));
    EXPECT_EQ("", readLines(second, 1, 300)) << "not while the first is connected";
    ::close(first);
    const std::string got = readLines(second, 1);
    EXPECT_NE(std::string::npos, got.find("Debug log at port " + std::to_string(base + 3))) << got;
    log.log("second");
    EXPECT_NE(std::string::npos, readLines(second, 1).find(">second"));
    ::close(second);
}

namespace {

int connectTo(const char* address, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The log listens on 127.0.0.1 unless the flag file names another address.
TEST(DebugLogTest, ListensOnLoopbackUnlessTheFlagFileNamesAnAddress) {
    const struct {
        const char* name;
        const char* fileText;
        const char* listening;
        const char* other;
    } cases[] = {
        {"an empty flag file", "", "127.0.0.1", "127.0.0.2"},
        {"an address line", "# debug log\naddress=127.0.0.2\n", "127.0.0.2", "127.0.0.1"},
        {"not an address", "address=everywhere\n", "127.0.0.1", "127.0.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char path[] = "/tmp/debuglog_flag_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(strlen(c.fileText)), ::write(fd, c.fileText, strlen(c.fileText)));
        ::close(fd);
        {
            DebugLogStarter starter(freePort() - 1, path);
            DebugLog& log = starter.channel(1);
            EXPECT_EQ(std::string(c.listening), log.address());
            waitListening(log);
            EXPECT_EQ(-1, connectTo(c.other, log.port()));
            const int client = connectTo(c.listening, log.port());
            ASSERT_GE(client, 0);
            EXPECT_NE(std::string::npos, readLines(client, 1).find("Debug log at port"));
            ::close(client);
        }
        std::remove(path);
    }
}
