#pragma once
#include "varkind/ResourceGroup.h"

namespace tesk::varkind {

// The group of one type class T; the file set accepts only items of class T for it.
template <class T>
class TResourceGroup : public ResourceGroup {
public:
    using ItemType = T;
    explicit TResourceGroup(ResourceFileSet* owner) : ResourceGroup(owner) {}
};

}  // namespace tesk::varkind
