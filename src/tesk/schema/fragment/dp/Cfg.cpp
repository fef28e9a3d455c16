/*
 * Copies, compares, writes and reads the general members of a datapoint configuration, and
 * translates between category values and their texts. Plain members go through MemberReader and
 * MemberWriter, while hidden, isArray and category also depend on presence bits in _flags, which
 * the write consults and the read sets or clears. A read changes the object member by member and
 * has no rollback, so after a failure the members already read keep their new contents.
 */
#include "tesk/schema/fragment/dp/Cfg.h"

#include "tesk/base/EmptyString.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment::dp {

using K = SchemaKeys;

namespace {

struct CategoryText {
    Category category;
    std::string text;
};

// The CATEGORY_None row ends the table: both lookups stop there without comparing its text, so a
// new category must go before it. As a function-local static the table is built on the first call,
// which keeps it usable while other statics are still being initialised.
const CategoryText* categoryTable() {
    static const CategoryText table[] = {{CATEGORY_Value, "value"},
                                         {CATEGORY_Meter, "meter"},
                                         {CATEGORY_Load, "load"},
                                         {CATEGORY_Other, "other"},
                                         {CATEGORY_None, std::string()}};
    return table;
}

}  // namespace

Cfg::~Cfg() = default;

// The match is exact and case-sensitive: "meter" gives CATEGORY_Meter, "Meter" gives
// CATEGORY_None.
Category Cfg::toCategory(const std::string& text) {
    for (const CategoryText* e = categoryTable(); e->category != CATEGORY_None; ++e)
        if (e->text == text) return e->category;
    return CATEGORY_None;
}

const std::string& Cfg::toString(Category category) {
    for (const CategoryText* e = categoryTable(); e->category != CATEGORY_None; ++e)
        if (e->category == category) return e->text;
    return base::emptyString;
}

void Cfg::assignMembers(const Cfg& other) {
    // Carries the presence bits of the derived levels too, so those levels copy only their values.
    _flags = other._flags;
    _type = other._type;
    _valueType = other._valueType;
    _label.copyFrom(other._label);
    _eid.copyFrom(other._eid);
    _description.copyFrom(other._description);
    _tag.copyFrom(other._tag);
    _forward.copyFrom(other._forward);
    _unit.copyFrom(other._unit);
    _default = other._default;
    _lastUpdate = other._lastUpdate;
    _category = other._category;
    _kv.copyFrom(other._kv);
}

bool Cfg::equalsMembers(const Cfg& other) const {
    return _flags == other._flags && _type == other._type && _valueType == other._valueType &&
           _label == other._label && _eid == other._eid && _description == other._description &&
           _tag.equals(other._tag) && _forward.equals(other._forward) && _unit == other._unit &&
           _default == other._default && _lastUpdate == other._lastUpdate && _category == other._category &&
           _kv == other._kv;
}

void Cfg::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_type, _type);
    w.write(K::str_valueType, _valueType);
    w.write(K::str_label, _label);
    w.write(K::str_eid, _eid);
    w.write(K::str_description, _description);
    w.write(K::str_tag, _tag);
    writeFlagged(target, K::str_hidden, F_HiddenValue, F_HiddenPresent);
    w.write(K::str_forward, _forward);
    w.write(K::str_unit, _unit);
    w.write(K::str_default, _default);
    writeFlagged(target, K::str_isArray, F_IsArrayValue, F_IsArrayPresent);
    w.write(K::str_lastUpdate, _lastUpdate);
    // Presence is decided by the flag, not by the value in _category.
    if (hasCategory()) target[K::str_category] = toString(_category);
    w.write(K::str_kv, _kv);
}

bool Cfg::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The chain stops at the first read that reports failure, leaving the later members as they
    // were.
    if (!(r.keeping(K::str_type, _type) && r.resetting(K::str_valueType, _valueType, base::emptyString) &&
          r.resetting(K::str_label, _label) && r.resetting(K::str_eid, _eid) &&
          r.resetting(K::str_description, _description) && r.nested(K::str_tag, _tag)))
        return false;
    readFlagged(r.member(K::str_hidden), F_HiddenValue, F_HiddenPresent);
    if (!r.nested(K::str_forward, _forward)) return false;
    r.resetting(K::str_unit, _unit);
    _default = r.member(K::str_default);
    readFlagged(r.member(K::str_isArray), F_IsArrayValue, F_IsArrayPresent);
    r.resetting(K::str_lastUpdate, _lastUpdate, base::emptyString);

    const json::Value& category = r.member(K::str_category);
    // A category that is no string or has an unknown text does not fail the read; both end as
    // CATEGORY_None and clear value and presence bit together.
    const Category c = category.isString() ? toCategory(category.asString()) : CATEGORY_None;
    if (c != CATEGORY_None)
        setCategory(c);
    else
        clearCategory();

    // Only a present key touches kv. A kv that cannot be read is dropped: it does not fail the
    // configuration (the text map records no message, so the stack stays in order).
    if (source.findProperty(K::str_kv) != nullptr) {
        // The reference points into _kv, so it must not be used after the clear below. The guard
        // keeps the key on the stack until this block ends.
        KvMap& kv = _kv.add();
        base::JsonParsingStack::Guard guard(stack, K::str_kv);
        if (!kv.fromJson(r.member(K::str_kv), stack)) _kv.clear();
    }
    return true;
}

}  // namespace tesk::schema::fragment::dp
