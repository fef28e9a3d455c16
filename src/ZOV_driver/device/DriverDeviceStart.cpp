// Starting and stopping what the driver runs for a device on the LonTalk stack: the host
// network interface, host application nodes, remote network interfaces and router pairs.
#include <cctype>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/SubnetQuery.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/lon/LonChannelServices.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "ifaceform/Util.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtPlatform.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/ip/LtIpLogicalChannel.h"
#include "platform/LonStack/ip/LtRouterApp.h"
#include "tesk/base/AddressIp4.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/HardwareTypeUtil.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CMutexLock;

namespace {

// Set by markPortConflict(). While it stands, openDeviceChannel() and startRouter() create no
// IP-852 channel on the device's port; a router start that succeeds clears it on the far half.
const std::string status_portConflict = "portConflict";
const uint8_t kNiProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
// The two port defaults replace a negative port. Port 0 is not replaced.
constexpr int32_t kDefaultIpPort = 1628;
constexpr int32_t kDefaultLsPort = 1629;
constexpr int32_t kIzotFlags = 32768;

const char* tf(bool b) { return b ? "true" : "false"; }

// Takes the most significant byte first: 0xC0A80105 gives the octets 192, 168, 1 and 5.
std::string dotted(uint32_t address) {
    const unsigned char octets[4] = {static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
                                     static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
    return base::AddressIp4(octets).toString();
}

LtUniqueId uniqueIdOf(const NeuronId& id) { return LtUniqueId(id.getData()); }

// The wait between two start attempts, taken from the driver services, or 5000 ms without them.
int32_t retryMs(const DriverDevice& device) {
    LonDriverServices* lon = device.getLonDriver();
    return lon != nullptr ? lon->getStartRetryMs() : 5000;
}

// Exactly 32 hex digits: the only key text the channel takes as it is.
bool isKeyText(const std::string& key) {
    if (key.size() != 32) return false;
    // The cast matters: isxdigit() is undefined for a negative char, which a non-ASCII byte can
    // be.
    for (char c : key)
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

}  // namespace

// ---- small accessors ---------------------------------------------------------------------------

bool DriverDevice::hasStatus(const std::string& name, bool value) const {
    // Without a configuration the answer is false for either value, so a false result for one
    // value does not prove the other.
    const schema::Device* cfg = getCfg();
    return cfg != nullptr && util::SchemaUtil::isStatus(cfg->getMeta().getStatus(), name, value);
}

// Returns the stack application that stands for this device: the router half for router types, the
// host node for an RNI or a device with an NI link, otherwise null. The pointer is borrowed from
// _routerApp or _hostNode and must not be kept across stop(), which resets them.
LtDeviceStack* DriverDevice::getInternalApp() const {
    LtDeviceStack* app = nullptr;
    if (isRouterDeviceType()) {
        app = _routerApp.get();
        if (app != nullptr && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::getInternalApp for LtRouter Device: %s has App: %p, LtaDev: %p\n",
                          getLogName().c_str(), static_cast<void*>(app), static_cast<void*>(_hostNode.get()));
        return app;
    }
    if (isRni() || hasNiLink()) {
        app = _hostNode.get();
        if (app != nullptr && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::getInternalApp for Device: %s has App: %p, LtaDev: %p\n", getLogName().c_str(),
                          static_cast<void*>(app), static_cast<void*>(app));
    }
    return app;
}

// The host node's channel comes first, the router half's second. An IP channel gives null through
// the cast, so callers need no check of their own for the kind.
LtLtLogicalChannel* DriverDevice::getLtLogicalChannel() const {
    LtLogicalChannel* channel = nullptr;
    if (_hostNode)
        channel = _hostNode->getChannel();
    else if (_routerApp)
        channel = _routerApp->getChannel();
    return dynamic_cast<LtLtLogicalChannel*>(channel);
}

void DriverDevice::setInternalOffline(bool offline) {
    if (LtDeviceStack* app = getInternalApp()) (void)app->setOffline(offline);
}

bool DriverDevice::retrieveInternalStatus(int32_t& state) {
    LtDeviceStack* app = getInternalApp();
    LtStatus status;
    // On false, state keeps the value the caller gave it.
    if (app == nullptr || app->retrieveStatus(status) != LT_NO_ERROR) return false;
    state = status.getNodeState();
    return true;
}

bool DriverDevice::readInternalUniqueId(NeuronId& id) {
    LtDeviceStack* app = getInternalApp();
    LtUniqueId uid;
    // On false, id is left unchanged.
    if (app == nullptr || app->getAddress(uid) != LT_NO_ERROR) return false;
    id = NeuronId(uid);
    return true;
}

bool DriverDevice::resetInternalPersistence() {
    LtDeviceStack* app = getInternalApp();
    return app != nullptr && app->resetPersistence() == LT_NO_ERROR;
}

namespace {

// The interface document that decides the LON interface flags: the device's "iface" link,
// else its channel's.
const schema::Iface* flagIface(const DriverDevice& device) {
    LonDriverServices* lon = device.getLonDriver();
    if (lon == nullptr) return nullptr;
    std::string link;
    // An empty link counts as none. Once the device has a link of its own, the channel is not
    // asked, even when getIface() finds no document for it.
    if (device.getLink("iface", link) && !link.empty()) return lon->getIface(base::Uri(link));
    if (const driver::Channel* channel = device.getChannel())
        if (channel->getLink("iface", link) && !link.empty()) return lon->getIface(base::Uri(link));
    return nullptr;
}

}  // namespace

bool DriverDevice::isSmipInterface() const {
    const schema::Iface* iface = flagIface(*this);
    // Without an interface document the flag is on. isIzotInterface() follows the same rule, so a
    // device with no document opens its interface with both flags set.
    return iface == nullptr || DriverUtil::isSmipInterface(*iface);
}

bool DriverDevice::isIzotInterface() const {
    const schema::Iface* iface = flagIface(*this);
    return iface == nullptr || DriverUtil::isIzotInterface(*iface);
}

// ---- borrowed channels -------------------------------------------------------------------------

bool DriverDevice::openInterface(const std::string& text, bool smip, bool izot, LtLtLogicalChannel*& channel) {
    // Cleared first, so a false return never leaves the caller with a channel. After true the
    // caller holds a reference and has to give it back through closeLtChannel().
    channel = nullptr;
    LonDriverServices* lon = getLonDriver();
    if (lon == nullptr) return false;
    LtLtLogicalChannel* opened = lon->openLtChannel(text, smip, izot);
    if (opened == nullptr) return false;
    const int error = opened->getStartError();
    // A start error of 0 is not enough: the link must exist and be open. Otherwise the channel
    // goes straight back to the driver services.
    if (error == 0 && opened->getLink() != nullptr && opened->getLink()->isOpen()) {
        channel = opened;
        return true;
    }
    (void)lon->closeLtChannel(opened);
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Can't open interface: %s, status: %d for: '%s'\n", text.c_str(), error, getLogName().c_str());
    return false;
}

void DriverDevice::closeLtChannel(LtLtLogicalChannel* channel) {
    // Does nothing for a null channel or when the driver services are gone, so callers need not
    // test for either.
    LonDriverServices* lon = getLonDriver();
    if (lon != nullptr && channel != nullptr) (void)lon->closeLtChannel(channel);
}

void DriverDevice::releaseBorrowedChannel() {
    // Given back at once: a device that runs nothing on the interface holds no reference to it.
    if (_borrowedChannel != nullptr) closeLtChannel(_borrowedChannel);
    _borrowedChannel = nullptr;
}

// ---- start -------------------------------------------------------------------------------------

void DriverDevice::startDelayed(int32_t ms) {
    // Takes the device down at once and arms the start timer, so nothing half started stays up
    // during the wait. The start methods come here when a channel or a router pair could not be
    // brought up.
    if (!hasNiLink()) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::startDelayed, stop device %s\n", getLogName().c_str());
    (void)stop();
    _restartPending = true;
    (void)_startDelayTimer.start(this, ms, false, -1);
}

// Starts what fits the kind of device: a router pair, an RNI, the local NI or a host node.
// Afterwards it brings the IP authentication and the transceiver type in line with the channel
// that now runs.
void DriverDevice::start() {
    if (!hasNiLink()) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverDevice::start] '%s'\n", getLogName().c_str());
    bool useIp = false;
    bool izot = false;
    const std::string text = getInterface(useIp, izot);
    // _startedIfaceName holds the interface of the last successful start, and stop() clears it.
    // The same text means there is nothing to do; a changed one falls through, and the start
    // methods stop the old setup before they open the new one.
    if (text == _startedIfaceName) return;

    // The device whose channel carries the IP authentication. For a router this is the IP half,
    // whichever half start() was called on.
    DriverDevice* ipDevice = this;
    if (isRouterDeviceType()) {
        DriverDevice* far = getRouterFar();
        // startRouter() runs on the near half and builds both. If this is the IzoT or IP-852 half,
        // the call therefore goes to the partner; if the partner is the IP half, it runs here.
        if (isRouterIzoT()) {
            if (far != nullptr) {
                far->startRouter();
                ipDevice = far;
            }
        } else if (isRouterLtIp() && far != nullptr && !far->isRouterIzoT()) {
            far->startRouter();
        } else if (far != nullptr && (far->isRouterLtIp() || far->isRouterIzoT())) {
            startRouter();
            ipDevice = far;
        }
    } else if (isRni()) {
        checkIPLtConfig(useIp);
        startRNI();
    } else if (isLocalNi()) {
        checkIPLtConfig(useIp);
        startNI();
    } else if (!isLtaLdv()) {
        checkIPLtConfig(useIp);
        startInternal();
    }
    // The order matters: the configured key goes to the channel first and is then read back into
    // the configuration. The other way round, the channel's old settings would overwrite a newly
    // configured key.
    ipDevice->changeIPAuthentication();
    ipDevice->getIPAuthentication();
    // False marks the call as coming from outside, so the other half of a router is checked as
    // well.
    checkTransceiverType(false);
}

bool DriverDevice::usableIpKey(const char* function) {
    // Having no key is fine; only a key that is present but malformed keeps the channel from
    // starting.
    if (!hasIpAuthKey() || isKeyText(getIpAuthKey())) return true;
    // Once per key value: the retry every few seconds would repeat it.
    const std::size_t keyHash = std::hash<std::string>()(getIpAuthKey());
    if (!_badKeyReported || keyHash != _badKeyHash) {
        // Only a hash is kept for the comparison, and the message names the device but not the
        // key.
        _badKeyReported = true;
        _badKeyHash = keyHash;
        if (Logger::isEnabled(Logger::ERROR))
            Logger::error("[DriverDevice::%s] Device '%s': \"ipAuthKey\" is not 32 hex digits, the IP-852 channel is "
                          "not started\n",
                          function, getLogName().c_str());
    }
    return false;
}

// Opens the channel a host node or NI will run on, and fills out with the interface, address and
// port found on the way. A native interface is borrowed from the driver services; an IP interface
// gets a channel owned by this device. False means that a retry has already been armed, so the
// caller only reports the device offline.
bool DriverDevice::openDeviceChannel(const char* kind, StartChannel& out) {
    out.text = getInterface(out.useIp, out.izot);
    if (Logger::isEnabled(Logger::DEBUG)) {
        if (std::string(kind) == "startRNI")
            Logger::debug("DriverDevice::startRNI, device %s use interface: %s, Use IP: %s, isIzot: %s\n",
                          getLogName().c_str(), out.text.c_str(), tf(out.useIp), tf(out.izot));
        else
            Logger::debug("DriverDevice::%s device: %s, Interface: %s UseIP: %s, isIzot: %s\n", kind, getLogName().c_str(),
                          out.text.c_str(), tf(out.useIp), tf(out.izot));
    }
    LtLogicalChannel* channel = nullptr;
    // Native interface: stop() comes first, so that a channel borrowed earlier is given back
    // before _borrowedChannel is overwritten.
    if (!out.useIp && !out.text.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::%s, stop device %s before restarting\n", kind, getLogName().c_str());
        (void)stop();
        LtLtLogicalChannel* borrowed = nullptr;
        if (openInterface(out.text, isSmipInterface(), isIzotInterface(), borrowed)) {
            _borrowedChannel = borrowed;
            channel = borrowed;
        }
    } else if (out.useIp && !out.text.empty() && !out.izot) {
        out.address = DriverUtil::getIpAddressFromInterface(out.text);
        (void)validatePort();
        out.port = getIpPort();
        // All of these must hold before an IP-852 channel is made; otherwise channel stays null
        // and the retry below applies. usableIpKey() stands last because it logs: it is asked only
        // when nothing else is in the way.
        if (out.port >= 1 && !hasStatus(status_portConflict, true) && getNeuronId().isValid() &&
            DriverUtil::isValidIpAddress(out.address) && usableIpKey(kind)) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::%s, stop device %s before starting\n", kind, getLogName().c_str());
            (void)stop();
            // Owned through _ownChannel; out.channel is only a plain pointer to it and ends with
            // stop().
            _ownChannel = std::make_shared<LtIpLogicalChannel>(getHandle(), out.address, out.port, nullptr, nullptr, 0,
                                                               nullptr);
            channel = _ownChannel.get();
        }
    } else if (out.useIp && !out.text.empty()) {
        if (std::string(kind) == "startRNI") {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::%s, stop device %s before starting\n", kind, getLogName().c_str());
            (void)stop();
        } else {
            if (std::string(kind) == "startNI" && Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::startNI with interface %s\n", out.text.c_str());
            (void)stop();
            _ownChannel = std::make_shared<LtLtLogicalChannel>("izot", out.text.c_str(), kIzotFlags, nullptr);
            channel = _ownChannel.get();
            if (std::string(kind) == "startNI" && Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::startNI with interface %s has error: %d\n", out.text.c_str(),
                              channel->getStartError());
        }
    }
    out.channel = channel;
    // No channel counts as error 1, so an interface that did not open takes the same retry path as
    // a channel that reports a start error.
    const int error = channel != nullptr ? channel->getStartError() : 1;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::%s][%p]Channel Start error: %d\n",
                      ("tesk::lon_driver::DriverDevice::" + std::string(kind)).c_str(), static_cast<void*>(this), error);
    if (error != 0) {
        // startDelayed() runs stop(), which releases the channel. After a false return out.channel
        // must therefore not be used.
        startDelayed(retryMs(*this));
        return false;
    }
    // Set before the caller builds its node on this handle. stop() clears the ID again.
    LtPlatform::setUniqueId(getHandle(), uniqueIdOf(getNeuronId()));
    return true;
}

