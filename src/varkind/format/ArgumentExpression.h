#pragma once
#include <string>
#include <vector>

#include "varkind/format/FormatBase.h"

namespace tesk::varkind::format {

// A call with field names as arguments, bounded in count.
class ArgumentExpression : public FormatBase {
public:
    void dump(std::string& out, int indent) const override;
    // The name of argument i, or null beyond the last.
    virtual const char* getArgumentName(size_t i) const = 0;

    // False when the maximum is reached.
    bool addArgument(const std::string& field);

    std::vector<std::string> arguments;
    size_t minArgs;
    size_t maxArgs;

protected:
    ArgumentExpression(int32_t type, size_t minArgs, size_t maxArgs)
        : FormatBase(type), minArgs(minArgs), maxArgs(maxArgs) {}
};

}  // namespace tesk::varkind::format
