#pragma once
#include <cstdint>
#include <string>

#include "platform/LonStack/LtTypes.h"

// A LonTalk domain id: up to 6 bytes and a length of 0, 1, 3 or 6 (0 is the zero-length domain).
// A domain can also be invalid: the mark of a domain-table entry that is not in use. A value
// class; a new domain is invalid.
class LtDomain {
public:
    LtDomain();
    // The first `length` bytes of `id`; a length other than 0, 1, 3 or 6 gives an invalid domain.
    LtDomain(const uint8_t* id, int length);

    // As the constructor.
    void setDomain(const uint8_t* id, int length);
    // The zero-length domain (valid, length 0).
    void setZeroLength();
    // Not in use.
    void setInvalid();

    // Copies the 6 id bytes (bytes behind the length are zero).
    void get(uint8_t* id) const;
    const uint8_t* getData() const { return _id; }
    // 0, 1, 3 or 6; 0 for an invalid domain.
    int getLength() const { return _valid ? _length : 0; }
    bool isValid() const { return _valid; }
    bool isZeroLength() const { return _valid && _length == 0; }
    // Hex text of the id bytes (empty for length 0 and for an invalid domain).
    std::string toString() const;

    // Equal when both are invalid, or both valid with equal lengths and equal bytes up to the
    // length.
    bool operator==(const LtDomain& other) const;
    bool operator!=(const LtDomain& other) const { return !(*this == other); }

private:
    uint8_t _id[LT_DOMAIN_ID_MAX_LENGTH];
    int _length;
    bool _valid;
};