void DriverDevice::logStartParameters(const char* nativeTitle, const char* ipTitle, const StartChannel& c) const {
    if (!Logger::isEnabled(Logger::INFO)) return;
    // Address and port are filled in only for an IP-852 interface, so an IzoT interface is logged
    // with the native title and without them.
    const bool ip = c.useIp && !c.izot;
    Logger::info("%s\n", ip ? ipTitle : nativeTitle);
    Logger::info("Label: '%s'\n", getLabel().c_str());
    if (ip) {
        Logger::info("IpAddress:\t%s\n", dotted(c.address).c_str());
        Logger::info("Port:\t%d\n", static_cast<int>(c.port));
    }
    Logger::info("Device:\t%s\n", c.text.c_str());
    Logger::info("NeuronId:\t%s\n", getNeuronId().toString().c_str());
}

// Undoes a start whose node did not register: afterwards getInternalApp() finds no host node and
// the borrowed channel is back with the driver services. A port conflict is also recorded as a
// status, which holds back further IP-852 starts.
void DriverDevice::dropHostNode(int32_t registrationResult) {
    if (registrationResult == LT_PORT_CONFLICT) markPortConflict();
    _hostNode.reset();
    releaseBorrowedChannel();
}

void DriverDevice::markPortConflict() {
    if (getLonDriver() == nullptr) return;
    setLonStatus(status_portConflict, true);
    updateMaintenanceStatus();
}

