/*
 * Owns a format tree: replaces, prints, clones and deletes it.
 */
#include "varkind/Format.h"

namespace tesk::varkind {

Format::~Format() { delete root; }

void Format::setRoot(format::FormatBase* node) {
    // Setting the current root again must do nothing; otherwise the node would be deleted and then
    // kept as a dangling pointer.
    if (node == root) return;
    delete root;
    root = node;
}

void Format::dump(std::string& out, int indent) const {
    FormatBase::dump(out, indent);
    if (root) {
        root->dump(out, indent + 1);
    } else {
        indentTo(out, indent + 1);
        out += "(null)\n";
    }
}

Format* Format::clone() const {
    auto* copy = new Format();
    copy->name = name;
    copy->key = key;
    copy->root = root ? root->clone() : nullptr;
    return copy;
}

}  // namespace tesk::varkind
