/*
 * Copies, compares, writes and reads a user name with its password flag. Reading checks kinds
 * strictly and treats an absent member as null, so it resets what the object held instead of
 * merging. The client name passes through none of these steps.
 */
#include "tesk/schema/fragment/Credentials.h"

#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;

Credentials::Credentials(const Credentials& other) : Schema(other), _user(other._user), _password(other._password) {}

void Credentials::assignMembers(const Credentials& other) {
    _user = other._user;
    _password = other._password;
}

bool Credentials::equalsMembers(const Credentials& other) const {
    return _user == other._user && _password == other._password;
}

void Credentials::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(K::str_user, _user);
    w.write(K::str_password, _password);
}

bool Credentials::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The && chain stops at the first failure: a bad user leaves the password flag as it was,
    // while a bad password is found after the new user has been stored.
    return r.custom(K::str_user,
                    [&](const json::Value& v) {
                        if (v.isNull()) {
                            _user.clear();
                            return true;
                        }
                        if (!v.isString()) {
                            r.stack().setError("user must be string");
                            return false;
                        }
                        _user = v.asString();
                        return true;
                    }) &&
           r.custom(K::str_password, [&](const json::Value& v) {
               if (v.isNull()) {
                   _password = false;
                   return true;
               }
               // Nothing is converted: 1 or "true" fails here and leaves _password unchanged.
               if (!v.isBoolean()) {
                   r.stack().setError("password must be boolean");
                   return false;
               }
               _password = v.asBool();
               return true;
           });
}

}  // namespace tesk::schema::fragment
