/*
 * Turns JSON numbers into the raw bytes of seven basic types and back. A type id looked up in one
 * of two constant tables yields the conversion function. Towards bytes, fits must accept the
 * number before readAs extracts it and a Packet lays it out in the requested byte order; the way
 * back reads through a Packet too. A separate constant table maps union discriminators to member
 * names.
 */
#include "varkind/BaseConverter.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

#include "tesk/base/Logger.h"
#include "tesk/base/Packet.h"
#include "tesk/json/Value.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::varkind {

using tesk::base::Buffer;
using tesk::base::Logger;
using tesk::base::Packet;

namespace {

// Picks the accessor at compile time, so a further basic type needs a branch here as well as
// entries in both converter tables. Call it only after fits<T> has accepted the value.
template <typename T>
T readAs(const json::Value& v) {
    if constexpr (std::is_same_v<T, int16_t>) return v.asInt16();
    if constexpr (std::is_same_v<T, uint16_t>) return v.asUint16();
    if constexpr (std::is_same_v<T, int32_t>) return v.asInt32();
    if constexpr (std::is_same_v<T, uint32_t>) return v.asUint32();
    if constexpr (std::is_same_v<T, int64_t>) return v.asInt64();
    if constexpr (std::is_same_v<T, float>) return v.asFloat();
    if constexpr (std::is_same_v<T, double>) return v.asDouble();
}

// Whether the JSON number fits T: integers in range, floating values finite within range.
template <typename T>
bool fits(const json::Value& v) {
    // Integers are compared as int64_t, because a double cannot represent each integer beyond 2^53
    // exactly. For uint16_t, 65535 passes while 65536 and -1 are refused.
    if (v.isInteger()) {
        const int64_t i = v.asInt64();
        if constexpr (std::is_integral_v<T>) {
            if constexpr (std::is_unsigned_v<T>)
                return i >= 0 && static_cast<uint64_t>(i) <= std::numeric_limits<T>::max();
            else
                return i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max();
        }
        return true;
    }
    if (!v.isNumber()) return false;
    const double d = v.asDouble();
    // Without this test NaN would reach the final return and be accepted for double.
    if (std::isnan(d)) return false;
    if constexpr (std::is_integral_v<T>) {
        // The open bounds lie one beyond the range, so a fraction next to a limit still passes:
        // for int16_t 32767.9 is accepted and 32768.0 is not.
        return d > static_cast<double>(std::numeric_limits<T>::min()) - 1.0 &&
               d < static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    }
    if constexpr (std::is_same_v<T, float>) return std::fabs(d) <= static_cast<double>(FLT_MAX);
    return true;
}

}  // namespace

// On refusal the buffer keeps its former content, since it is assigned only after the checks.
template <typename T>
bool BaseConverter::fromJson(const json::Value& value, Buffer& buffer, base::Endianess endianess) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[BaseConverter::fromJson] %s \n", util::Redact::toString(value).c_str());
    // A text or a number beyond the type is refused rather than written as some other number.
    if (!fits<T>(value)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[BaseConverter::fromJson] cannot convert %s\n", util::Redact::toString(value).c_str());
        return false;
    }
    Packet packet(endianess);
    packet.add(readAs<T>(value));
    buffer = packet.getBuffer();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[BaseConverter::fromJson] %s \n", util::BinaryUtils::toString(buffer).c_str());
    return true;
}

template <typename T>
bool BaseConverter::fromRaw(const Buffer& buffer, json::Value& value, base::Endianess endianess) {
    Packet packet(endianess, buffer.getData(), buffer.getSize());
    T number;
    // A failed read leaves the caller's value untouched; number has no initial value and is used
    // only after success.
    if (!packet.read(number)) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[BaseConverter::fromRaw] could not convert value \n");
        return false;
    }
    value = json::Value(number);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[BaseConverter::fromRaw] %f %s \n", static_cast<double>(number),
                      util::Redact::toString(value).c_str());
    return true;
}

// Built on the first call and kept until program exit, so the returned reference stays valid.
// Taking the addresses here also instantiates the templates, whose bodies only this file has.
const std::map<std::string, BaseConverter::FromJson>& BaseConverter::jsonToRawConverters() {
    static const std::map<std::string, FromJson> table = {
        {"/~/type/value/int16", &fromJson<int16_t>},   {"/~/type/value/uint16", &fromJson<uint16_t>},
        {"/~/type/value/int32", &fromJson<int32_t>},   {"/~/type/value/uint32", &fromJson<uint32_t>},
        {"/~/type/value/int64", &fromJson<int64_t>},   {"/~/type/value/float", &fromJson<float>},
        {"/~/type/value/double", &fromJson<double>},
    };
    return table;
}

const std::map<std::string, BaseConverter::FromRaw>& BaseConverter::rawToJsonConverters() {
    static const std::map<std::string, FromRaw> table = {
        {"/~/type/value/int16", &fromRaw<int16_t>},   {"/~/type/value/uint16", &fromRaw<uint16_t>},
        {"/~/type/value/int32", &fromRaw<int32_t>},   {"/~/type/value/uint32", &fromRaw<uint32_t>},
        {"/~/type/value/int64", &fromRaw<int64_t>},   {"/~/type/value/float", &fromRaw<float>},
        {"/~/type/value/double", &fromRaw<double>},
    };
    return table;
}

// The table does not apply the 131072 fallback itself; the caller has to look that key up after a
// miss. For SNVT_switch_2, 4 gives "delay", while 10 has no entry and so falls to "value".
const std::map<std::string, std::map<int32_t, std::string>>& unionFieldTable() {
    static const std::map<std::string, std::map<int32_t, std::string>> table = [] {
        std::map<std::string, std::map<int32_t, std::string>> t;
        auto& sw = t["0000000000000000-0/SNVT_switch_2"];
        for (int v : {5, 9, 23, 56}) sw[v] = "value";
        for (int v : {6, 7, 20, 21, 35, 36, 48, 49}) sw[v] = "change";
        sw[4] = "delay";
        for (int v : {14, 15}) sw[v] = "group_number";
        for (int v : {50, 51, 52}) sw[v] = "angle";
        for (int v : {32, 33}) sw[v] = "fan_level";
        sw[22] = "button_number";
        sw[131072] = "value";
        // Adding this second key leaves the reference sw valid, as std::map never moves its
        // elements.
        auto& color = t["0000000000000000-0/SNVT_color_2"];
        color[0] = "CIE1931_lumen";
        color[1] = "CIE1931_percent";
        color[2] = "RGB";
        color[3] = "color_temperature";
        color[131072] = "RGB";
        return t;
    }();
    return table;
}

}  // namespace tesk::varkind
