#pragma once
#include <type_traits>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/JsonSchema.h"
#include "tesk/json/Value.h"

namespace tesk::schema {

// The common shape of every schema class: Self derives from TSchema<Self, Base>, where Base
// is the class it extends (base::JsonSchema, Object, Object::Meta, another schema class).
// TSchema implements the JsonSchema operations by the schema's rules:
//   clone    new Self, copy-constructed (so Self's copy constructor must be a deep copy);
//   assign   nothing for itself; else Base's assign, then, when other is a Self, Self's
//            members (assignMembers);
//   equals   true for itself; else Base's equals, then other must be a Self, then Self's
//            members (equalsMembers);
//   toJson   Base's members first, then Self's (writeMembers);
//   fromJson Base's members first (false ends it), then Self's (readMembers).
// Self supplies whichever of these hooks it needs, as private members with `friend Schema;`:
//   void assignMembers(const Self& other);
//   bool equalsMembers(const Self& other) const;
//   void writeMembers(json::Value& target) const;          // MemberWriter
//   bool readMembers(const json::Value& source, base::JsonParsingStack& stack);  // MemberReader
// and declares `Self& operator=(const Self& other) { assign(other); return *this; }` (the
// compiler asks for it: Optional and Owned members are not copy-assignable).
// Every class of a hierarchy must derive through TSchema, or clone and equals lose its part.
template <class Self, class Base = base::JsonSchema>
class TSchema : public Base {
public:
    using Schema = TSchema;

    using Base::Base;
    TSchema() = default;
    TSchema(const TSchema&) = default;

    // A new Self, copy of this one; the caller owns it. An abstract Self declares clone pure
    // again, and its concrete classes supply it through their own TSchema.
    [[nodiscard]] base::JsonSchema* clone() const override {
        if constexpr (std::is_abstract_v<Self>)
            return nullptr;
        else
            return new Self(self());
    }

    base::JsonSchema& assign(const base::JsonSchema& other) override {
        if (&other == this) return *this;
        if constexpr (!std::is_same_v<Base, base::JsonSchema>) Base::assign(other);
        if (const Self* o = dynamic_cast<const Self*>(&other)) self().assignMembers(*o);
        return *this;
    }

    [[nodiscard]] bool equals(const base::JsonSchema& other) const override {
        if (&other == this) return true;
        if constexpr (!std::is_same_v<Base, base::JsonSchema>)
            if (!Base::equals(other)) return false;
        const Self* o = dynamic_cast<const Self*>(&other);
        return o != nullptr && self().equalsMembers(*o);
    }

    void toJson(json::Value& target) const override {
        Base::toJson(target);
        self().writeMembers(target);
    }

    [[nodiscard]] bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override {
        if (!Base::fromJson(source, stack)) return false;
        return self().readMembers(source, stack);
    }

protected:
    // Hooks of a class without members of its own.
    void assignMembers(const Self&) {}
    bool equalsMembers(const Self&) const { return true; }
    void writeMembers(json::Value&) const {}
    bool readMembers(const json::Value&, base::JsonParsingStack&) { return true; }

private:
    Self& self() { return static_cast<Self&>(*this); }
    const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace tesk::schema
