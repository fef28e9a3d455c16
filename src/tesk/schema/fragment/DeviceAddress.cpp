/*
 * Picks the address variant from the kind of a JSON member and lets that variant read it; the
 * variants' shared null refusal and the plain class's equality sit alongside.
 */
#include "tesk/schema/fragment/DeviceAddress.h"

#include "tesk/schema/fragment/deviceaddress/Basic.h"
#include "tesk/schema/fragment/deviceaddress/Extended.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/JsonUtils.h"

namespace tesk::schema::fragment {

DeviceAddress::~DeviceAddress() = default;

bool DeviceAddress::equals(const base::JsonSchema&) const { return true; }

bool DeviceAddress::readVariant(const json::Value& member, Owned<DeviceAddress>& slot,
                                base::JsonParsingStack& stack) {
    // Clearing first means null and unsupported kinds both end with an empty slot; the result and
    // the recorded error tell them apart.
    slot.clear();
    switch (member.getType()) {
        case json::JT_Null: return true;
        case json::JT_Integer: slot.reset(new deviceaddress::Basic()); break;
        case json::JT_Object: slot.reset(new deviceaddress::Object()); break;
        case json::JT_Array: slot.reset(new deviceaddress::Extended()); break;
        // A text such as "5" lands here too: it is not converted to an integer.
        default:
            stack.setError("unsupported type: " + util::JsonUtils::toString(member.getType()));
            return false;
    }
    return slot.get()->fromJson(member, stack);
}

bool DeviceAddress::isNullRefused(const json::Value& source, base::JsonParsingStack& stack) {
    if (!source.isNull()) return false;
    stack.setError("must not be null");
    return true;
}

}  // namespace tesk::schema::fragment
