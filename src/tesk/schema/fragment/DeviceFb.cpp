/*
 * Copies, compares, writes and reads a function block: its meta block, then its datapoints and
 * REST datapoints, whose entries are handled by their maps. In the meta block one flag word
 * records whether hidden, dynamicType and startApp are present, as their stored values alone
 * cannot tell a default from an absent member. The setters and clearers keep flag and value in
 * step, and reading goes through them. A failed read is not rolled back.
 */
#include "tesk/schema/fragment/DeviceFb.h"

#include "tesk/base/EmptyString.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;
using M = DeviceFb::Meta;

const std::string DeviceFb::Meta::str_fbType("/~/type/fb");

namespace {

// The caller must pass 0 to 2; the index is not checked. E_DynamicType starts at 1, so callers
// shift by one, while the start app table below is indexed by the enum value itself.
const std::string& dynamicTypeText(int32_t i) {
    static const std::string texts[] = {"static", "dynamic", "changeable"};
    return texts[i];
}

const std::string& startAppText(int32_t i) {
    static const std::string texts[] = {"disabled", "node", "driver", "combined"};
    return texts[i];
}

using DynamicTypeText = EnumText<M::E_DynamicType, &M::toDynamicType, &M::toString>;
using StartAppText = EnumText<M::E_StartApp, &M::toStartApp, &M::toString>;

// A map member read by the map (every entry a new object), or emptied by null.
template <class Map>
bool readOrEmpty(Map& map, const json::Value& member, base::JsonParsingStack& stack) {
    if (!member.isNull()) return map.fromJson(member, stack);
    map.clear();
    return true;
}

}  // namespace

DeviceFb::Meta::Meta() : _type(str_fbType) {}

DeviceFb::Meta::~Meta() = default;

M::E_DynamicType DeviceFb::Meta::toDynamicType(const std::string& text) {
    // "changeable" matches at i = 2 and gives 3; the comparison is exact, so "Changeable" falls
    // through to 1.
    for (int32_t i = 0; i < 3; ++i)
        if (text == dynamicTypeText(i)) return static_cast<E_DynamicType>(i + 1);
    return DYNAMIC_Static;
}

M::E_StartApp DeviceFb::Meta::toStartApp(const std::string& text) {
    for (int32_t i = 0; i < 4; ++i)
        if (text == startAppText(i)) return static_cast<E_StartApp>(i);
    return STARTAPP_Disabled;
}

const std::string& DeviceFb::Meta::toString(E_DynamicType dynamicType) {
    // The range check keeps the unchecked table from being read out of bounds: 3 reads entry 2,
    // while 0 or 4 gives the empty text.
    return dynamicType >= DYNAMIC_Static && dynamicType <= DYNAMIC_Changeable ? dynamicTypeText(dynamicType - 1)
                                                                              : base::emptyString;
}

const std::string& DeviceFb::Meta::toString(E_StartApp startApp) {
    return startApp >= STARTAPP_Disabled && startApp <= STARTAPP_Combined ? startAppText(startApp)
                                                                          : base::emptyString;
}

void DeviceFb::Meta::assignMembers(const Meta& other) {
    // The flag word is copied whole, so _dynamicType and _startApp must be copied with it, or the
    // presence bits would describe old values.
    _flags = other._flags;
    _type = other._type;
    _description.copyFrom(other._description);
    _label.copyFrom(other._label);
    _eid.copyFrom(other._eid);
    _tag.copyFrom(other._tag);
    _status.copyFrom(other._status);
    _handle = other._handle;
    _dynamicType = other._dynamicType;
    _lastUpdate = other._lastUpdate;
    _startApp = other._startApp;
}

bool DeviceFb::Meta::equalsMembers(const Meta& other) const {
    // Comparing the flags separates absent from default: with no other flag set, an absent hidden
    // makes the word 0, an explicit false 2 and true 3, so absent and false are unequal.
    return _flags == other._flags && _type == other._type && _description == other._description &&
           _label == other._label && _eid == other._eid && _tag.equals(other._tag) && _status == other._status &&
           _handle == other._handle && _dynamicType == other._dynamicType && _lastUpdate == other._lastUpdate &&
           _startApp == other._startApp;
}

