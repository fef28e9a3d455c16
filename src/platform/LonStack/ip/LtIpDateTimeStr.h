#pragma once
#include <cstdint>

// Text of a LonTalk/IP date-time (seconds since 1900-01-01 UTC) for messages: UTC as
// "YYYY-MM-DD hh:mm:ss UTC"; a value before 1970 (0 among them: never set) as "(%u)" with the
// raw value. The text lives in the object until the next getString.
class LtIpDateTimeStr {
public:
    LtIpDateTimeStr() = default;
    explicit LtIpDateTimeStr(uint32_t dateTime) { getString(dateTime); }

    const char* getString(uint32_t dateTime);
    const char* getString() const { return m_text; }

private:
    char m_text[48] = {};
};
