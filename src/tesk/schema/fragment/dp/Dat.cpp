/*
 * Copies, compares, writes and reads the value document of a datapoint. Reading is lenient: a
 * status that cannot be read fails the document, while the other members fall back to absent,
 * empty, null or their previous content, depending on the member. Status is read first, so when it
 * fails the rest of the document is still unchanged.
 */
#include "tesk/schema/fragment/dp/Dat.h"

#include <utility>

#include "tesk/base/Logger.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment::dp {

using K = SchemaKeys;

Dat::~Dat() = default;

// The pointer must come from new and must not be the address of this document's own value, because
// it is deleted here. The content is moved out first, which spares a deep copy; the caller must
// not use the pointer afterwards.
void Dat::setValue(json::Value* value) {
    if (value == nullptr) {
        _value.clear();
        return;
    }
    _value = std::move(*value);
    delete value;
}

void Dat::assignMembers(const Dat& other) {
    _status.copyFrom(other._status);
    _valueType.copyFrom(other._valueType);
    _logtime.copyFrom(other._logtime);
    _exception.copyFrom(other._exception);
    _lastUpdate = other._lastUpdate;
    _value = other._value;
    _rawStatus.copyFrom(other._rawStatus);
}

// The time stamps count as well: two documents with the same value but different lastUpdate texts
// are not equal.
bool Dat::equalsMembers(const Dat& other) const {
    return _status.equals(other._status) && _valueType == other._valueType && _logtime == other._logtime &&
           _lastUpdate == other._lastUpdate && _exception == other._exception && _value == other._value &&
           _rawStatus == other._rawStatus;
}

void Dat::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_status, _status);
    w.write(K::str_rawStatus, _rawStatus);
    w.write(K::str_valueType, _valueType);
    w.write(K::str_logtime, _logtime);
    w.write(K::str_exception, _exception);
    w.write(K::str_lastUpdate, _lastUpdate);
    w.write(K::str_value, _value);
}

bool Dat::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    if (!r.nested(K::str_status, _status)) return false;

    const json::Value& rawStatus = r.member(K::str_rawStatus);
    // Integers are tested first so that they are stored without the debug line; another number is
    // stored as its asInt32 reading, and a member that is no number makes rawStatus absent.
    if (rawStatus.isInteger()) {
        _rawStatus.set(rawStatus.asInt32());
    } else if (rawStatus.isNumber()) {
        const int32_t truncated = rawStatus.asInt32();
        if (base::Logger::isEnabled(base::Logger::DEBUG))
            base::Logger::debug("[Dat::fromJson] [rawStatus] '%f' -> '%d'\n", rawStatus.asDouble(), truncated);
        _rawStatus.set(truncated);
    } else {
        _rawStatus.clear();
    }

    r.resetting(K::str_valueType, _valueType);
    // A member of another kind gives the empty text (with the value's warning).
    const json::Value& lastUpdate = r.member(K::str_lastUpdate);
    // Unlike valueType and logtime around it, a missing or null lastUpdate keeps the text held
    // before the read.
    if (!lastUpdate.isNull()) _lastUpdate = lastUpdate.asString();
    r.resetting(K::str_logtime, _logtime);

    const json::Value& exception = r.member(K::str_exception);
    // Only a JSON object counts as an exception; a text or number clears the stored one.
    if (exception.isObject())
        _exception.set(exception);
    else
        _exception.clear();

    // Any kind is the value; a missing member makes it null.
    _value = r.member(K::str_value);
    return true;
}

}  // namespace tesk::schema::fragment::dp
