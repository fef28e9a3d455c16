/*
 * Converts text between UTF-8 and the charsets of CharEncoding, and counts or checks UTF-8
 * characters. The charset conversions look up a fixed name, then go through convertLogged, which
 * tries strictly first and retries with skipping; the caller's string changes only after success.
 * The plain UTF conversions call Boost directly and log nothing. The length functions walk lead
 * and continuation bytes themselves, and the validity checks compare their result with
 * kInvalidUtf8Length.
 */
#include "tesk/base/CharEncoder.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <exception>

#include "tesk/base/Logger.h"

namespace tesk::base {

namespace conv = boost::locale::conv;

namespace {

// The two fallback texts name no charset, so a conversion given one of them ends in the outer
// handler of convertLogged and returns false, with the text shown in the debug line.
const std::string& charsetName(CharEncoding encoding) {
    static const std::string kInvalid = "invalid";
    static const std::string kOutOfRange = "out_of_range";
    static const std::string kNames[] = {
        "ascii",      "utf8",       "utf16",      "utf32",      "GB18030",
        "iso8859-1",  "iso8859-2",  "iso8859-3",  "iso8859-4",  "iso8859-5",
        "iso8859-6",  "iso8859-7",  "iso8859-8",  "iso8859-9",  "iso8859-10",
        "iso8859-11", "iso8859-12", "iso8859-13", "iso8859-14", "iso8859-15"};
    if (encoding == CE_Invalid) return kInvalid;
    // Values 0 to 19 index kNames directly, so enum and table must keep the same order:
    // CE_Iso8859_1 is 5 and picks "iso8859-1".
    if (encoding < CE_Ascii || encoding > CE_Iso8859_15) return kOutOfRange;
    return kNames[encoding];
}

// A strict pass first, so that text which loses characters is told apart from text that
// converts whole; only the lossy case pays for the second, skipping pass.
template <typename Convert>
bool convertLogged(std::string& out, const char* where, const char* what, const std::string& charset,
                   Convert convert) {
    // The outer try also covers the skipping pass, because an exception thrown inside the inner
    // handler leaves the inner try. An unknown charset is no conversion_error, so it gets no
    // second pass and gives false.
    try {
        try {
            out = convert(conv::stop);
            return true;
        } catch (const conv::conversion_error&) {
            out = convert(conv::skip);
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[CharEncoder::%s] %s %s were left out\n", where, what, charset.c_str());
            return true;
        }
    } catch (const std::exception& e) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[CharEncoder::%s] %s: %s\n", where, charset.c_str(), e.what());
    }
    return false;
}

}  // namespace

bool CharEncoder::convertToEncoding(std::string& out, const std::string& utf8, CharEncoding encoding) {
    const std::string& charset = charsetName(encoding);
    std::string result;
    if (!convertLogged(result, "convertToEncoding", "characters that cannot be written in", charset,
                       [&](conv::method_type how) { return conv::from_utf(utf8, charset, how); }))
        return false;
    // Converting into a separate string keeps out unchanged on failure and lets out be the same
    // object as utf8.
    out.swap(result);
    return true;
}

// An empty result can mean failure or empty input; only the overload returning bool tells them
// apart.
std::string CharEncoder::convertToEncoding(const std::string& utf8, CharEncoding encoding) {
    std::string out;
    if (!convertToEncoding(out, utf8, encoding)) out.clear();
    return out;
}

bool CharEncoder::convertToUtf8(std::string& out, const std::string& input, CharEncoding encoding) {
    const std::string& charset = charsetName(encoding);
    std::string result;
    if (!convertLogged(result, "convertToUtf8", "bytes that are no valid", charset,
                       [&](conv::method_type how) { return conv::to_utf<char>(input, charset, how); }))
        return false;
    out.swap(result);
    return true;
}

std::string CharEncoder::convertToUtf8(const std::string& input, CharEncoding encoding) {
    std::string out;
    if (!convertToUtf8(out, input, encoding)) out.clear();
    return out;
}

std::string CharEncoder::convertUtf16toUtf8(const std::u16string& utf16) {
    return conv::utf_to_utf<char>(utf16, conv::skip);
}

std::u16string CharEncoder::convertUtf8toUtf16_16(const std::string& utf8) {
    return conv::utf_to_utf<char16_t>(utf8, conv::skip);
}

std::wstring CharEncoder::convertUtf8toUtf16_32(const std::string& utf8) {
    static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 on this platform");
    return conv::utf_to_utf<wchar_t>(utf8, conv::skip);
}

namespace {

// Length of a UTF-8 character from its first byte; 0 for a byte that cannot start one.
inline unsigned leadLength(unsigned char c) {
    // The high bits of the first byte give the length: 0xC3 & 0xE0 is 0xC0, so 2. Continuation
    // bytes 0x80..0xBF and bytes from 0xF8 up match no pattern and give 0.
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 0;
}

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

uint32_t utf8strlen(const std::string& text) {
    const size_t size = text.size();
    uint32_t count = 0;
    // i moves by whole characters and count by one: the bytes 61 C3 A9 take two rounds and give 2.
    // Empty text gives 0.
    for (size_t i = 0; i < size; ++count) {
        unsigned length = leadLength(static_cast<unsigned char>(text[i]));
        if (length == 0) {
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[utf8strlen] invalid utf8 string: %s\n", text.c_str());
            return kInvalidUtf8Length;
        }
        // Must come before the continuation loop, which reads up to text[i + length - 1]. As i is
        // below size, the subtraction cannot wrap; a lead byte 0xE2 with one byte after it gives 3
        // > 2 and is rejected.
        if (length > size - i) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[utf8strlen] invalid utf8 string (too short): %s\n", text.c_str());
            return kInvalidUtf8Length;
        }
        for (unsigned k = 1; k < length; ++k) {
            if (!isContinuation(static_cast<unsigned char>(text[i + k]))) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[utf8strlen] invalid utf8 string (expected continuation byte): %s\n", text.c_str());
                return kInvalidUtf8Length;
            }
        }
        i += length;
    }
    return count;
}

uint32_t utf8strlen(std::istream& in) {
    uint32_t count = 0;
    char c;
    // Only here, between characters, does the end of the stream count as a proper end; a failed
    // read inside a character makes the stream invalid.
    while (in.get(c)) {
        unsigned length = leadLength(static_cast<unsigned char>(c));
        if (length == 0) {
            if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[utf8strlen] invalid utf8 stream\n");
            return kInvalidUtf8Length;
        }
        for (unsigned k = 1; k < length; ++k) {
            if (!in.get(c)) {
                if (Logger::isEnabled(Logger::TRACE))
                    Logger::trace("[utf8strlen] invalid utf8 stream (EOS, utf8-offset=%ld - %ld/%ld)\n", long(count),
                                  long(k), long(length));
                return kInvalidUtf8Length;
            }
            if (!isContinuation(static_cast<unsigned char>(c))) {
                if (Logger::isEnabled(Logger::TRACE))
                    Logger::trace("[utf8strlen] invalid utf8 stream (expected continuation byte, utf8-offset=%ld - %ld/%ld)\n",
                                  long(count), long(k), long(length));
                return kInvalidUtf8Length;
            }
        }
        ++count;
    }
    return count;
}

bool isValidUtf8(const std::string& text) { return utf8strlen(text) != kInvalidUtf8Length; }

// Consumes the stream: after a valid text it stands at its end with the fail state set, so a
// caller must clear and rewind it before reading the content again.
bool isValidUtf8(std::istream& in) { return utf8strlen(in) != kInvalidUtf8Length; }

}  // namespace tesk::base
