// The LON device's configuration-server and SNTP keys: the check of the configuration server
// that the device's own IP-852 node reports to, new server addresses, the SNTP servers and the
// maintenance status derived from the device's statuses.
#include <arpa/inet.h>

#include <string>

#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "platform/LonStack/LtDeviceStack.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "platform/LonStack/ip/LtRouterApp.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;

// Runs a timer-paced check of the configured server and turns its outcome into the progress,
// unconfigured and offline statuses. startCheckConfigServer hands the configured address and port
// to the stack's channel and arms _cfgSrvPollTimer; handleCheckConfigServer then begins a check on
// one call and polls for the result on later ones, with _cfgSrvCheckCount holding the polls left.
// Settings are read from the device's address object through small key helpers that turn missing
// or unfit values into 0 or empty text. Applying a new server address clears the SNTP keys and
// restarts the check, and SNTP changes end in a comparison with the driver's own servers.
const std::string DriverDevice::status_cfgSrvProgress = "CfgSrvProgress";
const std::string DriverDevice::status_cfgSrvUnconfigured = "CfgSrvUnconfigured";
const std::string DriverDevice::status_cfgSrvOffline = "CfgSrvOffline";
const std::string DriverDevice::status_sntpNotSynced = "sntpServerConfigNotSynced";

namespace {

constexpr int32_t kDefaultCfgServerPort = 1629;
constexpr int32_t kSntpPort = 123;

// One of these being set is enough for updateMaintenanceStatus to report maintenance.
const char* const kMaintenanceStatuses[] = {"softOffline",  "hardOffline", "applicationless",  "unconfigured",
                                            "portConflict", "wrongDomain", "cfgSrvMaintenance"};

// Host-order IPv4 address as dotted text.
std::string ipText(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &a, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

// Dotted text as a host-order address; 0 for anything else.
uint32_t ipValue(const std::string& text) {
    in_addr a{};
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

// Null when the device has no configuration, its address is not an object or the key is absent.
// The pointer leads into the configuration's own map, so do not hold it across a change of the
// keys.
const json::Value* addressKey(const DriverDevice& device, const std::string& key) {
    const schema::Device* cfg = device.getCfg();
    const auto* address =
        cfg != nullptr ? dynamic_cast<const schema::fragment::deviceaddress::Object*>(cfg->getMeta().getAddress())
                       : nullptr;
    if (address == nullptr) return nullptr;
    auto it = address->getValue().find(key);
    return it != address->getValue().end() ? &it->second : nullptr;
}

// A text key; keys of another kind read as missing ("").
std::string textKey(const DriverDevice& device, const std::string& key) {
    const json::Value* value = addressKey(device, key);
    return value != nullptr && value->isString() ? value->asString() : std::string();
}

// An integer key, as a JSON integer or decimal text; false when missing or of another kind.
bool intKey(const DriverDevice& device, const std::string& key, int64_t& out) {
    const json::Value* value = addressKey(device, key);
    if (value == nullptr) return false;
    if (value->isInteger()) {
        out = value->asInt64();
        return true;
    }
    return value->isString() && util::StringUtils::toInt64(value->asString(), out);
}

// "configServerPort", 0 when missing or outside 1..65535 (never cut to 16 bits).
int32_t cfgServerPort(const DriverDevice& device) {
    int64_t port = 0;
    // The range is tested on the 64-bit value before narrowing: 67165 gives 0, whereas cutting it
    // to 16 bits would give 1629.
    if (!intKey(device, "configServerPort", port) || port < 1 || port > 65535) return 0;
    return static_cast<int32_t>(port);
}

// Missing, unreadable and out-of-range ports all read as 0, the value isSntpServerConfigEqual uses
// for a server that is not set.
int32_t portKey(const DriverDevice& device, const std::string& key) {
    int64_t port = 0;
    return intKey(device, key, port) && port >= 0 && port <= 65535 ? static_cast<int32_t>(port) : 0;
}

CfgSrvLinkTimings timingsOf(const DriverDevice& device) {
    LonDriverServices* lon = device.getLonDriver();
    return lon != nullptr ? lon->getCfgSrvLinkTimings() : CfgSrvLinkTimings();
}

}  // namespace

// A network interface is checked through its host node, an LTIP router through its router
// application. Other devices, and nodes whose channel is not an IP logical channel, give null,
// which makes the check methods return without touching a status.
LtIpLogicalChannel* DriverDevice::getCheckChannel() const {
    LtDeviceStack* app = nullptr;
    if (isNetworkInterface())
        app = _hostNode.get();
    else if (isRouterLtIp())
        app = _routerApp.get();
    return app != nullptr ? dynamic_cast<LtIpLogicalChannel*>(app->getChannel()) : nullptr;
}

void DriverDevice::startCheckConfigServer() {
    LtIpLogicalChannel* channel = getCheckChannel();
    if (channel == nullptr) return;
    const int32_t port = cfgServerPort(*this);
    const uint32_t address = ipValue(textKey(*this, "configServerIP"));
    // Results of an earlier check are cleared first, so they do not outlive a change of the server
    // keys.
    setLonStatus(status_cfgSrvProgress, false);
    setLonStatus(status_cfgSrvOffline, false);
    // Without a usable address and port there is nothing to check, so a pending poll is stopped as
    // well.
    if (address == 0 || port == 0) {
        (void)_cfgSrvPollTimer.stop();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::startCheckConfigServer] '%s' setLonStatus: %s to true\n", getLogName().c_str(),
                          status_cfgSrvUnconfigured.c_str());
        setLonStatus(status_cfgSrvUnconfigured, true);
        return;
    }
    const CfgSrvLinkTimings timings = timingsOf(*this);
    // The stack checks the server its node reports to; a new start checks afresh.
    channel->setConfigServer(address, static_cast<uint16_t>(port));
    channel->setConfigServerCheckTimeout(timings.answerTimeoutMs);
    // Zero makes the next handleCheckConfigServer begin a new check instead of polling for the old
    // one.
    _cfgSrvCheckCount = 0;
    (void)_cfgSrvPollTimer.start(this, timings.checkFirstMs, false, -1);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::startCheckConfigServer] '%s' setLonStatus: %s to false\n", getLogName().c_str(),
                      status_cfgSrvUnconfigured.c_str());
    setLonStatus(status_cfgSrvUnconfigured, false);
}

