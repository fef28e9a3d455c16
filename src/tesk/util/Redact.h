#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tesk::json {
class Value;
}

namespace tesk::util {

// The one renderer of outside text for logs: requests, documents and command arguments are
// written as compact JSON in which the value of every secret member reads "***". Every log
// line that shows text from a peer goes through here. Static members only; no state.
class Redact {
public:
    Redact() = delete;

    // What a secret value is written as.
    static const std::string sMask;  // "***"

    // True when a member of this name holds a secret. Names are compared without regard to
    // case and match at their end, so "password" also covers "userPassword".
    [[nodiscard]] static bool isSecretKey(const std::string& key);
    // True when value holds a secret member (at any depth) that toString would mask.
    [[nodiscard]] static bool holdsSecret(const json::Value& value);

    // The compact JSON text of value, every secret member's value (at any depth) written as
    // the string "***". Null and boolean values stay as they are: they tell whether a
    // secret was given, not what it is.
    [[nodiscard]] static std::string toString(const json::Value& value);
    // The same masking, in place: for text that leaves the process rather than for a log.
    static void mask(json::Value& value);

    // Raw outside text, such as a request as it arrived: read as JSON and written as
    // toString does. Text that does not read as JSON is replaced whole by a placeholder
    // that gives only its length, since any part of it might be a secret.
    [[nodiscard]] static std::string text(const std::string& raw);
    // The same for a text that may hold more than maxValues JSON values (0: no bound): such a
    // text is not read beyond the bound and is replaced by a placeholder that gives its length.
    [[nodiscard]] static std::string text(std::string_view raw, std::size_t maxValues);
};

}  // namespace tesk::util
