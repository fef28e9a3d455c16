#pragma once
#include <cstdint>
#include <string>

namespace tesk::lon_driver {

// A LON domain id: six bytes and a length that is always 0, 1, 3 or 6 (the LonTalk domain
// lengths). Bytes behind the length do not count. Any length given is rounded down to the
// next of 6, 3, 1, 0.
class DomainId {
public:
    static constexpr unsigned MaxLength = 6;

    // Six zero bytes, length 0.
    DomainId();
    // fromString of the text.
    explicit DomainId(const std::string& hex);

    // Clears the id, decodes the hex digits of text and keeps at most six bytes; returns the
    // resulting (rounded) length.
    unsigned fromString(const std::string& hex);
    // Takes count bytes (capped and rounded); bytes behind them keep their values.
    void set(const uint8_t* bytes, unsigned count);
    // Six zero bytes, length 0.
    void clear();

    // Upper-case hex of the first length bytes; empty for length 0.
    [[nodiscard]] std::string toString() const;

    const uint8_t* getData() const { return _bytes; }
    unsigned getLength() const { return _length; }
    bool isEmpty() const { return _length == 0; }

    // Equal lengths and equal bytes within the length.
    bool operator==(const DomainId& other) const;
    bool operator!=(const DomainId& other) const { return !(*this == other); }

    // 6 and more -> 6, 3..5 -> 3, 1..2 -> 1, 0 -> 0.
    static unsigned roundLength(unsigned length);
    // The byte count of hex when it is a domain id as a whole: hex digits only, two for each of
    // 0, 1, 3 or 6 bytes; -1 for any other text. fromString reads more (it passes over other
    // characters and cuts the rest off).
    [[nodiscard]] static int32_t wholeTextLength(const std::string& hex);

private:
    uint8_t _bytes[MaxLength];
    unsigned _length = 0;
};

}  // namespace tesk::lon_driver
