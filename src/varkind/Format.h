#pragma once
#include <string>

#include "varkind/format/FormatBase.h"

namespace tesk::varkind {

// The root of a parsed format text: its key (set by the resource file set) and the
// tree. Owns the tree.
class Format : public format::FormatBase {
public:
    Format() : FormatBase(format::FT_Format) {}
    ~Format() override;

    void dump(std::string& out, int indent) const override;
    Format* clone() const override;

    // Takes ownership of the node (the old one is deleted).
    void setRoot(format::FormatBase* node);
    const format::FormatBase* getRoot() const { return root; }
    const std::string& getKey() const { return key; }
    void setKey(const std::string& k) { key = k; }

    std::string name;
    std::string key;
    format::FormatBase* root = nullptr;
};

}  // namespace tesk::varkind
