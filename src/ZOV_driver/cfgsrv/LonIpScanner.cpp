/*
 * Connects the scanner block's datapoints with the served channel. afterCreate reads the scan
 * range, builds the channel and applies "enable"; later changes arrive in onDpDatUpdate, which
 * passes them to the channel, the configuration-server driver and the framework's app in that
 * order. The scan range lives both in members and in datapoints: setDefaults writes a computed
 * range to both, while setScanProperties lets a usable datapoint win and fills the others from the
 * members.
 */
#include "ZOV_driver/cfgsrv/LonIpScanner.h"

#include <arpa/inet.h>

#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "ZOV_driver/core/LonDriver.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"

namespace tesk::lon_ltip_config_server {

using base::Logger;

const std::string LonIpScanner::type = "/~/type/fb/LON/configServerScanner";
const std::string LonIpScanner::dp_enable = "enable";
const std::string LonIpScanner::dp_updateDevices = "updateDevices";
const std::string LonIpScanner::dp_startAddress = "startAddress";
const std::string LonIpScanner::dp_endAddress = "endAddress";
const std::string LonIpScanner::dp_startPort = "startPort";
const std::string LonIpScanner::dp_endPort = "endPort";
const std::string LonIpScanner::dp_cfgSrvPort = "cfgSrvPort";
const std::string LonIpScanner::dp_aggregationTime = "aggregationTime";
const std::string LonIpScanner::dp_reorderTimeout = "reorderTimeout";
const std::string LonIpScanner::dp_channelTimeout = "channelTimeout";
const std::string LonIpScanner::dp_authentication = "authentication";
const std::string LonIpScanner::dp_authenticationKey = "authenticationKey";
const std::string LonIpScanner::dp_mode = "mode";
const std::string LonIpScanner::dp_configurationDump = "configurationDump";

namespace {

// Null when the block's driver is missing or is not a LON driver; afterCreate then makes no
// channel, and onDpDatUpdate only serves the framework's app.
lon_driver::LonDriver* lonDriverOf(const driver::Fb& fb) { return dynamic_cast<lon_driver::LonDriver*>(fb.getDriver()); }

// A port datapoint holds an integer or a number; read as unsigned.
bool portValue(const json::Value* v, uint32_t& port) {
    // On false the port is left untouched, so the caller keeps its own value and writes that to
    // the datapoint.
    if (v == nullptr || (!v->isInteger() && !v->isNumber())) return false;
    port = v->asUint32();
    return true;
}

}  // namespace

LonIpScanner::LonIpScanner() = default;

// The channel holds a pointer to this scanner, so it is told and deleted here, while the scanner's
// members still exist.
LonIpScanner::~LonIpScanner() {
    if (_channel) {
        _channel->onDelete();
        _channel.reset();
    }
}

const json::Value* LonIpScanner::value(const std::string& name) const { return getDpValueObj(name); }

bool LonIpScanner::getEnable() const {
    const json::Value* v = value(dp_enable);
    return v != nullptr && v->isBoolean() && v->asBool();
}

bool LonIpScanner::getUpdateDevices() const {
    const json::Value* v = value(dp_updateDevices);
    return v != nullptr && v->isBoolean() && v->asBool();
}

namespace {
// Stricter than portValue: a value that is a number but not an integer reads as 0 here.
int32_t integerOf(const json::Value* v) { return v != nullptr && v->isInteger() ? v->asInt32() : 0; }
std::string textOf(const json::Value* v) { return v != nullptr && v->isString() ? v->asString() : std::string(); }
}  // namespace

int32_t LonIpScanner::getCfgSrvPort() const { return integerOf(value(dp_cfgSrvPort)); }
int32_t LonIpScanner::getAggregationTime() const { return integerOf(value(dp_aggregationTime)); }
int32_t LonIpScanner::getReorderTimeout() const { return integerOf(value(dp_reorderTimeout)); }
int32_t LonIpScanner::getChannelTimeout() const { return integerOf(value(dp_channelTimeout)); }

bool LonIpScanner::getAuthentication() const {
    const json::Value* v = value(dp_authentication);
    return v != nullptr && v->isBoolean() && v->asBool();
}

std::string LonIpScanner::getAuthenticationKey() const { return textOf(value(dp_authenticationKey)); }
std::string LonIpScanner::getMode() const { return textOf(value(dp_mode)); }
std::string LonIpScanner::getConfigurationDump() const { return textOf(value(dp_configurationDump)); }

const json::Value* LonIpScanner::getExisting() const {
    const json::Value* v = value(dpName_existing);
    return v != nullptr && v->isObject() ? v : nullptr;
}

void LonIpScanner::setDpInt(const std::string& name, int32_t v) {
    setDpValueObj(name, new json::Value(static_cast<int>(v)), nullptr, true);
}

void LonIpScanner::setDpString(const std::string& name, const std::string& v) {
    setDpValueObj(name, new json::Value(v), nullptr, true);
}

void LonIpScanner::setDpBool(const std::string& name, bool v) { setDpValueObj(name, new json::Value(v), nullptr, true); }

// ---- scanner app ---------------------------------------------------------------------------

void LonIpScanner::getDeviceIds(std::set<int>& ids) {
    // Cleared before the checks, so an early return leaves an empty set and not the caller's old
    // ids.
    ids.clear();
    const driver::Device* own = getDevice();
    if (own == nullptr || own->getChannel() == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::getConfiguredDeviceIds] no channel\n");
        return;
    }
    const json::Value* existing = getExisting();
    if (existing == nullptr) return;
    std::set<int64_t> found;
    CfgSrvDriver::getScannerDeviceIds(*existing, found);
    for (int64_t id : found) ids.insert(static_cast<int>(id));
}

