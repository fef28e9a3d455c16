/*
 * Keeps one router device of the driver in step with the configuration server's channel. Creation
 * and update both run update(), which turns the owner's configuration into address, port, enabled
 * flag and status words, and then syncWithChannel(), which hands the result to the channel as a
 * job and a table entry. Status travels the other way: words collect in _status, and
 * propagateStatus() writes the differences into the owner's configuration. The channel is looked
 * up through the scanner at each use and may be null. Model entries are touched only between
 * lockModel and unlockModel.
 */
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/JobHandler.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/support/CsTrace.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Driver.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/DnsUtils.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_ltip_config_server {

using base::Logger;

// The words that propagateStatus manages: each is set or removed in the configuration to match
// _status, while status words outside this list are left as they are. A word put into _status but
// missing here would not reach the configuration.
const char* const CfgSrvDriverDevice::kStatusWords[12] = {
    "normal", "unregistered", "timeout", "out", "error", "disable", "notResponding", "incompatible",
    "cfgSrvMaintenance", "requiresExtendedMode", "requiresCompatibleMode", "unresolved"};

const char* const CfgSrvDriverDevice::kScannerType = "/~/type/fb/LON/configServerScanner";

namespace {

constexpr int32_t kStatusTimerMs = 1000;

// A dotted IPv4 text that names a usable address (not 0, not all ones).
bool isDottedAddress(const std::string& text) {
    // 0 and all ones read the same in either byte order, so the result is compared without ntohl.
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    return address.s_addr != 0 && address.s_addr != 0xFFFFFFFFu;
}

}  // namespace

// "unregistered" sits only in _status at first; the configuration sees it with the first
// propagateStatus.
CfgSrvDriverDevice::CfgSrvDriverDevice(lon_driver::DriverDevice* owner) : _owner(owner) {
    _status.set("unregistered");
}

CfgSrvDriverDevice::~CfgSrvDriverDevice() = default;

// Gives six zero bytes when there is no owner, no configuration or no parsable ID text, so callers
// always get a defined value.
void CfgSrvDriverDevice::getUniqueId(uint8_t out[6]) const {
    std::memset(out, 0, 6);
    const schema::Device* cfg = _owner != nullptr ? _owner->getCfg() : nullptr;
    if (cfg == nullptr) return;
    // The walks for doubles ask every companion: the text is parsed again only when it changed.
    const std::string& text = cfg->getMeta().getUniqueId();
    // The flag makes the first call parse even when the text is empty and so equal to a still
    // empty cached text.
    if (!_uniqueIdParsed || text != _uniqueIdText) {
        lon_driver::NeuronId id;
        // Zeroed before parsing, so a text that fails to parse does not keep the bytes of the
        // previous ID. The failure is cached too, until the text changes again.
        std::memset(_uniqueId, 0, sizeof _uniqueId);
        if (id.fromString(text)) std::memcpy(_uniqueId, id.getData(), 6);
        _uniqueIdText = text;
        _uniqueIdParsed = true;
    }
    std::memcpy(out, _uniqueId, 6);
}

// -1 stands for no owner or no configuration.
int32_t CfgSrvDriverDevice::getDeviceId() const {
    if (_owner == nullptr || _owner->getCfg() == nullptr) return -1;
    return _owner->getId();
}

std::string CfgSrvDriverDevice::getName() const { return _owner != nullptr ? _owner->getLabel() : std::string(); }

// The two directions differ. Disabling replaces all words by "disable" and writes them out;
// enabling only drops the flag and leaves _status alone, so the caller must bring in new words.
// While the flag is set, setStatus ignores incoming words.
void CfgSrvDriverDevice::setDisable(bool disabled) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s]Device ID: %i, Device Name: %s, %s\n", "CfgSrvDriverDevice::setDisable", getDeviceId(),
                      getName().c_str(), disabled ? "disabled" : "enabled");
    _disabled = disabled;
    if (disabled) {
        _status.clear();
        _status.set("disable");
        propagateStatus();
    }
}

