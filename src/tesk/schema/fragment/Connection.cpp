/*
 * Keeps a connection as one raw JSON value and looks up type and error in it on each call, so no
 * second copy can drift from it. Only writing normalises: the two known members are forced to
 * text, the rest pass through.
 */
#include "tesk/schema/fragment/Connection.h"

#include "tesk/base/EmptyString.h"

namespace tesk::schema::fragment {

const std::string Connection::sType("type");
const std::string Connection::sError("error");
const std::string Connection::sType_default("/~/type/connection");

Connection::Connection() : _value(json::JT_Object) { _value[sType] = sType_default; }

Connection::~Connection() = default;

const std::string& Connection::getType() const {
    // The value's read-only view: a member of another kind gives the empty text (with the
    // value's warning).
    const json::Value* type = _value.findProperty(sType);
    return type != nullptr ? type->asString() : base::emptyString;
}

bool Connection::hasError() const {
    const json::Value* error = _value.findProperty(sError);
    return error != nullptr && error->isString();
}

const std::string* Connection::getError() const {
    const json::Value* error = _value.findProperty(sError);
    // Refers to text inside the stored value: don't keep it across setError, clearError, an
    // assignment or a read.
    return error != nullptr && error->isString() ? &error->asString() : nullptr;
}

void Connection::writeMembers(json::Value& target) const {
    const json::Value* type = _value.findProperty(sType);
    target[sType] = type != nullptr && type->isString() ? type->asString() : base::emptyString;
    const json::Value* error = _value.findProperty(sError);
    if (error != nullptr) target[sError] = error->isString() ? error->asString() : base::emptyString;
    // A stored array or number has no property map, so nothing more can be written for it.
    if (!_value.isObject()) return;
    const json::Value::Object& members = _value.getPropertyMap();
    // The two skipped keys would otherwise undo the text above: {"type":5,"a":1} is written as
    // {"type":"","a":1}.
    for (auto it = members.begin(); it != members.end(); ++it)
        if (it->first != sType && it->first != sError) target[it->first] = it->second;
}

}  // namespace tesk::schema::fragment
