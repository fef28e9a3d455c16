#pragma once
#include <new>

#include "tesk/schema/Object.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema {

// The base of a document type: an envelope whose meta block is of the class Self::Meta
// (derived through TMeta). It creates that block and gives it out typed:
//
//   class Channel : public TObject<Channel> {
//   public:
//       class Meta : public TMeta<Meta> { ... };
//       Channel() = default;
//       Channel(const Channel&) = default;
//       Channel& operator=(const Channel& other) { assign(other); return *this; }
//   };
//
// Members beside "meta" go into the TSchema hooks of Self, after the envelope's.
template <class Self, class Base = Object>
class TObject : public TSchema<Self, Base> {
public:
    // A new Self::Meta; its failed allocation throws like a null meta block.
    TObject() : TSchema<Self, Base>(static_cast<Object::Meta*>(new (std::nothrow) typename Self::Meta())) {}
    TObject(const TObject&) = default;

    // The meta block in the document type's own class.
    auto& getMeta() { return static_cast<typename Self::Meta&>(Object::getMeta()); }
    const auto& getMeta() const { return static_cast<const typename Self::Meta&>(Object::getMeta()); }
};

}  // namespace tesk::schema
