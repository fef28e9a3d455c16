/*
 * Converts a detailed forward target to and from JSON. The propagate setting travels as one of
 * three texts and is written even at its default, while the connection is a nested object handled
 * by its own toJson and fromJson.
 */
#include "tesk/schema/fragment/forward/target/Complex.h"

#include "tesk/schema/MemberReader.h"

namespace tesk::schema::fragment::forward::target {

// toString() returns references to these constants, so callers can keep them without copying.
const std::string Complex::sTrue("true");
const std::string Complex::sFalse("false");
const std::string Complex::sDriver("driver");
const std::string Complex::sPropagate("propagate");
const std::string Complex::sConnection("connection");

Complex::~Complex() = default;

Complex::E_Propagate Complex::toPropagate(const std::string& text) {
    if (text == sFalse) return PROPAGATE_False;
    if (text == sDriver) return PROPAGATE_Driver;
    return PROPAGATE_True;
}

const std::string& Complex::toString(E_Propagate propagate) {
    switch (propagate) {
        case PROPAGATE_False: return sFalse;
        case PROPAGATE_Driver: return sDriver;
        default: return sTrue;
    }
}

void Complex::assignMembers(const Complex& other) {
    _propagate = other._propagate;
    _connection.copyFrom(other._connection);
}

bool Complex::equalsMembers(const Complex& other) const {
    return _propagate == other._propagate && _connection == other._connection;
}

void Complex::writeMembers(json::Value& target) const {
    target[sPropagate] = toString(_propagate);
    if (_connection.has()) _connection.get()->toJson(target[sConnection]);
}

bool Complex::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    (void)r.custom(sPropagate, [&](const json::Value& member) {
        // Only text is examined: "driver" gives PROPAGATE_Driver, a number gives PROPAGATE_True.
        _propagate = member.isString() ? toPropagate(member.asString()) : PROPAGATE_True;
        return true;
    });
    (void)r.custom(sConnection, [&](const json::Value& member) {
        // Must come before add(), which makes a connection only when there is none; otherwise the
        // new data would be read into the old connection.
        _connection.clear();
        // The result is ignored, so a connection whose own read fails is kept and this read still
        // succeeds.
        if (member.isObject()) (void)_connection.add().fromJson(member, stack);
        return true;
    });
    return true;
}

}  // namespace tesk::schema::fragment::forward::target
