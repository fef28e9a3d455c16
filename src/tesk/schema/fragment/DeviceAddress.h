#pragma once
#include <string>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// The bus address of a device or network: only its JSON shape is known here. The plain class
// holds nothing, writes nothing, reads anything and equals every object; the variants in
// deviceaddress (Basic, Extended, Object) carry the content.
class DeviceAddress : public TSchema<DeviceAddress> {
public:
    DeviceAddress() = default;
    DeviceAddress(const DeviceAddress&) = default;
    ~DeviceAddress() override;
    DeviceAddress& operator=(const DeviceAddress& other) {
        assign(other);
        return *this;
    }

    // True whatever the other object is.
    [[nodiscard]] bool equals(const base::JsonSchema& other) const override;

    // The rule of an "address" member: the slot's address is deleted first; an integer makes
    // a Basic, an object an Object, an array an Extended, which then reads the member (after
    // a failed read the new address stays); null leaves no address. Any other kind records
    // "unsupported type: <kind>" and fails. The caller pushes the member's key.
    [[nodiscard]] static bool readVariant(const json::Value& member, Owned<DeviceAddress>& slot,
                                          base::JsonParsingStack& stack);

protected:
    // Variants refuse a null source: true after recording "must not be null".
    static bool isNullRefused(const json::Value& source, base::JsonParsingStack& stack);
};

}  // namespace tesk::schema::fragment
