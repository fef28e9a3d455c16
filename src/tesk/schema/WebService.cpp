/*
 * Copies, compares, writes and reads the meta block of a document for an endpoint reached by host
 * and port. TSchema calls these hooks after the base class has handled the common members, so only
 * the block's own fields appear here.
 */
#include "tesk/schema/WebService.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using K = SchemaKeys;

namespace {
const std::string str_host("host");
constexpr uint16_t defaultPort = 443;
}  // namespace

WebService::Meta::Meta() : _handle(-1), _port(defaultPort) {}

void WebService::Meta::assignMembers(const Meta& other) {
    _handle = other._handle;
    _host.copyFrom(other._host);
    _port = other._port;
    _internalUser.copyIfPresent(other._internalUser);
    _user.copyFrom(other._user);
}

bool WebService::Meta::equalsMembers(const Meta& other) const {
    return _handle == other._handle && _host == other._host && _port == other._port &&
           _internalUser == other._internalUser && _user.equals(other._user);
}

void WebService::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    // Handle -1 is not written; reading the missing key gives -1 back.
    if (hasHandle()) w.write(K::str_handle, _handle);
    w.write(str_host, _host);
    w.write(K::str_port, _port);
    w.write(K::str_internalUser, _internalUser);
    w.write(K::str_user, _user);
}

bool WebService::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    r.resetting(K::str_handle, _handle, -1);
    r.resetting(str_host, _host);
    r.resetting(K::str_port, _port, defaultPort);
    r.resetting(K::str_internalUser, _internalUser);
    // nested leaves the map as it is when the key is missing, so old entries must go first.
    _user.clear();
    return r.nested(K::str_user, _user);
}

}  // namespace tesk::schema
