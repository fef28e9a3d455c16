#pragma once
#include <cstdint>

#include "platform/LonStack/LtTypes.h"

// An application protocol data unit: the message code and up to 255 data bytes. Base of the
// outgoing and incoming messages and responses. A value class.
class LtApdu {
public:
    LtApdu();
    virtual ~LtApdu() = default;
    LtApdu(const LtApdu&) = default;
    LtApdu& operator=(const LtApdu&) = default;

    int getCode() const { return _code; }
    void setCode(int code) { _code = code & 0xFF; }
    // Number of data bytes behind the code.
    int getLength() const { return _length; }
    const uint8_t* getData() const { return _data; }
    // Copies up to `length` data bytes from `offset`; returns the number copied.
    int getData(uint8_t* data, int offset, int length) const;
    // Replaces the data; bytes beyond 255 are dropped (the length says how many were kept).
    void setData(const uint8_t* data, int length);
    // Writes bytes at `offset`, growing the data as needed (bytes beyond 255 are dropped).
    void setData(const uint8_t* data, int offset, int length);

    // A network-variable message: the code's bit 7 is set. The selector is in the code's low six
    // bits and the first data byte; bit 6 marks a poll or a poll answer.
    bool isNv() const { return (_code & 0x80) != 0; }
    int getNvSelector() const { return ((_code & 0x3F) << 8) | (_length > 0 ? _data[0] : 0); }

private:
    int _code;
    int _length;
    uint8_t _data[LT_MAX_APDU_DATA];
};
