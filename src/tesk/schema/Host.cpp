/*
 * Copies, compares, writes and reads the meta block of a host document. The host type is a plain
 * value that crosses as text through HostTypeText, while the other members are owned objects that
 * may be absent. Reading wraps the codecs in AnyKind to take more than JSON strings, and the
 * interface map reads itself as a nested object.
 */
#include "tesk/schema/Host.h"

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

const std::string str_hostType = "hostType";
const std::string str_hostName = "hostName";
const std::string str_domain = "domain";
const std::string str_niface = "niface";

const std::string hostTypeTexts[] = {"external", "local"};

using HostTypeText = EnumText<Host::Meta::HostType, &Host::Meta::toHostType, &Host::Meta::toString>;
using AnyText = AnyKind<MemberCodec<std::string>>;

}  // namespace

Host::Meta::HostType Host::Meta::toHostType(const std::string& text) {
    // Only the exact text "local" is tested for; "Local" therefore gives HOST_External.
    return text == hostTypeTexts[1] ? HOST_Local : HOST_External;
}

const std::string& Host::Meta::toString(HostType type) {
    switch (type) {
    case HOST_External: return hostTypeTexts[0];
    case HOST_Local: return hostTypeTexts[1];
    }
    return base::emptyString;
}

void Host::Meta::assignMembers(const Meta& other) {
    _hostType = other._hostType;
    _hostName.copyFrom(other._hostName);
    _domain.copyFrom(other._domain);
    _niface.copyFrom(other._niface);
    _address.copyFrom(other._address);
}

bool Host::Meta::equalsMembers(const Meta& other) const {
    return _hostType == other._hostType && _hostName == other._hostName && _domain == other._domain &&
           _niface == other._niface && _address == other._address;
}

void Host::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write<HostTypeText>(str_hostType, _hostType);
    w.write(str_hostName, _hostName);
    w.write(str_domain, _domain);
    w.write(str_niface, _niface);
    w.write(K::str_address, _address);
}

bool Host::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The chain stops at the first failure, and members read before it keep their new values. A
    // failing "niface" thus leaves the address unread, while type, name and domain may already
    // have changed. A missing "hostType" keeps the current type, but an unknown text overwrites
    // HOST_Local with HOST_External.
    return r.keeping<AnyKind<HostTypeText>>(str_hostType, _hostType) && r.keeping<AnyText>(str_hostName, _hostName) &&
           r.keeping<AnyText>(str_domain, _domain) &&
           r.nested(str_niface, _niface, MemberReader::OnNull::Keep) && r.keeping<AnyText>(K::str_address, _address);
}

}  // namespace tesk::schema
