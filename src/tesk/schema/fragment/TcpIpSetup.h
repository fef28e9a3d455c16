#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/TJsonArray.h"
#include "tesk/schema/TSchema.h"

namespace tesk::schema::fragment {

// The TCP/IP settings of a device: the Ethernet bandwidth and its IP addresses. Read
// leniently: a missing or null member keeps its field, and the kind of a present one is not
// tested (the JSON value's typed reads convert it).
class TcpIpSetup : public TSchema<TcpIpSetup> {
public:
    enum E_EthernetBandwidth : int32_t { EB_Auto = 0, EB_10 = 1, EB_100 = 2, EB_1000 = 3, EB_10000 = 4 };

    // One IP address with its configuration mode, IP version, net mask and a free usage text.
    class Address : public TSchema<Address> {
    public:
        enum E_ConfigMode : int32_t { CM_DHCP = 1, CM_Static = 2, CM_Slaac = 3, CM_IPCP = 4 };

        // Empty texts, IP version 4, DHCP.
        Address() = default;
        Address(const Address&) = default;
        Address& operator=(const Address& other) {
            assign(other);
            return *this;
        }

        const std::string& getUsage() const { return _usage; }
        void setUsage(const std::string& usage) { _usage = usage; }
        const std::string& getAddress() const { return _address; }
        void setAddress(const std::string& address) { _address = address; }
        // 4 or 6; any other stored version is written as 4.
        int32_t getIpV() const { return _ipV; }
        void setIpV(int32_t ipV) { _ipV = ipV; }
        const std::string& getNetMask() const { return _netMask; }
        void setNetMask(const std::string& netMask) { _netMask = netMask; }
        E_ConfigMode getConfigMode() const { return _configMode; }
        void setConfigMode(E_ConfigMode mode) { _configMode = mode; }

        // "DHCP", "static", "slaac", "IPCP", case-sensitive; any other text gives CM_DHCP.
        static E_ConfigMode toConfigMode(const std::string& text);
        // The text of the table; tesk::base::emptyString for other values (0 included).
        static const std::string& toString(E_ConfigMode mode);

    private:
        friend Schema;
        void assignMembers(const Address& other);
        bool equalsMembers(const Address& other) const;
        void writeMembers(json::Value& target) const;
        // Never fails; an "ipV" other than 4 or 6 reads as 4.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        std::string _usage;
        std::string _address;
        int32_t _ipV = 4;
        std::string _netMask;
        E_ConfigMode _configMode = CM_DHCP;
    };

    using AddressList = base::TJsonArray<Address>;

    // Bandwidth "Auto", no address.
    TcpIpSetup() = default;
    TcpIpSetup(const TcpIpSetup&) = default;
    TcpIpSetup& operator=(const TcpIpSetup& other) {
        assign(other);
        return *this;
    }

    E_EthernetBandwidth getEthernetBandwidth() const { return _ethernetBandwidth; }
    void setEthernetBandwidth(E_EthernetBandwidth bandwidth) { _ethernetBandwidth = bandwidth; }
    // The addresses in order; the list owns them.
    AddressList& getAddress() { return _address; }
    const AddressList& getAddress() const { return _address; }

    // "Auto", "10", "100", "1000", "10000", whole text; any other text gives EB_Auto.
    static E_EthernetBandwidth toEthernetBandwidth(const std::string& text);
    // The text of the table; tesk::base::emptyString for other values.
    static const std::string& toString(E_EthernetBandwidth bandwidth);

private:
    friend Schema;
    void assignMembers(const TcpIpSetup& other);
    bool equalsMembers(const TcpIpSetup& other) const;
    void writeMembers(json::Value& target) const;
    // Fails only when the address list does (an empty entry of the source array).
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    E_EthernetBandwidth _ethernetBandwidth = EB_Auto;
    AddressList _address;
};

}  // namespace tesk::schema::fragment