// One step of the check cycle: begin, poll or evaluate, depending on _cfgSrvCheckCount. Each step
// arms the timer for the next one, except that after a result this depends on the poll interval
// key.
void DriverDevice::handleCheckConfigServer() {
    LtIpLogicalChannel* channel = getCheckChannel();
    if (channel == nullptr) return;
    const CfgSrvLinkTimings timings = timingsOf(*this);
    int status = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    if (_cfgSrvCheckCount < 1) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::HandleCheckConfigServer] Start CheckConfigServer for Device: '%s'\n",
                          getLogName().c_str());
        (void)channel->startConfigServerCheckEx(0, 0);
        // status is still 0 on this starting call, so control falls through to the rearm below
        // with the full number of polls left.
        _cfgSrvCheckCount = CfgSrvLinkTimings::kCheckPolls;
        setLonStatus(status_cfgSrvProgress, true);
        setLonStatus(status_cfgSrvUnconfigured, false);
        setLonStatus(status_cfgSrvOffline, false);
    } else {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::HandleCheckConfigServer] Get CheckConfigServer Complete for Device: '%s'\n",
                          getLogName().c_str());
        channel->getConfigServerCheckCompleteEx(status, address, port);
        --_cfgSrvCheckCount;
    }
    // Status 0 means no result yet. With a kCheckPolls of 3, the first two empty polls leave 2 and
    // 1 and rearm the timer; the third leaves 0 and ends the wait.
    if (status == 0) {
        if (_cfgSrvCheckCount > 0) {
            (void)_cfgSrvPollTimer.start(this, timings.checkPollMs, false, -1);
            return;
        }
        status = 5;  // no answer in all polls
    }
    // This comes before any look at the status: when the stack names neither address nor port, the
    // device shows as unconfigured even if the polls ran out.
    if (address == 0 && port == 0) {
        setLonStatus(status_cfgSrvProgress, false);
        setLonStatus(status_cfgSrvOffline, false);
        setLonStatus(status_cfgSrvUnconfigured, true);
    } else {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverDevice::HandleCheckConfigServer] CheckConfigServer has status: %d for ipAddress %08X "
                          "and port: %d for Device: '%s'\n",
                          status, address, static_cast<int>(port), getLogName().c_str());
        setLonStatus(status_cfgSrvProgress, false);
        setLonStatus(status_cfgSrvUnconfigured, false);
        // Results 1 and 2 clear the offline status, 3 to 5 set it, including the 5 assigned above
        // when polls run out; other values leave it as it was.
        if (status == 1 || status == 2)
            setLonStatus(status_cfgSrvOffline, false);
        else if (status >= 3 && status <= 5)
            setLonStatus(status_cfgSrvOffline, true);
    }
    // The next timer run starts a new check. Without a positive interval the timer stays unarmed
    // and checking rests until startCheckConfigServer is called again.
    _cfgSrvCheckCount = 0;
    int64_t seconds = 0;
    const int32_t ms = intKey(*this, "cfgServerPollIntervall", seconds) ? timings.pollIntervalMs(seconds) : 0;
    if (ms > 0) (void)_cfgSrvPollTimer.start(this, ms, false, -1);
}

