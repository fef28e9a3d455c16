#pragma once
#include <cstdint>
#include <string>

#include "tesk/json/Value.h"

namespace tesk::schema {

// How a member of type T travels in JSON: which JSON kinds it accepts when read, how it is
// taken from the value (the value's typed reads) and how it is written. Integer members
// accept JT_Integer only (5.0 is no integer), number members JT_Integer and JT_Number.
// Enumerations have no default codec: they travel as texts (EnumText).
template <class T>
struct MemberCodec;

template <>
struct MemberCodec<bool> {
    static bool accepts(const json::Value& v) { return v.isBoolean(); }
    static bool read(const json::Value& v) { return v.asBool(); }
    static void write(json::Value& target, bool value) { target = value; }
};

template <>
struct MemberCodec<int32_t> {
    static bool accepts(const json::Value& v) { return v.isInteger(); }
    static int32_t read(const json::Value& v) { return v.asInt32(); }
    static void write(json::Value& target, int32_t value) { target = value; }
};

template <>
struct MemberCodec<uint32_t> {
    static bool accepts(const json::Value& v) { return v.isInteger(); }
    static uint32_t read(const json::Value& v) { return v.asUint32(); }
    static void write(json::Value& target, uint32_t value) { target = value; }
};

template <>
struct MemberCodec<uint16_t> {
    static bool accepts(const json::Value& v) { return v.isInteger(); }
    static uint16_t read(const json::Value& v) { return v.asUint16(); }
    static void write(json::Value& target, uint16_t value) { target = value; }
};

template <>
struct MemberCodec<int64_t> {
    static bool accepts(const json::Value& v) { return v.isInteger(); }
    static int64_t read(const json::Value& v) { return v.asInt64(); }
    static void write(json::Value& target, int64_t value) { target = value; }
};

template <>
struct MemberCodec<double> {
    static bool accepts(const json::Value& v) { return v.isInteger() || v.isNumber(); }
    static double read(const json::Value& v) { return v.asDouble(); }
    static void write(json::Value& target, double value) { target = value; }
};

template <>
struct MemberCodec<std::string> {
    static bool accepts(const json::Value& v) { return v.isString(); }
    static const std::string& read(const json::Value& v) { return v.asString(); }
    static void write(json::Value& target, const std::string& value) { target = value; }
};

// A member that holds any JSON value: every kind but null is taken as it is.
template <>
struct MemberCodec<json::Value> {
    static bool accepts(const json::Value& v) { return !v.isNull(); }
    static const json::Value& read(const json::Value& v) { return v; }
    static void write(json::Value& target, const json::Value& value) { target = value; }
};

}  // namespace tesk::schema
