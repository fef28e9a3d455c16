#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "varkind/AbstractType.h"
#include "varkind/DpRef.h"

namespace tesk::varkind {

// A functional profile: its base profile, key and the NV and CP member references. Copies
// share the references; the last copy to go deletes them.
class FpType : public AbstractType {
public:
    using Coll = std::vector<DpRef*>;

    FpType();
    FpType(const FpType& other);
    FpType(FpType&& other) noexcept;
    FpType& operator=(const FpType& other);
    FpType& operator=(FpType&& other) noexcept;
    ~FpType() override;

    // Takes ownership of the reference and appends it to the list of its kind; an index of 0
    // becomes its 1-based position. A null pointer is refused with an error.
    void add(DpRef* ref);
    // The NV list for DT_Nv (and, with an error, for any unknown kind), the CP list for DT_Cp.
    Coll& getColl(DpRef::DpType type);
    const Coll& getColl(DpRef::DpType type) const;
    Coll& getNvColl() { return nvColl; }
    const Coll& getNvColl() const { return nvColl; }
    Coll& getCpColl() { return cpColl; }
    const Coll& getCpColl() const { return cpColl; }
    int32_t getKey() const { return key; }
    void setKey(int32_t k) { key = k; }
    TypeId& getBase() { return base; }
    const TypeId& getBase() const { return base; }
    // The base is a profile with a non-empty id.
    bool hasBase() const;

    // The reference with that index: position index - 1 first, then a linear search.
    const DpRef* getDpRefByIndex(DpRef::DpType type, unsigned int index) const;
    const DpRef* getDpRefByMember(DpRef::DpType type, int member) const;
    // The first reference of the type whose appliesTo equals text (or, for an empty text,
    // contains this profile's id).
    const DpRef* getDpRefByTypeId(DpRef::DpType type, const TypeId& typeId, const std::string& text) const;

    TypeId base;
    int32_t key = 0;
    Coll nvColl;
    Coll cpColl;

private:
    std::shared_ptr<std::vector<std::unique_ptr<DpRef>>> _store;
};

}  // namespace tesk::varkind
