// The LON driver's links between its IP-852 devices and two servers: the SNTP time servers of
// the platform's SNTP app and the driver's own configuration server (the served channel).
#include <arpa/inet.h>

#include <map>
#include <set>
#include <vector>

#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/cfgsrv/NtpIpAddrsEx.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/HostNameResolver.h"
#include "ZOV_driver/lon/ServerChangeMessage.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/json/GenericJson.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CfgSrvDriverChannel;
using lon_ltip_config_server::LonIpScanner;
using lon_ltip_config_server::NtpIpAddrsEx;

namespace {

// Used for both servers, since no port is read from the SNTP app's object.
constexpr int32_t kSntpPort = 123;
const std::string kSntpAppType = "/~/type/app/sntp";

// A null or non-object value gives null, so lookups can be nested and the caller tests just the
// outermost result.
const json::Value* child(const json::Value* v, const char* name) {
    return v != nullptr && v->isObject() ? v->findProperty(name) : nullptr;
}

// "<name>/dat/value" of the app's "dp" object.
const json::Value* dpValue(const json::Value& dp, const char* name) {
    // For "primaryServer" this walks primaryServer, then dat, then value; a level that is absent
    // or not an object ends in null.
    return child(child(child(&dp, name), "dat"), "value");
}

std::string ipText(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl(address);
    return inet_ntoa(a);
}

// A text key of the device's address object, "" when missing or of another kind.
std::string textKey(const DriverDevice& device, const char* key) {
    const schema::Device* cfg = device.getCfg();
    const auto* address =
        cfg != nullptr ? dynamic_cast<const schema::fragment::deviceaddress::Object*>(cfg->getMeta().getAddress())
                       : nullptr;
    if (address == nullptr) return std::string();
    auto it = address->getValue().find(key);
    return it != address->getValue().end() && it->second.isString() ? it->second.asString() : std::string();
}

uint32_t configServerAddressOf(const DriverDevice& device) {
    const std::string text = textKey(device, "configServerIP");
    if (text.empty()) return 0;
    const in_addr_t a = inet_addr(text.c_str());
    return a == INADDR_NONE ? 0 : ntohl(a);
}

// 0 means no usable port: the key is missing, or the value lies outside 1 to 65535, as 70000 does.
int32_t configServerPortOf(const DriverDevice& device) {
    if (!device.hasCfgValue("configServerPort")) return 0;
    const int32_t port = device.getCfgInt("configServerPort");
    return port >= 1 && port <= 65535 ? port : 0;
}

// A null ni is allowed, because dynamic_cast of a null pointer gives null. A device that is not a
// network interface, or one whose scanner is of another class, gives null as well, so callers can
// pass getLocalNI() unchecked.
LonIpScanner* scannerOfNi(DriverDevice* ni) {
    auto* networkInterface = dynamic_cast<driver::NetworkInterface*>(ni);
    return networkInterface != nullptr ? dynamic_cast<LonIpScanner*>(networkInterface->getScanner(LonIpScanner::type))
                                       : nullptr;
}

}  // namespace

// The option text is a factor applied to the default timings. Text that is missing or not a
// number, and a factor of zero or less, all leave the defaults, so a bad option cannot produce
// zero or negative delays.
CfgSrvLinkTimings LonDriver::getCfgSrvLinkTimings() const {
    std::string text;
    double factor = 1.0;
    if (getOptionalParam(CfgSrvLinkTimings::kTimeScaleOption, text) && util::StringUtils::toDouble(text, factor) &&
        factor > 0 && factor != 1.0)
        return CfgSrvLinkTimings().scaled(factor);
    return CfgSrvLinkTimings();
}

