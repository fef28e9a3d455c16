#pragma once
#include <cstdint>
#include <string>

namespace tesk::json {
class Value;
}

namespace tesk::base {

class JsonParsingStack;

// The interface of every JSON-serialisable document and fragment: copied, compared, written
// into a json::Value and read back from one. Derived classes implement assign by copying
// their own members; operator= is assign, so it must never be used to implement it.
class JsonSchema {
public:
    JsonSchema() = default;
    JsonSchema(const JsonSchema&) = default;
    virtual ~JsonSchema();

    // A deep copy of the same dynamic type; the caller owns it.
    [[nodiscard]] virtual JsonSchema* clone() const = 0;
    // Copies the content of an object of the same dynamic type into this one.
    virtual JsonSchema& assign(const JsonSchema& other) = 0;
    // Same dynamic type and equal content.
    [[nodiscard]] virtual bool equals(const JsonSchema& other) const = 0;
    // Writes the object into value; the base writes nothing.
    virtual void toJson(json::Value& value) const;
    // Reads the object from value; false after recording the fault in stack. The base
    // reads nothing and succeeds.
    [[nodiscard]] virtual bool fromJson(const json::Value& value, JsonParsingStack& stack);

    JsonSchema& operator=(const JsonSchema& other) { return assign(other); }
    bool operator==(const JsonSchema& other) const { return equals(other); }
    bool operator!=(const JsonSchema& other) const { return !equals(other); }

    // The JSON text of what toJson writes into a fresh null value.
    [[nodiscard]] std::string stringify(uint16_t indent = 0) const;
};

}  // namespace tesk::base
