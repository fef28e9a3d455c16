/*
 * Reads, writes, copies and compares a network interface document and the blocks inside it. Two
 * setups are kept apart: the configured one in the meta block, which the alias Inet names in this
 * file, and Niface::Inet beside it, the setup in force. Each class supplies the same four hooks,
 * from assignMembers to readMembers, and the outer blocks hand the JSON on to the inner ones. An
 * object read into the meta block replaces the configured setup, whereas the setup in force, once
 * held, is not read again until clearInet is called.
 */
#include "tesk/schema/Niface.h"

#include "tesk/base/EmptyString.h"
#include "tesk/schema/AnyKind.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberCodec.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using K = SchemaKeys;

namespace {

const std::string str_iface = "iface";
// Names two members, the block inside the meta block and the one beside it, so a change here
// alters both places in the JSON.
const std::string str_inet = "inet";
const std::string str_method = "method";
const std::string str_hwaddr = "hwaddr";
const std::string str_static = "static";
const std::string str_netmask = "netmask";
const std::string str_broadcast = "broadcast";
const std::string str_gateway = "gateway";

// The order follows Inet::Method: METHOD_Static is 0, METHOD_Dhcp is 1. toMethod tests entry 1
// alone.
const std::string methodTexts[] = {"static", "dhcp"};

using Inet = Niface::Meta::Inet;
using MethodText = EnumText<Inet::Method, &Inet::toMethod, &Inet::toString>;
using AnyText = AnyKind<MemberCodec<std::string>>;

// An object replaces the block by a new one read from it; anything else keeps the block.
template <class T>
bool replaceFromObject(MemberReader& r, const std::string& key, Owned<T>& block) {
    // custom runs the lambda before it returns, so the captured references stay valid, and the key
    // is on the stack's path while the block reads itself.
    return r.custom(key, [&](const json::Value& v) {
        if (!v.isObject()) return true;
        block.reset(new T());
        return block.get()->fromJson(v, r.stack());
    });
}

}  // namespace

// ---- Niface::Meta::Inet::Static -----------------------------------------------------------

void Inet::Static::assignMembers(const Static& other) {
    _address = other._address;
    _netmask.copyFrom(other._netmask);
    _broadcast.copyFrom(other._broadcast);
    _gateway.copyFrom(other._gateway);
}

bool Inet::Static::equalsMembers(const Static& other) const {
    return _address == other._address && _netmask == other._netmask && _broadcast == other._broadcast &&
           _gateway == other._gateway;
}

void Inet::Static::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    // The address is a plain string and is written even when empty; the other three are Owned and
    // are skipped when absent.
    w.write(K::str_address, _address);
    w.write(str_netmask, _netmask);
    w.write(str_broadcast, _broadcast);
    w.write(str_gateway, _gateway);
}

bool Inet::Static::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // Keeping matters when fromJson is called on a block already filled. Through replaceFromObject
    // the block is new, so a text missing from the source stays empty or absent.
    return r.keeping<AnyText>(K::str_address, _address) && r.keeping<AnyText>(str_netmask, _netmask) &&
           r.keeping<AnyText>(str_broadcast, _broadcast) && r.keeping<AnyText>(str_gateway, _gateway);
}

// ---- Niface::Meta::Inet -------------------------------------------------------------------

Inet::Method Inet::toMethod(const std::string& text) { return text == methodTexts[1] ? METHOD_Dhcp : METHOD_Static; }

const std::string& Inet::toString(Method method) {
    switch (method) {
    case METHOD_Static: return methodTexts[0];
    case METHOD_Dhcp: return methodTexts[1];
    }
    // Reached by a number without an enumerator, such as 2.
    return base::emptyString;
}

void Inet::assignMembers(const Inet& other) {
    _method.copyFrom(other._method);
    _hwaddr.copyFrom(other._hwaddr);
    _static.copyFrom(other._static);
}

