#pragma once
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/TagContent.h"

namespace tesk::schema::fragment::tagContent {

// A simple tag: written as JSON true, read only from JSON true.
class True : public TSchema<True, TagContent> {
public:
    True() = default;
    True(const True&) = default;
    ~True() override;
    True& operator=(const True& other) {
        assign(other);
        return *this;
    }

private:
    friend Schema;
    void writeMembers(json::Value& target) const;
    // False, without a message, for anything but the boolean true.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);
};

}  // namespace tesk::schema::fragment::tagContent
