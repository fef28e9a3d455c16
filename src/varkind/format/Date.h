/*
 * Declares the tree node of a date call, which needs exactly three arguments: the minimum equals
 * the maximum.
 */
#pragma once
#include "varkind/format/ArgumentExpression.h"

namespace tesk::varkind::format {

// date(year, month, day).
class Date : public ArgumentExpression {
public:
    Date() : ArgumentExpression(FT_Date, 3, 3) {}
    const char* getArgumentName(size_t i) const override;
    Date* clone() const override;
};

}  // namespace tesk::varkind::format
