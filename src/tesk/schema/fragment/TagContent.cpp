/*
 * Gives the base of the tag contents its copy, assign and equality, none of which has data to work
 * on.
 */
#include "tesk/schema/fragment/TagContent.h"

namespace tesk::schema::fragment {

TagContent::~TagContent() = default;

// Makes a plain TagContent, so a derived class needs its own clone to keep its kind.
base::JsonSchema* TagContent::clone() const { return new TagContent(*this); }

base::JsonSchema& TagContent::assign(const base::JsonSchema&) { return *this; }

bool TagContent::equals(const base::JsonSchema& other) const {
    return &other == this || dynamic_cast<const TagContent*>(&other) != nullptr;
}

}  // namespace tesk::schema::fragment
