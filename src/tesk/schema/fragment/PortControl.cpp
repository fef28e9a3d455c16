/*
 * Builds the port control fragment that a type URI names and carries that URI as its only state.
 * The class is fixed at creation: readMembers can change the type text but not the object's class,
 * so JSON input needs its type passed to create first and is then read into the result.
 */
#include "tesk/schema/fragment/PortControl.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"
#include "tesk/schema/fragment/portControl/Serial.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;

PortControl::PortControl() : _type(K::str_typePortControl) {}

// Lets a derived class set its own URI in place of the generic one.
PortControl::PortControl(const std::string& type) : _type(type) {}

PortControl* PortControl::create(const std::string& type) {
    if (type == K::str_typePortControl) return new PortControl();
    if (type == K::str_typePortControlSerial) return new portControl::Serial();
    // Callers must test for null before they read into the result.
    return nullptr;
}

void PortControl::assignMembers(const PortControl& other) { _type = other._type; }

bool PortControl::equalsMembers(const PortControl& other) const { return _type == other._type; }

void PortControl::writeMembers(json::Value& target) const { MemberWriter(target).write(K::str_type, _type); }

bool PortControl::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    return MemberReader(source, stack).strict(K::str_type, _type);
}

}  // namespace tesk::schema::fragment
