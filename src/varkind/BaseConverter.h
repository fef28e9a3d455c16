#pragma once
#include <functional>
#include <map>
#include <string>

#include "tesk/base/Buffer.h"
#include "tesk/base/Endianess.h"

namespace tesk::json {
class Value;
}

namespace tesk::varkind {

// Converters of the seven basic value types between JSON numbers and raw bytes, keyed by
// their full type id ("/~/type/value/int16" ...).
class BaseConverter {
public:
    using FromJson = std::function<bool(const json::Value&, base::Buffer&, base::Endianess)>;
    using FromRaw = std::function<bool(const base::Buffer&, json::Value&, base::Endianess)>;

    BaseConverter() = delete;

    static const std::map<std::string, FromJson>& jsonToRawConverters();
    static const std::map<std::string, FromRaw>& rawToJsonConverters();

    // Replaces the buffer's content by the number in the byte order; false for a value that
    // is no number or does not fit the type.
    template <typename T>
    static bool fromJson(const json::Value& value, base::Buffer& buffer, base::Endianess endianess);
    // Reads one number from the start of the buffer; false when the buffer is too short.
    template <typename T>
    static bool fromRaw(const base::Buffer& buffer, json::Value& value, base::Endianess endianess);
};

// The union member a discriminator value selects, per type id text; the key 131072 stands
// for every value without an entry of its own.
const std::map<std::string, std::map<int32_t, std::string>>& unionFieldTable();

}  // namespace tesk::varkind