void DriverDevice::setNewCfgServerAddr(uint32_t address, uint32_t word, int32_t port) {
    const std::string text = ipText(address);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("setNewCfgServerAddr: CfgSrvAddr: IP: %s, Port: %d\n", text.c_str(), static_cast<int>(port));
    // The old values must be read before the keys are overwritten, or the comparison below would
    // find no change.
    const std::string oldText = textKey(*this, "configServerIP");
    int64_t oldPort = 0;
    const bool hadPort = intKey(*this, "configServerPort", oldPort);
    setCfgValue("configServerIP", text);
    setCfgValue("configServerPort", port);
    if (text != oldText) setCfgValue("configServerHostName", text);
    // A port key that was missing counts as a change, even when the new port is 0 and so equals
    // the initial oldPort.
    const bool changed = text != oldText || !hadPort || oldPort != port;
    if (hasNiLink() && changed) {
        if (lon_ltip_config_server::CfgSrvDriverDevice* companion = getConfigServerObject())
            if (lon_ltip_config_server::CfgSrvDriverChannel* channel = companion->getCfgSrvDriverChannel())
                channel->triggerStartChannelTimer(500);
    }
    // All three values being zero also disables the device through its configuration.
    if (address == 0 && word == 0 && port == 0) setCfgValue("disabled", std::string("true"));
}

void DriverDevice::sendConfigServerAddress(uint32_t address) {
    const std::string text = ipText(address);
    int64_t port = kDefaultCfgServerPort;
    // Assigned again so that the default holds whatever a failed read left in port.
    if (!intKey(*this, "configServerPort", port)) port = kDefaultCfgServerPort;
    const std::string current = textKey(*this, "configServerIP");
    const std::string own = textKey(*this, "ipAddress");
    const uint32_t currentValue = ipValue(current);
    if (currentValue == 0 || currentValue == 0xFFFFFFFFu || own.empty() || current != own) return;
    if (!hasNiLink()) return;
    lon_ltip_config_server::CfgSrvDriverDevice* companion = getConfigServerObject();
    // A new address equal to the device's own would change nothing, so no request is sent.
    if (companion == nullptr || companion->isDisabled() || text == own) return;
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Set ConfigServer Address to %s, Port: %d\n", text.c_str(), static_cast<int>(port));
    requestSetConfigServer(address, static_cast<int32_t>(port));
    applyNewCfgServerAddr(address, 0, static_cast<int32_t>(port));
}

void DriverDevice::applyNewCfgServerAddr(uint32_t address, uint32_t /*word*/, int32_t port) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("setNewCfgServerAddr: IP: %s, Port: %d\n", ipText(address).c_str(), static_cast<int>(port));
    // All-zero arguments make setSntpServers remove the address and port keys of both servers.
    setSntpServers(0, 0, 0, 0, 0, 0);
    if (getCheckChannel() != nullptr) startCheckConfigServer();
}

