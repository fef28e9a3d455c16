/*
 * Converts NV and alias table entries to and from their byte forms, and keeps the in-use flag in
 * step with type and primary. Resets go through init(int), which derives the unbound selector from
 * the index, so the index has to be set before. The byte forms carry neither index nor in-use
 * flag: fromLonTalk keeps the index and works the flag out again.
 */
#include "platform/LonStack/LtNetworkVariableConfiguration.h"

LtNetworkVariableConfigurationBase::LtNetworkVariableConfigurationBase() : _index(0) { init(NV_TYPE); }

void LtNetworkVariableConfigurationBase::init(int nvType) {
    _nvType = nvType == ALIAS_TYPE ? ALIAS_TYPE : NV_TYPE;
    _inUse = _nvType == NV_TYPE;
    // Counting down from the top gives different indexes different unbound selectors: index 5 gets
    // 0x3FFA. An index outside 0 to 0x3FFF gets 0x3FFF.
    _selector = _index >= 0 && _index <= MAX_SELECTOR ? MAX_SELECTOR - _index : MAX_SELECTOR;
    _priority = false;
    _output = false;
    _turnaround = false;
    _authenticated = false;
    _service = 0;
    _addressIndex = NO_ADDRESS;
    _primary = NO_PRIMARY;
    _hostPrimary = NO_PRIMARY;
}

void LtNetworkVariableConfigurationBase::init(int primary, int hostPrimary, int nvType) {
    init(nvType);
    _primary = primary;
    _hostPrimary = hostPrimary;
    // init(nvType) has just marked an alias as not in use; the primary now decides. An NV is in
    // use whatever its primary.
    _inUse = _nvType == NV_TYPE || primary != NO_PRIMARY;
}

void LtNetworkVariableConfigurationBase::setPrimary(int primary) {
    _primary = primary;
    if (isAlias()) {
        _inUse = primary != NO_PRIMARY;
    }
}

bool LtNetworkVariableConfigurationBase::operator==(const LtNetworkVariableConfigurationBase& o) const {
    return _index == o._index && _nvType == o._nvType && _inUse == o._inUse && _selector == o._selector &&
           _priority == o._priority && _output == o._output && _turnaround == o._turnaround &&
           _authenticated == o._authenticated && _service == o._service && _addressIndex == o._addressIndex &&
           _primary == o._primary && _hostPrimary == o._hostPrimary;
}

int LtNetworkVariableConfigurationBase::toLonTalk(uint8_t* d, int version) const {
    // With priority, output and selector 0x1234 the first two bytes become 0xD2 and 0x34.
    d[0] = static_cast<uint8_t>((_priority ? 0x80 : 0) | (_output ? 0x40 : 0) | ((_selector >> 8) & 0x3F));
    d[1] = static_cast<uint8_t>(_selector & 0xFF);
    const uint8_t flags =
        static_cast<uint8_t>((_turnaround ? 0x80 : 0) | ((_service & 0x03) << 5) | (_authenticated ? 0x10 : 0));
    if (version >= 2) {
        d[2] = flags;
        d[3] = static_cast<uint8_t>((_addressIndex >> 8) & 0xFF);
        d[4] = static_cast<uint8_t>(_addressIndex & 0xFF);
        if (!isAlias()) {
            return 5;
        }
        d[5] = static_cast<uint8_t>((_primary >> 8) & 0xFF);
        d[6] = static_cast<uint8_t>(_primary & 0xFF);
        return 7;
    }
    // Only four bits are left for the index and 15 means none, so NO_ADDRESS is written as 15.
    const int address = (_addressIndex >= 0 && _addressIndex < 15) ? _addressIndex : 15;
    d[2] = static_cast<uint8_t>(flags | address);
    if (!isAlias()) {
        return 3;
    }
    // A primary of 300 does not fit in the byte and is written as 0xFF; the reader then takes the
    // host primary instead.
    d[3] = static_cast<uint8_t>((_primary >= 0 && _primary < 255) ? _primary : 0xFF);
    d[4] = static_cast<uint8_t>((_hostPrimary >> 8) & 0xFF);
    d[5] = static_cast<uint8_t>(_hostPrimary & 0xFF);
    return 6;
}

bool LtNetworkVariableConfigurationBase::fromLonTalk(const uint8_t* d, int length, int version) {
    const int nvLength = version >= 2 ? 5 : 3;
    const int aliasLength = version >= 2 ? 7 : 6;
    // Checked before any field is written, so a refused entry keeps its old values.
    if (d == nullptr || length < nvLength) {
        return false;
    }
    _priority = (d[0] & 0x80) != 0;
    _output = (d[0] & 0x40) != 0;
    _selector = ((d[0] & 0x3F) << 8) | d[1];
    _turnaround = (d[2] & 0x80) != 0;
    _service = (d[2] >> 5) & 0x03;
    _authenticated = (d[2] & 0x10) != 0;
    // The length alone decides the type: in version 1, 5 bytes are read as an NV and 6 as an
    // alias.
    _nvType = length >= aliasLength ? ALIAS_TYPE : NV_TYPE;
    if (version >= 2) {
        _addressIndex = (d[3] << 8) | d[4];
        _primary = isAlias() ? ((d[5] << 8) | d[6]) : NO_PRIMARY;
        _hostPrimary = _primary;
    } else {
        _addressIndex = (d[2] & 0x0F) == 15 ? static_cast<int>(NO_ADDRESS) : (d[2] & 0x0F);
        if (isAlias()) {
            _hostPrimary = (d[4] << 8) | d[5];
            // If the host primary is 0xFFFF too, the result is NO_PRIMARY and the alias counts as
            // an empty slot below.
            _primary = d[3] != 0xFF ? d[3] : _hostPrimary;
        } else {
            _primary = NO_PRIMARY;
            _hostPrimary = NO_PRIMARY;
        }
    }
    _inUse = !isAlias() || _primary != NO_PRIMARY;
    return true;
}

LtNetworkVariableConfiguration::LtNetworkVariableConfiguration(int index, int nvType, int inUse) {
    // The index comes first because init() derives the selector from it, and the in-use flag last
    // because init() sets its own.
    setIndex(index);
    init(nvType);
    setInUse(inUse != 0);
}