// Also writes "disabled" into the owner's configuration, so the next update() reads the device as
// disabled and does not switch it on again.
void CfgSrvDriverDevice::setMaintenance() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s]Device ID: %i, Device Name: %s\n", "CfgSrvDriverDevice::setMaintenance", getDeviceId(),
                      getName().c_str());
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) channel->markDeviceDisabled(getDeviceId());
    _disabled = true;
    _status.clear();
    _status.set("cfgSrvMaintenance");
    propagateStatus();
    if (_owner != nullptr) _owner->setCfgValue("disabled", std::string("true"));
}

// Unlike setMaintenance, this leaves the configuration value "disabled" alone: the state lives in
// the flag and the status words only.
void CfgSrvDriverDevice::setIncompatible(const std::string& word) {
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) channel->markDeviceDisabled(getDeviceId());
    _disabled = true;
    _status.clear();
    // The reason is optional and goes beside "incompatible", not in its place. With
    // "requiresExtendedMode" both words are shown, and clearIncompatible looks for exactly such a
    // pair.
    if (!word.empty()) _status.set(word);
    _status.set("incompatible");
    propagateStatus();
}

// Acts only when the configuration, not _status, shows both "incompatible" and the given word;
// otherwise it returns false with nothing changed. A device disabled for another reason therefore
// stays disabled.
bool CfgSrvDriverDevice::clearIncompatible(const std::string& word) {
    const schema::Device* cfg = _owner != nullptr ? _owner->getCfg() : nullptr;
    if (cfg == nullptr || !util::SchemaUtil::isStatus(cfg->getMeta().getStatus(), "incompatible", true) ||
        !util::SchemaUtil::isStatus(cfg->getMeta().getStatus(), word, true))
        return false;
    setDisable(false);
    // The words go too, or the next hand-over would bring them back.
    _status.remove("incompatible");
    _status.remove("requiresExtendedMode");
    _owner->updateStatus("incompatible", false);
    _owner->updateStatus("requiresExtendedMode", false);
    return true;
}

// Null when the owner has no channel, the channel has no scanner of this type, or the scanner is
// of another class. The cast passes a null pointer through, so one check at the end covers every
// case.
CfgSrvDriverChannel* CfgSrvDriverDevice::getCfgSrvDriverChannel() const {
    driver::Channel* channel = _owner != nullptr ? _owner->getChannel() : nullptr;
    driver::app::ScannerApp* scanner = channel != nullptr ? channel->getScanner(kScannerType) : nullptr;
    auto* ipScanner = dynamic_cast<LonIpScanner*>(scanner);
    return ipScanner != nullptr ? ipScanner->getChannel() : nullptr;
}

void CfgSrvDriverDevice::setStatus(const Status& status) {
    CS_TRACE(3, "Enter");
    // A disabled device keeps the words that tell why it is off, such as "disable",
    // "cfgSrvMaintenance" or "incompatible"; words from the listener must not replace them.
    if (!_disabled) _status = status;
    // With an owner the words are not written here: the owner's one-second status timer is started
    // instead.
    if (_owner != nullptr)
        (void)_owner->getCfgSrvStatusTimer().start(_owner, kStatusTimerMs, false, -1);
    else
        propagateStatus();
}

void CfgSrvDriverDevice::clearStatus() {
    _status.clear();
    propagateStatus();
}

// Compares word by word and writes only differences. If _status holds "disable" and the
// configuration shows "normal" and "unresolved", the loop removes "normal", sets "disable" and
// removes "unresolved", and the owner then sends the whole status once. Without a difference
// nothing is sent.
void CfgSrvDriverDevice::propagateStatus() {
    if (_owner == nullptr || _owner->getCfg() == nullptr) return;
    bool changed = false;
    for (const char* word : kStatusWords) {
        bool want = _status.has(word);
        if (util::SchemaUtil::isStatus(_owner->getCfg()->getMeta().getStatus(), word, true) == want) continue;
        // Asked for only at a real difference, so an unchanged status never requests the writable
        // configuration.
        schema::Device* cfg = _owner->getCfgChangeable();
        if (cfg == nullptr) return;
        util::SchemaUtil::setStatus(cfg->getMeta().getStatus(), word, want);
        changed = true;
    }
    if (!changed) return;
    _owner->updateMaintenanceStatus();
    _owner->propagateWholeStatusNow();
}

