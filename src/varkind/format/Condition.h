/*
 * Declares the tree node that compares one field with an integer and chooses between two subtrees.
 */
#pragma once
#include <string>

#include "varkind/format/FormatBase.h"

namespace tesk::varkind::format {

// ((field == value) ? then : else). Owns both branches.
class Condition : public FormatBase {
public:
    enum Operator : int32_t { OP_Equal = 0, OP_NotEqual = 1 };

    Condition() : FormatBase(FT_Condition) {}
    ~Condition() override;

    void dump(std::string& out, int indent) const override;
    Condition* clone() const override;

    std::string fieldName;
    // Held as a plain int32_t, so it can carry values outside Operator; dump() prints those as
    // "(unknown)".
    int32_t op = OP_Equal;
    int32_t value = 0;
    FormatBase* thenBranch = nullptr;
    FormatBase* elseBranch = nullptr;
};

}  // namespace tesk::varkind::format
