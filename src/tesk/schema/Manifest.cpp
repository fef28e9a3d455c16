/*
 * Stores the hardware's identification data and moves it between members and JSON. Manifest
 * handles just the outer "manifest" member and hands its content to ManifestData, which holds four
 * optional texts and a two-level map of unique ids. A manifest that already has data ignores the
 * JSON altogether, so reading anew requires clearing the data first.
 */
#include "tesk/schema/Manifest.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using K = SchemaKeys;

namespace {

const std::string str_manifest("manifest");
const std::string str_modelnumber("modelnumber");
const std::string str_revision("revision");
const std::string str_serial("serial");
const std::string str_hwaddr("hwaddr");

// Any non-null member, read with the value's own conversion (and its warning).
struct AnyText {
    static bool accepts(const json::Value& v) { return !v.isNull(); }
    static const std::string& read(const json::Value& v) { return v.asString(); }
};

}  // namespace

// ---- Manifest::ManifestData ---------------------------------------------------------------

void Manifest::ManifestData::assignMembers(const ManifestData& other) {
    _modelnumber.copyFrom(other._modelnumber);
    _revision.copyFrom(other._revision);
    _serial.copyFrom(other._serial);
    _hwaddr.copyFrom(other._hwaddr);
    _uniqueId.copyFrom(other._uniqueId);
}

bool Manifest::ManifestData::equalsMembers(const ManifestData& other) const {
    return _modelnumber == other._modelnumber && _revision == other._revision && _serial == other._serial &&
           _hwaddr == other._hwaddr && _uniqueId.equals(other._uniqueId);
}

void Manifest::ManifestData::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(str_modelnumber, _modelnumber);
    w.write(str_revision, _revision);
    w.write(str_serial, _serial);
    w.write(str_hwaddr, _hwaddr);
    // Without a group the key is left out altogether, rather than written for an empty map.
    if (!_uniqueId.empty()) w.write(K::str_uniqueId, _uniqueId);
}

bool Manifest::ManifestData::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The results of the four text reads are dropped on purpose of the return below: the outcome
    // of the map alone decides whether the read succeeds.
    r.keeping<AnyText>(str_modelnumber, _modelnumber);
    r.keeping<AnyText>(str_revision, _revision);
    r.keeping<AnyText>(str_serial, _serial);
    r.keeping<AnyText>(str_hwaddr, _hwaddr);
    return r.nested(K::str_uniqueId, _uniqueId);
}

// ---- Manifest -----------------------------------------------------------------------------

void Manifest::writeMembers(json::Value& target) const {
    // Indexing creates the member before the test for data, which is why the key is there as null
    // when no data exists.
    json::Value& member = target[str_manifest];
    if (_manifestData.has()) _manifestData.get()->toJson(member);
}

bool Manifest::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    // Data once present is never read over.
    if (_manifestData.has()) return true;
    // Reached only while there is no data, so with OnNull::Keep a null member leaves the manifest
    // without data.
    return MemberReader(source, stack).nested(str_manifest, _manifestData, MemberReader::OnNull::Keep);
}

}  // namespace tesk::schema
