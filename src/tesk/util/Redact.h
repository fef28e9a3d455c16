#pragma once
#include <cstddef>
#include <cstdint>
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

    // While one that is secret lives, toString writes every value on this thread as the mask:
    // for code that logs values without knowing whose they are (the type library's conversions),
    // opened by the caller that knows. Scopes nest; an inner one never clears an outer one.
    // Scopes live on the stack of the thread that opens them.
    class SecretScope {
    public:
        explicit SecretScope(bool secret);
        // Secret when secret(context) says so, asked only once something inside is written:
        // most scopes see no log line.
        SecretScope(bool (*secret)(const void* context), const void* context);
        ~SecretScope();
        SecretScope(const SecretScope&) = delete;
        SecretScope& operator=(const SecretScope&) = delete;
        // True inside a secret scope on this thread.
        [[nodiscard]] static bool active();

    private:
        const SecretScope* _outer;
        bool (*_ask)(const void*);
        const void* _context;
        mutable int _secret;  // -1 until asked
    };

    // True when a member of this name holds a secret. Names are compared without regard to
    // case and match at their end, so "password" also covers "userPassword".
    [[nodiscard]] static bool isSecretKey(std::string_view key);
    // True when a segment of url's path (percent escapes decoded) is a name that isSecretKey
    // takes: what is sent to or from such a URL ("/~/40/meta/authenticationKey",
    // ".../dp/authenticationKey/dat/value") is the secret or holds it. Also for MQTT topics.
    [[nodiscard]] static bool isSecretUrl(std::string_view url);
    // True when value holds a secret member (at any depth) that toString would mask.
    [[nodiscard]] static bool holdsSecret(const json::Value& value);
    // The same for the body of a request to url: also true when url names a secret and the
    // body would be masked whole.
    [[nodiscard]] static bool holdsSecret(std::string_view url, const json::Value& body);

    // The compact JSON text of value, every secret member's value (at any depth) written as
    // the string "***". Null and boolean values stay as they are: they tell whether a
    // secret was given, not what it is. Inside a secret scope the whole value is masked.
    [[nodiscard]] static std::string toString(const json::Value& value, uint16_t indent = 0);
    // The body of a request to url: written whole as "***" when url names a secret (null and
    // boolean bodies stay), otherwise as toString writes it.
    [[nodiscard]] static std::string toString(std::string_view url, const json::Value& body, uint16_t indent = 0);
    // The same masking, in place: for text that leaves the process rather than for a log.
    static void mask(json::Value& value);
    static void mask(std::string_view url, json::Value& body);

    // Raw outside text, such as a request as it arrived: read as JSON and written as
    // toString does. Text that does not read as JSON is replaced whole by a placeholder
    // that gives only its length, since any part of it might be a secret.
    [[nodiscard]] static std::string text(const std::string& raw);
    // The same for a text that may hold more than maxValues JSON values (0: no bound): such a
    // text is not read beyond the bound and is replaced by a placeholder that gives its length.
    // When url (the topic a text came on, say) or the text's own "url" member names a secret, a
    // request's text keeps only its method, URL, ids and HTTP status, every other member reads
    // "***"; any other text under such a URL is masked whole.
    [[nodiscard]] static std::string text(std::string_view raw, std::size_t maxValues, std::string_view url = {});
};

}  // namespace tesk::util
