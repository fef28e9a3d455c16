/*
 * Provides the socket side and the waiting helpers for tests that run a real listener thread. A
 * Peer sends datagrams to the listener and collects the replies, while eventually() polls state
 * that the thread changes in its own time. Waiting is bounded by deadlines on the steady clock, so
 * a missing reply ends in a failed check and not in a hang.
 */
#pragma once
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace cfgsrv_test {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// A router stand-in on 127.0.0.1 with a kernel-chosen port that collects what it is sent.
struct Peer {
    int fd = -1;
    uint16_t port = 0;
    Peer() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(kLoopback);
        ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
        socklen_t l = sizeof s;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
        port = ntohs(s.sin_port);
    }
    ~Peer() { ::close(fd); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void sendTo(uint16_t toPort, const std::vector<uint8_t>& bytes) const {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(kLoopback);
        s.sin_port = htons(toPort);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }
    // Datagrams waiting now, or arriving within waitMs when none is waiting.
    std::vector<std::vector<uint8_t>> drain(int waitMs = 50) const {
        std::vector<std::vector<uint8_t>> got;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Once something has arrived, the timeout drops to 0 and just what is already queued
            // is taken.
            if (::poll(&p, 1, got.empty() ? waitMs : 0) <= 0) return got;
            std::vector<uint8_t> d(4096);
            const ssize_t n = ::recv(fd, d.data(), d.size(), 0);
            if (n <= 0) return got;
            d.resize(static_cast<size_t>(n));
            got.push_back(d);
        }
    }
    // Collects datagrams until one of the type arrives or the deadline passes.
    bool waitForType(uint8_t type, int deadlineMs, std::vector<std::vector<uint8_t>>* seen = nullptr) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < end) {
            // Reads in batches. On a hit the rest of the batch is lost, neither returned nor added
            // to seen, and without seen the earlier datagrams are lost too.
            for (auto& d : drain(20)) {
                const bool hit = d.size() > 3 && d[3] == type;
                if (seen) seen->push_back(d);
                if (hit) return true;
            }
        }
        return false;
    }
};

inline std::vector<uint8_t> typesOf(const std::vector<std::vector<uint8_t>>& datagrams) {
    std::vector<uint8_t> t;
    for (const auto& d : datagrams) t.push_back(d.size() > 3 ? d[3] : 0);
    return t;
}

// Polls the condition until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& condition, int deadlineMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline, in case the condition came true during the final sleep or
    // the test thread was held up.
    return condition();
}

}  // namespace cfgsrv_test
