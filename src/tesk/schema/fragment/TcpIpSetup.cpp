/*
 * Converts TCP/IP settings between objects and JSON. The two enums go through text tables in which
 * the position stands for the value: a search turns a text into the enum, and an index turns it
 * back. AnyKind wraps both conversions and the text codec for the member reader and writer. The
 * outer class handles the bandwidth and hands the address list its member; an Address reads and
 * writes its own five members.
 */
#include "tesk/schema/fragment/TcpIpSetup.h"

#include <cstddef>

#include "tesk/base/EmptyString.h"
#include "tesk/schema/AnyKind.h"
#include "tesk/schema/EnumText.h"
#include "tesk/schema/MemberCodec.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/MemberWriter.h"
#include "tesk/schema/SchemaKeys.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;

namespace {

const std::string str_ethernetBandwidth("ethernetBandwidth");
const std::string str_usage("usage");
const std::string str_ipV("ipV");
const std::string str_netMask("netMask");
const std::string str_configMode("configMode");

// Indexed by value.
const std::string bandwidthTexts[] = {"Auto", "10", "100", "1000", "10000"};
// Counted from the table, so an added text takes part in both conversions at once, provided that
// it stands at its enum value: "1000" is at index 3 and EB_1000 is 3.
constexpr std::size_t bandwidthCount = sizeof(bandwidthTexts) / sizeof(bandwidthTexts[0]);
// Indexed by value - 1.
const std::string configModeTexts[] = {"DHCP", "static", "slaac", "IPCP"};
// The values start at 1 here: "slaac" is at index 2 and CM_Slaac is 3.
constexpr std::size_t configModeCount = sizeof(configModeTexts) / sizeof(configModeTexts[0]);

using Text = AnyKind<MemberCodec<std::string>>;
using BandwidthText =
    AnyKind<EnumText<TcpIpSetup::E_EthernetBandwidth, &TcpIpSetup::toEthernetBandwidth, &TcpIpSetup::toString>>;
using ConfigModeText = AnyKind<
    EnumText<TcpIpSetup::Address::E_ConfigMode, &TcpIpSetup::Address::toConfigMode, &TcpIpSetup::Address::toString>>;

// 4 and 6 pass unchanged; any other number, such as 0 or 5, becomes 4.
int32_t knownIpV(int32_t ipV) { return ipV == 4 || ipV == 6 ? ipV : 4; }

}  // namespace

// ---- TcpIpSetup::Address ------------------------------------------------------------------

TcpIpSetup::Address::E_ConfigMode TcpIpSetup::Address::toConfigMode(const std::string& text) {
    for (std::size_t i = 0; i < configModeCount; ++i)
        if (configModeTexts[i] == text) return static_cast<E_ConfigMode>(i + 1);
    return CM_DHCP;
}

const std::string& TcpIpSetup::Address::toString(E_ConfigMode mode) {
    // Widened before the subtraction, which could overflow for the lowest int32_t. CM_Static (2)
    // gives index 1, "static"; 0 gives -1 and 5 gives 4, and both miss the table.
    const auto i = static_cast<int64_t>(mode) - 1;
    return i >= 0 && static_cast<std::size_t>(i) < configModeCount ? configModeTexts[i] : base::emptyString;
}

void TcpIpSetup::Address::assignMembers(const Address& other) {
    _usage = other._usage;
    _address = other._address;
    _ipV = other._ipV;
    _netMask = other._netMask;
    _configMode = other._configMode;
}

// Compares the stored IP version, not the written one: 5 and 4 differ here although writeMembers
// writes 4 for both.
bool TcpIpSetup::Address::equalsMembers(const Address& other) const {
    return _usage == other._usage && _address == other._address && _ipV == other._ipV &&
           _netMask == other._netMask && _configMode == other._configMode;
}

void TcpIpSetup::Address::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write(str_usage, _usage);
    w.write(K::str_address, _address);
    w.write(str_ipV, knownIpV(_ipV));
    w.write(str_netMask, _netMask);
    w.write<ConfigModeText>(str_configMode, _configMode);
}

bool TcpIpSetup::Address::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    return r.keeping<Text>(str_usage, _usage) && r.keeping<Text>(K::str_address, _address) &&
           r.custom(str_ipV,
                    [&](const json::Value& v) {
                        // Null has to be skipped before the conversion: knownIpV turns any number
                        // into 4 or 6, so the result would replace the version that is to be kept.
                        if (!v.isNull()) _ipV = knownIpV(v.asInt32());
                        return true;
                    }) &&
           r.keeping<Text>(str_netMask, _netMask) && r.keeping<ConfigModeText>(str_configMode, _configMode);
}

// ---- TcpIpSetup ---------------------------------------------------------------------------

TcpIpSetup::E_EthernetBandwidth TcpIpSetup::toEthernetBandwidth(const std::string& text) {
    for (std::size_t i = 0; i < bandwidthCount; ++i)
        if (bandwidthTexts[i] == text) return static_cast<E_EthernetBandwidth>(i);
    return EB_Auto;
}

const std::string& TcpIpSetup::toString(E_EthernetBandwidth bandwidth) {
    const auto i = static_cast<int64_t>(bandwidth);
    return i >= 0 && static_cast<std::size_t>(i) < bandwidthCount ? bandwidthTexts[i] : base::emptyString;
}

void TcpIpSetup::assignMembers(const TcpIpSetup& other) {
    _ethernetBandwidth = other._ethernetBandwidth;
    _address = other._address;
}

bool TcpIpSetup::equalsMembers(const TcpIpSetup& other) const {
    return _ethernetBandwidth == other._ethernetBandwidth && _address.equals(other._address);
}

void TcpIpSetup::writeMembers(json::Value& target) const {
    MemberWriter w(target);
    w.write<BandwidthText>(str_ethernetBandwidth, _ethernetBandwidth);
    w.write(K::str_address, _address);
}

bool TcpIpSetup::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    MemberReader r(source, stack);
    // The bandwidth is read first, so a new one stays in place even when the address list then
    // fails.
    return r.keeping<BandwidthText>(str_ethernetBandwidth, _ethernetBandwidth) && r.nested(K::str_address, _address);
}

}  // namespace tesk::schema::fragment
