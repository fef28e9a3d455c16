#pragma once
#include <string>
#include <vector>

namespace tesk::base {

class AddressIp4;

// Would map interface names to IPv4 addresses and back; neither is available on this
// platform, so both operations always fail.
class NetworkInterface {
public:
    // Logs a warning and returns false; out is not touched.
    [[nodiscard]] static bool getAddresses(const std::string& interfaceName, std::vector<AddressIp4>& out);
    // Logs a warning and returns false; outName is not touched.
    [[nodiscard]] static bool getInterface(const AddressIp4& address, std::string& outName);
};

}  // namespace tesk::base
