#pragma once
#include <cstdint>
#include <istream>
#include <string>

namespace tesk::base {

// Character sets of string values; each converts under a fixed charset name
// ("ascii", "utf8", "utf16", "utf32", "GB18030", "iso8859-1" .. "iso8859-15").
enum CharEncoding : int32_t {
    CE_Invalid = -1,
    CE_Ascii = 0,
    CE_Utf8 = 1,
    CE_Utf16 = 2,
    CE_Utf32 = 3,
    CE_GB18030 = 4,
    CE_Iso8859_1 = 5,
    CE_Iso8859_2,
    CE_Iso8859_3,
    CE_Iso8859_4,
    CE_Iso8859_5,
    CE_Iso8859_6,
    CE_Iso8859_7,
    CE_Iso8859_8,
    CE_Iso8859_9,
    CE_Iso8859_10,
    CE_Iso8859_11,
    CE_Iso8859_12,
    CE_Iso8859_13,
    CE_Iso8859_14,
    CE_Iso8859_15
};

// Conversions between UTF-8 (the system's own text) and the charsets devices use, and
// between UTF-8 and UTF-16 / wide strings. Nothing here throws.
class CharEncoder {
public:
    CharEncoder() = delete;

    // UTF-8 input to the charset of the encoding. Characters the charset cannot hold are
    // left out (with a warning). False, and out unchanged, when the charset is unknown here.
    [[nodiscard]] static bool convertToEncoding(std::string& out, const std::string& utf8, CharEncoding encoding);
    // The converted text, or the empty text when the conversion fails.
    static std::string convertToEncoding(const std::string& utf8, CharEncoding encoding);

    // Input in the charset of the encoding to UTF-8; undecodable bytes are left out (with a
    // warning). False, and out unchanged, when the charset is unknown here.
    [[nodiscard]] static bool convertToUtf8(std::string& out, const std::string& input, CharEncoding encoding);
    static std::string convertToUtf8(const std::string& input, CharEncoding encoding);

    // UTF conversions; broken surrogates and invalid UTF-8 sequences are left out.
    static std::string convertUtf16toUtf8(const std::u16string& utf16);
    static std::u16string convertUtf8toUtf16_16(const std::string& utf8);
    // wchar_t has 32 bits here, so the result holds UTF-32.
    static std::wstring convertUtf8toUtf16_32(const std::string& utf8);
};

// Number of UTF-8 characters, or kInvalidUtf8Length when the text breaks the lead/continuation
// byte rule. Overlong forms, surrogates and lead bytes 0xF5..0xF7 are accepted.
constexpr uint32_t kInvalidUtf8Length = 0xFFFFFFFFu;
uint32_t utf8strlen(const std::string& text);
// The same over the bytes read from the stream until a read fails.
uint32_t utf8strlen(std::istream& in);
bool isValidUtf8(const std::string& text);
bool isValidUtf8(std::istream& in);

}  // namespace tesk::base
