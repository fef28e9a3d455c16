#pragma once
#include <string>

namespace tesk::base {

// The 8-byte LON program id of a device application, written as 16 upper-case hex digits.
// The all-zero id stands for a missing program id. Byte 6 is the channel type; the high
// nibble of byte 0 is the id's format.
class ProgId {
public:
    static constexpr unsigned int Size = 8;
    static constexpr unsigned int ChannelIdPos = 6;

    // All bytes 0.
    ProgId();
    // All bytes 0, then set of the text (its result is not reported).
    explicit ProgId(const std::string& text);
    ProgId(const ProgId&) = default;
    ProgId& operator=(const ProgId&) = default;
    ProgId& operator=(ProgId&&) = default;

    // Copies 8 bytes from p.
    void set(const unsigned char* p);
    // Reads pairs of hex digits of either case, skipping every other character; true and
    // the new id only when exactly 8 bytes result, else false and the id unchanged.
    [[nodiscard]] bool set(const std::string& text);

    // 16 upper-case hex digits.
    [[nodiscard]] std::string toString() const;
    // The same with the separator between bytes.
    [[nodiscard]] std::string toString(const std::string& separator) const;
    // Like toString, but a format nibble 9 in byte 0 is written as 8.
    [[nodiscard]] std::string getPrefix() const;

    const unsigned char* getData() const { return _data; }
    static unsigned int getSize() { return Size; }
    int getChannelId() const { return _data[ChannelIdPos]; }

    // At least one byte is not 0.
    bool isValid() const;
    // Only the all-zero id.
    bool isStandardProgId() const { return !isValid(); }
    // Bytes 0 to 5 and 7 equal; the channel type (byte 6) is ignored.
    bool isCompatibleWith(const ProgId& other) const;

    bool operator==(const ProgId& other) const;
    bool operator!=(const ProgId& other) const { return !(*this == other); }
    // Byte-wise from byte 0, unsigned.
    bool operator<(const ProgId& other) const;

private:
    unsigned char _data[Size];
};

}  // namespace tesk::base
