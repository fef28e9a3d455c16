#pragma once
#include "tesk/schema/Object.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema {

// The base of a document type's meta class: TSchema's operations plus clear, which assigns
// a default-constructed Self, so the common members take their defaults as well.
//   class Meta : public TMeta<Meta> { ... };   // inside the document class
template <class Self, class Base = Object::Meta>
class TMeta : public TSchema<Self, Base> {
public:
    using TSchema<Self, Base>::TSchema;
    TMeta() = default;
    TMeta(const TMeta&) = default;

    void clear() override { this->assign(Self()); }
};

}  // namespace tesk::schema