driver::app::ScannerApp::AllowCreation LonIpScanner::createAllowed(const std::string&, const schema::Device& device) {
    if (!_channel) return AC_Allowed;
    const auto* address = dynamic_cast<const schema::fragment::deviceaddress::Object*>(device.getMeta().getAddress());
    std::string ipText;
    int32_t port = 0;
    if (address != nullptr) {
        auto ip = address->getValue().find("configServerIP");
        if (ip != address->getValue().end() && ip->second.isString()) ipText = ip->second.asString();
        auto p = address->getValue().find("configServerPort");
        // The port may come as text or as a number. A missing one stays 0 and so matches only when
        // "cfgSrvPort" reads as 0 too.
        if (p != address->getValue().end()) port = p->second.isString() ? std::atoi(p->second.asString().c_str()) : p->second.asInt32();
    }
    in_addr parsed{};
    if (ipText.empty() || inet_pton(AF_INET, ipText.c_str(), &parsed) != 1) return AC_Allowed;
    const uint32_t server = ntohl(parsed.s_addr);
    return server == _channel->getChannelAddress() && port == getCfgSrvPort() ? AC_Allowed : AC_Denied;
}

bool LonIpScanner::scannerEnabled() { return getEnable(); }

void LonIpScanner::onDpDatUpdate(const std::string& dpId, driver::Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonIpScanner::%s]Enter (%s)\n", "tesk::lon_ltip_config_server::LonIpScanner::onDpDatUpdate",
                      dpId.c_str());
    if (lon_driver::LonDriver* lon = lonDriverOf(*this)) {
        const json::Value& v = dp.getCurrentValue();
        // Before afterCreate has made the channel, a change of "enable" passes it by; nothing is
        // lost, as afterCreate reads the datapoint itself at its end. A value that is not boolean
        // true disables the channel.
        if (dpId == dp_enable && _channel) {
            if (v.isBoolean() && v.asBool())
                _channel->enableChannel();
            else
                _channel->disableChannel();
        } else if (dpId == dp_updateDevices && _channel && v.isBoolean() && v.asBool()) {
            cleanupNonexistingDeviceId();
        }
        if (CfgSrvDriver* server = lon->getCfgSrvDriver()) server->onNiDpUpdate(dpId, v);
    }
    ScannerApp::onDpDatUpdate(dpId, dp);
}