bool Inet::equalsMembers(const Inet& other) const {
    return _method == other._method && _hwaddr == other._hwaddr && _static == other._static;
}

void Inet::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    // Method and static block are written independently: a block with method "dhcp" still writes
    // the static block it holds.
    w.write<MethodText>(str_method, _method);
    w.write(str_hwaddr, _hwaddr);
    w.write(str_static, _static);
}

bool Inet::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // An unknown text still makes the method present: "ppp" is stored as METHOD_Static and written
    // back as "static". Reading {"method":"dhcp"} removes the hardware address but leaves a held
    // static block in place.
    return r.resetting<MethodText>(str_method, _method) && r.resetting(str_hwaddr, _hwaddr) &&
           replaceFromObject(r, str_static, _static);
}

// ---- Niface::Meta -------------------------------------------------------------------------

void Niface::Meta::assignMembers(const Meta& other) {
    _iface.copyFrom(other._iface);
    _inet.copyFrom(other._inet);
}

bool Niface::Meta::equalsMembers(const Meta& other) const { return _iface == other._iface && _inet == other._inet; }

void Niface::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(str_iface, _iface);
    w.write(str_inet, _inet);
}

bool Niface::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The name is stored first and keeps its new value when reading the block fails. An empty
    // object removes the name but not the block.
    return r.resetting(str_iface, _iface) && replaceFromObject(r, str_inet, _inet);
}

// ---- Niface::Inet -------------------------------------------------------------------------

void Niface::Inet::assignMembers(const Inet& other) {
    // In the parameter lists of these members Inet means Niface::Inet, not the alias above,
    // because class scope is searched first.
    _address.copyFrom(other._address);
    _netmask.copyFrom(other._netmask);
    _broadcast.copyFrom(other._broadcast);
    _gateway.copyFrom(other._gateway);
    _hwaddr.copyFrom(other._hwaddr);
}

bool Niface::Inet::equalsMembers(const Inet& other) const {
    return _address == other._address && _netmask == other._netmask && _broadcast == other._broadcast &&
           _gateway == other._gateway && _hwaddr == other._hwaddr;
}

void Niface::Inet::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    // Unlike in the static block, the address is optional here and is left out when absent.
    w.write(K::str_address, _address);
    w.write(str_netmask, _netmask);
    w.write(str_broadcast, _broadcast);
    w.write(str_gateway, _gateway);
    w.write(str_hwaddr, _hwaddr);
}

bool Niface::Inet::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // Niface::readMembers gets here only with a block it has just created; old texts can survive
    // only when fromJson is called on the block itself.
    return r.keeping<AnyText>(K::str_address, _address) && r.keeping<AnyText>(str_netmask, _netmask) &&
           r.keeping<AnyText>(str_broadcast, _broadcast) && r.keeping<AnyText>(str_gateway, _gateway) &&
           r.keeping<AnyText>(str_hwaddr, _hwaddr);
}

// ---- Niface -------------------------------------------------------------------------------

void Niface::assignMembers(const Niface& other) { _inet.copyIfPresent(other._inet); }

// After an assign from a document without a block, this one may still hold its own, and the two
// then compare unequal.
bool Niface::equalsMembers(const Niface& other) const { return _inet == other._inet; }

void Niface::writeMembers(json::Value& target) const {
    // This access alone creates the member, as null, when the target lacks it, so it has to stay
    // outside the condition below.
    json::Value& inet = target[str_inet];
    // A value the target already holds under "inet" wins over the block: only a null is filled in.
    if (_inet.has() && inet.isNull()) _inet.get()->toJson(inet);
}

bool Niface::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    // With a block held, "inet" is not even looked at, so its content cannot fail the read.
    if (_inet.has()) return true;
    MemberReader r(source, stack);
    // No block is held at this point, so a non-null member creates one and null leaves it absent.
    return r.nested(str_inet, _inet, MemberReader::OnNull::Keep);
}

}  // namespace tesk::schema
