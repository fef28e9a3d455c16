#pragma once
#include <string>
#include <type_traits>

#include "tesk/base/JsonSchema.h"
#include "tesk/json/Value.h"
#include "tesk/schema/MemberCodec.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"

namespace tesk::schema {

// Writes the members of one object into a JSON value, in the order of the calls. Each member
// goes through the target's non-const operator[]: a key the target already has keeps its
// place, a new key is appended. Mandatory members and contained maps or fragments are
// always written, optional members only when present.
//
//   void Meta::writeMembers(json::Value& target) const {
//       MemberWriter w(target);
//       w.write(SchemaKeys::str_handle, _handle);
//       w.write<ModeText>(SchemaKeys::str_mode, _mode);
//       w.write(SchemaKeys::str_label, _label);     // Owned<std::string>: when present
//       w.write(SchemaKeys::str_tag, _tag);         // contained: always, {} when empty
//   }
class MemberWriter {
public:
    // The target is not owned and must outlive the writer.
    explicit MemberWriter(json::Value& target) : _target(target) {}

    // A mandatory member (through the codec), or a contained schema object that writes
    // itself into the member.
    template <class Codec = void, class T>
    void write(const std::string& key, const T& value) {
        if constexpr (std::is_void_v<Codec> && std::is_base_of_v<base::JsonSchema, T>)
            value.toJson(_target[key]);
        else
            CodecOf<Codec, T>::write(_target[key], value);
    }
    // An optional scalar, when present.
    template <class Codec = void, class T>
    void write(const std::string& key, const Optional<T>& value) {
        if (value.has()) CodecOf<Codec, T>::write(_target[key], value.get());
    }
    // An owned text, value or fragment, when present; a fragment writes itself.
    template <class Codec = void, class T>
    void write(const std::string& key, const Owned<T>& value) {
        if (!value.has()) return;
        if constexpr (std::is_void_v<Codec> && std::is_base_of_v<base::JsonSchema, T>)
            value.get()->toJson(_target[key]);
        else
            CodecOf<Codec, T>::write(_target[key], *value.get());
    }

    json::Value& target() { return _target; }

private:
    template <class Codec, class T>
    using CodecOf = std::conditional_t<std::is_void_v<Codec>, MemberCodec<T>, Codec>;

    json::Value& _target;
};

}  // namespace tesk::schema