// Takes an address in host order, stores it and writes it back into the configuration. 0 and the
// address already held are ignored, so repeated reports neither restart the channel nor rewrite
// the configuration.
void CfgSrvDriverDevice::updateIpV4Address(uint32_t address) {
    CS_TRACE(3, "0x%08x != 0x%08x?", _ipAddress, address);
    if (address == 0 || address == _ipAddress) return;
    _ipAddress = address;
    if (!_disabled)
        if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) channel->triggerStartChannelTimer(500);
    if (_owner != nullptr) {
        std::string dotted = IpToText(address, 0);
        _owner->setCfgValue("ipAddress", dotted);
        _addressValid = true;
        // update() prefers "hostName" to "ipAddress", so an old dotted host name would bring the
        // old address back; it is replaced along with the address. A real name is the user's
        // setting and stays.
        if (!_owner->hasCfgValue("hostName") || isDottedAddress(_owner->getCfgString("hostName")))
            _owner->setCfgValue("hostName", dotted);
    }
    _status.remove("unresolved");
    propagateStatus();
}

namespace {

// The configuration-server driver of the owner's driver; null outside a LON driver.
CfgSrvDriver* cfgSrvDriverOf(const lon_driver::DriverDevice* owner) {
    auto* lon = owner != nullptr ? dynamic_cast<lon_driver::LonDriver*>(owner->getDriver()) : nullptr;
    return lon != nullptr ? lon->getCfgSrvDriver() : nullptr;
}

}  // namespace

namespace {

// A dotted address as the driver's resolver reads it (host order); false for anything else.
bool resolveDotted(const std::string& text, uint32_t& address) {
    // The resolver fills in network order, while the addresses kept here are in host order. The
    // output is written even when it is 0 or all ones and the result is false, so use it only
    // after true.
    sockaddr_in resolved{};
    if (!util::DnsUtils::DnsResolver::resolve(text, reinterpret_cast<sockaddr*>(&resolved), sizeof resolved) ||
        resolved.sin_family != AF_INET)
        return false;
    address = ntohl(resolved.sin_addr.s_addr);
    return address != 0 && address != 0xFFFFFFFFu;
}

}  // namespace

// Takes an address that came from the configuration, so unlike updateIpV4Address it writes nothing
// back. It also leaves propagateStatus to the caller.
void CfgSrvDriverDevice::takeAddress(uint32_t address) {
    // Worked out before the fields are overwritten. An address that was invalid counts as changed
    // even if its number is the same, so a router that becomes resolvable again restarts the
    // channel.
    const bool changed = !_addressValid || address != _ipAddress;
    _ipAddress = address;
    _addressValid = true;
    _status.remove("unresolved");
    if (changed && !_disabled)
        if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) channel->triggerStartChannelTimer(500);
}

