// Framing throughput of the socket in task on a stream of small request objects (MB/s of
// stream). Side by side: the framing of the buffer alone (receives of 1024 bytes from
// memory); a plain count of braces that ignores strings, the floor the framing stands on; and
// the framing behind real receives from a local stream socket pair, where the system calls
// come on top.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "tesk/base/Logger.h"
#include "tesk/connector/Socket.h"

using tesk::connector::Socket;

namespace {

// About 100 bytes each; every fourth holds braces in a string.
std::string makeStream(size_t objects) {
    std::string stream;
    for (size_t i = 0; i < objects; ++i) {
        stream += R"({"method":"PUT","url":"/~/12/fb/3/dp/)" + std::to_string(i % 97) + R"(/dat/value","msgID":)" +
                  std::to_string(i) + R"(,"body":)";
        stream += i % 4 == 0 ? R"({"text":"a {b} \"c\""})" : "21.5";
        stream += "}\n";
    }
    return stream;
}

const size_t kObjects = 10000;

class FeedSocket : public Socket {
public:
    using Socket::receiveFrom;
    using Socket::setDescriptor;
};

void BM_Framing(benchmark::State& state) {
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
    const std::string stream = makeStream(kObjects);
    FeedSocket socket;
    size_t objects = 0;
    for (auto _ : state) {
        std::string result;
        Socket::ParseState parse;
        for (size_t at = 0; at < stream.size();) {
            at += static_cast<size_t>(socket.receiveFrom(stream.data() + at, stream.size() - at));
            while (socket.processBuf(result, parse)) {
                ++objects;
                benchmark::DoNotOptimize(result.data());
                result.clear();
                parse = Socket::ParseState();
            }
        }
    }
    if (objects != kObjects * state.iterations()) state.SkipWithError("objects lost");
    state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
    state.SetItemsProcessed(static_cast<int64_t>(objects));
}
BENCHMARK(BM_Framing);

// Braces counted wherever they stand, bytes appended one by one: the cheapest framing there is
// (and a wrong one for strings holding braces).
void BM_BraceCountOnly(benchmark::State& state) {
    const std::string stream = makeStream(kObjects);
    size_t objects = 0;
    for (auto _ : state) {
        std::string result;
        int32_t depth = 0;
        for (size_t at = 0; at < stream.size(); at += Socket::bufferSize) {
            const size_t end = std::min(stream.size(), at + Socket::bufferSize);
            for (size_t i = at; i < end; ++i) {
                const char c = stream[i];
                if (depth != 0 || c == '{') result.push_back(c);
                if (c == '{') {
                    ++depth;
                } else if (c == '}' && --depth == 0) {
                    ++objects;
                    benchmark::DoNotOptimize(result.data());
                    result.clear();
                }
            }
        }
    }
    benchmark::DoNotOptimize(objects);
    state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
}
BENCHMARK(BM_BraceCountOnly);

// read() on one end of a local stream socket pair while a thread writes the stream into the other.
void BM_FramingFromSocketPair(benchmark::State& state) {
    tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
    const std::string stream = makeStream(kObjects);
    size_t objects = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            state.SkipWithError("socketpair");
            break;
        }
        FeedSocket socket;
        (void)socket.setDescriptor(pair[0]);
        state.ResumeTiming();
        std::thread writer([&] {
            for (size_t at = 0; at < stream.size();) {
                const ssize_t sent = ::send(pair[1], stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
                if (sent <= 0) break;
                at += static_cast<size_t>(sent);
            }
            ::close(pair[1]);
        });
        for (;;) {
            const std::string object = socket.read();
            if (object.empty()) break;
            ++objects;
        }
        writer.join();
    }
    if (objects != kObjects * state.iterations()) state.SkipWithError("objects lost");
    state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
}
BENCHMARK(BM_FramingFromSocketPair)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
