#include "tesk/connector/Socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SocketTestSupport.h"
#include "TransportFakes.h"
#include "tesk/connector/TcpServerSocket.h"
#include "tesk/connector/UnixClientSocket.h"

namespace tesk::connector {
namespace {

using base::Logger;
using testing::FeedSocket;
using testing::LoopbackClient;
using testing::logOf;
using testing::UnixListener;

using Objects = std::vector<std::string>;

// ---- framing ------------------------------------------------------------------------------

struct FramingCase {
    const char* name;
    std::string stream;
    Objects objects;
};

const std::string bigValue(3000, 'x');

// Each stream is framed whole, in chunks of 7 bytes and byte by byte: the objects must not
// depend on where the receives end.
class SocketFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(SocketFramingTest, ObjectsDoNotDependOnHowTheStreamIsCut) {
    const FramingCase& c = GetParam();
    for (const size_t chunk : {static_cast<size_t>(Socket::bufferSize), size_t{7}, size_t{1}}) {
        FeedSocket socket;
        EXPECT_EQ(c.objects, socket.frame(FeedSocket::chunks(c.stream, chunk))) << "chunks of " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SocketFramingTest,
    ::testing::Values(
        FramingCase{"twoObjectsBackToBack", R"({"a":1}{"b":{"c":2}})", {R"({"a":1})", R"({"b":{"c":2}})"}},
        FramingCase{"bytesOutsideObjectsDropped",
                    std::string("\0\0 \r\n\t{\"a\":1}\0\0\n{\"b\":2}\0", 24),
                    {R"({"a":1})", R"({"b":2})"}},
        FramingCase{"strayClosingBracesBeforeAnObject", R"(}} ]{"a":1})", {R"({"a":1})"}},
        FramingCase{"bracesInsideStringsDoNotCount", R"({"s":"}{{","t":"{"}{"u":"}"})",
                    {R"({"s":"}{{","t":"{"})", R"({"u":"}"})"}},
        FramingCase{"escapedQuoteKeepsTheString", R"({"s":"a\"}b"}{"n":1})", {R"({"s":"a\"}b"})", R"({"n":1})"}},
        FramingCase{"escapedBackslashEndsBeforeQuote", R"({"s":"a\\"}{"n":1})",
                    {R"({"s":"a\\"})", R"({"n":1})"}},
        FramingCase{"keysWithBracesAndNesting", R"({"{":{"}":[{"x":{}}]}})", {R"({"{":{"}":[{"x":{}}]}})"}},
        FramingCase{"objectLongerThanTheBuffer", "{\"v\":\"" + bigValue + "\"} {\"n\":1}",
                    {"{\"v\":\"" + bigValue + "\"}", R"({"n":1})"}},
        FramingCase{"openObjectAtTheEndStaysPartial", R"({"a":1}{"b":{"c":1})", {R"({"a":1})", R"(partial:{"b":{"c":1})"}},
        FramingCase{"unterminatedStringSwallowsTheRest", R"({"s":"}{"a":1})", {R"(partial:{"s":"}{"a":1})"}}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

// A peer that never closes its object must not make the collected text grow without end: the
// object is dropped once it passes the bound, and the objects behind it are framed as usual.
TEST(SocketFramingLimitTest, OversizedObjectIsDroppedAndFramingGoesOn) {
    FeedSocket socket;
    std::vector<std::string> chunks;
    chunks.push_back("{\"v\":\"");
    const std::string filler(Socket::bufferSize, 'y');
    for (size_t sent = 0; sent <= Socket::maxObjectSize; sent += filler.size()) chunks.push_back(filler);
    chunks.push_back("\"}{\"n\":1}");
    Objects objects;
    const std::string log = logOf(Logger::WARN, [&] { objects = socket.frame(chunks); });
    EXPECT_EQ(Objects{R"({"n":1})"}, objects);
    EXPECT_NE(std::string::npos, log.find("[Socket::processBuf] object larger than 16777216 bytes dropped\n")) << log;
}

// ---- TCP server socket over loopback ---------------------------------------------------

// Opens a server on a port the system picks.
void openServer(TcpServerSocket& server) {
    ASSERT_TRUE(server.open(0));
    ASSERT_GT(server.getPort(), 0);
}

TEST(TcpServerSocketTest, ReadsObjectsOfOnePeerThenServesTheNext) {
    TcpServerSocket server;
    openServer(server);
    // Nothing connected yet: the first read gives the empty text, which makes the in task wait.
    EXPECT_EQ("", server.read());
    EXPECT_FALSE(server.isConnected());

    LoopbackClient first(server.getPort());
    ASSERT_TRUE(first.isOpen());
    const std::string big = "{\"v\":\"" + bigValue + "\"}";
    ASSERT_TRUE(first.send(std::string("\0 {\"a\":1}{\"b\":2}", 16)));
    ASSERT_TRUE(first.send(big.substr(0, 1500)));
    ASSERT_TRUE(first.send(big.substr(1500)));
    ASSERT_TRUE(server.reconnect());
    EXPECT_EQ(R"({"a":1})", server.read());
    EXPECT_EQ(R"({"b":2})", server.read());
    EXPECT_EQ(big, server.read());

    // Closed between objects: the empty text; the connection stays for the answers until it is
    // finished.
    first.close();
    EXPECT_EQ("", server.read());
    EXPECT_TRUE(server.isInputEnded());
    EXPECT_EQ("", server.read()) << "nothing more is read";
    server.finishConnection(server.getConnectionNumber(), std::chrono::milliseconds(0));
    EXPECT_FALSE(server.isConnected());
    EXPECT_FALSE(server.isInputEnded());

    // The next peer closes inside an object: what was collected comes back once.
    LoopbackClient second(server.getPort());
    ASSERT_TRUE(second.send(R"({"c":3}{"d":)"));
    ASSERT_TRUE(server.reconnect());
    EXPECT_EQ(R"({"c":3})", server.read());
    second.close();
    EXPECT_EQ(R"({"d":)", server.read());
    EXPECT_EQ("", server.read());
}

TEST(TcpServerSocketTest, WriteSendsExactlyTheTextAndNeverRaisesSigpipe) {
    TcpServerSocket server;
    openServer(server);
    EXPECT_FALSE(server.write("{}")) << "no peer yet";

    LoopbackClient peer(server.getPort());
    ASSERT_TRUE(server.reconnect());
    ASSERT_TRUE(server.write(std::string("{\"a\":1}\0", 8)));
    ASSERT_TRUE(server.write(std::string("{\"b\":2}\0", 8)));
    std::string frame;
    ASSERT_TRUE(peer.readFrame(frame));
    EXPECT_EQ(R"({"a":1})", frame);
    ASSERT_TRUE(peer.readFrame(frame));
    EXPECT_EQ(R"({"b":2})", frame);
    EXPECT_EQ("", peer.pending()) << "nothing after the NUL";

    // The peer is gone: writes start failing (a SIGPIPE would end this test program).
    peer.close();
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        failed = !server.write(std::string(4096, ' '));
        if (!failed) usleep(1000);
    }
    EXPECT_TRUE(failed);
}

// The main process may only reach the driver from this machine.
TEST(TcpServerSocketTest, ListensOnLoopbackOnly) {
    TcpServerSocket server;
    openServer(server);
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(server.getPort()));
    std::ifstream table("/proc/net/tcp");
    ASSERT_TRUE(table.good());
    std::string line;
    bool found = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (state == "0A" && address.size() > 9 && address.substr(9) == std::string(local).substr(9)) {
            EXPECT_EQ(local, address) << "a listener on this port that is not on 127.0.0.1";
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(TcpServerSocketTest, OpenFailures) {
    TcpServerSocket taken;
    openServer(taken);

    struct Case {
        const char* name;
        int32_t port;
        const char* stderrText;
    };
    const Case cases[] = {
        {"portInUse", taken.getPort(), "bind: Address already in use"},
        {"portAboveRange", 70000, "bind: port 70000 out of range"},
        {"negativePort", -1, "bind: port -1 out of range"},
    };
    for (const Case& c : cases) {
        TcpServerSocket server;
        ::testing::internal::CaptureStderr();
        const bool opened = server.open(c.port);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened) << c.name;
        EXPECT_NE(std::string::npos, err.find(c.stderrText)) << c.name << ": " << err;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(server.reconnect()) << c.name;
        EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("reconnect")) << c.name;
    }
}

// The server ends the connection first, so the port stays in TIME_WAIT; a new server on the
// same port must still open at once.
TEST(TcpServerSocketTest, RestartOnAPortInTimeWait) {
    int32_t port = 0;
    {
        TcpServerSocket server;
        openServer(server);
        port = server.getPort();
        LoopbackClient peer(port);
        ASSERT_TRUE(server.reconnect());
        ASSERT_TRUE(server.write("{}"));
    }
    TcpServerSocket again;
    EXPECT_TRUE(again.open(port));
}

TEST(TcpServerSocketTest, ShutdownMakesReadAndReconnectFail) {
    TcpServerSocket server;
    openServer(server);
    LoopbackClient peer(server.getPort());
    ASSERT_TRUE(server.reconnect());
    server.shutdown();
    EXPECT_EQ("", server.read());
    EXPECT_FALSE(server.write("{}"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(server.reconnect());
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr()) << "a stop is no failure";
}

// A peer that half-closes after its request still reads what is written to it; the connection
// closes once the writer says its output is complete, or after the bound without that word.
// A late word for an older connection does not close the newer one.
TEST(TcpServerSocketTest, HalfClosedPeerReadsTheAnswersUntilTheConnectionIsFinished) {
    TcpServerSocket server;
    openServer(server);
    server.attachWriter();
    LoopbackClient peer(server.getPort());
    ASSERT_TRUE(server.reconnect());
    ASSERT_TRUE(peer.send(R"({"a":1})"));
    ASSERT_EQ(0, ::shutdown(peer.descriptor(), SHUT_WR));
    EXPECT_EQ(R"({"a":1})", server.read());
    EXPECT_EQ("", server.read());
    ASSERT_TRUE(server.isInputEnded());
    const uint64_t connection = server.getConnectionNumber();

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(server.write(std::string("{\"answer\":1}\0", 13)));
        server.endOutput(connection);
    });
    const auto start = std::chrono::steady_clock::now();
    server.finishConnection(connection, std::chrono::seconds(10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "did not wait for the word";
    writer.join();
    std::string frame;
    ASSERT_TRUE(peer.readFrame(frame));
    EXPECT_EQ(R"({"answer":1})", frame);
    char byte;
    EXPECT_EQ(0, ::recv(peer.descriptor(), &byte, 1, 0)) << "the connection is closed";
    EXPECT_FALSE(server.isConnected());

    // Without the word the bound ends the wait; a word for the old connection leaves the new one.
    LoopbackClient next(server.getPort());
    ASSERT_TRUE(server.reconnect());
    server.endOutput(connection);
    server.finishConnection(connection, std::chrono::seconds(10));
    EXPECT_TRUE(server.isConnected());
    const auto waited = std::chrono::steady_clock::now();
    server.finishConnection(server.getConnectionNumber(), std::chrono::milliseconds(200));
    EXPECT_GE(std::chrono::steady_clock::now() - waited, std::chrono::milliseconds(200));
    EXPECT_FALSE(server.isConnected());
}

// Stray bytes that open an object and then silence: after the object timeout the unfinished
// object is dropped with one warning, and the next object is read. Bytes that keep coming keep
// the object.
TEST(TcpServerSocketTest, UnfinishedObjectIsDroppedAfterTheTimeoutWithoutInput) {
    TcpServerSocket server;
    openServer(server);
    server.setObjectTimeout(200);
    LoopbackClient peer(server.getPort());
    ASSERT_TRUE(server.reconnect());
    ASSERT_TRUE(peer.send("{\"stray"));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (const char* piece : {R"({"a")", ":", "1", "}"}) {
            EXPECT_TRUE(peer.send(piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::string object;
    const std::string log = logOf(Logger::WARN, [&] { object = server.read(); });
    later.join();
    EXPECT_EQ(R"({"a":1})", object);
    EXPECT_EQ(1, testing::countOf(log, "[Socket::read] unfinished object of 7 bytes dropped after 200 ms without "
                                       "input\n"))
        << log;
}

// ---- Unix-domain client socket ---------------------------------------------------------

TEST(UnixClientSocketTest, TalksToTheMainProcessAtThePath) {
    UnixListener main;
    ASSERT_TRUE(main.isOpen());
    UnixClientSocket socket;
    ASSERT_TRUE(socket.open(main.path()));
    ASSERT_GE(main.accept(), 0);

    ASSERT_TRUE(main.send(R"({"method":"GET","url":"/~/1"}{"x":"}"})"));
    EXPECT_EQ(R"({"method":"GET","url":"/~/1"})", socket.read());
    EXPECT_EQ(R"({"x":"}"})", socket.read());
    EXPECT_TRUE(socket.write("hello"));

    // There is no second main process to wait for.
    main.closePeer();
    EXPECT_EQ("", socket.read());
    EXPECT_FALSE(socket.reconnect());
}

TEST(UnixClientSocketTest, OpenFailsWithoutAListener) {
    UnixListener main;
    ASSERT_TRUE(main.isOpen());
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missingPath", main.folder() + "/nobody.sock"},
        {"emptyPath", ""},
        {"pathTooLong", "/tmp/" + std::string(200, 'p')},
    };
    for (const auto& c : cases) {
        UnixClientSocket socket;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(socket.open(c.path)) << c.name;
        EXPECT_NE("", ::testing::internal::GetCapturedStderr()) << c.name;
        EXPECT_FALSE(socket.isConnected()) << c.name;
    }
}

}  // namespace
}  // namespace tesk::connector
