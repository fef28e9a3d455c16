/*
 * Implements the assign, compare, write and read hooks for the members that a service adds to the
 * common meta block, and for the credentials nested in it. The hooks do not touch the inherited
 * members, such as id and type. Writing and reading list the same members under the same keys, so
 * a new member has to be added to both, and to the assign hook, to survive a round trip and a
 * copy.
 */
#include "tesk/schema/Service.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema {

using K = SchemaKeys;

namespace {
// Keys used only by Service::Meta in this file, each by both the write and the read hook.
const std::string str_serviceType("serviceType");
const std::string str_host("host");
const std::string str_path("path");
const std::string str_retryTime("retryTime");
const std::string str_protocol("protocol");
}  // namespace

// ---- Service::Meta::Credentials -----------------------------------------------------------

void Service::Meta::Credentials::assignMembers(const Credentials& other) {
    // Assigning credentials with only user "b" over user "a" and password "p" gives user "b" and
    // still password "p".
    _user.copyIfPresent(other._user);
    _password.copyIfPresent(other._password);
}

bool Service::Meta::Credentials::equalsMembers(const Credentials& other) const {
    return _user == other._user && _password == other._password;
}

void Service::Meta::Credentials::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_user, _user);
    w.write(K::str_password, _password);
}

bool Service::Meta::Credentials::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    return r.strict(K::str_user, _user) && r.strict(K::str_password, _password);
}

// ---- Service::Meta ------------------------------------------------------------------------

void Service::Meta::assignMembers(const Meta& other) {
    _serviceType.copyIfPresent(other._serviceType);
    _host.copyIfPresent(other._host);
    _path.copyIfPresent(other._path);
    _aggregationTime.copyIfPresent(other._aggregationTime);
    _retryCount.copyIfPresent(other._retryCount);
    _retryTime.copyIfPresent(other._retryTime);
    // A timeout of 30 here survives an other without one; call clearTimeout to drop it.
    _timeout.copyIfPresent(other._timeout);
    _protocol.copyFrom(other._protocol);
    // Without credentials in other, these are deleted. When both sides have them, Owned::set
    // assigns into the present object, so the merge rule of Credentials applies.
    _credentials.copyFrom(other._credentials);
}

bool Service::Meta::equalsMembers(const Meta& other) const {
    // The numbers compare by flag and stored value, so a timeout set to 0 differs from an absent
    // one.
    return _serviceType == other._serviceType && _host == other._host && _path == other._path &&
           _aggregationTime == other._aggregationTime && _retryCount == other._retryCount &&
           _retryTime == other._retryTime && _timeout == other._timeout;
}

void Service::Meta::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(str_serviceType, _serviceType);
    w.write(str_host, _host);
    w.write(str_path, _path);
    w.write(K::str_aggregationTime, _aggregationTime);
    w.write(K::str_retryCount, _retryCount);
    w.write(str_retryTime, _retryTime);
    w.write(K::str_timeout, _timeout);
    w.write(str_protocol, _protocol);
    w.write(K::str_credentials, _credentials);
}

bool Service::Meta::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    return r.strict(str_serviceType, _serviceType) && r.strict(str_host, _host) && r.strict(str_path, _path) &&
           r.strict(K::str_aggregationTime, _aggregationTime) && r.strict(K::str_retryCount, _retryCount) &&
           r.strict(str_retryTime, _retryTime) && r.strict(K::str_timeout, _timeout) &&
           r.custom(str_protocol,
                    [&](const json::Value& member) {
                        if (member.isNull()) {
                            _protocol.clear();
                            return true;
                        }
                        // A value that is neither null nor an object fails here before the map is
                        // touched.
                        return member.isObject() && _protocol.fromJson(member, stack);
                    }) &&
           r.custom(K::str_credentials, [&](const json::Value& member) {
               // The kind is checked before clearing, so a value of the wrong kind leaves the
               // present credentials alone.
               if (!member.isNull() && !member.isObject()) return false;
               // Reading starts from a fresh object, so {"user":"a"} cannot keep a password from
               // earlier credentials. If fromJson then fails, the earlier credentials are already
               // gone.
               _credentials.clear();
               return member.isNull() || _credentials.add().fromJson(member, stack);
           });
}

}  // namespace tesk::schema
