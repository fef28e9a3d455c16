/*
 * Declares the format node for a time of day, whose last two arguments may be left out.
 */
#pragma once
#include "varkind/format/ArgumentExpression.h"

namespace tesk::varkind::format {

// time(hour, minute[, second[, millisecond]]).
class Time : public ArgumentExpression {
public:
    Time() : ArgumentExpression(FT_Time, 2, 4) {}
    const char* getArgumentName(size_t i) const override;
    Time* clone() const override;
};

}  // namespace tesk::varkind::format