// Runs the device as a host application node: open a channel, find the interface file, register
// the node, then connect its datapoints. Whatever happens, the online status is set at the end, so
// a failed start shows as offline.
void DriverDevice::startInternal() {
    const bool standalone = isManagementStandalone();
    // In standalone management the driver assigns the address itself, so it must be valid before
    // it is installed at the end of this method.
    if (standalone) validateSubnetNode();
    StartChannel c;
    bool online = false;
    if (openDeviceChannel("startInternal", c)) {
        logStartParameters("Start an Lta Device with the following parameter:",
                           "Start an IP Lta Device with the following parameter:", c);
        std::string path;
        const schema::Device* cfg = getCfg();
        base::ProgId programId;
        if (cfg != nullptr) (void)programId.set(cfg->getMeta().getProgramId());
        const std::string resDir = getDriver() != nullptr ? getDriver()->getResDir() : std::string();
        // Clearing the path after a failed search makes sure that the fallback to the file for the
        // device type is taken. If that yields nothing either, the node is created with a null
        // path.
        if (!ifaceform::Util::findXifFile(programId, path, resDir.c_str())) path.clear();
        if (path.empty()) path = typeFileFor(getType(), resDir);
        if (Logger::isEnabled(Logger::INFO)) Logger::info("XIF File:\t'%s'\n", path.c_str());
        auto node = std::make_shared<HostDevice>(getHandle(), c.channel, path.empty() ? nullptr : path.c_str());
        // Stored before the registration result is looked at. On success the steps that follow
        // work with the stored node; on failure dropHostNode() resets it.
        _hostNode = node;
        const int32_t result = node->getRegistrationResult();
        if (result == LT_NO_ERROR) {
            setOnline(true);
            initDps();
            node->reportNvList();
            online = true;
            // Set only after a successful registration. After a failed one it stays empty, as
            // stop() left it, so the next start() does not return early.
            _startedIfaceName = c.text;
            initFileTransferDps();
            node->setFileRequestNvIndex(_fileXferIndexes[FX_FileRequest]);
            node->setFileStatusNvIndex(_fileXferIndexes[FX_FileStatus]);
            node->setFilePositionNvIndex(_fileXferIndexes[FX_FilePosition]);
            node->setObjRequestNvIndex(_fileXferIndexes[FX_ObjectRequest]);
            node->setObjStatusNvIndex(_fileXferIndexes[FX_ObjectStatus]);
            node->setDirectoryAddressNv(_fileXferIndexes[FX_DirectoryAddress]);
        } else {
            dropHostNode(result);
        }
        // An IzoT interface counts as non-IP here, so the IP-852 values are removed from the
        // device's configuration.
        setDefaultIPProperties(c.useIp && !c.izot, c.address);
        checkConfigServerObject();
    }
    // Also reached when the channel did not open; online is then still false.
    setOnlineStatus(online);
    // Placed after the start, because with a running node installDomainHere() writes the domain
    // straight into the local stack.
    if (standalone) (void)setInternalDomain(true);
}

// Like startInternal(), but for the network interface itself: the program ID is fixed, no
// interface file is searched, and the address is validated and installed whatever the management
// mode.
void DriverDevice::startNI() {
    validateSubnetNode();
    StartChannel c;
    bool online = false;
    if (openDeviceChannel("startNI", c)) {
        logStartParameters("Start an NI with the following parameter:",
                           "Start an IP NI Device with the following parameter:", c);
        auto node = std::make_shared<HostNI>(getHandle(), c.channel, kNiProgramId);
        _hostNode = node;
        const LtErrorType result = node->getRegistrationResult();
        if (result == LT_NO_ERROR) {
            online = true;
            _startedIfaceName = c.text;
        } else {
            // Resets the node just stored and records a port conflict if that was the cause.
            dropHostNode(result);
        }
        setDefaultIPProperties(c.useIp && !c.izot, c.address);
        checkConfigServerObject();
    }
    setOnlineStatus(online);
    (void)setInternalDomain(true);
}

void DriverDevice::startRNI() {
    StartChannel c;
    if (openDeviceChannel("startRNI", c)) {
        // Stored back on the device, so later starts find 1628 instead of a negative port.
        if (getRniPort() < 0) setRniPort(kDefaultIpPort);
        LtPlatform::setUniqueId(getHandle(), uniqueIdOf(getNeuronId()));
        logStartParameters("Start an RNI with the following parameter:", "Start an RNI with the following parameter:", c);
        _startedIfaceName = c.text;
        if (isLsEnabled()) startLSPA();
        setDefaultIPProperties(c.useIp && !c.izot, c.address);
        checkConfigServerObject();
        if (_hostNode) (void)_hostNode->setOffline(false);
    }
    // An RNI is reported online by its status, never by its start.
    setOnlineStatus(false);
}

