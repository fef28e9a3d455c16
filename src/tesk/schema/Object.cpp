/*
 * Implements copying, comparison and JSON conversion for a document's envelope and the meta block
 * inside it. Object passes work on the block to the block's own assign, equals, toJson and
 * fromJson, so a document type's meta class can bring in its own members. The copy rules differ:
 * the common meta block takes over absent members too, while an object keeps its extension when
 * the source has none. Comparison and cloning dereference the meta pointer directly and rely on
 * the constructors having set it.
 */
#include "tesk/schema/Object.h"

#include <stdexcept>

#include "tesk/base/EmptyString.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using K = SchemaKeys;

// ---- Object::Meta -------------------------------------------------------------------------

Object::Meta::Meta() : _id(-1) {}

// Memberwise copying is enough because Owned copies deeply, so the two blocks share no text.
Object::Meta::Meta(const Meta& other) = default;

Object::Meta::~Meta() = default;

void Object::Meta::clear() { assign(Meta()); }

// Using copyFrom, not copyIfPresent, makes a member absent here when it is absent in other. clear
// depends on this: it assigns a default block and must drop the old texts.
void Object::Meta::assignMembers(const Meta& other) {
    _id = other._id;
    _type = other._type;
    _description.copyFrom(other._description);
    _label.copyFrom(other._label);
    _eid.copyFrom(other._eid);
    _tag = other._tag;
    _status = other._status;
    _hidden.copyFrom(other._hidden);
    _link = other._link;
    _template.copyFrom(other._template);
    _lastUpdate = other._lastUpdate;
}

bool Object::Meta::equalsMembers(const Meta& other) const {
    return _id == other._id && _type == other._type && _description == other._description &&
           _label == other._label && _eid == other._eid && _tag.equals(other._tag) &&
           _status.equals(other._status) && _hidden == other._hidden && _link.equals(other._link) &&
           _template == other._template && _lastUpdate == other._lastUpdate;
}

void Object::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_id, _id);
    w.write(K::str_type, _type);
    w.write(K::str_description, _description);
    w.write(K::str_label, _label);
    w.write(K::str_eid, _eid);
    w.write(K::str_tag, _tag);
    w.write(K::str_status, _status);
    w.write(K::str_hidden, _hidden);
    w.write(K::str_link, _link);
    w.write(K::str_template, _template);
    w.write(K::str_lastUpdate, _lastUpdate);
}

bool Object::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The chain stops at the first member that fails, so members read before it may already hold
    // new values when this returns false.
    return r.strict(K::str_id, _id) && r.strict(K::str_type, _type) &&
           r.strict(K::str_description, _description) && r.strict(K::str_label, _label) &&
           r.strict(K::str_eid, _eid) && r.nested(K::str_tag, _tag) && r.nested(K::str_status, _status) &&
           r.strict(K::str_hidden, _hidden) && r.nested(K::str_link, _link) &&
           r.strict(K::str_template, _template) && r.resetting(K::str_lastUpdate, _lastUpdate, base::emptyString);
}

// ---- Object -------------------------------------------------------------------------------

Object::Object() : _meta(new Meta()) {}

Object::Object(Meta* meta) : _meta(meta) {
    if (!_meta) throw std::invalid_argument("[Object] illegal constructor call, schema::Object without meta");
}

// clone keeps the block's dynamic class; new Meta(*other._meta) would cut a document type's block
// down to the common part.
Object::Object(const Object& other)
    : TSchema(other), _meta(static_cast<Meta*>(other._meta->clone())), _extension(other._extension) {}

Object::~Object() = default;

void Object::assignMembers(const Object& other) {
    if (other._meta) _meta->assign(*other._meta);
    // With {"a":"1"} here and no extension in other, {"a":"1"} stays, so the two objects can
    // compare unequal after an assignment.
    _extension.copyIfPresent(other._extension);
}

bool Object::equalsMembers(const Object& other) const {
    return _meta->equals(*other._meta) && _extension == other._extension;
}

void Object::writeMembers(json::Value& target) const {
    json::Value& meta = target[K::str_meta];
    if (!_meta) throw std::logic_error("[Object::toJson] Object without meta");
    _meta->toJson(meta);
    MemberWriter(target).write(K::str_extension, _extension);
}

bool Object::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    if (!_meta) throw std::logic_error("[Object::fromJson] Object without meta");
    MemberReader r(source, stack);
    return r.nested(K::str_meta, *_meta) && r.nested(K::str_extension, _extension, MemberReader::OnNull::Delete);
}

}  // namespace tesk::schema
