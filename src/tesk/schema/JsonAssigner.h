#pragma once
#include <string>

namespace tesk::json {
class Value;
}

namespace tesk::base {

// Turns a JSON member into the text a map of texts stores.
class JsonAssigner {
public:
    JsonAssigner() = delete;

    // Booleans as "true" / "false", integers in decimal, numbers in the system's number text,
    // strings as they are; any other kind gives the empty text (with the value's warning).
    // Never throws: a failed conversion is logged and leaves target as far as it got.
    static void assign(std::string& target, const json::Value& source);
};

}  // namespace tesk::base