// Reads the owner's configuration into the fields and settles the enabled state, the status words
// and _overwrite. The result is true only when the channel has an entry whose name differs from
// the label; address changes are not reported this way, as takeAddress starts the channel timer
// itself.
bool CfgSrvDriverDevice::update() {
    CS_TRACE(3, "Enter");
    _overwrite = false;
    if (_owner == nullptr) return false;
    if (_owner->hasCfgValue("ipPort")) {
        CS_TRACE(3, "'port' %d", _owner->getCfgInt("ipPort"));
        _port = static_cast<uint16_t>(_owner->getCfgInt("ipPort"));
    }
    if (_owner->hasCfgValue("natAddress")) {
        _natText = _owner->getCfgString("natAddress");
        CS_TRACE(3, "'natAddress' %s", _natText.c_str());
    }
    // A dotted host name (or address) needs no name service: it is the router's address.
    uint32_t resolved = 0;
    // A host name, when present, alone decides the address. One that is not accepted as an address
    // marks the device "unresolved" and the stored address invalid, until updateIpV4Address
    // delivers one.
    if (_owner->hasCfgValue("hostName")) {
        _hostName = _owner->getCfgString("hostName");
        if (resolveDotted(_hostName, resolved)) {
            takeAddress(resolved);
        } else {
            _addressValid = false;
            _status.set("unresolved");
        }
        propagateStatus();
        CS_TRACE(3, "'ipAddress' %s", _hostName.c_str());
    }
    if (!_addressValid && _owner->hasCfgValue("ipAddress")) {
        const std::string text = _owner->getCfgString("ipAddress");
        CS_TRACE(3, "'ipAddress' %s", text.c_str());
        // The plain address counts only without any host name; beside an unresolved name it is
        // just traced.
        if (!_owner->hasCfgValue("hostName") && resolveDotted(text, resolved)) takeAddress(resolved);
    }
    bool disabled = _owner->getCfgString("disabled") == "true";
    CS_TRACE(3, "%s", disabled ? "disabled" : "enabled");
    CfgSrvDriver* server = cfgSrvDriverOf(_owner);
    if (server != nullptr) {
        lon_driver::DriverDevice* other = ownerOfSame(*server);
        // Another device with the same unique ID overrides this one's own setting, and the value
        // is written back so that both configurations agree.
        if (other != nullptr) {
            disabled = other->getCfgString("disabled") == "true";
            CS_TRACE(3, "%s", disabled ? "disabled" : "enabled");
            _owner->setCfgValue("disabled", std::string(disabled ? "true" : "false"));
        }
    }
    // Must come before setDisable, which changes _disabled: only the step from disabled to enabled
    // asks for an overwrite.
    if (_disabled && !disabled) _overwrite = true;
    // Remembered because setDisable(true) clears _status and setStatus replaces it; the word is
    // put back below.
    bool unresolved = _status.has("unresolved");
    setDisable(disabled);
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    if (channel != nullptr) {
        Status words;
        if (channel->getDeviceStatus(getDeviceId(), words)) setStatus(words);
    }
    if (unresolved) {
        std::fputs("Set unresolved status\n", stdout);
        _status.set("unresolved");
        propagateStatus();
    }
    const uint32_t channelAddress = channel != nullptr ? channel->getChannelAddress() : 0;
    const uint16_t channelPort = channel != nullptr ? channel->getChannelPort() : 0;
    // May run twice, once for the address and once for the port, with the same outcome. A disabled
    // router that belongs to another server is shown as under maintenance; an enabled one is to be
    // overwritten.
    auto homeDiffers = [&] {
        if (_disabled) {
            _status.clear();
            _status.set("cfgSrvMaintenance");
            propagateStatus();
        } else {
            _overwrite = true;
        }
    };
    if (_owner->hasCfgValue("configServerIP")) {
        std::string text = _owner->getCfgString("configServerIP");
        CS_TRACE(3, "'originalConfigServerIP' %s", text.c_str());
        if (isDottedAddress(text)) {
            in_addr address{};
            (void)inet_pton(AF_INET, text.c_str(), &address);
            // getChannelAddress is in host order, so the parsed address must be converted before
            // the comparison.
            _homeCfgServerAddress = ntohl(address.s_addr);
            if (channel != nullptr && channelAddress != _homeCfgServerAddress) homeDiffers();
        }
    }
    // Port 0 counts as not set and is not compared.
    if (_owner->hasCfgValue("configServerPort") && _owner->getCfgInt("configServerPort") != 0) {
        _homeCfgServerPort = _owner->getCfgInt("configServerPort");
        if (channel != nullptr && channelPort != _homeCfgServerPort) homeDiffers();
    }
    if (server != nullptr) (void)server->deleteDevicesWithSameUniqueId(*this);
    if (channel == nullptr) return false;
    const std::string label = getName();
    channel->lockModel();
    // The entry may be used only under the lock, so the comparison is finished and kept as a bool
    // before unlocking. A missing entry counts as not renamed.
    const CLtipDev* entry = channel->getDeviceById(getDeviceId());
    const bool renamed = entry != nullptr && entry->m_strName.str() != label;
    channel->unlockModel();
    return renamed;
}

lon_driver::DriverDevice* CfgSrvDriverDevice::ownerOfSame(const CfgSrvDriver& server) const {
    CfgSrvDriverDevice* other = server.findDeviceWithSameUniqueId(*this);
    return other != nullptr ? other->getOwner() : nullptr;
}