void DriverDevice::startLSPA() {
    bool useIp = false;
    bool izot = false;
    const std::string text = getInterface(useIp, izot);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::startLSPA, device %s use interface: %s, Use IP: %s, isIzot: %s\n",
                      getLogName().c_str(), text.c_str(), tf(useIp), tf(izot));
    if (!_lspaObject && (!_hostNode || _hostNode->getChannel() == nullptr)) {
        stopLSPA();
        return;
    }
    // A negative port is replaced by 1629 and stored on the device.
    int32_t port = getLsPort();
    if (port < 0) {
        port = kDefaultLsPort;
        setLsPort(port);
    }
    stopLSPA();
    if (port >= 1 && !hasStatus(status_portConflict, true) && Logger::isEnabled(Logger::INFO)) {
        Logger::info("Start an LSPA with the following parameter:\n");
        Logger::info("Label: '%s'\n", getLabel().c_str());
        Logger::info("Port:\t%d\n", static_cast<int>(port));
    }
}

void DriverDevice::stopLSPA() {
    // Nothing to do without a buffer, so it can be called before each start and again from stop().
    if (!_lspaBuffer) return;
    _lspaBuffer.reset();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("stop LSPA: '%s'\n", getLogName().c_str());
}

// ---- routers -----------------------------------------------------------------------------------

void DriverDevice::logRouterParameters(const char* farKind, bool nearIp, const DriverDevice& far,
                                       const std::string& nearText, const std::string& farText, uint32_t address,
                                       int32_t port) const {
    if (!Logger::isEnabled(Logger::INFO)) return;
    base::ProgId programId;
    if (getCfg() != nullptr) (void)programId.set(getCfg()->getMeta().getProgramId());
    Logger::info("Start an %s to %s LonTalk Router with the following parameter:\n", farKind, nearIp ? "IP852" : "native");
    Logger::info("Label: '%s'\n", getLabel().c_str());
    Logger::info("Device:\t%s\n", nearText.c_str());
    // A negative port marks a partner without an IP-852 address: the IzoT call passes address 0
    // and port -1, and the partner's interface is logged instead.
    if (port < 0) {
        Logger::info("EthDevice:\t%s\n", farText.c_str());
    } else {
        Logger::info("IpAddress:\t%s\n", dotted(address).c_str());
        Logger::info("Port:\t%d\n", static_cast<int>(port));
    }
    Logger::info("LtNeuronId:\t%s\n", getNeuronId().toString().c_str());
    Logger::info("IpNeuronId:\t%s\n", far.getNeuronId().toString().c_str());
    Logger::info("LtIndex:\t%d\n", static_cast<int>(getHandle()));
    Logger::info("IpIndex:\t%d\n", static_cast<int>(far.getHandle()));
    Logger::info("Manufacturer:\t%d\n", 1);
    // The version is the last of the eight program ID bytes: an ID ending in 0x05 logs 5.
    Logger::info("Version: \t%d\n", static_cast<int>(programId.getData()[7]));
}

