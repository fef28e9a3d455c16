#pragma once
#include <string>

#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// How a device is reached: a user name and a flag under the key "password" (whether a
// password is used; the password itself is never part of the document). The client name is
// the driver side's own and never travels in JSON; copies start without it, and assign and
// equals leave it out.
class Credentials : public TSchema<Credentials> {
public:
    // Empty user, no password, empty client name.
    Credentials() = default;
    // Copies user and password; the copy's client name is empty.
    Credentials(const Credentials& other);
    Credentials& operator=(const Credentials& other) {
        assign(other);
        return *this;
    }

    const std::string& getUser() const { return _user; }
    void setUser(const std::string& user) { _user = user; }
    void clearUser() { _user.clear(); }

    const std::string& getClientName() const { return _clientName; }
    void setClientName(const std::string& name) { _clientName = name; }
    void clearClientName() { _clientName.clear(); }

    bool getPassword() const { return _password; }
    void setPassword(bool password) { _password = password; }

private:
    friend Schema;
    void assignMembers(const Credentials& other);
    bool equalsMembers(const Credentials& other) const;
    void writeMembers(json::Value& target) const;
    // "user" must be a text and "password" a boolean (null or missing: empty, false); any
    // other kind fails with a message under the member's key.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    std::string _user;
    std::string _clientName;
    bool _password = false;
};

}  // namespace tesk::schema::fragment
