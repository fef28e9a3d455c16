#pragma once
#include <string>
#include <type_traits>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Value.h"
#include "tesk/schema/MemberCodec.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"

namespace tesk::schema {

// Reads the members of one JSON object by the schema's member rules. Every rule returns
// false only when the read has to stop, so a reader chains its members in member order:
//
//   bool Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
//       MemberReader r(source, stack);
//       return r.strict(SchemaKeys::str_label, _label)
//           && r.resetting(SchemaKeys::str_handle, _handle, -1)
//           && r.nested(SchemaKeys::str_tag, _tag);
//   }
//
// A missing member and a member holding null are read alike. Members read before a failure
// keep their new values (there is no rollback). The codec (MemberCodec of the member's type
// by default, EnumText for enumerations) decides which JSON kinds are "the right kind".
// Scalar rules record no message; nested readers and custom rules may call setError, and
// then the member's key stays on the stack's path.
class MemberReader {
public:
    // What a nested rule does with an owned member when the JSON member is null or missing.
    enum class OnNull { Delete, Keep };

    // Neither is owned; both must outlive the reader.
    MemberReader(const json::Value& source, base::JsonParsingStack& stack) : _source(source), _stack(stack) {}

    // The source's member of that key, or json::Value::nullValue (no warning).
    const json::Value& member(const std::string& key) const {
        const json::Value* m = _source.findProperty(key);
        return m != nullptr ? *m : json::Value::nullValue;
    }
    base::JsonParsingStack& stack() { return _stack; }

    // strict: the right kind is stored (an optional member becomes present); null leaves a
    // mandatory member unchanged and makes an optional one absent; another kind fails the
    // read without a message.
    template <class Codec = void, class T>
    [[nodiscard]] bool strict(const std::string& key, T& value) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (v.isNull()) return true;
        if (!C::accepts(v)) return false;
        value = C::read(v);
        return true;
    }
    template <class Codec = void, class T>
    [[nodiscard]] bool strict(const std::string& key, Optional<T>& value) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (v.isNull()) {
            value.clear();
            return true;
        }
        if (!C::accepts(v)) return false;
        value.set(C::read(v));
        return true;
    }
    template <class Codec = void, class T>
    [[nodiscard]] bool strict(const std::string& key, Owned<T>& value) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (v.isNull()) {
            value.clear();
            return true;
        }
        if (!C::accepts(v)) return false;
        value.set(C::read(v));
        return true;
    }

    // resetting: the right kind is stored; anything else (null, missing, another kind) gives
    // the cleared state: absent for optional members, resetValue for mandatory ones.
    template <class Codec = void, class T>
    bool resetting(const std::string& key, T& value, const std::common_type_t<T>& resetValue) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (C::accepts(v))
            value = C::read(v);
        else
            value = resetValue;
        return true;
    }
    template <class Codec = void, class T>
    bool resetting(const std::string& key, Optional<T>& value) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (C::accepts(v))
            value.set(C::read(v));
        else
            value.clear();
        return true;
    }
    template <class Codec = void, class T>
    bool resetting(const std::string& key, Owned<T>& value) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (C::accepts(v))
            value.set(C::read(v));
        else
            value.clear();
        return true;
    }

    // keeping: the right kind is stored (optional members become present); anything else
    // leaves the member as it was.
    template <class Codec = void, class T>
    bool keeping(const std::string& key, T& value) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (C::accepts(v)) value = C::read(v);
        return true;
    }
    template <class Codec = void, class T>
    bool keeping(const std::string& key, Optional<T>& value) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (C::accepts(v)) value.set(C::read(v));
        return true;
    }
    template <class Codec = void, class T>
    bool keeping(const std::string& key, Owned<T>& value) {
        using C = CodecOf<Codec, T>;
        const json::Value& v = member(key);
        if (C::accepts(v)) value.set(C::read(v));
        return true;
    }

    // nested, contained member (a map or fragment held by value): a non-null member is read
    // by the object with the same stack; null or missing leaves it unchanged.
    [[nodiscard]] bool nested(const std::string& key, base::JsonSchema& contained) {
        const json::Value& v = member(key);
        if (v.isNull()) return true;
        base::JsonParsingStack::Guard guard(_stack, key);
        return contained.fromJson(v, _stack);
    }
    // nested, owned member: a non-null member is read by the present object, created by T's
    // default constructor when absent; null or missing deletes it or keeps it (onNull).
    template <class T>
    [[nodiscard]] bool nested(const std::string& key, Owned<T>& owned, OnNull onNull) {
        const json::Value& v = member(key);
        if (v.isNull()) {
            if (onNull == OnNull::Delete) owned.clear();
            return true;
        }
        base::JsonParsingStack::Guard guard(_stack, key);
        return owned.add().fromJson(v, _stack);
    }
    // nested, replacing: the present object is deleted first, whatever the source holds; a
    // non-null member is read by a new T. After a failed read the new object stays.
    template <class T>
    [[nodiscard]] bool nestedFresh(const std::string& key, Owned<T>& owned) {
        owned.clear();
        const json::Value& v = member(key);
        if (v.isNull()) return true;
        base::JsonParsingStack::Guard guard(_stack, key);
        return owned.add().fromJson(v, _stack);
    }

    // A member with a rule of its own: read(member) runs with the key on the path, so a
    // message it records with stack().setError names this member. Its result is the rule's.
    template <class F>
    [[nodiscard]] bool custom(const std::string& key, F&& read) {
        base::JsonParsingStack::Guard guard(_stack, key);
        return read(member(key));
    }

private:
    template <class Codec, class T>
    using CodecOf = std::conditional_t<std::is_void_v<Codec>, MemberCodec<T>, Codec>;

    const json::Value& _source;
    base::JsonParsingStack& _stack;
};

}  // namespace tesk::schema
