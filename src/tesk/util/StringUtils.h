#pragma once
#include <cstdint>
#include <string>

namespace tesk::util {

// The system's one set of text conversions. Texts are byte strings; white space is the C
// locale's set; nothing here depends on the process locale.
// Plain readers never fail; strict readers (with an out argument) return true only when the
// text is exactly what toString writes back for the value read, and write out either way.
class StringUtils {
public:
    StringUtils() = delete;

    static int toInt32(const std::string& text);
    static int64_t toInt64(const std::string& text);
    static unsigned int toUInt32(const std::string& text);
    static uint64_t toUInt64(const std::string& text);
    static double toDouble(const std::string& text);
    static bool toBool(const std::string& text);

    static bool toInt32(const std::string& text, int& out);
    static bool toInt64(const std::string& text, int64_t& out);
    static bool toUInt32(const std::string& text, unsigned int& out);
    static bool toDouble(const std::string& text, double& out);
    static bool toBool(const std::string& text, bool& out);

    // Store the plain reading; always true.
    static bool assignValue(const std::string& text, int& out);
    static bool assignValue(const std::string& text, unsigned int& out);
    static bool assignValue(const std::string& text, int64_t& out);
    static bool assignValue(const std::string& text, double& out);
    static bool assignValue(const std::string& text, bool& out);
    static bool assignValue(const std::string& text, std::string& out);

    // Each replaces target's content and returns target.
    static std::string& toString(std::string& target, int value);
    static std::string& toString(std::string& target, unsigned int value);
    static std::string& toString(std::string& target, int64_t value);
    static std::string& toString(std::string& target, uint64_t value);
    static std::string& toString(std::string& target, const void* value);
    static std::string& toString(std::string& target, bool value);
    // "NaN", "+Inf", "-Inf", else 14 significant digits with ".0" added when the text has
    // neither "." nor "e".
    static std::string& toString(std::string& target, double value);
    static std::string& toString(std::string& target, const std::string& value);

    static std::string toString(int value);
    static std::string toString(unsigned int value);
    static std::string toString(int64_t value);
    static std::string toString(uint64_t value);
    static std::string toString(const void* value);
    static std::string toString(bool value);
    static std::string toString(double value);
    // The text itself, so generic code can call toString on a value that already is text.
    static const std::string& toString(const std::string& value) { return value; }

    static bool startsWith(const std::string& text, const std::string& prefix, unsigned int pos);
    // "on", "true", "yes" (any case) or exactly "1".
    static bool isPositive(const std::string& text);
    // "off", "false", "no" (any case) or exactly "0".
    static bool isNegative(const std::string& text);
    static bool isNegNumber(const std::string& text);
    // True when an odd number of esc bytes stands directly before pos (not below start).
    static bool isEscaped(const std::string& text, unsigned int pos, unsigned int start, char esc);

    static std::string trim(const std::string& text);
    // Replaces every occurrence left to right; inserted text is never searched again.
    static std::string& replace(std::string& text, const std::string& from, const std::string& to);
    // Removes an index suffix ("nvoTemp[3]", "nvoTemp_2") in place.
    static void simplify(std::string& name, bool stopAtUnderscore);
    static std::string encodeBase64(const std::string& data);

    // C-locale white space: space, \t, \n, \v, \f, \r.
    static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
};

}  // namespace tesk::util
