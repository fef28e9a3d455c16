/*
 * Parses dotted IPv4 text into a socket address and runs one short-lived thread per resolver. The
 * two are independent: resolve is static and uses no member, while starting and stopping share the
 * thread handle.
 */
#include "tesk/util/DnsUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include <cstring>
#include <exception>

#include "tesk/base/Logger.h"

namespace tesk::util {

using base::Logger;

DnsUtils::DnsResolver::DnsResolver() { startThread(); }

DnsUtils::DnsResolver::~DnsResolver() { stopThread(); }

void DnsUtils::DnsResolver::startThread() {
    // Assigning to a std::thread that is still joinable terminates the program, so the old one is
    // joined first.
    stopThread();
    try {
        _thread = std::thread(&DnsResolver::thread, this);
    } catch (const std::exception& e) {
        // The resolver stays usable without its thread: the handle is simply not joinable.
        Logger::error("[DnsResolver::startThread] cannot start thread: %s\n", e.what());
    }
}

void DnsUtils::DnsResolver::stopThread() {
    if (!_thread.joinable()) return;
    try {
        _thread.join();
    } catch (const std::exception& e) {
        Logger::error("[DnsResolver::stopThread] cannot join thread: %s\n", e.what());
    }
}

void DnsUtils::DnsResolver::thread() {
    // The name fits the 15 characters Linux keeps.
    (void)::pthread_setname_np(::pthread_self(), "CS:DnsResolver");
}

bool DnsUtils::DnsResolver::resolve(const std::string& address, sockaddr* out, int outLength) {
    if (out == nullptr || address.empty()) return false;
    if (outLength < 0 || static_cast<size_t>(outLength) < sizeof(sockaddr_in)) return false;
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = 0;
    in_addr_t a = ::inet_addr(address.c_str());
    if (a == INADDR_NONE || a == 0) return false;
    std::memset(in, 0, sizeof(sockaddr_in));
    in->sin_family = AF_INET;
    in->sin_port = 0;
    // Already in network byte order, so it is stored without conversion.
    in->sin_addr.s_addr = a;
    return true;
}

}  // namespace tesk::util
