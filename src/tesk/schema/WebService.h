#pragma once
#include <cstdint>
#include <string>

#include "tesk/json/Value.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"

namespace tesk::schema {

// The document of a web service, an endpoint reached by host and port. All its members are
// in its meta block.
class WebService : public TObject<WebService> {
public:
    class Meta : public TMeta<Meta> {
    public:
        // User data by name; the document only stores and compares it.
        using UserMap = base::TJsonMap<json::Value>;

        // Handle -1, port 443, no host or internal user, no user data.
        Meta();
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // A handle of -1 counts as none.
        bool hasHandle() const { return _handle != -1; }
        int32_t getHandle() const { return _handle; }
        void setHandle(int32_t handle) { _handle = handle; }
        void clearHandle() { _handle = -1; }

        // Optional texts: the text or null; this block keeps it.
        bool hasHost() const { return _host.has(); }
        const std::string* getHost() const { return _host.get(); }
        void setHost(const std::string& host) { _host.set(host); }
        void clearHost() { _host.clear(); }

        uint16_t getPort() const { return _port; }
        void setPort(uint16_t port) { _port = port; }

        bool hasInternalUser() const { return _internalUser.has(); }
        const std::string* getInternalUser() const { return _internalUser.get(); }
        void setInternalUser(const std::string& user) { _internalUser.set(user); }
        void clearInternalUser() { _internalUser.clear(); }

        UserMap& getUser() { return _user; }
        const UserMap& getUser() const { return _user; }
        // Makes the user data a copy of user.
        void setUser(const UserMap& user) { _user.copyFrom(user); }

    private:
        friend Schema;
        // A block without internal user keeps this one's (clear keeps it too).
        void assignMembers(const Meta& other);
        bool equalsMembers(const Meta& other) const;
        void writeMembers(json::Value& target) const;
        // A "port" that is an integer is cut to its low 16 bits; anything else gives 443.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        int32_t _handle;
        Owned<std::string> _host;
        uint16_t _port;
        Owned<std::string> _internalUser;
        UserMap _user;
    };

    WebService() = default;
    WebService(const WebService&) = default;
    WebService& operator=(const WebService& other) {
        assign(other);
        return *this;
    }
};

}  // namespace tesk::schema
