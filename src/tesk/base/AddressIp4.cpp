/*
 * Holds an IPv4 address as four bytes in text order, so that equality, ordering and conversion all
 * work on the same array.
 */
#include "tesk/base/AddressIp4.h"

#include <cstdio>
#include <cstring>

#include "tesk/base/Logger.h"

namespace tesk::base {

AddressIp4::AddressIp4() { clear(); }

AddressIp4::AddressIp4(const unsigned char* p) { std::memcpy(_octets, p, 4); }

AddressIp4::AddressIp4(const std::string& text) : AddressIp4() { (void)fromString(text); }

void AddressIp4::clear() { std::memset(_octets, 0, 4); }

bool AddressIp4::fromString(const std::string& text) {
    unsigned int n[4];
    // Parsing into temporaries keeps the octets untouched on failure. The width limit splits long
    // numbers: "1.2.3.2555" reads 255 and is accepted, "1.2.3.4567" reads 456 and is refused.
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u", &n[0], &n[1], &n[2], &n[3]) == 4 && n[0] < 256 && n[1] < 256 &&
        n[2] < 256 && n[3] < 256) {
        for (int i = 0; i < 4; ++i) _octets[i] = static_cast<unsigned char>(n[i]);
        return true;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[AddressIp4::fromString] could not parse ipv4: '%s'\n", text.c_str());
    return false;
}

std::string AddressIp4::toString() const {
    char buf[16];
    int len = std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", _octets[0], _octets[1], _octets[2], _octets[3]);
    return std::string(buf, len > 0 ? static_cast<size_t>(len) : 0);
}

bool AddressIp4::operator==(const AddressIp4& other) const { return std::memcmp(_octets, other._octets, 4) == 0; }

bool AddressIp4::operator<(const AddressIp4& other) const { return std::memcmp(_octets, other._octets, 4) < 0; }

}  // namespace tesk::base