// False means that no SNTP app is related, and the caller then leaves its servers alone. True with
// a zero address means that the app names no such server, and the caller then clears it. Addresses
// are in host byte order. retry is set when a name is not resolved yet, in which case the
// addresses are incomplete.
bool LonDriver::getSntpServers(uint32_t& primary, uint32_t& secondary, bool& retry) {
    primary = 0;
    secondary = 0;
    retry = false;
    const json::Value* app = nullptr;
    for (const auto& entry : getRelatedObjectCache()) {
        const auto* generic = dynamic_cast<const json::GenericJson*>(entry.second);
        if (generic == nullptr) continue;
        const json::Value* type = child(child(&generic->getValue(), "meta"), "type");
        if (type != nullptr && type->isString() && type->asString() == kSntpAppType) {
            app = &generic->getValue();
            break;
        }
    }
    if (app == nullptr) return false;
    const json::Value* dp = child(app, "dp");
    // An app without data points still counts as an app, so this is true with both addresses 0.
    if (dp == nullptr || !dp->isObject()) return true;
    // Created on first use and kept in the driver, so a later retry asks the same resolver again.
    if (!_hostNameResolver) _hostNameResolver = HostNameResolver::createSystemResolver();
    // Dotted text is the address; a plausible name asks the resolver, and one that is not
    // resolved yet asks for a retry; anything else is no server.
    auto toAddress = [&](const json::Value* value, uint32_t& out) {
        if (value == nullptr || !value->isString()) return;
        const std::string& text = value->asString();
        in_addr a{};
        if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
            out = ntohl(a.s_addr);
        } else if (HostNameResolver::isPlausibleName(text)) {
            if (!_hostNameResolver->lookup(text, out)) {
                out = 0;
                retry = true;
            }
        }
    };
    const json::Value* enable = dpValue(*dp, "enableServer");
    // With the app's own server enabled, the local host takes the primary place and
    // "primaryServer" is not read. The secondary server below is taken from the app in both cases.
    if (enable != nullptr && enable->isBoolean() && enable->asBool()) {
        if (const schema::Host* host = getFirstLocalHost()) {
            const std::string* address = host->getMeta().getAddress();
            if (address != nullptr) {
                // Wrapped in a JSON value so that the host's address goes through the same dotted
                // text or name handling as a configured one.
                const json::Value text(*address);
                toAddress(&text, primary);
            }
        }
    } else {
        toAddress(dpValue(*dp, "primaryServer"), primary);
    }
    toAddress(dpValue(*dp, "secondaryServer"), secondary);
    return true;
}

