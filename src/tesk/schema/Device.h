#pragma once
#include <cstdint>
#include <string>

#include "tesk/schema/HardwareType.h"
#include "tesk/schema/Optional.h"
#include "tesk/schema/Owned.h"
#include "tesk/schema/TJsonMap.h"
#include "tesk/schema/TMeta.h"
#include "tesk/schema/TObject.h"
#include "tesk/schema/fragment/Credentials.h"
#include "tesk/schema/fragment/DeviceAddress.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/TcpIpSetup.h"

namespace tesk::schema {

// The document of one field device. Its meta block says how to reach and identify the
// device (interface and speed, hardware type, program id, unique id, serial number, address,
// credentials, TCP/IP setup, byte order) and what it may hold (enabled flag, limits of
// dynamic function blocks and datapoints); beside "meta" it carries the function blocks
// under "fb" (a map that may be absent).
class Device : public TObject<Device> {
public:
    using FbMap = base::TJsonMap<fragment::DeviceFb>;

    // The shared empty map that the const getFb gives when the document has none.
    static const FbMap emptyFb;

    class Meta : public TMeta<Meta> {
    public:
        enum E_Endian : int32_t { ENDIAN_Big = 1, ENDIAN_Little = 2 };
        enum E_InterfaceSpeed : int32_t {
            IS_Default = -1,
            IS_300 = 300,
            IS_600 = 600,
            IS_1200 = 1200,
            IS_2400 = 2400,
            IS_4800 = 4800,
            IS_9600 = 9600,
            IS_19200 = 19200,
            IS_38400 = 38400
        };

        // Handle -1, endian big, empty ids, everything else absent. Three absent members
        // store a value that a cleared member does not hold: enabled true, interfaceSpeed
        // -1 and hardwareType HT_Unknown; a new block is therefore unequal to one read from
        // JSON that lacks them.
        Meta();
        Meta(const Meta&) = default;
        Meta& operator=(const Meta& other) {
            assign(other);
            return *this;
        }

        // Every member takes its default, also the credentials that assign keeps when the
        // other block has none.
        void clear() override;

        bool hasEnabled() const { return _enabled.has(); }
        bool getEnabled() const { return _enabled.get(); }
        void setEnabled(bool value) { _enabled.set(value); }
        void clearEnabled() { _enabled.clear(); }

        bool hasHandle() const { return true; }
        int32_t getHandle() const { return _handle; }
        void setHandle(int32_t handle) { _handle = handle; }
        void clearHandle() { _handle = -1; }

        bool hasInterface() const { return _interface.has(); }
        const std::string* getInterface() const { return _interface.get(); }
        void setInterface(const std::string& text) { _interface.set(text); }
        void clearInterface() { _interface.clear(); }

        bool hasInterfaceSpeed() const { return _interfaceSpeed.has(); }
        E_InterfaceSpeed getInterfaceSpeed() const { return _interfaceSpeed.get(); }
        void setInterfaceSpeed(E_InterfaceSpeed value) { _interfaceSpeed.set(value); }
        void clearInterfaceSpeed() { _interfaceSpeed.clear(); }

        bool hasHardwareType() const { return _hardwareType.has(); }
        HardwareType getHardwareType() const { return _hardwareType.get(); }
        void setHardwareType(HardwareType value) { _hardwareType.set(value); }
        void clearHardwareType() { _hardwareType.clear(); }

        bool hasHardwareSubType() const { return _hardwareSubType.has(); }
        const std::string* getHardwareSubType() const { return _hardwareSubType.get(); }
        void setHardwareSubType(const std::string& text) { _hardwareSubType.set(text); }
        void clearHardwareSubType() { _hardwareSubType.clear(); }

        bool hasHardwareId() const { return _hardwareId.has(); }
        const std::string* getHardwareId() const { return _hardwareId.get(); }
        void setHardwareId(const std::string& text) { _hardwareId.set(text); }
        void clearHardwareId() { _hardwareId.clear(); }

        bool hasProgramId() const { return true; }
        const std::string& getProgramId() const { return _programId; }
        void setProgramId(const std::string& id) { _programId = id; }
        void clearProgramId() { _programId.clear(); }

        bool hasUniqueId() const { return true; }
        const std::string& getUniqueId() const { return _uniqueId; }
        void setUniqueId(const std::string& id) { _uniqueId = id; }
        void clearUniqueId() { _uniqueId.clear(); }

        bool hasReplacementId() const { return _replacementId.has(); }
        const std::string* getReplacementId() const { return _replacementId.get(); }
        void setReplacementId(const std::string& text) { _replacementId.set(text); }
        void clearReplacementId() { _replacementId.clear(); }

        bool hasSerialNumber() const { return _serialNumber.has(); }
        const std::string* getSerialNumber() const { return _serialNumber.get(); }
        void setSerialNumber(const std::string& text) { _serialNumber.set(text); }
        void clearSerialNumber() { _serialNumber.clear(); }

        bool hasModelName() const { return _modelName.has(); }
        const std::string* getModelName() const { return _modelName.get(); }
        void setModelName(const std::string& text) { _modelName.set(text); }
        void clearModelName() { _modelName.clear(); }

        bool hasLocation() const { return _location.has(); }
        const std::string* getLocation() const { return _location.get(); }
        void setLocation(const std::string& text) { _location.set(text); }
        void clearLocation() { _location.clear(); }

