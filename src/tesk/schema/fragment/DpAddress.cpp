/*
 * Guards what a datapoint address may hold: the JSON assignment, which readMembers also uses, lets
 * three kinds through, and the integer assignment wraps its number in a JSON value.
 */
#include "tesk/schema/fragment/DpAddress.h"

#include "tesk/base/Logger.h"
#include "tesk/util/Redact.h"

namespace tesk::schema::fragment {

DpAddress::~DpAddress() = default;

DpAddress& DpAddress::operator=(const json::Value& value) {
    switch (value.getType()) {
        case json::JT_Null:
        case json::JT_Integer:
        case json::JT_Object: _value = value; break;
        default:
            // Tested before the text is built, so the redacted dump costs nothing when warnings
            // are off.
            if (base::Logger::isEnabled(base::Logger::WARN))
                base::Logger::warning("[DpAddress::operator =] not an integer, object or null: %s\n",
                                      util::Redact::toString(value).c_str());
            break;
    }
    return *this;
}

DpAddress& DpAddress::operator=(int64_t value) {
    _value = json::Value(static_cast<long long>(value));
    return *this;
}

}  // namespace tesk::schema::fragment
