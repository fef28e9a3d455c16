/*
 * Moves the fields between an IfaceUSB, another IfaceUSB and JSON. Four functions walk the same
 * eleven fields in the same order: one copies, one compares, one writes and one reads. Reading and
 * writing share the member names, so readMembers finds again what writeMembers puts out. AnyKind
 * wraps the codecs used for reading, which makes the kind of a member irrelevant, while the writer
 * goes by the fields' own types.
 */
#include "tesk/schema/fragment/IfaceUSB.h"

#include "tesk/schema/AnyKind.h"
#include "tesk/schema/MemberCodec.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;

namespace {

// These keys are built during static initialization, so a static initializer in another source
// file must not read or write an IfaceUSB: it could run before the keys exist.
const std::string str_interfaceClass("interfaceClass");
const std::string str_interfaceSubClass("interfaceSubClass");
const std::string str_interfaceProtocol("interfaceProtocol");
const std::string str_deviceClass("deviceClass");
const std::string str_deviceSubClass("deviceSubClass");
const std::string str_deviceProtocol("deviceProtocol");
const std::string str_productId("productId");
const std::string str_manufacturer("manufacturer");
const std::string str_product("product");

using Text = AnyKind<MemberCodec<std::string>>;
using Number = AnyKind<MemberCodec<int32_t>>;

}  // namespace

// A new field has to be added to all four functions; if it is left out here, an assignment keeps
// the target's old value without any error.
void IfaceUSB::assignMembers(const IfaceUSB& other) {
    _port.copyFrom(other._port);
    _interface.copyFrom(other._interface);
    _interfaceClass.copyFrom(other._interfaceClass);
    _interfaceSubClass.copyFrom(other._interfaceSubClass);
    _interfaceProtocol.copyFrom(other._interfaceProtocol);
    _deviceClass.copyFrom(other._deviceClass);
    _deviceSubClass.copyFrom(other._deviceSubClass);
    _deviceProtocol.copyFrom(other._deviceProtocol);
    _productId.copyFrom(other._productId);
    _manufacturer.copyFrom(other._manufacturer);
    _product.copyFrom(other._product);
}

bool IfaceUSB::equalsMembers(const IfaceUSB& other) const {
    return _port == other._port && _interface == other._interface && _interfaceClass == other._interfaceClass &&
           _interfaceSubClass == other._interfaceSubClass && _interfaceProtocol == other._interfaceProtocol &&
           _deviceClass == other._deviceClass && _deviceSubClass == other._deviceSubClass &&
           _deviceProtocol == other._deviceProtocol && _productId == other._productId &&
           _manufacturer == other._manufacturer && _product == other._product;
}

void IfaceUSB::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_port, _port);
    w.write(K::str_interface, _interface);
    w.write(str_interfaceClass, _interfaceClass);
    w.write(str_interfaceSubClass, _interfaceSubClass);
    w.write(str_interfaceProtocol, _interfaceProtocol);
    w.write(str_deviceClass, _deviceClass);
    w.write(str_deviceSubClass, _deviceSubClass);
    w.write(str_deviceProtocol, _deviceProtocol);
    w.write(str_productId, _productId);
    w.write(str_manufacturer, _manufacturer);
    w.write(str_product, _product);
}

// Reads on top of the present state: {"deviceClass": 9} read into an object with productId 5 gives
// deviceClass 9 and leaves productId 5. Start from a fresh object if old fields must not survive.
bool IfaceUSB::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    return r.keeping<Text>(K::str_port, _port) && r.keeping<Text>(K::str_interface, _interface) &&
           r.keeping<Number>(str_interfaceClass, _interfaceClass) &&
           r.keeping<Number>(str_interfaceSubClass, _interfaceSubClass) &&
           r.keeping<Number>(str_interfaceProtocol, _interfaceProtocol) &&
           r.keeping<Number>(str_deviceClass, _deviceClass) && r.keeping<Number>(str_deviceSubClass, _deviceSubClass) &&
           r.keeping<Number>(str_deviceProtocol, _deviceProtocol) && r.keeping<Number>(str_productId, _productId) &&
           r.keeping<Text>(str_manufacturer, _manufacturer) && r.keeping<Text>(str_product, _product);
}

}  // namespace tesk::schema::fragment
