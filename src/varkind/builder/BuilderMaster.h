#pragma once
#include <string>

namespace tesk::varkind {
class AbstractType;
}

namespace tesk::varkind::builder {

// What an item builder calls on the reader of the resource file.
class BuilderMaster {
public:
    virtual ~BuilderMaster() = default;
    // Hands over a finished type; the master owns it from then on (null is ignored).
    virtual void addItem(AbstractType* item) = 0;
    // The item's end tag was read.
    virtual void onItemBuildDone() = 0;
    // The dictionary text of a string id, or null.
    virtual const std::string* lookupString(const std::string& id) = 0;
    // Skips the element being started, with all its content and its end tag.
    virtual void skipElement() = 0;
};

}  // namespace tesk::varkind::builder
