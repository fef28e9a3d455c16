/*
 * Keeps a printf-like text together with the fields that fill it and links the two by position.
 * analyzeFormatSpecs takes the conversion letters from getFormatSpecArray and gives letter i to
 * field i, so text and fields must both be filled before it runs. The destructor, clone and dump
 * accept null entries among the fields.
 */
#include "varkind/format/FormattedString.h"

#include "tesk/base/Logger.h"

namespace tesk::varkind::format {

using tesk::base::Logger;

FormattedString::~FormattedString() {
    for (Field* f : fields) delete f;
}

FormattedString* FormattedString::clone() const {
    auto* copy = new FormattedString();
    copy->text = text;
    // Null entries are copied as well, so that the later fields keep their places.
    for (const Field* f : fields) copy->fields.push_back(f ? f->clone() : nullptr);
    return copy;
}

// Looks only at the character directly after a percent sign: "%d of %s" gives "ds", "100%%" gives
// nothing. A backslash hides the character behind it, even a percent sign.
std::string FormattedString::getFormatSpecArray(const std::string& text) {
    enum { Normal, AfterPercent, Escape } state = Normal;
    std::string letters;
    for (char c : text) {
        switch (state) {
        case Normal:
            if (c == '%')
                state = AfterPercent;
            else if (c == '\\')
                state = Escape;
            break;
        case AfterPercent:
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += c;
            state = Normal;
            break;
        case Escape: state = Normal; break;
        }
    }
    return letters;
}

void FormattedString::analyzeFormatSpecs(const std::string& spec) {
    const std::string letters = getFormatSpecArray(text);
    // One letter without fields is accepted and returns before the warning.
    if (letters.size() == 1 && fields.empty()) return;
    if (letters.size() != fields.size() && Logger::isEnabled(Logger::WARN))
        Logger::warning(
            "[FormattedString::analyzeFormatSpecs] unmatched fmt spec size %ld: %ld args provided - fmtSpec: '%s' - "
            "input: %s\n",
            static_cast<long>(letters.size()), static_cast<long>(fields.size()), text.c_str(), spec.c_str());
    // Stops at the shorter list: letters "ds" with one field assign only d.
    for (size_t i = 0; i < letters.size() && i < fields.size(); ++i)
        if (fields[i]) fields[i]->conversion = letters[i];
}

void FormattedString::dump(std::string& out, int indent) const {
    FormatBase::dump(out, indent);
    indentTo(out, indent + 1);
    out += "\"" + text + "\"\n";
    if (fields.empty()) {
        indentTo(out, indent + 1);
        out += "(empty)\n";
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        indentTo(out, indent + 1);
        out += "[" + std::to_string(i) + "]";
        if (fields[i]) {
            out += "\n";
            fields[i]->dump(out, indent + 2);
        } else {
            out += " (null)\n";
        }
    }
}

}  // namespace tesk::varkind::format
