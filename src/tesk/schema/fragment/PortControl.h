#pragma once
#include <string>

#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// How a channel's physical port is driven. The generic fragment carries only its type URI
// ("/~/type/schema/portControl"); portControl::Serial adds the settings of a serial line.
// On the wire the "type" member names the class, and create() makes the matching fragment.
class PortControl : public TSchema<PortControl> {
public:
    // Type "/~/type/schema/portControl".
    PortControl();
    PortControl(const PortControl&) = default;
    PortControl& operator=(const PortControl& other) {
        assign(other);
        return *this;
    }

    const std::string& getType() const { return _type; }

    // A new empty fragment of the class that the type URI names (exact match), or null for
    // any other text; the caller owns the result.
    [[nodiscard]] static PortControl* create(const std::string& type);

protected:
    explicit PortControl(const std::string& type);

private:
    friend Schema;
    // assign copies the type from either class, equals compares only the type.
    void assignMembers(const PortControl& other);
    bool equalsMembers(const PortControl& other) const;
    void writeMembers(json::Value& target) const;
    // "type": a text replaces it, null or missing keeps it, another kind fails (no message).
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    std::string _type;
};

}  // namespace tesk::schema::fragment