void DriverDevice::setSntpServers(uint32_t address1, uint32_t word1, int32_t port1, uint32_t address2,
                                  uint32_t word2, int32_t port2) {
    struct Server {
        uint32_t address;
        uint32_t word;
        int32_t port;
        const char* ipKey;
        const char* portKey;
        // Both lines serve as format strings: clearLine must take one string, setLine three, in
        // the order IP, port, device name.
        const char* clearLine;
        const char* setLine;
    };
    const Server servers[2] = {
        {address1, word1, port1, "sntpServerIP1", "sntpServerPort1", "clear sntpServer 1 for device: %s\n",
         "set sntpServer 1 IP: %s, Port; %s to extension for device: %s\n"},
        {address2, word2, port2, "sntpServerIP2", "sntpServerPort2", "clear sntpServer 2 for device: %s\n",
         "set sntpServer 2 IP: %s, Port; %s to extension for device: %s\n"},
    };
    for (const Server& s : servers) {
        // A server is removed only when address and word are both 0; otherwise its keys are
        // written, with the port as text that intKey can read back.
        if (s.address == 0 && s.word == 0) {
            removeCfgValue(s.ipKey);
            removeCfgValue(s.portKey);
            if (Logger::isEnabled(Logger::DEBUG)) Logger::debug(s.clearLine, getLogName().c_str());
            continue;
        }
        const std::string ip = ipText(s.address);
        const std::string port = std::to_string(s.port);
        setCfgValue(s.ipKey, ip);
        setCfgValue(s.portKey, port);
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug(s.setLine, ip.c_str(), port.c_str(), getLogName().c_str());
    }
    LonDriverServices* lon = getLonDriver();
    uint32_t primary = 0, secondary = 0;
    bool retry = false;
    // The comparison uses the driver's servers, not the arguments just stored. When the driver
    // supplies none, the status stays as it was.
    if (lon != nullptr && lon->getSntpServers(primary, secondary, retry))
        checkSntpServerStatus(primary, kSntpPort, secondary, kSntpPort);
}

bool DriverDevice::isSntpServerConfigEqual(uint32_t address1, uint32_t word1, int32_t port1, uint32_t address2,
                                           uint32_t word2, int32_t port2) const {
    // An unset server is compared with port 0 because its missing port key reads as 0; a passed
    // port of 123 would otherwise report a difference.
    if (address1 == 0 && word1 == 0) port1 = 0;
    if (address2 == 0 && word2 == 0) port2 = 0;
    return address1 == ipValue(textKey(*this, "sntpServerIP1")) && port1 == portKey(*this, "sntpServerPort1") &&
           address2 == ipValue(textKey(*this, "sntpServerIP2")) && port2 == portKey(*this, "sntpServerPort2") &&
           word1 == 0 && word2 == 0;
}

void DriverDevice::checkSntpServerStatus(uint32_t address1, int32_t port1, uint32_t address2, int32_t port2) {
    if (!isRouterLtIp()) return;
    // With neither server key filled in the status is cleared, whatever servers the driver has.
    const bool anySet = !textKey(*this, "sntpServerIP1").empty() || !textKey(*this, "sntpServerIP2").empty();
    setLonStatus(status_sntpNotSynced, anySet && !isSntpServerConfigEqual(address1, 0, port1, address2, 0, port2));
}

void DriverDevice::setCfgSrvOffline(bool offline) { setLonStatus(status_cfgSrvOffline, offline); }

// Recomputed from scratch on each call, so maintenance is also cleared once no listed status is
// set or when the device has no configuration.
void DriverDevice::updateMaintenanceStatus() {
    const schema::Device* cfg = getCfg();
    bool maintenance = false;
    if (cfg != nullptr)
        for (const char* name : kMaintenanceStatuses)
            if (util::SchemaUtil::isStatus(cfg->getMeta().getStatus(), name, true)) {
                maintenance = true;
                break;
            }
    setMaintenanceStatus(maintenance);
}

}  // namespace tesk::lon_driver