// Called on the near half, this builds both halves of a router: the near channel first, then the
// partner's IP-852 channel on top of it, then the two applications, which are paired last. Each
// exit goes through end(), so both halves always get the same online status and a failed attempt
// keeps no near channel.
void DriverDevice::startRouter() {
    DriverDevice* far = getRouterFar();
    bool online = false;
    bool nearUseIp = false;
    bool nearIzot = false;
    const std::string nearText = getInterface(nearUseIp, nearIzot);
    // Captures by reference, so it reports the value that online has when it runs. That is false
    // until both halves are registered, paired and set online.
    auto end = [&]() {
        // A pair that does not run holds no channel: the LON channel goes back to the driver.
        if (!_routerApp) {
            releaseBorrowedChannel();
            _ownChannel.reset();
        }
        setOnlineStatus(online);
        if (far != nullptr) far->setOnlineStatus(online);
    };
    if (nearText.empty()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("DriverDevice::startRouter, stop device %s because no Interface\n", getLogName().c_str());
        (void)stop();
        return end();
    }
    // Without a partner there is nothing to pair, and no retry is armed.
    if (far == nullptr) return end();
    bool farUseIp = false;
    bool farIzot = false;
    const std::string farText = far->getInterface(farUseIp, farIzot);
    // The halves must sit on two different interfaces. If both texts are the same, the start ends
    // here without a retry.
    if (farText.empty() || farText == nearText) return end();

    const int32_t ltIndex = getHandle();
    const int32_t ipIndex = far->getHandle();
    const uint32_t ipAddress = DriverUtil::getIpAddressFromInterface(farText);
    // stop() takes a running pair down as a whole, so handles, unique IDs and channels of both
    // halves are free before new ones are made.
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::startRouter, stop device %s before starting\n", getLogName().c_str());
    (void)stop();

    LtLogicalChannel* ltChannel = nullptr;
    // The near side is normally a borrowed LonTalk channel. An IP-852 near side gets a channel of
    // its own, with port 1628 when none is set. An IzoT near side opens nothing and goes to the
    // retry.
    if (!nearUseIp) {
        LtLtLogicalChannel* borrowed = nullptr;
        if (openInterface(nearText, isSmipInterface(), isIzotInterface(), borrowed)) {
            _borrowedChannel = borrowed;
            ltChannel = borrowed;
        }
    } else if (!nearIzot) {
        int32_t port = getIpPort();
        if (port < 0) port = kDefaultIpPort;
        const uint32_t nearAddress = DriverUtil::getIpAddressFromInterface(nearText);
        if (DriverUtil::isValidIpAddress(nearAddress)) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("DriverDevice::startRouter, create LtIp channel with ipAddress: %08X from interface: %s for "
                              "dev: %s\n",
                              static_cast<unsigned>(nearAddress), nearText.c_str(), getLogName().c_str());
            _ownChannel = std::make_shared<LtIpLogicalChannel>(ltIndex, nearAddress, port, nullptr, nullptr, 0, nullptr);
            ltChannel = _ownChannel.get();
        }
    }
    (void)validatePort();
    // The interface may become available later, so the pair is tried again after the retry time.
    if (ltChannel == nullptr) {
        startDelayed(retryMs(*this));
        return end();
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::%s][%p]Channel Start error: %d\n", "tesk::lon_driver::DriverDevice::startRouter",
                      static_cast<void*>(this), ltChannel->getStartError());
    if (ltChannel->getStartError() != 0) return end();

    if (farIzot) {
        logRouterParameters("IzoT", nearUseIp, *far, nearText,
                            farText, 0, -1);
        return end();
    }
    (void)far->validatePort();
    const int32_t ipPort = far->getIpPort();
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("DriverDevice: %s, LTIpRouter found with port: %d\n", getLogName().c_str(), static_cast<int>(ipPort));
        Logger::debug("DriverDevice: %s, LtRouterNid: %s, LTIpRouterNid: %s\n", getLogName().c_str(),
                      getNeuronId().toString().c_str(), far->getNeuronId().toString().c_str());
    }
    // Ends without arming a retry: a port below 1, a port conflict on the far half, an invalid
    // Neuron ID or an invalid address. As _routerApp is still empty, end() gives the near channel
    // back.
    if (ipPort < 1 || far->hasStatus(status_portConflict, true) || !getNeuronId().isValid() ||
        !far->getNeuronId().isValid() || !DriverUtil::isValidIpAddress(ipAddress))
        return end();
    // Asked of the far half, because the key belongs to the device that carries the IP-852
    // channel.
    if (!far->usableIpKey("startRouter")) {
        startDelayed(retryMs(*this));
        return end();
    }

    logRouterParameters("IP852", nearUseIp, *far, nearText,
                        farText, ipAddress, ipPort);
    // The IP channel is built on the near channel's LRE, so the near channel has to exist first
    // and has to outlive this one.
    auto ipChannel = std::make_shared<LtIpLogicalChannel>(ipIndex, ipAddress, ipPort, nullptr, ltChannel->getLre(), 0,
                                                          nullptr);
    // Only a LonTalk near channel has a LON link to hand over; for an IP near side the cast gives
    // null and the step is skipped.
    if (auto* lonTalk = dynamic_cast<LtLtLogicalChannel*>(ltChannel)) ipChannel->setMasterLonLink(lonTalk->getLink());
    const int ipError = ipChannel->getStartError();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::%s][%p]Start error: %d\n", "startRouter", static_cast<void*>(this), ipError);
    if (ipError != 0) {
        // Neither half runs: both stay offline (whatever "enable" says) and the pair tries again.
        ipChannel.reset();
        // The mark goes to the far half, whose port it is. While it stands, the next attempts end
        // at the status check above, before a channel is created.
        if (ipError == LT_PORT_CONFLICT) far->markPortConflict();
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[DriverDevice::startRouter] IP852 channel of '%s' on %s:%d not started (Error: %d)\n",
                         far->getLogName().c_str(), dotted(ipAddress).c_str(), static_cast<int>(ipPort), ipError);
        startDelayed(retryMs(*this));
        return end();
    }
    // Handed over only after a start without error, so a failed attempt leaves no channel behind
    // on the far half.
    far->_ownChannel = ipChannel;
    // Each half has its own handle and Neuron ID. Both IDs are set before the applications that
    // use these handles are created.
    LtPlatform::setUniqueId(ltIndex, uniqueIdOf(getNeuronId()));
    LtPlatform::setUniqueId(ipIndex, uniqueIdOf(far->getNeuronId()));
    _routerApp = std::make_shared<LtRouterApp>(ltIndex, ltChannel, 1);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::%s]pLtRouterApp: %p\n", "startRouter", static_cast<void*>(_routerApp.get()));
    // The application gets a plain pointer to the channel; far->_ownChannel is what keeps it
    // alive.
    far->_routerApp = std::make_shared<LtRouterApp>(ipIndex, ipChannel.get(), 1);
    if (_routerApp->getRegistrationResult() != LT_NO_ERROR || far->_routerApp->getRegistrationResult() != LT_NO_ERROR) {
        // Halves that are not on the stack forward nothing: not online, started again later.
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[DriverDevice::startRouter] router halves of '%s' not registered (Errors: %d, %d)\n",
                         getLogName().c_str(), static_cast<int>(_routerApp->getRegistrationResult()),
                         static_cast<int>(far->_routerApp->getRegistrationResult()));
        // startDelayed() runs stop(), which takes down both halves, also the one that did
        // register.
        startDelayed(retryMs(*this));
        return end();
    }
    // The halves refer to each other through plain pointers. The links are therefore cut with
    // setPartner(nullptr) before a half is destroyed.
    _routerApp->setPartner(far->_routerApp.get());
    far->_routerApp->setPartner(_routerApp.get());
    // In standalone management the driver commissions the router itself: each half gets its domain
    // and its router tables, and its commission command is marked as carried out. A half whose
    // domain could not be installed is skipped.
    if (isManagementStandalone()) {
        validateSubnetNode();
        for (DriverDevice* half : {this, far}) {
            if (!half->setInternalDomain(true)) continue;
            half->setRouterTables();
            // isCommissioned() reads this command: it needs the done state and a desired value
            // other than "decommission". Setting both here makes each half count as commissioned
            // without a command having been sent.
            driver::CmdTableWrapper commands(&half->getCommandTable());
            (void)commands["commission"].setDone();
            if (driver::Command* command = commands["commission"].getCmd())
                if (schema::fragment::Cmd* cmd = command->getCmdChangeable())
                    cmd->getArg()["desired"] = json::Value(std::string("commission"));
        }
    }
    (void)_routerApp->setOffline(false);
    (void)far->_routerApp->setOffline(false);
    // From here on end() reports the pair online.
    online = true;
    // A pair that runs has its port, so an earlier conflict mark no longer applies and must not
    // block the next start.
    far->setLonStatus(status_portConflict, false);

    setRouterType();
    if (Logger::isEnabled(Logger::INFO)) Logger::info("IP852 router started\n");
    far->setDefaultIPProperties(true, ipAddress);
    // Both halves remember their interface, so start() returns early on either of them while the
    // pair runs.
    far->_startedIfaceName = farText;
    _startedIfaceName = nearText;
    far->startCheckConfigServer();
    end();
}

// Takes down one half in dependency order: unpair, shut down and destroy the application, clear
// the unique ID, and release the channel last, because the application runs on it.
void DriverDevice::releaseRouterHalf() {
    if (_routerApp) {
        _routerApp->setPartner(nullptr);
        _routerApp->shutDown();
        _routerApp.reset();
    }
    LtPlatform::clearUniqueId(getHandle());
    setOnlineStatus(false);
    // A half holds either a channel of its own or a borrowed one. The borrowed one has to go back
    // to the driver services instead of being destroyed here.
    if (_ownChannel)
        _ownChannel.reset();
    else
        releaseBorrowedChannel();
}

// Called on the near half and does nothing unless that half is running.
void DriverDevice::stopRouter() {
    if (!_routerApp) return;
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverDevice::stopRouter] '%s' Enter\n", getLogName().c_str());
    if (DriverDevice* far = getRouterFar()) {
        // Unpaired first: the halves go one after the other.
        if (far->_routerApp) far->_routerApp->setPartner(nullptr);
        // The far half goes first: its IP channel was built on the LRE of the near channel, which
        // must still exist while the IP channel is destroyed.
        far->releaseRouterHalf();
    }
    releaseRouterHalf();
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverDevice::stopRouter] '%s' Exit\n", getLogName().c_str());
}

// ---- stop --------------------------------------------------------------------------------------

void DriverDevice::releaseStack() {
    // The applications are released before the channels they run on, and the partner link is cut
    // before this half goes.
    if (_routerApp) _routerApp->setPartner(nullptr);
    _routerApp.reset();
    _hostNode.reset();
    releaseBorrowedChannel();
    _ownChannel.reset();
}

