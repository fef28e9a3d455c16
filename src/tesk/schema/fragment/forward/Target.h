#pragma once
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment::forward {

// Where a forward goes: the base of the simple and the complex target. A plain Target holds
// nothing, writes nothing, reads anything and equals every Target (a variant equals only its
// own kind).
class Target : public TSchema<Target> {
public:
    Target() = default;
    Target(const Target&) = default;
    ~Target() override;
    Target& operator=(const Target& other) {
        assign(other);
        return *this;
    }
};

}  // namespace tesk::schema::fragment::forward
