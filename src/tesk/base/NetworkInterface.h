#pragma once
#include <string>
#include <vector>

namespace tesk::base {

class AddressIp4;

// Maps the host's network interface names to their IPv4 addresses and back, as the system
// reports them (getifaddrs), in the system's order. Reads the system's table on every call;
// safe from any thread.
class NetworkInterface {
public:
    // The IPv4 addresses of the interface of that name replace out. False (out untouched, a
    // debug line) for a name that is empty, longer than an interface name can be or holds a
    // NUL, and for a name the system does not know or that has no IPv4 address.
    [[nodiscard]] static bool getAddresses(const std::string& interfaceName, std::vector<AddressIp4>& out);
    // The name of the interface that holds the address; an address of 127.0.0.0/8 that no
    // interface holds gives the loopback interface (the system delivers the whole block
    // locally). False (outName untouched, a debug line) when neither applies.
    [[nodiscard]] static bool getInterface(const AddressIp4& address, std::string& outName);
};

}  // namespace tesk::base