// Brings the channel in line with the state update() has just settled, so call it afterwards. The
// enable or disable goes into the job queue, while the table entry is brought up to date directly,
// as the last step.
void CfgSrvDriverDevice::syncWithChannel(CfgSrvDriverChannel& channel, bool restart) {
    const int32_t id = getDeviceId();
    (void)channel.checkConfigServerMode();
    channel.addJob(_disabled ? JobHandler::eDisableDevice : JobHandler::eEnableDevice, id);
    channel.deleteDeviceFromBlackHole(this);
    if (restart) {
        CS_TRACE(3, "Add job 'Start Channel'");
        channel.triggerStartChannelTimer(500);
    }
    // Runs once: the flag is shared with updateHost, and whichever comes first with a channel does
    // the check.
    if (_doubleCheck) {
        channel.deleteDoubleDevices(this);
        _doubleCheck = false;
    }
    channel.updateCSDeviceTable(this);
}

void CfgSrvDriverDevice::onCreate() {
    CS_TRACE(3, "Enter");
    CS_TRACE(3, "Device ID: %i", getDeviceId());
    if (CfgSrvDriver::apiLogEnabled())
        Logger::info("->[%s]Device ID: %i, Device Name: %s\n", "CfgSrvDriverDevice::onCreate", getDeviceId(),
                     getName().c_str());
    // Defaults are written only once the driver is initialized. Before that a missing "disabled"
    // stays missing, which update() reads as enabled.
    if (_owner != nullptr && _owner->getDriver() != nullptr && _owner->getDriver()->isDriverInitialized()) {
        if (!_owner->hasCfgValue("disabled")) {
            _owner->setCfgValue("disabled", std::string("false"));
            setDisable(false);
        }
        if (!_owner->hasNiLink()) _owner->addToScannerExisting(kScannerType);
    }
    (void)update();
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // A new enabled device restarts the channel in any case, whereas onUpdate does so only after a
    // rename.
    if (channel != nullptr && _owner != nullptr && _owner->isInCfgSrvChannel()) syncWithChannel(*channel, !_disabled);
    CS_TRACE(3, "Leave");
}

void CfgSrvDriverDevice::onUpdate() {
    CS_TRACE(3, "Enter");
    CS_TRACE(3, "Enter (ID: %d)", getDeviceId());
    CS_TRACE(3, "Device ID: %i", getDeviceId());
    const bool changed = update();
    CfgSrvDriverChannel* channel = getCfgSrvDriverChannel();
    // clearIncompatible has to run before syncWithChannel, because it may clear _disabled, from
    // which the choice between the enable and the disable job is made.
    if (channel != nullptr && _owner != nullptr && _owner->isInCfgSrvChannel()) {
        (void)clearIncompatible("requiresExtendedMode");
        syncWithChannel(*channel, changed);
    }
    CS_TRACE(3, "Leave");
}

void CfgSrvDriverDevice::onDelete() {
    CS_TRACE(3, "Enter Device ID: %i", getDeviceId());
    CS_TRACE(3, "Enter (ID: %d)", getDeviceId());
    if (CfgSrvDriver::apiLogEnabled())
        Logger::info("->[%s]Device ID: %i, Device Name: %s\n", "CfgSrvDriverDevice::onDelete", getDeviceId(),
                     getName().c_str());
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) {
        const int32_t id = getDeviceId();
        // Applies only to a disabled router whose home server is this one; others go straight to
        // the delete job.
        if (_homeCfgServerAddress == channel->getChannelAddress() && _disabled) {
            // The router goes back to this server's configuration before it is deleted.
            setDisable(false);
            // The order matters: the entry must exist before it can be flagged, and the flag must
            // be set before the listener gets the configure command.
            channel->updateCSDeviceTable(this);
            channel->lockModel();
            // Looked up again under the lock, since the table update does not guarantee an entry.
            if (CLtipDev* entry = channel->getDeviceById(id)) entry->m_bCheckOnly = 1;
            channel->unlockModel();
            channel->setCmdForDev(CChannelListener::eCmdDevConfigure, id);
        }
        // The deletion is only queued here, after the configure command, so the entry is still
        // there when that command is placed.
        channel->addJob(JobHandler::eDeleteDevice, id);
        channel->deleteDeviceFromBlackHole(this);
    }
    if (_owner != nullptr) _owner->removeFromScannerExisting(kScannerType);
    _status.clear();
    propagateStatus();
}