void LonIpScanner::afterCreate() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonIpScanner::%s]Enter\n", "tesk::lon_ltip_config_server::LonIpScanner::afterCreate");
    // The datapoints exist once the app's own creation has run.
    ScannerApp::afterCreate();
    (void)setScanProperties();
    lon_driver::LonDriver* lon = lonDriverOf(*this);
    if (lon == nullptr) return;
    CfgSrvDriver* server = lon->getCfgSrvDriver();
    in_addr host{};
    // The address is stored without conversion. Without a configuration-server driver the channel
    // is still created, with address 0 and no orphans channel.
    host.s_addr = server != nullptr ? server->getHostAddress() : 0;
    _channel = std::make_unique<CfgSrvDriverChannel>(lon, server != nullptr ? &server->getOrphansChannel() : nullptr, host);
    // Set before onCreate, so that the channel already knows its scanner when it sets itself up.
    _channel->setLonIpScanner(this);
    _channel->onCreate();
    if (getEnable())
        _channel->enableChannel();
    else
        _channel->disableChannel();
}

// ---- the scan range ------------------------------------------------------------------------

void LonIpScanner::setDefaults(uint32_t address, uint32_t netmask, bool force) {
    // Empties only the members; the datapoints keep their text, and the next setScanProperties
    // reads it back.
    if (address == 0 || netmask == 0) {
        _startAddress.clear();
        _endAddress.clear();
    } else {
        const uint32_t first = (address & netmask) + 1;
        const uint32_t last = (address | ~netmask) - 1;
        // Start and end are checked separately, so an address that is already set survives while
        // the other one is filled in.
        if (_startAddress.empty() || force) {
            _startAddress = IpToText(first, 0);
            setDpString(dp_startAddress, _startAddress);
        }
        if (_endAddress.empty() || force) {
            _endAddress = IpToText(last, 0);
            setDpString(dp_endAddress, _endAddress);
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonIpScanner::%s]Start address: %s, End address: %s\n",
                      "tesk::lon_ltip_config_server::LonIpScanner::setDefaults", _startAddress.c_str(),
                      _endAddress.c_str());
    if (_startPort == 0) _startPort = kDefaultStartPort;
    if (_endPort == 0) _endPort = kDefaultEndPort;
}

bool LonIpScanner::setScanProperties() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[LonIpScanner::%s]Enter\n", "tesk::lon_ltip_config_server::LonIpScanner::setScanProperties");
    const json::Value* start = value(dp_startAddress);
    // An empty string counts as a held value and empties the member, which lets a later
    // setDefaults fill it without force.
    if (start != nullptr && start->isString()) {
        _startAddress = start->asString();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[LonIpScanner::%s]Start Address: %s\n",
                          "tesk::lon_ltip_config_server::LonIpScanner::setScanProperties", _startAddress.c_str());
    } else {
        setDpString(dp_startAddress, _startAddress);
    }
    const json::Value* end = value(dp_endAddress);
    if (end != nullptr && end->isString())
        _endAddress = end->asString();
    else
        setDpString(dp_endAddress, _endAddress);
    // The defaults go in before the datapoints are read, so a port datapoint without a number
    // receives 1620 or 1639 and not 0.
    if (_startPort == 0) _startPort = kDefaultStartPort;
    if (_endPort == 0) _endPort = kDefaultEndPort;
    uint32_t port = 0;
    if (portValue(value(dp_startPort), port))
        _startPort = port;
    else
        setDpInt(dp_startPort, static_cast<int32_t>(_startPort));
    // Looked up before setDpInt below may give the datapoint a value, so the result tells what was
    // there on entry, even if it held no number.
    const bool hasEnd = value(dp_endPort) != nullptr;
    if (portValue(value(dp_endPort), port))
        _endPort = port;
    else
        setDpInt(dp_endPort, static_cast<int32_t>(_endPort));
    return hasEnd;
}

// The order matters: setDefaults first writes the computed range to the datapoints, then
// setScanProperties reads them back. The other way round, the members could differ from the
// datapoints after a call with address 0.
void LonIpScanner::setAddressRange(uint32_t address, uint32_t netmask, bool force) {
    setDefaults(address, netmask, force);
    (void)setScanProperties();
}

}  // namespace tesk::lon_ltip_config_server
