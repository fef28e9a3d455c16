#pragma once
#include "tesk/base/JsonSchema.h"
#include "tesk/json/Value.h"

namespace tesk::json {

// A document without a schema class of its own: one JSON value, kept exactly as it was read
// and written back unchanged.
class GenericJson : public base::JsonSchema {
public:
    // Holds null.
    GenericJson() = default;
    // Holds a copy of value.
    explicit GenericJson(const Value& value) : _value(value) {}
    GenericJson(const GenericJson&) = default;
    ~GenericJson() override;
    GenericJson& operator=(const GenericJson& other) {
        assign(other);
        return *this;
    }

    const Value& getValue() const { return _value; }
    Value& getValue() { return _value; }

    // A new GenericJson with a copy of the value; the caller owns it.
    [[nodiscard]] base::JsonSchema* clone() const override;
    // Copies the value of another GenericJson; nothing for any other class.
    base::JsonSchema& assign(const base::JsonSchema& other) override;
    // Another GenericJson with a JSON-equal value.
    [[nodiscard]] bool equals(const base::JsonSchema& other) const override;
    // The target becomes a copy of the value.
    void toJson(Value& target) const override;
    // The value becomes a copy of source, whatever its kind; always true.
    [[nodiscard]] bool fromJson(const Value& source, base::JsonParsingStack& stack) override;

private:
    Value _value;
};

}  // namespace tesk::json
