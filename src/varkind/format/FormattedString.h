#pragma once
#include <string>
#include <vector>

#include "varkind/format/Field.h"

namespace tesk::varkind::format {

// text("...", a, b): the printf-like text as written and its fields. Owns the fields.
class FormattedString : public FormatBase {
public:
    FormattedString() : FormatBase(FT_FormattedString) {}
    ~FormattedString() override;

    void dump(std::string& out, int indent) const override;
    FormattedString* clone() const override;

    // Gives each field the conversion letter of its place in the text; warns when the
    // counts differ. spec is the whole format text, for the warning.
    void analyzeFormatSpecs(const std::string& spec);
    // The conversion letters of the text, in order.
    static std::string getFormatSpecArray(const std::string& text);

    std::string text;
    std::vector<Field*> fields;
};

}  // namespace tesk::varkind::format