// Takes down whatever the device runs, for a router the partner as well, and returns whether there
// was anything to take down. It may be called on a stopped device; the start methods rely on this
// and call it before they open anything.
bool DriverDevice::stop() {
    if (!hasNiLink()) return false;
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverDevice::stop] '%s' Enter\n", getLogName().c_str());
    DriverDevice* far = isRouterDeviceType() ? getRouterFar() : nullptr;
    // Worked out before anything is released, because the steps below clear every value it reads.
    // The partner counts only for router types.
    const bool ran = !_startedIfaceName.empty() || _routerApp || _hostNode || _ownChannel ||
                     _borrowedChannel != nullptr || (far != nullptr && (far->_routerApp || !far->_startedIfaceName.empty()));
    if (isRouterDeviceType()) {
        // Chooses the half in the same way as start(), so that stopRouter() runs on the half that
        // startRouter() ran on.
        if (isRouterIzoT()) {
            if (far != nullptr) far->stopRouter();
        } else if (isRouterLtIp() && far != nullptr && !far->isRouterIzoT()) {
            far->stopRouter();
        } else {
            stopRouter();
        }
        // The partner would otherwise keep its started interface, and its next start() would
        // return early although nothing runs.
        if (far != nullptr) far->_startedIfaceName.clear();
    }
    if (_lspaBuffer) {
        stopLSPA();
        _lspaObject.reset();
    }
    // The node goes before the channel it was built on, which is released just below.
    if (_hostNode) {
        _hostNode.reset();
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("stop internal Device: '%s'\n", getLogName().c_str());
    }
    releaseBorrowedChannel();
    _ownChannel.reset();
    LtPlatform::clearUniqueId(getHandle());
    setOnlineStatus(false);
    // Lets the next start() go ahead even on an unchanged interface.
    _startedIfaceName.clear();
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverDevice::stop] '%s' Exit\n", getLogName().c_str());
    return ran;
}

// ---- domain --------------------------------------------------------------------------------------

bool DriverDevice::setInternalDomain(bool install) {
    // Writes the device's domain entry, or clears it when install is false. True means either
    // written on the local stack or merely queued for the network, so callers must not read it as
    // confirmation from a remote device.
    bool result = false;
    if (installDomainHere(install, result)) return result;
    // Over the network the update is a step of the device: it waits for the device's answer.
    queueStep(LonExchanges::K_InstallDomain, LonExchange::P_Background, [install](DriverDevice& d) {
        // The continuation returns no further exchange, so the step ends with the domain update
        // and its outcome is not passed on.
        return d.installDomainStep(install, [](DriverDevice&, bool) { return nullptr; });
    });
    return true;
}

// True means the matter is settled here and result is valid; false means that the update has to go
// over the network. It is settled when the device has an application on the local stack, and also,
// with result false, when there is no way to reach the device.
bool DriverDevice::installDomainHere(bool install, bool& result) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::setInternalDomain '%s'\n", getLogName().c_str());
    int32_t subnet = 0;
    int32_t node = 0;
    DomainId domain;
    if (install) {
        subnet = getSubnet();
        node = getNodeId();
        domain = getDomain(0);
    } else {
        // The old address is saved before it is set to 0, because resetBindingForDestinations()
        // needs it to find the bindings that point at this device.
        const int32_t oldSubnet = getSubnet();
        const int32_t oldNode = getNodeId();
        setSubnet(0);
        setNodeId(0);
        resetBindingForDestinations(oldSubnet, oldNode);
    }
    // Removing the domain uses the same path as installing it, with an empty domain and subnet and
    // node 0.
    const LtDomain ltDomain = install ? LtDomain(domain.getData(), static_cast<int>(domain.getLength())) : LtDomain();
    const LtDomainConfiguration wanted(0, ltDomain, nullptr, subnet, node, 0);

    if (LtDeviceStack* app = getInternalApp()) {
        // For the local NI the guard is passed to HostNI::getInstance() and lives until this block
        // returns, so it spans the whole domain change.
        CMutexLock guard;
        if (isLocalNi()) (void)HostNI::getInstance(guard);
        std::vector<LtDomainConfiguration> entries{wanted};
        // A router also gets entry 1, set to a zero-length domain, so that no older second domain
        // stays in use.
        if (isRouter()) {
            LtDomain zero;
            zero.setZeroLength();
            entries.emplace_back(1, zero, nullptr, 0, 0, 0);
        }
        bool differs = false;
        // An entry that cannot be read counts as different. One difference is enough: if entry 0
        // matches and entry 1 does not, both are written again.
        for (std::size_t i = 0; i < entries.size() && !differs; ++i) {
            LtDomainConfiguration current;
            differs = app->getDomainConfiguration(static_cast<int>(i), current) != LT_NO_ERROR ||
                      !current.equals(entries[i], true);
        }
        // The node leaves the configured state only when there is something to write. An unchanged
        // domain does not disturb a running node.
        if (differs) {
            (void)app->goUnconfigured();
            for (std::size_t i = 0; i < entries.size(); ++i)
                (void)app->updateDomainConfiguration(static_cast<int>(i), entries[i], true, false);
            (void)app->goConfigured();
        }
        (void)app->setOffline(false);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Install domain: Set DomainLength: %d, Domain: '%s', Subnet: %d, Node: %d for device '%s'\n",
                          static_cast<int>(domain.getLength()), domain.toString().c_str(), static_cast<int>(subnet),
                          static_cast<int>(node), getLogName().c_str());
        result = true;
        return true;
    }
    // Without an application on the local stack the answer is false unless the network can help. A
    // local device, a missing network interface or an invalid Neuron ID settles it here; only the
    // remaining case returns false and leads to the queued step.
    result = false;
    if (isLocal()) return true;
    CMutexLock guard;
    return HostNI::getInstance(guard) == nullptr || !getNeuronId().isValid();
}

// Prepares the domain update as an exchange. All that the network part needs is copied into State
// first, so that part works without touching the device; the device is handed back only to the
// final function, which passes the outcome to then.
std::unique_ptr<LonExchange> DriverDevice::installDomainStep(bool install, ResultThen then) {
    // Nothing can be sent without a Neuron ID, so the continuation gets its failure at once.
    if (!getNeuronId().isValid()) return then(*this, false);
    const DomainId domain = install ? getDomain(0) : DomainId();
    const LtDomain ltDomain = install ? LtDomain(domain.getData(), static_cast<int>(domain.getLength())) : LtDomain();
    struct State {
        LtDomainConfiguration wanted;
        bool first = false;
        NeuronId firstId;
        int32_t timer = 0;
        int32_t retries = 0;
        bool farSide = false;
        bool other = false;
        NeuronId otherId;
        bool ok = false;
    };
    State state;
    state.wanted = LtDomainConfiguration(0, ltDomain, nullptr, install ? getSubnet() : 0, install ? getNodeId() : 0, 0);
    DriverDevice* target = getManagementTarget(state.farSide, state.timer, state.retries);
    // Without a management target the first attempt is skipped, and for a router only the one
    // through the other half remains.
    state.first = target != nullptr;
    if (state.first) state.firstId = target->getNeuronId();
    if (isRouter())
        if (DriverDevice* far = getRouterFar()) {
            // A router can also be reached through its other half, which serves as the second
            // address to try.
            state.other = true;
            state.otherId = far->getNeuronId();
        }
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            // Without a network interface ok stays false, and the continuation sees a failed
            // update.
            if (ni == nullptr) return;
            // The management target is tried first. Only if that fails is the router's other half
            // tried, with the same timer and retries but always as the far side.
            st.ok = st.first && ni->updateDomain(st.firstId, st.timer, st.retries, 0, st.wanted, false, st.farSide);
            if (!st.ok && st.other) st.ok = ni->updateDomain(st.otherId, st.timer, st.retries, 0, st.wanted, false, true);
        },
        [then](DriverDevice& owner, State& st) { return then(owner, st.ok); });
}

