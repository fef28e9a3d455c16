#include "tesk/util/Redact.h"

#include <cstring>
#include <exception>

#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

namespace tesk::util {

const std::string Redact::sMask("***");

namespace {

// The names of secret members, matched at the end of a member name without regard to case:
// "password" (user and MQTT passwords, command arguments), "authenticationKey" (network and
// LonTalk/IP channel keys, a device's "initialAuthenticationKey"), "authKey" (the IP-852
// "ipAuthKey" and the RNI "rniAuthKey").
const char* const kSecretKeys[] = {
    "password",
    "authenticationKey",
    "authKey",
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compared from the end: every member name written is tested, and most differ in their last
// letter already.
bool endsWithNoCase(std::string_view text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    const char* t = text.data() + (text.size() - n);
    for (size_t i = n; i-- > 0;)
        if (lower(t[i]) != lower(suffix[i])) return false;
    return true;
}

bool masks(const json::Value& value) { return !value.isNull() && !value.isBoolean(); }

thread_local const Redact::SecretScope* tInnermostScope = nullptr;

// Every piece between these counts, so a query or a fragment naming a secret counts too.
bool isSeparator(char c) { return c == '/' || c == '?' || c == '#' || c == '&' || c == '='; }

bool anyPieceIsSecret(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) continue;
        if (i > start && Redact::isSecretKey(path.substr(start, i - start))) return true;
        start = i + 1;
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One round of percent decoding; false when there was no escape to decode.
bool decodeOnce(std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool decoded = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        if (low < 0) {
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        decoded = true;
    }
    text.swap(out);
    return decoded;
}

// Escapes may be nested ("%254B" is "%4B" is "K"): decoded until none is left. Deeper nesting
// than any sender makes counts as a secret rather than costing a round per byte.
constexpr int kDecodeRounds = 8;

// A request's own members that never carry what its URL names.
bool isPlainRequestMember(const std::string& name) {
    return name == "method" || name == "url" || name == "msgID" || name == "reqID" || name == "status";
}

bool isRequestText(const json::Value& value) {
    return value.isObject() && (value.hasProperty("method") || value.hasProperty("url") || value.hasProperty("body"));
}

void maskUnderSecretUrl(json::Value& value) {
    if (!isRequestText(value)) {
        if (masks(value)) value = Redact::sMask;
        return;
    }
    for (auto& member : value.getPropertyMap())
        if (!isPlainRequestMember(member.first) && masks(member.second)) member.second = Redact::sMask;
}

}  // namespace

bool Redact::holdsSecret(const json::Value& value) {
    if (value.isObject()) {
        for (const auto& member : value.getPropertyMap()) {
            if (isSecretKey(member.first) && masks(member.second)) return true;
            if (holdsSecret(member.second)) return true;
        }
    } else if (value.isArray()) {
        for (const json::Value* element : value.getArray())
            if (element != nullptr && holdsSecret(*element)) return true;
    }
    return false;
}

void Redact::mask(json::Value& value) {
    if (value.isObject()) {
        for (auto& member : value.getPropertyMap()) {
            if (isSecretKey(member.first) && masks(member.second)) member.second = sMask;
            else mask(member.second);
        }
    } else if (value.isArray()) {
        for (json::Value* element : value.getArray())
            if (element != nullptr) mask(*element);
    }
}

bool Redact::isSecretUrl(std::string_view url) {
    if (anyPieceIsSecret(url)) return true;
    if (url.find('%') == std::string_view::npos) return false;
    std::string text(url);
    for (int round = 0; round < kDecodeRounds; ++round) {
        if (!decodeOnce(text)) return false;
        if (anyPieceIsSecret(text)) return true;
    }
    return text.find('%') != std::string::npos;
}

bool Redact::holdsSecret(std::string_view url, const json::Value& body) {
    return (masks(body) && isSecretUrl(url)) || holdsSecret(body);
}

void Redact::mask(std::string_view url, json::Value& body) {
    if (masks(body) && isSecretUrl(url)) body = sMask;
    else mask(body);
}

std::string Redact::toString(std::string_view url, const json::Value& body, uint16_t indent) {
    if (masks(body) && isSecretUrl(url)) return json::Value(sMask).stringify(0);
    return toString(body, indent);
}

bool Redact::isSecretKey(std::string_view key) {
    for (const char* secret : kSecretKeys)
        if (endsWithNoCase(key, secret)) return true;
    return false;
}

Redact::SecretScope::SecretScope(bool secret)
    : _outer(tInnermostScope), _ask(nullptr), _context(nullptr), _secret(secret ? 1 : 0) {
    tInnermostScope = this;
}

Redact::SecretScope::SecretScope(bool (*secret)(const void*), const void* context)
    : _outer(tInnermostScope), _ask(secret), _context(context), _secret(-1) {
    tInnermostScope = this;
}

Redact::SecretScope::~SecretScope() { tInnermostScope = _outer; }

bool Redact::SecretScope::active() {
    for (const SecretScope* scope = tInnermostScope; scope != nullptr; scope = scope->_outer) {
        if (scope->_secret < 0) scope->_secret = scope->_ask != nullptr && scope->_ask(scope->_context) ? 1 : 0;
        if (scope->_secret > 0) return true;
    }
    return false;
}

std::string Redact::toString(const json::Value& value, uint16_t indent) {
    if (tInnermostScope != nullptr && masks(value) && SecretScope::active()) return json::Value(sMask).stringify(0);
    // Most texts hold no secret: they are written without a copy of the tree.
    if (!holdsSecret(value)) return value.stringify(indent);
    json::Value copy(value);
    mask(copy);
    return copy.stringify(indent);
}

std::string Redact::text(const std::string& raw) { return text(std::string_view(raw), 0); }

std::string Redact::text(std::string_view raw, std::size_t maxValues, std::string_view url) {
    json::Value value;
    json::Parser::State state = json::Parser::PS_Error;
    bool tooLarge = false;
    try {
        json::Parser parser(&value);
        parser.setMaxValues(maxValues);
        state = parser.parse(raw.data(), raw.size());
        tooLarge = parser.exceededMaxValues();
    } catch (const std::exception&) {
        state = json::Parser::PS_Error;
    }
    if (state == json::Parser::PS_Success) {
        const json::Value* own = value.isObject() ? value.findProperty("url") : nullptr;
        if (isSecretUrl(url) || (own != nullptr && own->isString() && isSecretUrl(own->asString()))) {
            maskUnderSecretUrl(value);
            mask(value);
            return value.stringify(0);
        }
        return toString(value);
    }
    if (tooLarge)
        return "(text of " + std::to_string(raw.size()) + " bytes, more than " + std::to_string(maxValues) +
               " JSON values)";
    return "(unreadable text of " + std::to_string(raw.size()) + " bytes)";
}

}  // namespace tesk::util
