/*
 * Translates between interface names and IPv4 addresses by walking the system's interface table.
 * Each lookup builds its own InterfaceTable, scans it with a lambda and frees it on return, so
 * lookups share no state. Results gather in locals and reach the caller's argument only on
 * success. An unreadable table acts like an empty one; only the debug line tells them apart.
 */
#include "tesk/base/NetworkInterface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "tesk/base/AddressIp4.h"
#include "tesk/base/Logger.h"

namespace tesk::base {

namespace {

// The system's interface table for the lifetime of the object; empty when it cannot be read.
class InterfaceTable {
public:
    InterfaceTable() {
        // The pointer is not to be relied on after a failure; null makes the walk and the
        // destructor do nothing.
        if (::getifaddrs(&_list) != 0) _list = nullptr;
    }
    ~InterfaceTable() {
        if (_list != nullptr) ::freeifaddrs(_list);
    }
    InterfaceTable(const InterfaceTable&) = delete;
    InterfaceTable& operator=(const InterfaceTable&) = delete;

    bool readable() const { return _list != nullptr; }
    // Calls f(name, address, flags) for every IPv4 entry, in the system's order, until f
    // returns true.
    template <class F>
    void forEachIp4(F f) const {
        for (const ifaddrs* entry = _list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            sockaddr_in in;
            std::memcpy(&in, entry->ifa_addr, sizeof in);
            const AddressIp4 address(reinterpret_cast<const unsigned char*>(&in.sin_addr.s_addr));
            if (f(std::string(entry->ifa_name), address, entry->ifa_flags)) return;
        }
    }

private:
    ifaddrs* _list = nullptr;
};

bool usableName(const std::string& name) {
    // IFNAMSIZ counts the terminating NUL, so a name of exactly that length is already too long.
    return !name.empty() && name.size() < IFNAMSIZ && name.find('\0') == std::string::npos;
}

}  // namespace

bool NetworkInterface::getAddresses(const std::string& interfaceName, std::vector<AddressIp4>& out) {
    if (!usableName(interfaceName)) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[NetworkInterface::getAddresses] no interface name of %ld bytes\n",
                          static_cast<long>(interfaceName.size()));
        return false;
    }
    const InterfaceTable table;
    std::vector<AddressIp4> found;
    table.forEachIp4([&](const std::string& name, const AddressIp4& address, unsigned) {
        if (name == interfaceName) found.push_back(address);
        return false;
    });
    if (found.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[NetworkInterface::getAddresses] no IPv4 address on '%s'%s\n", interfaceName.c_str(),
                          table.readable() ? "" : " (interface table not readable)");
        return false;
    }
    out.swap(found);
    return true;
}

bool NetworkInterface::getInterface(const AddressIp4& address, std::string& outName) {
    const InterfaceTable table;
    std::string holder;
    std::string loopback;
    table.forEachIp4([&](const std::string& name, const AddressIp4& own, unsigned flags) {
        if (own == address) {
            holder = name;
            return true;
        }
        // The walk goes on after the first loopback entry, since a later entry may hold the
        // address exactly.
        if (loopback.empty() && (flags & IFF_LOOPBACK) != 0) loopback = name;
        return false;
    });
    if (holder.empty() && address.getData()[0] == 127) holder = loopback;
    if (holder.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[NetworkInterface::getInterface] no interface holds %s%s\n", address.toString().c_str(),
                          table.readable() ? "" : " (interface table not readable)");
        return false;
    }
    outName = holder;
    return true;
}

}  // namespace tesk::base
