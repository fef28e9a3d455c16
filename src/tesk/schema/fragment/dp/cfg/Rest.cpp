/*
 * Converts the set of accepted methods to a JSON object with one true entry per method, and back.
 * One text table links each name to its enum value and bit number, and the conversions, the writer
 * and the reader all rely on it.
 */
#include "tesk/schema/fragment/dp/cfg/Rest.h"

#include "tesk/base/EmptyString.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment::dp::cfg {

using K = SchemaKeys;

namespace {

// Must match the size of the Methods bitset and the number of valid Method values.
constexpr int32_t kMethods = 5;

// The order of the texts must follow the Method values. The index is not checked, so callers keep
// it within 0..4.
const std::string& methodText(int32_t i) {
    static const std::string texts[kMethods] = {"POST", "PUT", "GET", "DELETE", "HEAD"};
    return texts[i];
}

}  // namespace

Rest::~Rest() = default;

Rest::Method Rest::toMethod(const std::string& text) {
    for (int32_t i = 0; i < kMethods; ++i)
        if (text == methodText(i)) return static_cast<Method>(i);
    return METHOD_Invalid;
}

const std::string& Rest::toString(Method method) {
    // The check keeps METHOD_Invalid (-1) from indexing the table.
    return method >= 0 && method < kMethods ? methodText(method) : base::emptyString;
}

void Rest::assignMembers(const Rest& other) {
    _methods = other._methods;
    _acceptStream.copyFrom(other._acceptStream);
}

bool Rest::equalsMembers(const Rest& other) const {
    return _methods == other._methods && _acceptStream.equalsByPresence(other._acceptStream);
}

void Rest::writeMembers(json::Value& target) const {
    json::Value& methods = target[K::str_methods];
    // An object in any case; one of another kind is emptied first.
    methods.switchType(json::JT_Object);
    // With PUT and GET set, the entries added are "PUT" and "GET"; a method that is off gets no
    // false entry.
    for (int32_t i = 0; i < kMethods; ++i)
        if (_methods.test(static_cast<std::size_t>(i))) methods[methodText(i)] = true;
    MemberWriter(target).write(K::str_acceptStream, _acceptStream);
}

bool Rest::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // Reset first, so a method the source does not name ends up off.
    _methods.reset();
    const json::Value& methods = r.member(K::str_methods);
    if (methods.isObject()) {
        const json::Value::Object& members = methods.getPropertyMap();
        for (auto it = members.begin(); it != members.end(); ++it) {
            const Method method = toMethod(it->first);
            // METHOD_Invalid must not reach setMethod: cast to an unsigned index it would be out
            // of range and the bitset would throw.
            if (method != METHOD_Invalid && it->second.isBoolean()) setMethod(method, it->second.asBool());
        }
    }
    r.resetting(K::str_acceptStream, _acceptStream);
    return true;
}

}  // namespace tesk::schema::fragment::dp::cfg
