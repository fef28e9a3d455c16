/*
 * Holds the NV and CP references of a profile in two lists of plain pointers, while a store shared
 * by all copies owns the objects. Adding to one copy extends the common store but only that copy's
 * list. Lookups pick a list by kind and scan it, returning null when nothing matches.
 */
#include "varkind/FpType.h"

#include "tesk/base/Logger.h"

namespace tesk::varkind {

using tesk::base::Logger;

FpType::FpType() : AbstractType(RT_Fp), _store(std::make_shared<std::vector<std::unique_ptr<DpRef>>>()) {}

FpType::FpType(const FpType& other)
    : AbstractType(other), base(other.base), key(other.key), nvColl(other.nvColl), cpColl(other.cpColl),
      _store(other._store) {}

// The store is shared with the source, not taken from it, so the source still has a valid store
// and can be added to again.
FpType::FpType(FpType&& other) noexcept
    : AbstractType(other), base(std::move(other.base)), key(other.key), nvColl(std::move(other.nvColl)),
      cpColl(std::move(other.cpColl)), _store(other._store) {
    other.nvColl.clear();
    other.cpColl.clear();
}

FpType& FpType::operator=(const FpType& other) {
    if (this == &other) return *this;
    AbstractType::operator=(other);
    base = other.base;
    key = other.key;
    nvColl = other.nvColl;
    cpColl = other.cpColl;
    _store = other._store;
    return *this;
}

FpType& FpType::operator=(FpType&& other) noexcept {
    if (this == &other) return *this;
    AbstractType::operator=(other);
    base = std::move(other.base);
    key = other.key;
    nvColl = std::move(other.nvColl);
    cpColl = std::move(other.cpColl);
    other.nvColl.clear();
    other.cpColl.clear();
    _store = other._store;
    return *this;
}

FpType::~FpType() = default;

void FpType::add(DpRef* ref) {
    if (!ref) {
        if (Logger::isEnabled(Logger::ERROR)) Logger::error("[FpType::add] null pointer\n");
        return;
    }
    // From here the store deletes the reference, so the same pointer must not be added twice.
    _store->emplace_back(ref);
    Coll& coll = getColl(ref->dpType);
    coll.push_back(ref);
    // The size is read after the append, so the first reference without an index gets 1, the
    // second entry gets 2.
    if (ref->index == 0) ref->index = static_cast<int32_t>(coll.size());
}

FpType::Coll& FpType::getColl(DpRef::DpType type) {
    return const_cast<Coll&>(static_cast<const FpType*>(this)->getColl(type));
}

const FpType::Coll& FpType::getColl(DpRef::DpType type) const {
    if (type == DpRef::DT_Cp) return cpColl;
    if (type != DpRef::DT_Nv && Logger::isEnabled(Logger::ERROR))
        Logger::error("[FpType::getColl] invalid type (%ld), using nvColl\n", static_cast<long>(type));
    return nvColl;
}

bool FpType::hasBase() const { return base.getType() == RT_Fp && !base.getId().empty(); }

const DpRef* FpType::getDpRefByIndex(DpRef::DpType type, unsigned int index) const {
    const Coll& coll = getColl(type);
    // Index 3 is looked for in slot 2. The slot's own index is compared too, because a reference
    // added with a preset index may sit elsewhere; the linear search then finds it.
    if (index >= 1 && index <= coll.size()) {
        const DpRef* ref = coll[index - 1];
        if (ref && ref->index == static_cast<int32_t>(index)) return ref;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[FpType::getDpRefByIndex] not found - using linear search\n");
    for (const DpRef* ref : coll)
        if (ref && ref->index == static_cast<int32_t>(index)) return ref;
    return nullptr;
}

const DpRef* FpType::getDpRefByMember(DpRef::DpType type, int member) const {
    for (const DpRef* ref : getColl(type))
        if (ref && ref->memberNumber == member) return ref;
    return nullptr;
}

const DpRef* FpType::getDpRefByTypeId(DpRef::DpType type, const TypeId& id, const std::string& text) const {
    for (const DpRef* ref : getColl(type)) {
        if (!ref || !(ref->typeId == id)) continue;
        // An empty text means a substring search for this profile's own id, while a given text
        // must match appliesTo as a whole.
        if (text.empty() ? ref->appliesTo.find(typeId.getId()) != std::string::npos : ref->appliesTo == text)
            return ref;
    }
    return nullptr;
}

}  // namespace tesk::varkind
