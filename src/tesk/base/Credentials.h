#pragma once
#include <string>
#include <utility>

namespace tesk::base {

// A user, a password and a client name as given by an "authenticate" command. The password
// is a secret: never log it, never write it into a document or an answer.
class Credentials {
public:
    Credentials() = default;
    Credentials(std::string user, std::string password) : _user(std::move(user)), _password(std::move(password)) {}
    Credentials(std::string user, std::string password, std::string clientName)
        : _user(std::move(user)), _password(std::move(password)), _clientName(std::move(clientName)) {}
    Credentials(const Credentials&) = default;
    Credentials(Credentials&&) = default;
    Credentials& operator=(const Credentials&) = default;
    Credentials& operator=(Credentials&&) = default;
    ~Credentials();

    const std::string& getUser() const { return _user; }
    void setUser(const std::string& user) { _user = user; }
    const std::string& getPassword() const { return _password; }
    void setPassword(const std::string& password) { _password = password; }
    const std::string& getClientName() const { return _clientName; }
    void setClientName(const std::string& clientName) { _clientName = clientName; }

private:
    std::string _user;
    std::string _password;
    std::string _clientName;
};

}  // namespace tesk::base
