#pragma once

namespace tesk::json {

class Value;

// Reads JSON files. Holds no data: construct one on the spot.
class JsonFileReader {
public:
    // Clears value and reads the file at path into it; false when the file cannot be opened
    // (value stays null) or does not hold a complete JSON value (value keeps what was read).
    // Never throws.
    [[nodiscard]] bool load(const char* path, Value& value);
};

}  // namespace tesk::json
