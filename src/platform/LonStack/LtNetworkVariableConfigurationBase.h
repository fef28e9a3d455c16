#pragma once
#include <cstdint>

// The configuration of one network variable or alias of a node (its entry in the NV or alias
// configuration table). A value class.
//
// Byte forms (ISO/IEC 14908-1 NV configuration entry):
//   version 1, NV (3 bytes): priority bit 7 | output bit 6 | selector bits 8-13; selector bits
//     0-7; turnaround bit 7 | service bits 5-6 | authenticated bit 4 | address index (15: none)
//   version 1, alias (6 bytes): the 3 bytes, primary (255: none or above 254), host primary
//     (16-bit big-endian, 0xFFFF: none)
//   version 2, NV (5 bytes): the first 2 bytes as above; turnaround | service | authenticated;
//     address index (16-bit big-endian, 0xFFFF: none)
//   version 2, alias (7 bytes): the 5 bytes, primary (16-bit big-endian)
class LtNetworkVariableConfigurationBase {
public:
    enum : int {
        NV_TYPE = 1,
        ALIAS_TYPE = 2,
        NO_ADDRESS = 0xFFFF,
        NO_PRIMARY = 0xFFFF,
        MAX_SELECTOR = 0x3FFF,
    };

    // An unbound NV entry (init with NV_TYPE), index 0.
    LtNetworkVariableConfigurationBase();
    virtual ~LtNetworkVariableConfigurationBase() = default;
    LtNetworkVariableConfigurationBase(const LtNetworkVariableConfigurationBase&) = default;
    LtNetworkVariableConfigurationBase& operator=(const LtNetworkVariableConfigurationBase&) = default;

    // Resets the entry to unbound: selector 0x3FFF minus the index, no address, acknowledged
    // service, input, no priority, turnaround or authentication. nvType NV_TYPE or ALIAS_TYPE; an
    // alias has no primary afterwards and is not in use.
    void init(int nvType);
    // An alias (nvType ALIAS_TYPE) of the NV `primary`; in use when primary is not NO_PRIMARY.
    void init(int primary, int hostPrimary, int nvType);

    int getIndex() const { return _index; }
    void setIndex(int index) { _index = index; }
    bool isAlias() const { return _nvType == ALIAS_TYPE; }
    int getNvType() const { return _nvType; }
    void setNvType(int nvType) { _nvType = nvType; }
    bool inUse() const { return _inUse; }
    void setInUse(bool inUse) { _inUse = inUse; }
    int getSelector() const { return _selector; }
    void setSelector(int selector) { _selector = selector & MAX_SELECTOR; }
    // Selectors 0 to 0x2FFF are bound.
    bool isBound() const { return _selector < 0x3000; }
    bool getPriority() const { return _priority; }
    void setPriority(bool on) { _priority = on; }
    bool getOutput() const { return _output; }
    void setOutput(bool output) { _output = output; }
    bool getTurnaround() const { return _turnaround; }
    void setTurnaround(bool on) { _turnaround = on; }
    bool getAuthenticated() const { return _authenticated; }
    void setAuthenticated(bool on) { _authenticated = on; }
    // 0 acknowledged, 1 unacknowledged repeated, 2 unacknowledged.
    int getServiceType() const { return _service; }
    void setServiceType(int service) { _service = service & 0x03; }
    int getAddressTableIndex() const { return _addressIndex; }
    void setAddressTableIndex(int index) { _addressIndex = index; }
    int getPrimary() const { return _primary; }
    void setPrimary(int primary);
    int getHostPrimary() const { return _hostPrimary; }
    void setHostPrimary(int primary) { _hostPrimary = primary; }

    bool operator==(const LtNetworkVariableConfigurationBase& other) const;
    bool operator!=(const LtNetworkVariableConfigurationBase& other) const { return !(*this == other); }

    // Writes the byte form of the version (1 or 2); returns its length.
    int toLonTalk(uint8_t* data, int version = 1) const;
    // Reads a byte form: an alias when at least 6 (version 1) or 7 (version 2) bytes are given,
    // an NV from at least 3 (5) bytes. False (entry unchanged) for fewer bytes. The index is kept.
    bool fromLonTalk(const uint8_t* data, int length, int version = 1);

private:
    int _index;
    int _nvType;
    bool _inUse;
    int _selector;
    bool _priority;
    bool _output;
    bool _turnaround;
    bool _authenticated;
    int _service;
    int _addressIndex;
    int _primary;
    int _hostPrimary;
};
