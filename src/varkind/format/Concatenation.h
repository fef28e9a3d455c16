#pragma once
#include <vector>

#include "varkind/format/FormatBase.h"

namespace tesk::varkind::format {

// A sequence of string formats, conditions and date or time calls. Owns its parts.
class Concatenation : public FormatBase {
public:
    Concatenation() : FormatBase(FT_Concatenation) {}
    ~Concatenation() override;

    void dump(std::string& out, int indent) const override;
    Concatenation* clone() const override;

    std::vector<FormatBase*> parts;
};

}  // namespace tesk::varkind::format