void DeviceFb::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_type, _type);
    w.write(K::str_description, _description);
    w.write(K::str_label, _label);
    w.write(K::str_eid, _eid);
    w.write(K::str_tag, _tag);
    w.write(K::str_status, _status);
    // Testing presence rather than value lets an explicit false be written.
    if (hasHidden()) target[K::str_hidden] = getHidden();
    w.write(K::str_handle, _handle);
    if (hasDynamicType()) w.write<DynamicTypeText>(K::str_dynamicType, _dynamicType);
    w.write(K::str_lastUpdate, _lastUpdate);
    if (hasStartApp()) w.write<StartAppText>(K::str_startApp, _startApp);
}

// These rules are the function block's own; they differ from the datapoint configuration's
// for the same keys (texts of any kind, "hidden" by its truth value).
bool DeviceFb::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);

    // A member of another kind gives the empty text (with the value's warning).
    const json::Value& type = r.member(K::str_type);
    // Missing or null keeps the present text here, as for label and eid below; hidden, handle and
    // the enum members further down are reset instead.
    if (!type.isNull()) _type = type.asString();
    r.keeping(K::str_description, _description);
    const json::Value& label = r.member(K::str_label);
    if (!label.isNull()) _label.set(label.asString());
    const json::Value& eid = r.member(K::str_eid);
    if (!eid.isNull()) _eid.set(eid.asString());

    const bool tagOk = r.custom(K::str_tag, [&](const json::Value& tag) {
        if (!tag.isNull()) return _tag.fromJson(tag, stack);
        _tag.clear();
        return true;
    });
    // A bad tag or status ends the read with type, description, label and eid already processed,
    // and hidden and everything after it untouched.
    if (!tagOk || !r.nested(K::str_status, _status, MemberReader::OnNull::Delete)) return false;

    const json::Value& hidden = r.member(K::str_hidden);
    if (!hidden.isNull())
        setHidden(hidden.asBool());
    else
        clearHidden();
    const json::Value& handle = r.member(K::str_handle);
    _handle = handle.isNull() ? -1 : handle.asInt32();

    const json::Value& dynamicType = r.member(K::str_dynamicType);
    // Any text counts as present: "foo" is stored as 1 with its flag set, the same as "static".
    // Another kind clears the member without an error.
    if (dynamicType.isString())
        setDynamicType(toDynamicType(dynamicType.asString()));
    else
        clearDynamicType();
    r.resetting(K::str_lastUpdate, _lastUpdate, base::emptyString);
    const json::Value& startApp = r.member(K::str_startApp);
    if (startApp.isString())
        setStartApp(toStartApp(startApp.asString()));
    else
        clearStartApp();
    return true;
}

DeviceFb::~DeviceFb() = default;

void DeviceFb::assignMembers(const DeviceFb& other) {
    _meta.assign(other._meta);
    _dp.copyFrom(other._dp);
    _rest.copyFrom(other._rest);
}

bool DeviceFb::equalsMembers(const DeviceFb& other) const {
    return _meta.equals(other._meta) && _dp.equals(other._dp) && _rest.equals(other._rest);
}

void DeviceFb::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_meta, _meta);
    w.write(K::str_dp, _dp);
    if (!_rest.empty()) w.write(K::str_rest, _rest);
}

bool DeviceFb::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The order matters on failure: a bad dp leaves the new meta block in place and rest unread.
    return r.nested(K::str_meta, _meta) &&
           r.custom(K::str_dp, [&](const json::Value& dp) { return readOrEmpty(_dp, dp, stack); }) &&
           r.custom(K::str_rest, [&](const json::Value& rest) { return readOrEmpty(_rest, rest, stack); });
}

}  // namespace tesk::schema::fragment
