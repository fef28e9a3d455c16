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
bool endsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    const char* t = text.data() + (text.size() - n);
    for (size_t i = n; i-- > 0;)
        if (lower(t[i]) != lower(suffix[i])) return false;
    return true;
}

bool masks(const json::Value& value) { return !value.isNull() && !value.isBoolean(); }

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

bool Redact::isSecretKey(const std::string& key) {
    for (const char* secret : kSecretKeys)
        if (endsWithNoCase(key, secret)) return true;
    return false;
}

std::string Redact::toString(const json::Value& value) {
    // Most texts hold no secret: they are written without a copy of the tree.
    if (!holdsSecret(value)) return value.stringify(0);
    json::Value copy(value);
    mask(copy);
    return copy.stringify(0);
}

std::string Redact::text(const std::string& raw) { return text(std::string_view(raw), 0); }

std::string Redact::text(std::string_view raw, std::size_t maxValues) {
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
    if (state == json::Parser::PS_Success) return toString(value);
    if (tooLarge)
        return "(text of " + std::to_string(raw.size()) + " bytes, more than " + std::to_string(maxValues) +
               " JSON values)";
    return "(unreadable text of " + std::to_string(raw.size()) + " bytes)";
}

}  // namespace tesk::util
