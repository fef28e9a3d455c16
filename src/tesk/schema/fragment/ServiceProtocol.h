#pragma once
#include <cstdint>

#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// One protocol of a service: its port and status flags by name. "port" is required.
class ServiceProtocol : public TSchema<ServiceProtocol> {
public:
    using StatusMap = base::TJsonMap<bool>;

    // Port 0, no flags.
    ServiceProtocol() = default;
    ServiceProtocol(const ServiceProtocol&) = default;
    ServiceProtocol& operator=(const ServiceProtocol& other) {
        assign(other);
        return *this;
    }

    uint32_t getPort() const { return _port; }
    void setPort(uint32_t port) { _port = port; }

    StatusMap& getStatus() { return _status; }
    const StatusMap& getStatus() const { return _status; }

private:
    friend Schema;
    void assignMembers(const ServiceProtocol& other);
    bool equalsMembers(const ServiceProtocol& other) const;
    void writeMembers(json::Value& target) const;
    // A "port" that is no integer (missing and null included) fails without a message; the
    // status map then reads its member, whatever it holds.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    uint32_t _port = 0;
    StatusMap _status;
};

}  // namespace tesk::schema::fragment
