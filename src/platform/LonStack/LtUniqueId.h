#pragma once
#include <cstdint>
#include <string>

#include "platform/LonStack/LtTypes.h"

// A 6-byte Neuron ID (unique id) of a LonTalk node. A value class.
class LtUniqueId {
public:
    // All zero bytes.
    LtUniqueId();
    // Copies 6 bytes (none: all zero).
    explicit LtUniqueId(const uint8_t* data);

    // Copies 6 bytes into the id.
    void set(const uint8_t* data);
    // Copies the 6 bytes out.
    void getData(uint8_t* data) const;
    const uint8_t* getData() const { return _data; }
    // 12 upper-case hex digits.
    std::string toString() const;
    // Neither all 0x00 nor all 0xFF.
    bool isValid() const;
    bool isZero() const;

    bool operator==(const LtUniqueId& other) const;
    bool operator!=(const LtUniqueId& other) const { return !(*this == other); }
    bool operator<(const LtUniqueId& other) const;

private:
    uint8_t _data[LT_UNIQUE_ID_LENGTH];
};
