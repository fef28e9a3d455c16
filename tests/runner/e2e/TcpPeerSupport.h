#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tesk/connector/SocketTestSupport.h"

// The TCP side of the end-to-end tests: requests as a peer writes them, the echo plug-in's
// answers, and a peer that connects once the runner listens.
namespace tesk::testing::e2e {

inline std::string put(const std::string& url, int reqId, const std::string& body) {
    return R"({"method":"PUT","url":")" + url + R"(","reqID":)" + std::to_string(reqId) + R"(,"body":)" + body + "}";
}

// The echo driver's answer to put(url, reqId, body).
inline std::string echo(const std::string& url, int reqId, const std::string& body) {
    return R"({"method":"PUT","url":")" + url + R"(","reqID":)" + std::to_string(reqId) + R"(,"body":)" + body +
           R"(,"status":200})";
}

// Connects to the runner's port once it listens; false after 10 s.
inline bool connectWhenListening(LoopbackClient& client, int32_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (client.connect(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tesk::testing::e2e
