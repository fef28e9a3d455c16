/*
 * Implements ownership, deep copy and printing for a node that holds an ordered list of parts.
 */
#include "varkind/format/Concatenation.h"

namespace tesk::varkind::format {

Concatenation::~Concatenation() {
    for (FormatBase* p : parts) delete p;
}

Concatenation* Concatenation::clone() const {
    auto* copy = new Concatenation();
    // Null parts are copied as null, so each part keeps its index. dump() tolerates them too.
    for (const FormatBase* p : parts) copy->parts.push_back(p ? p->clone() : nullptr);
    return copy;
}

void Concatenation::dump(std::string& out, int indent) const {
    FormatBase::dump(out, indent);
    for (size_t i = 0; i < parts.size(); ++i) {
        indentTo(out, indent + 1);
        out += "[" + std::to_string(i) + "]";
        if (!parts[i]) out += " (null)";
        out += "\n";
        if (parts[i]) parts[i]->dump(out, indent + 2);
    }
}

}  // namespace tesk::varkind::format
