#pragma once
#include <string>

namespace tesk::json {

class Value;

// Moves JSON between text and values. Holds no data: construct one on the spot.
class Converter {
public:
    // Clears value and parses text into it; false (with a warning) when the text is not a
    // complete JSON value, value then keeping what was read. Never throws.
    [[nodiscard]] bool convertToJson(const std::string& text, Value& value);
    // Sets text to the value's JSON text with indent 3; always true.
    bool convertToString(const Value& value, std::string& text);
};

}  // namespace tesk::json
