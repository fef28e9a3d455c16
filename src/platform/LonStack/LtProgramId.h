#pragma once
#include <cstdint>
#include <string>

#include "platform/LonStack/LtTypes.h"

// The 8-byte program id of a LonTalk application. A value class.
class LtProgramId {
public:
    LtProgramId();
    // Copies 8 bytes (none: all zero).
    explicit LtProgramId(const uint8_t* data);

    void set(const uint8_t* data);
    void getData(uint8_t* data) const;
    const uint8_t* getData() const { return _data; }
    // 16 upper-case hex digits.
    std::string toString() const;
    bool isZero() const;

    bool operator==(const LtProgramId& other) const;
    bool operator!=(const LtProgramId& other) const { return !(*this == other); }

private:
    uint8_t _data[LT_PROGRAM_ID_LENGTH];
};
