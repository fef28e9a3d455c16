/*
 * Resolves host names to IPv4 addresses on detached threads and keeps the results in a map that
 * callers poll. The first lookup of a name enters it as running and starts a thread; the thread
 * stores its result under the same lock, where a later lookup reads it. A found address stays for
 * the resolver's life, while a failed entry is dropped and looked up anew.
 */
#include "ZOV_driver/lon/HostNameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <map>
#include <mutex>
#include <thread>

namespace tesk::lon_driver {

HostNameResolver::~HostNameResolver() = default;

bool HostNameResolver::isPlausibleName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    bool notNumeric = false;
    std::size_t label = 0;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(u) && c != '-') return false;
        if (!std::isdigit(u)) notNumeric = true;
        if (++label > 63) return false;
    }
    return label > 0 && notNumeric;
}

namespace {

class SystemResolver : public HostNameResolver {
public:
    bool lookup(const std::string& name, uint32_t& address) override {
        std::lock_guard<std::mutex> guard(_state->lock);
        auto it = _state->names.find(name);
        if (it != _state->names.end()) {
            if (it->second.running) return false;
            if (it->second.found) {
                address = it->second.address;
                return true;
            }
            _state->names.erase(it);  // found nothing: ask again
        }
        // Set before the thread starts, so that further calls return false instead of starting a
        // second look-up.
        _state->names[name].running = true;
        // The thread keeps the state alive: the resolver may go before the look-up ends.
        std::thread([state = _state, name] {
            uint32_t found = 0;
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo* result = nullptr;
            if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
                found = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
                ::freeaddrinfo(result);
            }
            // Locked only after getaddrinfo has returned, so a slow look-up does not hold up
            // callers.
            std::lock_guard<std::mutex> g(state->lock);
            Entry& entry = state->names[name];
            entry.running = false;
            entry.found = found != 0;
            entry.address = found;
        }).detach();
        return false;
    }

private:
    struct Entry {
        bool running = false;
        bool found = false;
        uint32_t address = 0;
    };
    struct State {
        std::mutex lock;
        std::map<std::string, Entry> names;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace

std::shared_ptr<HostNameResolver> HostNameResolver::createSystemResolver() { return std::make_shared<SystemResolver>(); }

}  // namespace tesk::lon_driver
