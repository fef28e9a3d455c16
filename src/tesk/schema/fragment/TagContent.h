#pragma once
#include "tesk/base/JsonSchema.h"

namespace tesk::schema::fragment {

// The value of a tag: the base of the simple tag (tagContent::True) and of the tag container
// (tagContent::Tag). A plain TagContent holds nothing, writes nothing, reads anything and
// equals every tag content (but not the other way round: a True or a Tag only equals its own
// kind).
class TagContent : public base::JsonSchema {
public:
    TagContent() = default;
    TagContent(const TagContent&) = default;
    ~TagContent() override;
    TagContent& operator=(const TagContent& other) {
        assign(other);
        return *this;
    }

    [[nodiscard]] base::JsonSchema* clone() const override;
    // Nothing to copy.
    base::JsonSchema& assign(const base::JsonSchema& other) override;
    // True for any TagContent.
    [[nodiscard]] bool equals(const base::JsonSchema& other) const override;

    // A tag container (tagContent::Tag)?
    virtual bool isContainer() const { return false; }
    // A container without entries?
    virtual bool isEmpty() const { return false; }
};

}  // namespace tesk::schema::fragment