// ---- IP properties --------------------------------------------------------------------------------

LtIpLogicalChannel* DriverDevice::getIpChannel() const {
    // The host node comes first; a router half counts only when it is the IP-852 one. A LonTalk
    // channel gives null through the cast, so the callers skip devices without IP.
    LtDeviceStack* app = _hostNode.get();
    if (app == nullptr && isRouterLtIp()) app = _routerApp.get();
    return app != nullptr ? dynamic_cast<LtIpLogicalChannel*>(app->getChannel()) : nullptr;
}

void DriverDevice::changeIPAuthentication() {
    LtIpLogicalChannel* channel = getIpChannel();
    if (channel == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Change IP Authentication for device: %s\n", getLogName().c_str());
    uint8_t wanted[16] = {};
    const bool authenticate = hasIpAuthKey();
    base::Buffer key;
    // The key is taken over only if its text converts to exactly 16 bytes, as 32 hex digits do.
    if (util::BinaryUtils::stringToBuffer(key, getIpAuthKey(), 0) == 16) std::memcpy(wanted, key.getData(), 16);
    uint8_t current[16];
    channel->getAuthenticSecret(current);
    // Compared first, so an unchanged key is neither written nor logged again.
    if (std::memcmp(current, wanted, 16) != 0) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("Set the IP authentication key for device '%s'\n", getLogName().c_str());
        channel->setAuthenticSecret(wanted);
    }
    // Switched after the key is in place, so authentication does not come on with the previous
    // key.
    if (channel->getIsAuthenticating() != authenticate) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("Set the authentication %s for device '%s'\n", authenticate ? "enabled" : "disabled",
                         getLogName().c_str());
        channel->setAuthentication(authenticate);
    }
}

void DriverDevice::getIPAuthentication() {
    LtIpLogicalChannel* channel = getIpChannel();
    if (channel == nullptr) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Get IP Authentication for device: %s\n", getLogName().c_str());
    // Here the channel is the reference. If it authenticates, its key is written to the
    // configuration as hex text; if it does not, a configured key is removed.
    if (channel->getIsAuthenticating()) {
        uint8_t secret[16];
        channel->getAuthenticSecret(secret);
        std::string text;
        util::BinaryUtils::bufferToString(text, secret, 16, "");
        // The texts are compared, not the bytes, so a key spelled in another letter case than
        // bufferToString() produces is replaced too.
        if (text != getIpAuthKey()) setIpAuthKey(text);
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("Took over the IP authentication key of device '%s'\n", getLogName().c_str());
    } else if (hasIpAuthKey()) {
        removeIpAuthKey();
    }
}

void DriverDevice::setDefaultIPProperties(bool useIp, uint32_t address) {
    if (!useIp) {
        // Values left from an earlier IP interface are removed, so that the configuration of a
        // native device carries no IP settings.
        for (const char* key : {"ipPort", "configServerIP", "configServerPort", "configServerHostName", "ipAddress",
                                "hostName"})
            removeCfgValue(key);
        return;
    }
    sendConfigServerAddress(address);
    startConfigServerPollTimer();
    const std::string text = dotted(address);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverDevice::setDefaultIPProperties] Set IPAddress for device: %s to: %s\n", getLogName().c_str(),
                      text.c_str());
    // Compared before writing, so a restart on the same address leaves the configuration
    // untouched. The host name is set to the address text as well.
    if (getCfgString("ipAddress") != text) setCfgValue("ipAddress", text);
    if (getCfgString("hostName") != text) setCfgValue("hostName", text);
    if (driver::Channel* channel = getChannel()) {
        if (channel->getScanner("/~/type/fb/LON/configServerScanner") != nullptr) getIpLogicalChannel(address, -1);
    }
    if (getConfigServerObject() != nullptr) updateConfigServerObject();
}

void DriverDevice::getIpLogicalChannel(uint32_t address, int32_t port) {
    LtIpLogicalChannel* channel = getIpChannel();
    // The range check protects the cast below: 65536 would turn into port 0 as a 16-bit value.
    if (channel == nullptr || address == 0 || port < 1 || port > 65535) return;
    channel->setConfigServer(address, static_cast<uint16_t>(port));
}

void DriverDevice::startConfigServerPollTimer() {
    // Without the configured interval no poll timer is started; the same holds when the conversion
    // gives no positive time.
    if (!hasCfgValue("cfgServerPollIntervall")) return;
    const int32_t seconds = getCfgInt("cfgServerPollIntervall");
    LonDriverServices* lon = getLonDriver();
    const CfgSrvLinkTimings timings = lon != nullptr ? lon->getCfgSrvLinkTimings() : CfgSrvLinkTimings();
    const int32_t ms = timings.pollIntervalMs(seconds);
    if (ms > 0) (void)_cfgSrvPollTimer.start(this, ms, false, -1);
}

// Removes the stack files of an earlier IP router setup before the device starts on a native
// interface. The router configuration file serves as the marker: if it does not exist, the other
// two files are left alone.
void DriverDevice::checkIPLtConfig(bool useIp) {
    if (getLonDriver() == nullptr || useIp || getDriver() == nullptr) return;
    const std::string dbDir = getDriver()->getDbDir();
    auto pathOf = [&](const char* pattern) {
        char path[4096];
        // The directory and "ltConfig" are joined without a separator, so the database directory
        // must bring its own: "/db/" and handle 3 give "/db/ltConfig/LTIP_routerConfig3.dat".
        const int n = std::snprintf(path, sizeof(path), pattern, dbDir.c_str(), "ltConfig", static_cast<int>(getHandle()));
        // snprintf() returns the length the full text would have. A value of 4096 or more means it
        // was cut, and the path becomes empty so that no wrong file is deleted.
        return n > 0 && static_cast<std::size_t>(n) < sizeof(path) ? std::string(path) : std::string();
    };
    const std::string routerFile = pathOf("%s%s/LTIP_routerConfig%d.dat");
    if (routerFile.empty() || !LtIpFileExists(routerFile.c_str())) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::checkIPLtConfig, remove file: '%s', UseIpChannel: %s\n", routerFile.c_str(), "false");
    (void)LtIpDeleteFile(routerFile.c_str());
    for (const char* pattern : {"%s%s/IMG%d.dat", "%s%s/nodedef%d.dat"}) {
        const std::string path = pathOf(pattern);
        if (!path.empty()) (void)LtIpDeleteFile(path.c_str());
    }
}

// ---- transceiver ----------------------------------------------------------------------------------

