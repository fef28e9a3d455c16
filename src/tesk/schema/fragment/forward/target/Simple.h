#pragma once
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/forward/Target.h"

namespace tesk::schema::fragment::forward::target {

// Forward to the target datapoint, nothing more to say: written as the JSON boolean true.
class Simple : public TSchema<Simple, Target> {
public:
    Simple() = default;
    Simple(const Simple&) = default;
    Simple(Simple&&) = default;
    ~Simple() override;
    Simple& operator=(const Simple& other) {
        assign(other);
        return *this;
    }

private:
    friend Schema;
    void writeMembers(json::Value& target) const { target = true; }
    // Only the boolean true is a simple target; anything else fails without a message.
    bool readMembers(const json::Value& source, base::JsonParsingStack&) {
        return source.isBoolean() && source.asBool();
    }
};

}  // namespace tesk::schema::fragment::forward::target
