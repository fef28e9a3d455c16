#pragma once
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/fragment/TagContent.h"

namespace tesk::schema::fragment::tagContent {

// A tag container: named tag contents in insertion order, each a True or a nested Tag. It is
// a map of tag content (and so a tag content itself); it owns its contents. Tag paths are
// handled by util::SchemaUtil.
class Tag : public base::TJsonMap<TagContent, TagContent> {
public:
    using Map = base::TJsonMap<TagContent, TagContent>;

    Tag() = default;
    // A deep copy.
    Tag(const Tag&) = default;
    ~Tag() override;
    Tag& operator=(const Tag& other) {
        copyFrom(other);
        return *this;
    }

    [[nodiscard]] base::JsonSchema* clone() const override;

    // Empties the container, then every member of source in its order: an object becomes a
    // nested Tag (its failure ends the read), a member that reads as true (true, a non-zero
    // number, any text or array) a True; false, null and 0 are skipped. A source that is no
    // object leaves the container empty. Never fails on its own.
    [[nodiscard]] bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    bool isContainer() const override { return true; }
    bool isEmpty() const override { return empty(); }
};

}  // namespace tesk::schema::fragment::tagContent
