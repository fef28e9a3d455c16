/*
 * Implements the argument list shared by the date and time nodes, and also the argument names and
 * clone() of both. The derived class supplies the count limits and the names, while the base
 * stores and prints the fields.
 */
#include "varkind/format/ArgumentExpression.h"

#include "varkind/format/Date.h"
#include "varkind/format/Time.h"

namespace tesk::varkind::format {

// At the limit the list stays unchanged; a Date takes three fields and refuses the fourth.
bool ArgumentExpression::addArgument(const std::string& field) {
    if (arguments.size() >= maxArgs) return false;
    arguments.push_back(field);
    return true;
}

void ArgumentExpression::dump(std::string& out, int indent) const {
    FormatBase::dump(out, indent);
    indentTo(out, indent + 1);
    out += "expressions:";
    if (arguments.empty()) out += "(empty)";
    out += "\n";
    for (size_t i = 0; i < arguments.size(); ++i) {
        indentTo(out, indent + 2);
        // A null name is replaced by an empty text, because appending a null pointer to a string
        // is undefined.
        const char* name = getArgumentName(i);
        out += "[" + std::to_string(i) + "] " + (name ? name : "") + " = " + arguments[i] + "\n";
    }
}

const char* Date::getArgumentName(size_t i) const {
    static const char* const names[] = {"year", "month", "day"};
    return i < 3 ? names[i] : nullptr;
}

Date* Date::clone() const {
    auto* copy = new Date();
    // The constructor has already set the type and both limits, so only the fields need copying.
    copy->arguments = arguments;
    return copy;
}

const char* Time::getArgumentName(size_t i) const {
    static const char* const names[] = {"hour", "minute", "second", "millisecond"};
    return i < 4 ? names[i] : nullptr;
}

Time* Time::clone() const {
    auto* copy = new Time();
    copy->arguments = arguments;
    return copy;
}

}  // namespace tesk::varkind::format
