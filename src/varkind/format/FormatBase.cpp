/*
 * Implements what the format nodes share when printed: the type name, the indent and the header
 * line that derived dumps extend.
 */
#include "varkind/format/FormatBase.h"

namespace tesk::varkind::format {

const char* formatTypeName(int32_t type) {
    static const char* const names[] = {"FT_Base",           "FT_Format",    "FT_Concatenation", "FT_FormattedString",
                                        "FT_Condition",      "FT_Date",      "FT_Time",          "FT_Field"};
    // The range check guards the array access below, whose entries must stay in the order of
    // FormatType.
    if (type < FT_Base || type > FT_Field) return "(unknown)";
    return names[type];
}

void FormatBase::indentTo(std::string& out, int indent) {
    if (indent > 0) out.append(static_cast<size_t>(indent) * 3, ' ');
}

void FormatBase::dump(std::string& out, int indent) const {
    indentTo(out, indent);
    out += '[';
    out += formatTypeName(type);
    out += "]\n";
}

}  // namespace tesk::varkind::format