void CfgSrvDriverDevice::onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                               const base::JsonSchema& object) {
    if (CfgSrvDriver::apiLogEnabled())
        Logger::info("->[%s]linkPath: %s, linkType: %s\n", "CfgSrvDriverDevice::onRelatedObjectUpdate", linkPath.c_str(),
                     linkType.c_str());
    CS_TRACE(3, "Enter (linkPath: %s, linkType: %s)", linkPath.c_str(), linkType.c_str());
    if (Logger::isEnabled(Logger::DEBUG)) {
        if (const auto* related = dynamic_cast<const schema::Object*>(&object))
            Logger::debug("[DriverDevice::onRelatedObjectUpdate]linkPath: %s, linkType: %s, ID: %i\n", linkPath.c_str(),
                          linkType.c_str(), static_cast<int>(related->getMeta().getId()));
        else
            Logger::debug("[DriverDevice::onRelatedObjectUpdate]linkPath: %s, linkType: %s\n", linkPath.c_str(),
                          linkType.c_str());
    }
    // The cast gives null for anything but a host, which updateHost ignores; the table entry is
    // refreshed either way.
    updateHost(dynamic_cast<const schema::Host*>(&object));
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel())
        if (_owner != nullptr && _owner->isInCfgSrvChannel()) channel->updateCSDeviceTable(this);
    CS_TRACE(3, "Leave");
}

void CfgSrvDriverDevice::onRelatedObjectDelete(const std::string& linkPath, const std::string&) {
    CS_TRACE(3, "Enter (linkPath: %s)", linkPath.c_str());
}

// Every command is marked done and answered, including unknown names and commands that arrive
// without a channel. For the two known ones, done means handed to the channel, not that the router
// has carried it out.
void CfgSrvDriverDevice::onServiceCommand(driver::Command& command) {
    CS_TRACE(3, "Enter (Command: '%s')", command.getName().c_str());
    if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) {
        if (command.getName() == "updateDevice")
            channel->setCmdForDev(CChannelListener::eCmdNotify, getDeviceId());
        else if (command.getName() == "timeSync")
            channel->setCmdForDev(CChannelListener::eCmdTimeSyncDevice, getDeviceId());
    }
    if (schema::fragment::Cmd* cmd = command.getCmdChangeable())
        cmd->setProcessingState(schema::fragment::Cmd::PS_Done);
    if (_owner != nullptr && _owner->getDriver() != nullptr)
        (void)_owner->getDriver()->sendServiceCommandResponse(command);
}

// Blanks the listed fields in the object passed in, so that they do not count as differences. Pass
// a copy, as the values are lost; objects other than devices stay unchanged.
void CfgSrvDriverDevice::stripCfgForCompare(schema::Object& object) {
    CS_TRACE(3, "Enter");
    auto* device = dynamic_cast<schema::Device*>(&object);
    if (device == nullptr) return;
    schema::Device::Meta& meta = device->getMeta();
    meta.getStatus().clear();
    meta.clearInterface();
    meta.clearHardwareId();
    meta.clearHardwareSubType();
    meta.clearHardwareType();
    meta.clearLocation();
    meta.clearSerialNumber();
    meta.getTag() = schema::fragment::tagContent::Tag();
}

// Writes straight into the owner's configuration and leaves _status alone, so the next
// propagateStatus brings the words of kStatusWords back in line with _status.
void CfgSrvDriverDevice::takeStatusFrom(const schema::Object& object) {
    const auto* device = dynamic_cast<const schema::Device*>(&object);
    if (device == nullptr || _owner == nullptr) return;
    schema::Device* own = _owner->getCfgChangeable();
    if (own == nullptr) return;
    own->getMeta().setHandle(device->getMeta().getHandle());
    own->getMeta().getStatus() = device->getMeta().getStatus();
}

void CfgSrvDriverDevice::updateHost(const schema::Host* host) {
    if (host == nullptr) return;
    CS_TRACE(3, "Host ID: %i", static_cast<int>(host->getMeta().getId()));
    const std::string* address = host->getMeta().getAddress();
    // A host without an address empties the text, so no earlier address lingers.
    _hostText = address != nullptr ? *address : std::string();
    // Without a channel the flag stays set, and the check for doubles is made later by
    // syncWithChannel or the next host update.
    if (_doubleCheck)
        if (CfgSrvDriverChannel* channel = getCfgSrvDriverChannel()) {
            channel->deleteDoubleDevices(this);
            _doubleCheck = false;
        }
}

}  // namespace tesk::lon_ltip_config_server
