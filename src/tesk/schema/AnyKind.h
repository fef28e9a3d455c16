#pragma once
#include "tesk/json/Value.h"

namespace tesk::schema {

// A codec for lenient members: every kind but null is taken, through Codec's read (the JSON
// value's typed reads, which convert other kinds or give the empty text with their warning).
// With the keeping rule a missing or null member leaves the field as it was:
//   reader.keeping<AnyKind<MemberCodec<uint32_t>>>(SchemaKeys::str_baudrate, _baudrate);
//   reader.keeping<AnyKind<ModeText>>(SchemaKeys::str_mode, _mode);
template <class Codec>
struct AnyKind {
    static bool accepts(const json::Value& v) { return !v.isNull(); }
    static decltype(auto) read(const json::Value& v) { return Codec::read(v); }
    template <class T>
    static void write(json::Value& target, const T& value) {
        Codec::write(target, value);
    }
};

}  // namespace tesk::schema
