/*
 * Implements the field node: lazy creation of its scale extension, deep copy and printing.
 */
#include "varkind/format/Field.h"

#include "tesk/util/StringUtils.h"

namespace tesk::varkind::format {

using tesk::util::StringUtils;

// Calling this marks the field as scaled, even if the defaults stay. Use findExtension() to look
// without creating one.
Field::Extension& Field::getExtension() {
    if (!extension) extension = std::make_unique<Extension>();
    return *extension;
}

Field* Field::clone() const {
    auto* copy = new Field();
    copy->name = name;
    copy->conversion = conversion;
    // The copy gets its own Extension, so later changes to one field's scale leave the other
    // alone.
    if (extension) copy->extension = std::make_unique<Extension>(*extension);
    return copy;
}

void Field::dump(std::string& out, int indent) const {
    FormatBase::dump(out, indent);
    indentTo(out, indent + 1);
    out += "field spec: ";
    out += name;
    // A zero conversion means none is set and prints nothing; name temp with 'f' prints "field
    // spec: temp '%f'".
    if (conversion) {
        out += " '%";
        out += conversion;
        out += "'";
    }
    if (extension) {
        out += " * " + StringUtils::toString(extension->factor);
        out += " + " + StringUtils::toString(extension->offset);
        out += "   mode=" + StringUtils::toString(extension->mode);
        out += " index=" + StringUtils::toString(extension->index);
    }
    out += "\n";
}

}  // namespace tesk::varkind::format