void DriverDevice::checkTransceiverType(bool fromFar) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::checkTransceiverType for Device: %s\n", getLogName().c_str());
    LtDeviceStack* app = getInternalApp();
    if (app == nullptr) return;
    std::string type;
    std::string name;
    DriverUtil::getTransceiverName(app->getChannel(), type, name);
    // An unrecognised transceiver leaves the configured hardware type as it is.
    if (!name.empty() && name != "Unknown") {
        const schema::HardwareType hardwareType = schema::HardwareTypeUtil::toHardwareType(type);
        const schema::Device* cfg = getCfg();
        const auto& meta = cfg->getMeta();
        // The changeable configuration is requested only when type or subtype really differ or are
        // missing.
        if (!meta.hasHardwareType() || meta.getHardwareType() != hardwareType ||
            meta.getHardwareSubType() == nullptr || *meta.getHardwareSubType() != name) {
            if (schema::Device* changeable = getCfgChangeable()) {
                changeable->getMeta().setHardwareType(hardwareType);
                changeable->getMeta().setHardwareSubType(name);
            }
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::checkTransceiverType: type: %s subType: %s for Device: %s\n", type.c_str(),
                      name.c_str(), getLogName().c_str());
    // The partner is called with fromFar set, so it does not call back and the two halves cannot
    // call each other without end.
    if (isRouterDeviceType() && !fromFar) {
        if (DriverDevice* far = getRouterFar()) far->checkTransceiverType(true);
    }
}

bool DriverDevice::setTransceiverType(const std::string& type, bool force) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::setTransceiverType for Device: %s\n", getLogName().c_str());
    LtDeviceStack* app = getInternalApp();
    if (app == nullptr) return false;
    const bool ok = DriverUtil::setTransceiverType(app->getChannel(), type, force);
    // Read back after a failed change too, so the configuration follows what the channel reports
    // and not what was asked for.
    checkTransceiverType(false);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverDevice::setTransceiverType: set of transceiver comm params for Type: %s for Device: %s was "
                      "%s successful\n",
                      type.c_str(), getLogName().c_str(), ok ? "" : "NOT");
    return ok;
}

// ---- online ----------------------------------------------------------------------------------------

void DriverDevice::tryGoOnline() {
    queueStep(LonExchanges::K_TryOnline, LonExchange::P_Background, [](DriverDevice& d) { return d.tryGoOnlineStep(); });
}

// One attempt to bring the device online. Null means there is nothing to send: the attempt is not
// possible now, not needed, or already settled locally. Otherwise the returned exchange asks the
// device, and any answer that counts sets it online.
std::unique_ptr<LonExchange> DriverDevice::tryGoOnlineStep() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverDevice::tryGoOnline]\n");
    if (!canTryGoOnline()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Device::tryGoOnline] currently not possible\n");
        return nullptr;
    }
    // While one of these commands is active no attempt is made. A status query is requested
    // instead, unless one is already requested or the status timer is running.
    if (isCommandActive("commission") || isCommandActive("applicationState") || isCommandActive("applicationDownload")) {
        if (!isCommandRequested("queryStatus") && !getStatusTimer().getRunning()) {
            driver::CmdTableWrapper commands(&getCommandTable());
            (void)commands["queryStatus"].setRequest();
        }
        return nullptr;
    }
    if (getOnline() || getStatusTimer().getRunning()) return nullptr;
    if (!isManagementStandalone()) {
        // Outside standalone management the bus datapoints try first. The first one whose
        // tryGoOnline() returns true ends the step, so no extra request is sent.
        for (const auto& fb : getFbs()) {
            if (fb.second == nullptr) continue;
            for (const auto& dp : fb.second->getDps())
                if (dp.second != nullptr && dp.second->isBusDp() && dp.second->tryGoOnline()) return nullptr;
        }
    }
    // A device on the local stack needs no request: it is online as soon as its application
    // exists.
    if (hasNiLink()) {
        if (getInternalApp() != nullptr) setOnline(true);
        return nullptr;
    }
    const bool validId = getNeuronId().isValid();
    // The device must be addressable by Neuron ID or by a complete subnet and node: without a
    // valid ID, subnet 3 with node 0 is not enough.
    if (!validId && !(getSubnet() >= 1 && getNodeId() >= 1)) return nullptr;
    bool farSide = false;
    int32_t timer = 0;
    int32_t retries = 0;
    DriverDevice* target = getManagementTarget(farSide, timer, retries);
    if (target == nullptr) return nullptr;
    struct State {
        bool validId = false;
        // Standalone with a valid Neuron ID: the device's subnet is learnt instead of its status.
        bool bySubnet = false;
        NeuronId ownId;
        NeuronId targetId;
        int32_t subnet = 0;
        int32_t node = 0;
        int32_t timer = 0;
        int32_t retries = 0;
        bool farSide = false;
        bool answered = false;
        int32_t answerSubnet = -1;
    };
    State state;
    state.validId = validId;
    // This way needs the driver services, because the answer is evaluated against the local NI;
    // without them the plain status query is used.
    state.bySubnet = validId && isManagementStandalone() && getLonDriver() != nullptr;
    state.ownId = getNeuronId();
    state.targetId = target->getNeuronId();
    // Subnet and node come from the management target, whereas ownId is the device itself: only
    // the subnet query addresses the device by its own ID.
    state.subnet = target->getSubnet();
    state.node = target->getNodeId();
    state.timer = timer;
    state.retries = retries;
    state.farSide = farSide;
    return makeLonCall<DriverDevice, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            // Without a network interface answered stays false and the device's online state does
            // not change.
            if (ni == nullptr) return;
            LtStatus status;
            // One of three requests goes out: the subnet query, a status query by Neuron ID, or
            // one by subnet and node. For the status queries only the fact of an answer is used;
            // the status itself is discarded.
            if (st.bySubnet)
                st.answered = querySubnetOfDevice(*ni, st.ownId, true, st.answerSubnet);
            else if (st.validId)
                st.answered = ni->QueryStatus(st.targetId, st.timer, st.retries, status, st.farSide);
            else
                st.answered = ni->QueryStatus(st.subnet, st.node, st.timer, st.retries, status, st.farSide);
        },
        [](DriverDevice& owner, State& st) -> std::unique_ptr<LonExchange> {
            bool success = st.answered;
            // For the subnet query an answer alone is not enough: subnetChannelIdOf() must also
            // yield an id of 0 or more, which is then recorded on the device.
            if (st.bySubnet) {
                LonDriverServices* lon = owner.getLonDriver();
                const int32_t subnet =
                    subnetChannelIdOf(st.answered, st.answerSubnet, lon != nullptr ? lon->getLocalNI() : nullptr);
                success = subnet >= 0;
                if (success) owner.validateSubnetChannelId(subnet);
            }
            // A failed attempt does not set the device offline; it only leaves out the steps
            // below.
            if (!success) return nullptr;
            owner.setOnline(true);
            // The device's command processing runs at once.
            return owner.commandPass(0);
        });
}

}  // namespace tesk::lon_driver
