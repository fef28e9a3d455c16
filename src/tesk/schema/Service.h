#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"
#include "tesk/schema/TSchema.h"
#include "tesk/schema/fragment/ServiceProtocol.h"

namespace tesk::schema {

// The document of a service that the system reaches over the network: kind, host and path,
// protocols with their ports, optional credentials and timing values, all in the meta block.
// The credentials' password is a secret: log a service only through tesk::util::Redact.
class Service : public TObject<Service> {
public:
    class Meta : public TMeta<Meta> {
    public:
        // User and password of the service, both optional texts.
        class Credentials : public TSchema<Credentials> {
        public:
            Credentials() = default;
            Credentials(const Credentials&) = default;
            Credentials& operator=(const Credentials& other) {
                assign(other);
                return *this;
            }

        private:
            friend Schema;
            // Members absent in the other stay as they were.
            void assignMembers(const Credentials& other);
            bool equalsMembers(const Credentials& other) const;
            void writeMembers(json::Value& target) const;
            bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

            Owned<std::string> _user;
            Owned<std::string> _password;
        };

        // Protocol name -> protocol; the map owns them.
        using ProtocolMap = base::TJsonMap<fragment::ServiceProtocol>;

        // Everything absent, no protocols.
        Meta() = default;
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // Optional texts: the text or null; this block keeps it.
        bool hasServiceType() const { return _serviceType.has(); }
        const std::string* getServiceType() const { return _serviceType.get(); }
        void setServiceType(const std::string& text) { _serviceType.set(text); }
        void clearServiceType() { _serviceType.clear(); }

        bool hasHost() const { return _host.has(); }
        const std::string* getHost() const { return _host.get(); }
        void setHost(const std::string& text) { _host.set(text); }
        void clearHost() { _host.clear(); }

        bool hasPath() const { return _path.has(); }
        const std::string* getPath() const { return _path.get(); }
        void setPath(const std::string& text) { _path.set(text); }
        void clearPath() { _path.clear(); }

        // Timing values; their units belong to the consumers of the service.
        bool hasAggregationTime() const { return _aggregationTime.has(); }
        uint32_t getAggregationTime() const { return _aggregationTime.get(); }
        void setAggregationTime(uint32_t value) { _aggregationTime.set(value); }
        void clearAggregationTime() { _aggregationTime.clear(); }

        bool hasRetryCount() const { return _retryCount.has(); }
        uint32_t getRetryCount() const { return _retryCount.get(); }
        void setRetryCount(uint32_t value) { _retryCount.set(value); }
        void clearRetryCount() { _retryCount.clear(); }

        bool hasRetryTime() const { return _retryTime.has(); }
        uint32_t getRetryTime() const { return _retryTime.get(); }
        void setRetryTime(uint32_t value) { _retryTime.set(value); }
        void clearRetryTime() { _retryTime.clear(); }

        bool hasTimeout() const { return _timeout.has(); }
        uint32_t getTimeout() const { return _timeout.get(); }
        void setTimeout(uint32_t value) { _timeout.set(value); }
        void clearTimeout() { _timeout.clear(); }

        ProtocolMap& getProtocol() { return _protocol; }
        const ProtocolMap& getProtocol() const { return _protocol; }

        // The credentials or null; this block keeps them.
        bool hasCredentials() const { return _credentials.has(); }
        Credentials* getCredentials() { return _credentials.get(); }
        const Credentials* getCredentials() const { return _credentials.get(); }
        // Deletes the present credentials and takes ownership of credentials (may be null).
        void setCredentials(Credentials* credentials) { _credentials.reset(credentials); }
        void clearCredentials() { _credentials.clear(); }

    private:
        friend Schema;
        // Texts and timing values absent in the other stay as they were (so clear keeps
        // them); protocols and credentials become copies of the other's.
        void assignMembers(const Meta& other);
        // Protocols and credentials take no part.
        bool equalsMembers(const Meta& other) const;
        void writeMembers(json::Value& target) const;
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        Owned<std::string> _serviceType;
        Owned<std::string> _host;
        Owned<std::string> _path;
        Optional<uint32_t> _aggregationTime;
        Optional<uint32_t> _retryCount;
        Optional<uint32_t> _retryTime;
        Optional<uint32_t> _timeout;
        ProtocolMap _protocol;
        Owned<Credentials> _credentials;
    };

    Service() = default;
    Service(const Service&) = default;
    Service& operator=(const Service& other) {
        assign(other);
        return *this;
    }
};

}  // namespace tesk::schema