        bool hasEndian() const { return true; }
        E_Endian getEndian() const { return _endian; }
        void setEndian(E_Endian endian) { _endian = endian; }
        void clearEndian() { _endian = ENDIAN_Big; }

        // Fragments: get gives the fragment or null; this block keeps it.
        bool hasAddress() const { return _address.has(); }
        fragment::DeviceAddress* getAddress() { return _address.get(); }
        const fragment::DeviceAddress* getAddress() const { return _address.get(); }
        // Deletes the present address and takes ownership of address (may be null).
        void setAddress(fragment::DeviceAddress* address) { _address.reset(address); }
        void clearAddress() { _address.clear(); }

        bool hasCredentials() const { return _credentials.has(); }
        fragment::Credentials* getCredentials() { return _credentials.get(); }
        const fragment::Credentials* getCredentials() const { return _credentials.get(); }
        // Stores a copy.
        void setCredentials(const fragment::Credentials& credentials) { _credentials.set(credentials); }
        // Deletes the present credentials and takes ownership (may be null).
        void setCredentials(fragment::Credentials* credentials) { _credentials.reset(credentials); }
        // The credentials, created empty when absent.
        fragment::Credentials& addCredentials() { return _credentials.add(); }
        void clearCredentials() { _credentials.clear(); }

        bool hasTcpIp() const { return _tcpIp.has(); }
        fragment::TcpIpSetup* getTcpIp() { return _tcpIp.get(); }
        const fragment::TcpIpSetup* getTcpIp() const { return _tcpIp.get(); }
        // Stores a copy.
        void setTcpIp(const fragment::TcpIpSetup& setup) { _tcpIp.set(setup); }
        // The setup, created empty when absent.
        fragment::TcpIpSetup& addTcpIp() { return _tcpIp.add(); }
        void clearTcpIp() { _tcpIp.clear(); }

        bool hasMaxDynamicFb() const { return _maxDynamicFb.has(); }
        int32_t getMaxDynamicFb() const { return _maxDynamicFb.get(); }
        void setMaxDynamicFb(int32_t value) { _maxDynamicFb.set(value); }
        void clearMaxDynamicFb() { _maxDynamicFb.clear(); }

        bool hasMaxDynamicDp() const { return _maxDynamicDp.has(); }
        int32_t getMaxDynamicDp() const { return _maxDynamicDp.get(); }
        void setMaxDynamicDp(int32_t value) { _maxDynamicDp.set(value); }
        void clearMaxDynamicDp() { _maxDynamicDp.clear(); }
        // "big" gives ENDIAN_Big; every other text, "little" included, ENDIAN_Little.
        static E_Endian toEndian(const std::string& text);
        // "big", "little"; tesk::base::emptyString for other values.
        static const std::string& toString(E_Endian endian);
        // The texts of the table ("default", "300" .. "38400"); any other text IS_Default.
        static E_InterfaceSpeed toInterfaceSpeed(const std::string& text);
        // The text of the table; tesk::base::emptyString for other values.
        static const std::string& toString(E_InterfaceSpeed speed);

    private:
        friend Schema;
        void assignMembers(const Meta& other);
        bool equalsMembers(const Meta& other) const;
        // uniqueId is written before replacementId and serialNumber.
        void writeMembers(json::Value& target) const;
        // Fails only on the common members, on an address of an unsupported JSON kind and
        // on an address, credentials or TCP/IP setup that rejects its member; other members
        // of a wrong kind are reset.
        bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

        Optional<bool> _enabled;
        int32_t _handle = -1;
        Owned<std::string> _interface;
        Optional<E_InterfaceSpeed> _interfaceSpeed;
        Optional<HardwareType> _hardwareType;
        Owned<std::string> _hardwareSubType;
        Owned<std::string> _hardwareId;
        std::string _programId;
        std::string _uniqueId;
        Owned<std::string> _replacementId;
        Owned<std::string> _serialNumber;
        Owned<std::string> _modelName;
        Owned<std::string> _location;
        E_Endian _endian = ENDIAN_Big;
        Owned<fragment::DeviceAddress> _address;
        Owned<fragment::Credentials> _credentials;
        Owned<fragment::TcpIpSetup> _tcpIp;
        Optional<int32_t> _maxDynamicFb;
        Optional<int32_t> _maxDynamicDp;
    };

    // A default Device::Meta, no function-block map.
    Device() = default;
    // Copies the envelope and the function-block map when there is one.
    Device(const Device&) = default;
    Device& operator=(const Device& other) {
        assign(other);
        return *this;
    }

    bool hasFb() const { return _fb.has(); }
    // The map, created empty when absent; the document keeps it.
    FbMap& getFb() { return _fb.add(); }
    // The map, or emptyFb when the document has none.
    const FbMap& getFb() const { return _fb.has() ? *_fb.get() : emptyFb; }
    // Creates an empty map when absent.
    FbMap& addFb() { return _fb.add(); }
    // Stores a copy.
    void setFb(const FbMap& fb) { _fb.set(fb); }
    void clearFb() { _fb.clear(); }

private:
    friend Schema;
    void assignMembers(const Device& other);
    bool equalsMembers(const Device& other) const;
    void writeMembers(json::Value& target) const;
    // "fb": a non-null member is read by the map (created when absent); null or missing
    // deletes it.
    bool readMembers(const json::Value& source, base::JsonParsingStack& stack);

    Owned<FbMap> _fb;
};

}  // namespace tesk::schema
