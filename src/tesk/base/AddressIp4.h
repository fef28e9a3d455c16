#pragma once
#include <string>

namespace tesk::base {

// An IPv4 address; byte 0 is the first number of the dotted text.
class AddressIp4 {
public:
    // 0.0.0.0
    AddressIp4();
    // Copies 4 bytes from p.
    explicit AddressIp4(const unsigned char* p);
    // 0.0.0.0, then fromString of the text (its result is not reported).
    explicit AddressIp4(const std::string& text);
    AddressIp4(const AddressIp4&) = default;
    AddressIp4& operator=(const AddressIp4&) = default;
    AddressIp4& operator=(AddressIp4&&) = default;

    void clear();
    // Four dot-separated numbers of up to three digits, each below 256 (white space before
    // a number skipped, anything after the fourth ignored); else false, the address
    // unchanged and a debug line.
    [[nodiscard]] bool fromString(const std::string& text);
    // "%d.%d.%d.%d"
    [[nodiscard]] std::string toString() const;

    const unsigned char* getData() const { return _octets; }

    bool operator==(const AddressIp4& other) const;
    bool operator!=(const AddressIp4& other) const { return !(*this == other); }
    // Octet by octet from the first, unsigned.
    bool operator<(const AddressIp4& other) const;

private:
    unsigned char _octets[4];
};

}  // namespace tesk::base