// Reads the app's servers, has the linked IP routers check them, then brings the global NTP pair
// into line and announces a change. It is also the path a retry takes, so it must stay repeatable:
// with unchanged servers it ends before the channel update and the message.
void LonDriver::checkSntpServerStatusForAllDevices() {
    uint32_t primary = 0, secondary = 0;
    bool retry = false;
    if (!getSntpServers(primary, secondary, retry)) return;
    // One unresolved name holds back both servers. Going on would treat its address 0 as a removed
    // server and clear a name that is still configured.
    if (retry) {
        (void)_sntpStatusTimer.start(this, getCfgSrvLinkTimings().sntpRetryMs, false, -1);
        return;
    }
    for (DriverDevice* device : lonDevices())
        if (device->isRouterLtIp() && device->hasNiLink())
            device->checkSntpServerStatus(primary, kSntpPort, secondary, kSntpPort);

    NtpIpAddrsEx& ntp = NtpIpAddrsEx::globalDefault();
    const NtpIpAddrsEx::List& list = ntp.updateNtpServerList();
    // Both addresses are copied before the setters run, because list is a reference into the
    // shared object.
    const uint32_t pair1 = list.address1;
    const uint32_t pair2 = list.address2;
    bool changed = false;
    auto follow = [&](uint32_t address, uint32_t pair, void (NtpIpAddrsEx::*setName)(const char*)) {
        if (address != 0 && address != pair) {
            (ntp.*setName)(ipText(address).c_str());
            changed = true;
        } else if (address == 0 && pair != 0) {
            (ntp.*setName)("");
            changed = true;
        }
    };
    follow(primary, pair1, &NtpIpAddrsEx::setHostName1);
    follow(secondary, pair2, &NtpIpAddrsEx::setHostName2);
    if (!changed) return;
    if (_cfgSrvDriver) _cfgSrvDriver->updateChannelConfiguration();
    // The driver's own IP-852 nodes follow the new servers.
    if (getMessageQueue() != nullptr)
        (void)getMessageQueue()->send(new ServerChangeMessage(
                                          ServerChangeMessage::Server{primary, 0, primary != 0 ? kSntpPort : 0},
                                          ServerChangeMessage::Server{secondary, 0, secondary != 0 ? kSntpPort : 0}),
                                      base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

// Hands the driver's own configuration server address and port to the local nodes on the IP-852
// channel. The host address is converted with ntohl first, to match the host order used for
// addresses in this code.
void LonDriver::checkIpDevicesConfigServer() {
    LonIpScanner* scanner = scannerOfNi(getLocalNI());
    if (scanner == nullptr || !_cfgSrvDriver) return;
    const int32_t port = scanner->getCfgSrvPort();
    const uint32_t address = ntohl(_cfgSrvDriver->getHostAddress());
    const driver::Channel* ip852 = findIP852Channel();
    if (ip852 == nullptr) return;
    for (DriverDevice* device : lonDevices())
        if (device->isLocal() && device->getChannel() == ip852) device->getIpLogicalChannel(address, port);
}

// Only devices whose configured address and port both match the served channel are affected; those
// that name another configuration server keep their state. On a start the device runs its own
// check, while on a stop it is marked offline at once.
void LonDriver::onConfigServerState(bool started) {
    CfgSrvDriverChannel* channel = scannerOfNi(getLocalNI()) != nullptr && _cfgSrvDriver
                                       ? _cfgSrvDriver->getCfgSrvDriverChannel()
                                       : nullptr;
    if (channel == nullptr) return;
    const uint32_t address = channel->getChannelAddress();
    const int32_t port = channel->getChannelPort();
    for (DriverDevice* device : lonDevices()) {
        if (!device->hasNiLink() || configServerAddressOf(*device) != address || configServerPortOf(*device) != port)
            continue;
        if (started)
            device->startCheckConfigServer();
        else
            device->setCfgSrvOffline(true);
    }
}

void LonDriver::updateCfgSrvDevices(bool refresh) {
    // The ids each scanner lists, read once per walk.
    std::map<const LonIpScanner*, std::set<int64_t>> listed;
    for (DriverDevice* device : lonDevices()) {
        lon_ltip_config_server::CfgSrvDriverDevice* companion = device->getConfigServerObject();
        driver::Channel* channel = device->getChannel();
        if (companion == nullptr || channel == nullptr) continue;
        const auto* scanner = dynamic_cast<const LonIpScanner*>(channel->getScanner(LonIpScanner::type));
        if (scanner == nullptr) continue;
        auto it = listed.find(scanner);
        // Devices on the same channel share a scanner, so its id list is parsed for the first of
        // them and reused. The entry is added even when the scanner has no list, and then none of
        // its devices pass the test below.
        if (it == listed.end()) {
            it = listed.emplace(scanner, std::set<int64_t>()).first;
            if (const json::Value* existing = scanner->getExisting())
                lon_ltip_config_server::CfgSrvDriver::getScannerDeviceIds(*existing, it->second);
        }
        // A device without a configuration is looked up as -1.
        if (it->second.count(device->getCfg() != nullptr ? device->getId() : -1) == 0) continue;
        if (refresh)
            companion->onUpdate();
        else
            companion->clearStatus();
    }
}

// Applies a server change to the local nodes on the IP-852 channel. This is the receiving end of
// the message sent by checkSntpServerStatusForAllDevices, and it handles configuration server
// changes too.
void LonDriver::processServerChangeMessage(const ServerChangeMessage& m) {
    const driver::Channel* ip852 = findIP852Channel();
    if (ip852 == nullptr) return;
    for (DriverDevice* device : lonDevices()) {
        if (!device->isLocal() || device->getChannel() != ip852) continue;
        if (m.change == ServerChangeMessage::SC_ConfigServer) {
            device->setNewCfgServerAddr(m.configServer.address, m.configServer.word, m.configServer.port);
            // Started after the new address is set, so the check runs against the new server.
            device->startCheckConfigServer();
        } else if (!device->isSntpServerConfigEqual(m.sntp1.address, m.sntp1.word, m.sntp1.port, m.sntp2.address,
                                                    m.sntp2.word, m.sntp2.port)) {
            // Reached only when the node's settings differ, so a repeated message does not set the
            // same servers again.
            device->setSntpServers(m.sntp1.address, m.sntp1.word, m.sntp1.port, m.sntp2.address, m.sntp2.word,
                                   m.sntp2.port);
        }
    }
}

}  // namespace tesk::lon_driver
