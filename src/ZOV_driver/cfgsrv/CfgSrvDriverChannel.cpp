/*
 * Keeps the model of one served channel in step with the scanner's settings and the driver's
 * devices, and runs the listener that serves it. Timers drive much of it through onTimer: a
 * changed configuration arms the start timer, which waits for an idle listener, copies device
 * states into the model, queues the commission command and then arms the store timer. An IP scan
 * runs beside this: found addresses become queued probes, sent through the same listener. The
 * listener's thread shares the model, so the model's lock guards it; settings corrected under that
 * lock go back to the scanner after its release.
 */
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZOV_driver/cfgsrv/CChannelListener.h"
#include "ZOV_driver/cfgsrv/CLtipChannel.h"
#include "ZOV_driver/cfgsrv/CLtipConfigServer.h"
#include "ZOV_driver/cfgsrv/CLtipDev.h"
#include "ZOV_driver/cfgsrv/CLtipNATDevice.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/EventMessage.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/cfgsrv/Status.h"
#include "ZOV_driver/cfgsrv/UpdateMsg.h"
#include "ZOV_driver/cfgsrv/Utilities.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "ZOV_driver/lon/ServerChangeMessage.h"
#include "ZOV_driver/support/CArchive.h"
#include "ZOV_driver/support/CFile.h"
#include "ZOV_driver/support/CsTrace.h"
#include "platform/LonStack/LtOs.h"
#include "platform/LonStack/LtUniqueId.h"
#include "platform/LonStack/ip/LtIpPktHeader.h"
#include "platform/LonStack/ip/LtIpRequest.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/BinaryUtils.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::lon_ltip_config_server {

using base::Logger;
using lon_driver::DriverDevice;

// Names of the driver's optional parameters. The constructor has readSettings read them before it
// starts a timer, because the first delays already depend on the time scale.
const char* const CfgSrvDriverChannel::kTimeScaleOption = "cfgSrvTimeScale";
const char* const CfgSrvDriverChannel::kScanScriptOption = "cfgSrvScanScript";
const char* const CfgSrvDriverChannel::kScanPortsOption = "cfgSrvScanPorts";
const char* const CfgSrvDriverChannel::kTestRoutersOption = "cfgSrvTestRouters";
const char* const CfgSrvDriverChannel::kTestRouterBaseOption = "cfgSrvTestRouterBase";

namespace {

// The type that createNewRouter writes into the document of each router it reports to the scanner.
constexpr const char* kTypeConfigServer = "/~/type/dev/configServer";

// Only logs; the caller still has to leave by itself, with the result that suits it.
void missingDriver() { Logger::error("LON base driver missing\n"); }

// The cast gives null both for a null driver and for one of another class, so a caller needs one
// test for the two cases.
lon_driver::LonDriver* lonOf(driver::Driver* driver) { return dynamic_cast<lon_driver::LonDriver*>(driver); }

// A dotted IPv4 text in host order; false for anything else, 0 and all ones.
bool dottedAddress(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    // For 0 and all ones the output is already written when this returns false. A caller must not
    // go on with it; readSettings parses its default into the same variable instead.
    return address != 0 && address != 0xFFFFFFFFu;
}

// Exactly 32 hex digits, high nibble first.
bool parseKey(const std::string& text, uint8_t key[16]) {
    // The length is tested first, so that i / 2 below stays within the 16 bytes of key.
    if (text.size() != 32) return false;
    for (size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        int nibble = 0;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            return false;
        // The even digit assigns and the odd one is or-ed in, so the former content of key does
        // not matter: "3f" stores 0x30 first and then 0x3F. A bad digit further on leaves the key
        // half written, and the caller has to discard it.
        if (i % 2 == 0)
            key[i / 2] = static_cast<uint8_t>(nibble << 4);
        else
            key[i / 2] = static_cast<uint8_t>(key[i / 2] | nibble);
    }
    return true;
}

// The comparison runs in 64 bits and narrows only afterwards. An unsigned 4294967295 with the
// limits 16 and 500 therefore gives 500, and not the lower limit that a value narrowed to -1 would
// give.
int32_t clampTo(int64_t value, int32_t low, int32_t high) {
    return static_cast<int32_t>(std::min<int64_t>(high, std::max<int64_t>(low, value)));
}

}  // namespace

// Works on a copy and leaves the object itself unscaled.
CfgSrvDriverChannel::Timings CfgSrvDriverChannel::Timings::scaled(double factor) const {
    Timings t = *this;
    // Each delay is rounded and kept at 1 ms or more: 200 ms with a factor of 0.001 would round to
    // 0. A delay missing from this list would not follow the time scale.
    for (int32_t* ms : {&t.jobFirst, &t.jobTrigger, &t.jobAgain, &t.jobIdle, &t.tick, &t.startRetry, &t.storeConfig,
                        &t.testRouter, &t.checkConfig, &t.scannerUpdate, &t.scanStop, &t.scanRestart, &t.probePacing})
        *ms = std::max<int32_t>(1, static_cast<int32_t>(std::lround(*ms * factor)));
    return t;
}

CfgSrvDriverChannel::CfgSrvDriverChannel(driver::Driver* driver, CLtipChannel* orphans, in_addr host)
    : _driver(driver), _orphans(orphans) {
    // Must come before the timers are started below, since they take their delays from the scaled
    // _timings.
    readSettings();
    CS_TRACE(0, "Enter");
    // Kept in network order, as in_addr holds it; users of the number convert it with ntohl.
    _hostAddress = host.s_addr;
    // 0 stands for a mask not known yet. updateConfig passes the range to the scanner only when
    // address and mask are both set.
    _netmask = 0;
    (void)_jobTimer.start(this, _timings.jobFirst, false, -1);
    (void)_tickTimer.start(this, _timings.tick, true, -1);
}

CfgSrvDriverChannel::~CfgSrvDriverChannel() {
    // The script's reader calls back into this object: it must be over first.
    cancel();
    // Blocks until the script's run is over; only then may the timers and the model go.
    wait();
    // The timers' handler works on the model, so they are stopped before the model is released. A
    // timer added to the class belongs in this list too.
    for (base::Timer* t : {&_jobTimer, &_tickTimer, &_orphanImportTimer, &_startChannelTimer, &_storeConfigTimer,
                           &_progressTimer, &_testRouterTimer, &_checkConfigTimer, &_scannerUpdateTimer, &_scanStopTimer,
                           &_probeTimer})
        (void)t->stop();
    _model.reset();
    _saved.reset();
    clearJobs();
}

// A setting that is absent or empty leaves its default in force, and so does one that cannot be
// used.
void CfgSrvDriverChannel::readSettings() {
    if (_driver == nullptr) return;
    std::string text;
    if (_driver->getOptionalParam(kTimeScaleOption, text) && !text.empty()) {
        char* end = nullptr;
        const double factor = std::strtod(text.c_str(), &end);
        // The whole text has to be a number: "2x" stops strtod before the end and is refused. The
        // two comparisons also turn away "nan", which fails both, and "inf", which exceeds 1000.
        if (end != nullptr && *end == 0 && factor > 0.0 && factor <= 1000.0)
            _timeScale = factor;
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[CfgSrvDriverChannel] setting %s '%s' is no factor above 0; 1 is used\n", kTimeScaleOption,
                            text.c_str());
    }
    // Scales fresh defaults, not the present _timings, so that reading the settings again would
    // not multiply the factor in twice.
    _timings = Timings().scaled(_timeScale);
    if (_driver->getOptionalParam(kScanScriptOption, text) && !text.empty()) m_strScript = text;
    if (_driver->getOptionalParam(kScanPortsOption, text) && !text.empty()) {
        const long ports = std::strtol(text.c_str(), nullptr, 10);
        // Text without a leading number gives 0 and falls outside the range, so the default stays.
        // 65536 is the number of all ports from 0 to 65535.
        if (ports >= 1 && ports <= 65536) _scanPorts = static_cast<int32_t>(ports);
    }
    // Test routers need the exact text "true"; other spellings and an absent setting switch them
    // off.
    _testRoutersAllowed = _driver->getOptionalParam(kTestRoutersOption, text) && text == "true";
    std::string base = kDefaultTestRouterBase;
    if (_driver->getOptionalParam(kTestRouterBaseOption, text) && !text.empty()) base = text;
    // The base is parsed even when it is the default text, so _testRouterBase is filled on this
    // one path whichever text was chosen.
    if (!dottedAddress(base, _testRouterBase)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[CfgSrvDriverChannel] setting %s '%s' is no address; %s is used\n", kTestRouterBaseOption,
                            base.c_str(), kDefaultTestRouterBase);
        (void)dottedAddress(kDefaultTestRouterBase, _testRouterBase);
    }
}

// Scales a delay written as a number at the call: 500 with a factor of 0.01 gives 5 ms. Members of
// _timings are scaled already and must not pass through here, or the factor would count twice.
int32_t CfgSrvDriverChannel::scaledMs(int32_t ms) const {
    if (_timeScale == 1.0) return std::max<int32_t>(1, ms);
    return std::max<int32_t>(1, static_cast<int32_t>(std::lround(ms * _timeScale)));
}

template <typename F>
void CfgSrvDriverChannel::forEachCompanion(bool inChannelOnly, F f) {
    // Without a driver the callback is not run at all, and the caller gets no sign of it.
    if (_driver == nullptr) return;
    // Collected first: the callbacks may change the device map.
    std::vector<DriverDevice*> devices;
    for (const auto& entry : _driver->getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device != nullptr && device->getConfigServerObject() != nullptr) devices.push_back(device);
    }
    // The companion is fetched again because an earlier callback may have taken it away. The
    // device pointers are not checked again, so a callback must not delete a device directly;
    // deleteDoubleDevices posts a command for that reason.
    for (DriverDevice* device : devices) {
        CfgSrvDriverDevice* companion = device->getConfigServerObject();
        if (companion == nullptr || (inChannelOnly && !device->isInCfgSrvChannel())) continue;
        f(*device, *companion);
    }
}

// Does nothing without a model. Callers nest: deleteDevice holds the lock while getDeviceById
// takes it again, so the lock has to let the same thread in twice, and each lock needs its own
// unlock.
void CfgSrvDriverChannel::lockModel() {
    if (_model) _model->Lock();
}

void CfgSrvDriverChannel::unlockModel() {
    if (_model) _model->Unlock();
}

// Host order; 0 when there is no model. createNewRouter compares it with the server address a
// router reports, to tell whether that router is already ours.
uint32_t CfgSrvDriverChannel::getChannelAddress() {
    if (!_model) return 0;
    lockModel();
    const uint32_t address = _model->m_dwIpAddress;
    unlockModel();
    return address;
}

uint16_t CfgSrvDriverChannel::getChannelPort() {
    if (!_model) return 0;
    lockModel();
    const uint16_t port = _model->m_wPort;
    unlockModel();
    return port;
}

// While this is true, setCmdForDev drops its commands and startChannelListner returns without
// queueing a commission.
bool CfgSrvDriverChannel::listenerScans() {
    if (!_model || _model->m_pListener == nullptr) return false;
    lockModel();
    const bool scans = _model->m_pListener->m_bScan != 0;
    unlockModel();
    return scans;
}

// scanNetwork switches this on. It goes off when the scan-stop timer fires, or at once when a
// range is refused or a zero range cancels the scan.
void CfgSrvDriverChannel::setListenerScan(bool on) {
    if (!_model || _model->m_pListener == nullptr) return;
    lockModel();
    _model->m_pListener->m_bScan = on ? 1 : 0;
    unlockModel();
}

// ---- jobs ----------------------------------------------------------------------------------

bool CfgSrvDriverChannel::isIdle() {
    // A missing model or listener counts as busy, not as idle, so the start timer keeps retrying
    // until both exist.
    if (!_model || _model->m_pListener == nullptr) return false;
    CChannelListener& listener = *_model->m_pListener;
    // Both places must be empty: a command in the slot is work not yet finished even when nothing
    // waits in the queue.
    return listener.commandInSlot() == 0 && listener.queuedCommands() == 0;
}

// Asks for a doJob soon; after it has run, onTimer goes on with jobAgain or jobIdle, depending on
// whether jobs are left.
void CfgSrvDriverChannel::triggerJobTimer() { (void)_jobTimer.start(this, _timings.jobTrigger, false, -1); }

// Marks the entry disabled and queues the delete command; taking it out of the model is left to
// doDeleteDevice.
void CfgSrvDriverChannel::deleteDevice(int32_t teskId) {
    CS_TRACE(0, "Enter");
    if (!_enabled || !_model) return;
    lockModel();
    CLtipDev* dev = getDeviceById(teskId);
    bool disabled = true;
    // getDeviceById returns null without a listener, so a non-null dev also means that m_pListener
    // can be used. The old flag is read before it is overwritten, because it decides below whether
    // the channel is started again.
    if (dev != nullptr) {
        disabled = dev->m_bDisabled != 0;
        // A late answer of a router on its way out must not get it configured again.
        dev->m_bDisabled = 1;
        (void)_model->m_pListener->QueueCommand(CChannelListener::eCmdDelete, dev);
    }
    unlockModel();
    // A router that was disabled already, or is unknown, causes no new start.
    if (dev != nullptr && !disabled) triggerStartChannelTimer(500);
}

// Acts only on the step from enabled to disabled, so a second call queues nothing.
void CfgSrvDriverChannel::disableDevice(int32_t teskId) {
    if (!_enabled || !_model) return;
    lockModel();
    CLtipDev* dev = getDeviceById(teskId);
    const bool act = dev != nullptr && dev->m_bDisabled == 0;
    if (act) {
        dev->m_bDisabled = 1;
        (void)_model->m_pListener->QueueCommand(CChannelListener::eCmdEmptyMembers, dev);
    }
    unlockModel();
    // Called after the unlock and after the queueing above, so the commission command is queued
    // behind the one that empties the router's member list.
    if (act) startChannelListner();
}

// Only clears the flag: unlike disableDevice it queues no command and starts nothing, and it also
// works while the channel is disabled.
void CfgSrvDriverChannel::enableDevice(int32_t teskId) {
    if (!_model) return;
    lockModel();
    if (CLtipDev* dev = getDeviceById(teskId)) {
        CS_TRACE(0, "Enable device %s\n", dev->m_strName.c_str());
        dev->m_bDisabled = 0;
    }
    unlockModel();
}

void CfgSrvDriverChannel::timeSync() {
    CS_TRACE(0, "Enter");
    // The command is queued with no device, since the sweep is not bound to a single router.
    if (!_enabled || !_model || _model->m_pListener == nullptr) return;
    (void)_model->m_pListener->QueueCommand(CChannelListener::eCmdTimeSyncSweep, nullptr);
}

void CfgSrvDriverChannel::timeSyncDev(int32_t teskId) {
    CS_TRACE(0, "Enter (a_iTeskId: %d)", static_cast<int>(teskId));
    setCmdForDev(CChannelListener::eCmdTimeSyncDevice, teskId);
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverChannel::checkDeviceConfig(int32_t teskId) {
    CS_TRACE(0, "Enter (a_iTeskId: %d)", static_cast<int>(teskId));
    if (!_model) return;
    lockModel();
    bool ask = false;
    if (CLtipDev* dev = getDeviceById(teskId)) {
        const int32_t status = dev->GetStatus();
        CS_TRACE(0, "Status: %08x (%s)", static_cast<unsigned>(status), dev->m_strName.c_str());
        // A router with the STATUS_OUT bit set is not asked for its configuration.
        if ((status & CLtipDev::STATUS_OUT) == 0) {
            CS_TRACE(0, "Set CheckDevConfigure (a_iTeskId: %d)", static_cast<int>(teskId));
            // Set before the command is queued, so that the listener's thread finds the flag when
            // it takes the command up.
            dev->m_bCheckOnly = 1;
            ask = true;
        }
    }
    unlockModel();
    // Sent after the unlock; setCmdForDev looks the router up again by its id, so no pointer is
    // carried out of the locked part.
    if (ask) setCmdForDev(CChannelListener::eCmdDevConfigure, teskId);
    CS_TRACE(0, "Leave");
}

// Drops the command, and does not defer it, when the channel is disabled, a scan is running or the
// id is unknown. The caller is not told.
void CfgSrvDriverChannel::setCmdForDev(int32_t code, int32_t teskId) {
    CS_TRACE(0, "Enter (a_iDevTeskId: %d)", static_cast<int>(teskId));
    if (!_enabled || !_model || _model->m_pListener == nullptr) return;
    lockModel();
    CLtipDev* dev = getDeviceById(teskId);
    if (dev != nullptr && _model->m_pListener->m_bScan == 0) (void)_model->m_pListener->QueueCommand(code, dev);
    unlockModel();
    CS_TRACE(0, "Leave");
}

// ---- engine entries ------------------------------------------------------------------------

CLtipDev* CfgSrvDriverChannel::getDeviceById(int32_t teskId) {
    // The lock taken here ends with the method. A caller that uses the returned pointer has to
    // hold the lock itself around the call and the use, or the entry could go in between.
    if (!_model || _model->m_pListener == nullptr) return nullptr;
    lockModel();
    CLtipDev* found = nullptr;
    // The first null from at() ends the walk. A match does not end it, so if several live entries
    // carry the id, the last one is returned.
    for (int i = 0;; ++i) {
        CLtipDev* dev = _model->m_devices.at(i);
        if (dev == nullptr) break;
        if (dev->m_iDeviceId != teskId) continue;
        if (dev->m_deletionTime != 0) {
            // An entry on its way out is never handed to anybody.
            CS_TRACE(0, "PANIC at CLtipDev %p\n", static_cast<void*>(dev));
            continue;
        }
        found = dev;
    }
    unlockModel();
    return found;
}

// Copies the status while the lock is held; when the router is unknown, status keeps what the
// caller put in.
bool CfgSrvDriverChannel::getDeviceStatus(int32_t teskId, Status& status) {
    if (!_model) return false;
    lockModel();
    CLtipDev* dev = getDeviceById(teskId);
    if (dev != nullptr) status = dev->m_status;
    unlockModel();
    return dev != nullptr;
}

// Sets the flag and no more. In contrast to disableDevice it neither tells the router nor starts
// the channel, and it also acts while the channel is disabled.
void CfgSrvDriverChannel::markDeviceDisabled(int32_t teskId) {
    if (!_model) return;
    lockModel();
    if (CLtipDev* dev = getDeviceById(teskId)) dev->m_bDisabled = 1;
    unlockModel();
}

// ---- life cycle ----------------------------------------------------------------------------

void CfgSrvDriverChannel::enableChannel() {
    // A repeated call does nothing, so the driver's checks below run once for each change from
    // disabled to enabled.
    if (_enabled) return;
    _enabled = true;
    triggerStartChannelTimer(500);
    if (lon_driver::LonDriver* lon = lonOf(_driver)) {
        lon->checkIpDevicesConfigServer();
        lon->updateCfgSrvDevices(false);
        // The checks of the nodes naming this server run now: an offline mark would stay
        // with no check left to clear it.
        lon->setConfigServerOfNiDevices(true);
    }
}

// Leaves the model and the listener in place. The cleared flag is what stops new work, as
// startChannelListner, syncDevices and setCmdForDev all test it.
void CfgSrvDriverChannel::disableChannel() {
    if (!_enabled) return;
    _enabled = false;
    if (lon_driver::LonDriver* lon = lonOf(_driver)) {
        lon->updateCfgSrvDevices(false);
        lon->setConfigServerOfNiDevices(false);
    }
}

void CfgSrvDriverChannel::onCreate() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[CfgSrvDriverChannel::%s]Enter\n", "onCreate");
    CS_TRACE(0, "Enter\n");
    CS_TRACE(3, "Enter (ID: %d)", 0);
    if (_driver == nullptr) {
        missingDriver();
        return;
    }
    lon_driver::LonDriver* lon = lonOf(_driver);
    if (lon != nullptr) {
        // Address and mask are settled first, because updateConfiguration below takes _hostAddress
        // as it stands by then.
        if (CfgSrvDriver* server = lon->getCfgSrvDriver()) server->updateHostFromDriver();
        if (const schema::Niface* niface = lon->getConfigServerNiface()) (void)updateConfig(*niface);
    }
    // Has to exist before updateConfiguration, which returns false without a model and would arm
    // no start.
    _model = std::make_unique<CLtipChannel>();
    CS_TRACE(0, "Load configuration");
    if (_scanner != nullptr) {
        // The dump is read into _saved only; the live model gets its routers from the driver's
        // devices. An empty or short dump gives an empty model, so that _saved is not null once a
        // scanner is known.
        _saved = readDump(_scanner->getConfigurationDump());
        if (!_saved) _saved = std::make_unique<CLtipChannel>();
    }
    if (updateConfiguration()) triggerStartChannelTimer(500);
    if (_driver->isDriverInitialized()) triggerCheckConfigTimer();
    (void)_scannerUpdateTimer.start(this, _timings.scannerUpdate, false, -1);
    if (lon != nullptr) {
        lon->updateCfgSrvDevices(true);
        lon->setConfigServerOfNiDevices(true);
    }
    CS_TRACE(0, "Leave");
}

// A start is armed only if a served value changed, so an update that touches nothing here does not
// queue another commission.
void CfgSrvDriverChannel::onUpdate() {
    CS_TRACE(0, "Enter");
    if (updateConfiguration()) triggerStartChannelTimer(500);
    CS_TRACE(0, "Leave");
}

void CfgSrvDriverChannel::onDelete() {
    CS_TRACE(0, "Enter");
    CS_TRACE(3, "Enter");
    // The driver's devices are told before the model goes.
    if (lon_driver::LonDriver* lon = lonOf(_driver)) {
        lon->updateCfgSrvDevices(false);
        lon->setConfigServerOfNiDevices(false);
    }
    // The start, store and probe timers may still fire after this; what they call tests _model
    // first.
    _model.reset();
}

// ---- configuration -------------------------------------------------------------------------

bool CfgSrvDriverChannel::updateConfig(const schema::Niface& niface) {
    // An address or mask missing from the document leaves the former value in place. inet_addr
    // returns network order, as both members keep it.
    const schema::Niface::Inet* inet = niface.getInet();
    if (inet != nullptr && inet->getAddress() != nullptr) _hostAddress = inet_addr(inet->getAddress()->c_str());
    if (inet != nullptr && inet->getNetmask() != nullptr) _netmask = inet_addr(inet->getNetmask()->c_str());
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[CfgSrvDriverChannel::%s]IP address: %08x, Netmask: %08x\n", "updateConfig", _hostAddress,
                      _netmask);
    // The scanner takes host order. If the address, the mask or the scanner is missing, the
    // scanner-update timer is armed to try later and the result is false.
    if (_hostAddress != 0 && _netmask != 0 && _scanner != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[CfgSrvDriverChannel::%s]LON IP scanner: %p\n", "updateConfig", static_cast<void*>(_scanner));
        _scanner->setAddressRange(ntohl(_hostAddress), ntohl(_netmask), true);
        return true;
    }
    (void)_scannerUpdateTimer.start(this, _timings.scannerUpdate, false, -1);
    return false;
}

bool CfgSrvDriverChannel::checkConfigServerMode() {
    if (_scanner == nullptr || !_model) return false;
    // The marks are cleared first and set anew below from the present devices; otherwise a router
    // whose double has gone would stay marked.
    resetIncompatibleMode();
    const std::string mode = _scanner->getMode();
    // -1 means that the mode text was not recognised. The model then keeps its flags and its
    // member limit, and no change is reported.
    int32_t compatible = -1;
    int32_t standard = -1;
    if (mode == "compatible") {
        CS_TRACE(0, "Compatible Mode");
        disableDoubleIpAddress();
        compatible = 1;
        standard = 0;
    } else if (mode == "standard") {
        CS_TRACE(0, "Standard Mode");
        disableDoubleIpAddress();
        compatible = 0;
        standard = 1;
    } else if (mode == "extendedNat") {
        CS_TRACE(0, "Extended NAT Mode");
        resetIncompatibleMode();
        compatible = 0;
        standard = 0;
    }
    if (compatible < 0) return false;
    lockModel();
    // Only the two flags are compared, since the member limit follows from them. Going from
    // "standard" to "compatible" turns 0/1 into 1/0 and the limit from 256 into 40;
    // updateConfiguration takes the result as a reason to replace the listener.
    const bool changed = _model->m_bCompatibleMode != compatible || _model->m_bStandardMode != standard;
    _model->m_bCompatibleMode = compatible;
    _model->m_bStandardMode = standard;
    _model->m_iMaxMembers = compatible ? 40 : 256;
    unlockModel();
    return changed;
}

void CfgSrvDriverChannel::resetIncompatibleMode() {
    if (_driver == nullptr) {
        missingDriver();
        return;
    }
    // Walks every companion, those outside the channel too, because a mark may sit on a router
    // that is no longer a member.
    forEachCompanion(false, [&](DriverDevice&, CfgSrvDriverDevice& companion) {
        // True means that a mark was really removed; the channel is then started again so that it
        // takes this in.
        if (companion.clearIncompatible("requiresExtendedMode")) triggerStartChannelTimer(500);
    });
}

// Fills the model from the host address and the scanner and returns whether a served value
// changed. It fills under the lock, then posts and writes back after the unlock, and only then
// replaces the listener. Every call reads all settings again, so it may be repeated at any time;
// the caller arms the start.
bool CfgSrvDriverChannel::updateConfiguration() {
    CS_TRACE(0, "Enter");
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[CfgSrvDriverChannel::%s]Enter IP address %08X\n", "updateConfiguration", _hostAddress);
    if (_driver == nullptr) {
        missingDriver();
        return false;
    }
    if (!_model) return false;
    CLtipChannel& m = *_model;
    bool changed = false;
    bool refused = false;
    // Values the scanner gets back, written once the model is unlocked: a write goes outward.
    int32_t portBack = -1, reorderBack = -1, timeoutBack = -1, aggregationBack = -1;

    m.Lock();
    // Kept for the comparison after the unlock, so that a change message is posted only when
    // address or port really differ.
    const uint32_t servedAddress = m.m_dwIpAddress;
    const uint16_t servedPort = m.m_wPort;
    uint32_t address = ntohl(_hostAddress);
    // Without a host address the system's own is asked for. All ones is what a failed conversion
    // gives; it is turned into 0, the mark for no address.
    if (_hostAddress == 0) {
        char dotted[32] = {};
        (void)vxsAddrDotted(dotted);
        address = vxsAddrGetAddr(dotted);
        if (address == 0xFFFFFFFFu) address = 0;
    }
    if (m.m_dwIpAddress != address) changed = true;
    m.m_dwIpAddress = address;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[CfgSrvDriverChannel::%s]IP address %08X\n", "updateConfiguration", address);
    m.m_strDescription = "This could be your channel";
    m.m_iNodeKind = 1;
    m.m_id = 0;
    // A port is searched only while the model has none; a later call keeps the one found.
    if (m.m_wPort == 0) {
        uint16_t candidate = kInitialListenerPort;
        // The candidates are the initial port, then the second one, then that one plus 1 and so
        // on. The search ends at 65535 without testing it, which also keeps the 16-bit count from
        // wrapping to 0.
        while (candidate != 65535 &&
               m.DoCheck1stLevelFullAddr(m.m_dwIpAddress, candidate, m.m_strName2.c_str(), &m, 0) != 0) {
            candidate = candidate == kInitialListenerPort ? kSecondPortCandidate : static_cast<uint16_t>(candidate + 1);
            m.m_bDynamicPort = 1;
        }
        m.m_wPort = candidate;
    }
    // Created once; later calls keep the present one, including one that loadConfig brought in.
    if (m.m_pConfigServer == nullptr) m.m_pConfigServer = new CLtipConfigServer(&m, nullptr);
    if (_scanner != nullptr) {
        const int32_t port = _scanner->getCfgSrvPort();
        // A configured port beats the one chosen above. For a value outside 1 to 65535 the model's
        // port stays and is handed to the scanner after the unlock.
        if (port >= 1 && port <= 65535) {
            if (m.m_wPort != port) changed = true;
            m.m_wPort = static_cast<uint16_t>(port);
        } else {
            // No usable port configured: the chosen one is served and shown.
            portBack = m.m_wPort;
        }
        // The port served is the one the scanner shows, never one the kernel picks.
        m.m_bDynamicPort = 0;

        const bool wanted = _scanner->getAuthentication();
        uint8_t key[16] = {};
        const bool valid = parseKey(_scanner->getAuthenticationKey(), key);
        // Refused means authentication is wanted but the key cannot be parsed. If it is not
        // wanted, a bad key does not matter.
        refused = wanted && !valid;
        const int32_t flag = wanted && valid ? 1 : 0;
        // Clears what parseKey may have left half written, and an unused key too. Otherwise
        // editing a key while authentication is off would count as a change and replace the
        // listener.
        if (!flag) std::memset(key, 0, sizeof key);
        if (flag != m.m_bAuthentication || std::memcmp(key, m.m_authKey, sizeof key) != 0) changed = true;
        m.m_bAuthentication = flag;
        std::memcpy(m.m_authKey, key, sizeof key);
        CS_TRACE(0, "Authentication: %s, 16-byte key %s", flag ? "on" : "off", flag ? "set" : "not set");

        CSPerfCfg& perf = m.m_perf;
        const int32_t reorder = _scanner->getReorderTimeout();
        // 0 switches m_bEscrow on and leaves the time alone, which is why only the flag is
        // compared in that branch. Other values are held to 1 to 1000 and corrected at the
        // scanner: 2000 becomes 1000, and -5 becomes 1.
        if (reorder == 0) {
            if (perf.m_bEscrow != 1) changed = true;
            perf.m_bEscrow = 1;
        } else {
            const int32_t time = clampTo(reorder, 1, 1000);
            if (time != reorder) reorderBack = time;
            if (perf.m_bEscrow != 0 || perf.m_iEscrowTime != time) changed = true;
            perf.m_bEscrow = 0;
            perf.m_iEscrowTime = time;
        }

        // The unsigned view lets one upper limit cover negative settings too: -1 reads as
        // 4294967295 and ends as 1500. 0 is kept as it is.
        const uint32_t timeout = static_cast<uint32_t>(_scanner->getChannelTimeout());
        const int32_t channelTimeout = timeout > 1500 ? 1500 : static_cast<int32_t>(timeout);
        if (timeout > 1500) timeoutBack = 1500;
        if (m.m_iChannelTimeout != channelTimeout) changed = true;
        m.m_iChannelTimeout = channelTimeout;

        const uint32_t aggregation = static_cast<uint32_t>(_scanner->getAggregationTime());
        CS_TRACE(0, "Aggregation time out from configuration: %u", aggregation);
        // 0 switches aggregation off. Other values are held to 16 to 500 and written back if they
        // were corrected: 10 becomes 16, and 800 becomes 500.
        if (aggregation == 0) {
            if (perf.m_bAggregation != 0) changed = true;
            perf.m_bAggregation = 0;
        } else {
            const int32_t time = clampTo(aggregation, 16, 500);
            if (static_cast<uint32_t>(time) != aggregation) aggregationBack = time;
            if (perf.m_bAggregation != 1 || perf.m_iAggregationTime != time) changed = true;
            perf.m_bAggregation = 1;
            perf.m_iAggregationTime = time;
        }
    }
    m.m_iChannelId = 0;
    // Carries the closing quote after the name, because the error text below opens one and leaves
    // it to this string to close it.
    const std::string name = m.m_strName.str() + "' at " + IpToText(m.m_dwIpAddress, m.m_wPort);
    // Copied while the lock is held, so that the comparison and the message after the unlock use
    // one consistent pair.
    const uint32_t newAddress = m.m_dwIpAddress;
    const uint16_t newPort = m.m_wPort;
    m.Unlock();
    if (newAddress != servedAddress || newPort != servedPort) postServerChange(newAddress, newPort);

    // Runs after the unlock because it walks the devices and may mark some; it takes the lock
    // itself for the flags.
    if (checkConfigServerMode()) changed = true;
    if (_scanner != nullptr) {
        // A negative value means there is nothing to write. What is written lies within the
        // limits, so a call that follows from the write finds nothing to correct and the exchange
        // ends.
        if (portBack >= 0) _scanner->setCfgSrvPort(portBack);
        if (reorderBack >= 0) _scanner->setReorderTimeout(reorderBack);
        if (timeoutBack >= 0) _scanner->setChannelTimeout(timeoutBack);
        if (aggregationBack >= 0) _scanner->setAggregationTime(aggregationBack);
    }
    // Acts only when the verdict on the key changes, so the error is logged once and not at every
    // update. A change in either direction also forces a new listener: one that does not serve, or
    // one that serves again.
    if (refused != _keyRefused) {
        // A wrong key must not leave the channel served without authentication.
        if (refused)
            Logger::error("[CfgSrvDriverChannel::updateConfiguration] channel '%s: the authentication key is not 32 "
                          "hex digits; the channel is not served until it is\n",
                          name.c_str());
        setScannerError(refused);
        _keyRefused = refused;
        changed = true;
    }
    // With a refused key the new listener is installed but not set up. newIpDevice and sendProbe
    // test isRunning for this case.
    if (m.m_pListener != nullptr && changed) replaceListener(!refused);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[CfgSrvDriverChannel::%s]IP address %08X, Port. %d\n", "updateConfiguration", m.m_dwIpAddress,
                      static_cast<int>(m.m_wPort));
    CS_TRACE(0, "Leave");
    // Comes after the listener has been replaced, and runs even if nothing changed, so that device
    // changes still reach the model.
    addAllDevicesToCSDeviceTable();
    return changed;
}

void CfgSrvDriverChannel::postServerChange(uint32_t address, uint16_t port) {
    base::MessageQueue* queue = _driver != nullptr ? _driver->getMessageQueue() : nullptr;
    // An address or port of 0 names no server that others could use, so nothing is posted.
    if (queue == nullptr || address == 0 || port == 0) return;
    // The queue owns the message, also when the send fails.
    (void)queue->send(new lon_driver::ServerChangeMessage(lon_driver::ServerChangeMessage::Server{address, 0, port}),
                      base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

void CfgSrvDriverChannel::replaceListener(bool start) {
    // Needs a model and a driver; the caller, updateConfiguration, has checked both and has
    // released the lock.
    CLtipChannel& m = *_model;
    // Deleting joins the old thread, which takes the model's lock for its passes: not under it.
    delete m.m_pListener;
    auto* listener = new CChannelListener();
    // Port, retry scale and queue are set before SetupListener puts the listener to work with
    // them.
    listener->m_wPort = m.m_wPort;
    // The time scale as a percentage, at least 1: a factor of 0.5 gives 50, and 0.001 gives 1
    // instead of 0.
    listener->m_iRetryPercent = static_cast<uint32_t>(std::max(1L, std::lround(_timeScale * 100.0)));
    listener->m_pDriverQueue = _driver->getMessageQueue();
    lockModel();
    m.m_pListener = listener;
    unlockModel();
    // A failed setup is only logged. The listener stays installed, so the next changed setting
    // replaces it and tries again.
    if (start) {
        if (!listener->SetupListener(&m) && Logger::isEnabled(Logger::ERROR))
            Logger::error("[CfgSrvDriverChannel::updateConfiguration] channel '%s' is not served on port %d\n",
                          m.m_strName.c_str(), static_cast<int>(m.m_wPort));
    }
    lockModel();
    listener->m_pOrphanChannel = _orphans;
    unlockModel();
}

// Clearing erases the entry instead of storing false, and it does not create a status object
// merely to clear something in it.
void CfgSrvDriverChannel::setScannerError(bool on) {
    if (_scanner == nullptr) return;
    schema::fragment::DeviceFb* cfg = _scanner->getCfgChangeable();
    if (cfg == nullptr) return;
    if (on)
        cfg->getMeta().addStatus()["error"] = true;
    else if (cfg->getMeta().getStatus() != nullptr)
        cfg->getMeta().getStatus()->erase("error");
}

void CfgSrvDriverChannel::addAllDevicesToCSDeviceTable() {
    CS_TRACE(0, "Enter");
    // Only devices in the channel are taken. updateCSDeviceTable refreshes a router already listed
    // and adds one that is not.
    forEachCompanion(true, [&](DriverDevice&, CfgSrvDriverDevice& companion) { updateCSDeviceTable(&companion); });
}

// ---- timers --------------------------------------------------------------------------------

void CfgSrvDriverChannel::triggerStartChannelTimer(int32_t ms) {
    (void)_startChannelTimer.start(this, scaledMs(ms), false, -1);
}

void CfgSrvDriverChannel::triggerScanStopTimer() {
    CS_TRACE(0, "Enter");
    // Our own flag falls at once, but the listener stays in scan mode until the timer fires, so
    // that answers to the last probes still arrive in that mode.
    _scanning = false;
    (void)_scanStopTimer.start(this, _timings.scanStop, false, -1);
}

void CfgSrvDriverChannel::triggerStoreConfigTimer() {
    (void)_storeConfigTimer.start(this, _timings.storeConfig, false, -1);
}

void CfgSrvDriverChannel::triggerCheckConfigTimer() {
    (void)_checkConfigTimer.start(this, _timings.checkConfig, false, -1);
}

void CfgSrvDriverChannel::setTimer(uint32_t ms, uint32_t arg2) {
    // Two zeros stop the progress timer. With any other pair only ms counts, capped at the largest
    // signed 32-bit value so that the cast cannot turn it negative.
    if (ms == 0 && arg2 == 0) {
        (void)_progressTimer.stop();
        return;
    }
    (void)_progressTimer.start(this, scaledMs(static_cast<int32_t>(std::min<uint32_t>(ms, 0x7FFFFFFF))), false, -1);
}

void CfgSrvDriverChannel::onTimer(base::Timer& timer) {
    // Timers are told apart by their address, so each must be a member of this object. The
    // one-shot timers that repeat are armed again in their own branch, after the work, and a long
    // pass cannot overlap the next.
    if (&timer == &_jobTimer) {
        doJob();
        (void)_jobTimer.start(this, hasJobs() ? _timings.jobAgain : _timings.jobIdle, false, -1);
    } else if (&timer == &_tickTimer) {
        tickPass();
    } else if (&timer == &_orphanImportTimer) {
        importOrphans();
    } else if (&timer == &_startChannelTimer) {
        // The start waits for an idle listener and retries until it finds one. The store timer is
        // armed only after a start, so the dump is taken when the devices have been synchronised.
        if (isIdle()) {
            startChannelListner();
            triggerStoreConfigTimer();
        } else {
            (void)_startChannelTimer.start(this, _timings.startRetry, false, -1);
        }
    } else if (&timer == &_storeConfigTimer) {
        saveConfig();
    } else if (&timer == &_progressTimer) {
        ProgressCalculator::tick();
    } else if (&timer == &_testRouterTimer) {
        oneTestRouter();
    } else if (&timer == &_checkConfigTimer) {
        // Nothing is checked on this timer.
    } else if (&timer == &_scannerUpdateTimer) {
        // Retries until there is a scanner to take the range.
        if (_scanner != nullptr)
            _scanner->setAddressRange(ntohl(_hostAddress), ntohl(_netmask), true);
        else
            (void)_scannerUpdateTimer.start(this, _timings.scannerUpdate, false, -1);
    } else if (&timer == &_scanStopTimer) {
        // Scan mode has to end before the start fires, since startChannelListner returns while the
        // listener scans. This start also makes up for those skipped during the scan.
        ProgressCalculator::stop();
        setListenerScan(false);
        triggerStartChannelTimer(5000);
    } else if (&timer == &_probeTimer) {
        sendProbe();
    }
}

void CfgSrvDriverChannel::tickPass() {
    if (_driver == nullptr) return;
    // Times one walk over the driver's devices and traces it from 10 ms upwards; the count itself
    // is thrown away. A steady clock keeps clock changes out of the result.
    const auto begin = std::chrono::steady_clock::now();
    size_t devices = 0;
    for (const auto& entry : _driver->getDevices())
        if (dynamic_cast<const DriverDevice*>(entry.second) != nullptr) ++devices;
    (void)devices;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    if (took >= 10) CS_TRACE(0, "Resolve time: %llu ms", static_cast<unsigned long long>(took));
}

// ---- starting the channel ------------------------------------------------------------------

void CfgSrvDriverChannel::startChannelListner() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[CfgSrvDriverChannel::%s]CfgServerChannel is %s\n", "startChannelListner",
                      _enabled ? "enabled" : "disabled");
    const bool scans = listenerScans();
    CS_TRACE(0, "Enter (Scan mode: %s)", scans ? "true" : "false");
    // A start that comes during a scan is dropped here; the end of the scan arms a new one.
    if (!_enabled || scans || !_model || _model->m_pListener == nullptr) return;
    // The devices are synchronised first, so that the commission command works on their present
    // flags.
    syncDevices();
    (void)_model->m_pListener->QueueCommand(CChannelListener::eCmdCommission, nullptr);
}

void CfgSrvDriverChannel::syncDevices() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[CfgSrvDriverChannel::%s]CfgServerChannel is %s\n", "syncDevices", _enabled ? "enabled" : "disabled");
    CS_TRACE(0, "Enter");
    if (!_enabled || !_model) return;
    if (_driver == nullptr) {
        missingDriver();
        return;
    }
    // Only members of the channel are synchronised; an entry whose device has left it is not
    // touched here.
    forEachCompanion(true, [&](DriverDevice& device, CfgSrvDriverDevice& companion) {
        if (Logger::isEnabled(Logger::DEBUG)) {
            Logger::debug("[CfgSrvDriverChannel::%s]mainDev: %p, dev: %p, IpDev: %p, Label: %s\n", "syncDevices",
                          static_cast<void*>(_driver), static_cast<void*>(&device), static_cast<void*>(&companion),
                          device.getLabel().c_str());
            Logger::debug("[CfgSrvDriverChannel::%s]Found device %s with IP address: %s\n", "syncDevices",
                          device.getLabel().c_str(), IpToText(companion.getIpAddress(), 0).c_str());
        }
        CS_TRACE(0, "Driver device: %p\n", static_cast<void*>(&device));
        CS_TRACE(0, "IP device: %p\n", static_cast<void*>(&companion));
        lockModel();
        // Looked up by address and port, not by id, so a router whose address has changed is not
        // found and goes on to updateCSDeviceTable.
        CLtipDev* dev = _model->FindDevByIPAddrAndPort(companion.getIpAddress(), companion.getPort());
        // If the flag were set here while a disable job waits, disableDevice would later find it
        // at 1, take the router for disabled already and queue no eCmdEmptyMembers. With the job
        // waiting, the flag therefore stays as it is.
        if (dev != nullptr) {
            CS_TRACE(0, "Founded device is %s\n", companion.isDisabled() ? "disable" : "enable");
            // A router is disabled by its disable job, which tells it so.
            if (!(companion.isDisabled() && isQueued(eDisableDevice, companion.getDeviceId())))
                dev->m_bDisabled = companion.isDisabled() ? 1 : 0;
            dev->m_bOverwrite = companion.getOverwrite() ? 1 : 0;
            if (dev->m_bOverwrite) CS_TRACE(0, "Overwriting %s\n", dev->m_strName.c_str());
        }
        unlockModel();
        // After the unlock dev is used for this null test only. updateCSDeviceTable looks for the
        // entry again under its own lock.
        if (dev == nullptr) updateCSDeviceTable(&companion);
    });
}

void CfgSrvDriverChannel::updateCSDeviceTable(const CfgSrvDriverDevice* companion) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[CfgSrvDriverChannel::%s]ConfigServer %s\n", "updateCSDeviceTable", _enabled ? "enabled" : "disabled");
    if (!_enabled || companion == nullptr || !_model) return;
    const uint32_t address = companion->getIpAddress();
    CS_TRACE(0, "IP address is valid flag:%d, IP address: %08X", companion->isAddressValid() ? 1 : 0, address);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("IP address is valid flag:%d, IP address: %08X\n", companion->isAddressValid() ? 1 : 0, address);
    // A router whose address is not resolved gets no entry; a later call adds it once the address
    // is valid.
    if (!companion->isAddressValid() || address == 0) return;
    const int32_t id = companion->getDeviceId();
    const std::string label = companion->getName();
    bool added = false;
    lockModel();
    CLtipChannel& m = *_model;
    // The id comes first, so a router with a new address keeps its entry. One found only by
    // address and port is adopted and gets the id below.
    CLtipDev* dev = getDeviceById(id);
    if (dev == nullptr) dev = m.FindDevByIPAddrAndPort(address, companion->getPort());
    if (dev == nullptr) {
        CS_TRACE(0, "Add new device");
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[CfgSrvDriverChannel::%s]Add new device %s\n", "updateCSDeviceTable", label.c_str());
        dev = new CLtipDev(&m);
        // The name is made unique while the entry is still outside the list, so it is not compared
        // with itself.
        dev->m_strName = m.MakeUniqueName(label.c_str());
        m.m_devices.append(dev);
        m.m_bChanged = 1;
        added = true;
    }
    dev->m_strName = label.c_str();
    dev->m_wPort = companion->getPort();
    dev->m_dwIpAddress = address;
    dev->m_iDeviceId = id;
    // A router that is to be disabled is told so by its disable job; a new one never was a member.
    if (added || !(companion->isDisabled() && isQueued(eDisableDevice, id)))
        dev->m_bDisabled = companion->isDisabled() ? 1 : 0;
    // Copied on every call, so a Neuron ID that became known later reaches an entry that already
    // exists.
    companion->getUniqueId(dev->m_neuronId);
    // A router at the server's own address gets a time-server list of its own, empty and with
    // status 1, instead of the channel's.
    if (address == m.m_dwIpAddress) {
        CS_TRACE(0, "Ignore NTP servers when configure local routers ");
        dev->m_bOwnTimeServers = 1;
        dev->m_ntp = NtpIpAddrsEx();
        dev->m_ntp.m_list.status = 1;
        dev->m_ntp.m_list.port1 = 0;
        dev->m_ntp.m_list.port2 = 0;
    }
    if (const uint32_t nat = companion->getNatAddress()) {
        CS_TRACE(0, "Name: %s", dev->m_strName.c_str());
        CS_TRACE(0, "Address: %08x", dev->m_dwIpAddress);
        CS_TRACE(0, "Port: %i", static_cast<int>(dev->m_wPort));
        CS_TRACE(0, "NAT address: %08x", nat);
        // An entry already behind this NAT address keeps its NAT device, so repeated calls do not
        // create more of them.
        if (dev->m_pNatDev == nullptr || dev->m_pNatDev->m_dwIpAddress != nat) {
            // The model owns the NAT device; the former one keeps its other routers.
            if (dev->m_pNatDev != nullptr) (void)dev->m_pNatDev->m_devices.remove(dev);
            auto* device = new CLtipNATDevice(&m);
            device->m_dwIpAddress = nat;
            device->m_devices.append(dev);
            m.m_natDevices.push_back(device);
            dev->m_pNatDev = device;
        }
    }
    // Takes the orphans' lock while the model's lock is held. Code that needs both has to take
    // them in this order; importOrphans releases the orphans before it calls anything that locks
    // the model.
    deleteDeviceFromBlackHole(companion);
    unlockModel();
    // Only a new entry gets the check, and the job is added after the unlock.
    if (added) addJob(eCheckDeviceConfig, id);
}

void CfgSrvDriverChannel::deleteDeviceFromBlackHole(const CfgSrvDriverDevice* companion) {
    CS_TRACE(0, "Enter");
    if (_orphans == nullptr || companion == nullptr) return;
    uint8_t nid[6];
    companion->getUniqueId(nid);
    _orphans->Lock();
    // Only a valid Neuron ID is looked up, since an unset one could match an orphan that has none
    // either.
    if (lon_driver::NeuronId(nid).isValid()) {
        if (CLtipDev* orphan = _orphans->FindDevByUniqueId(nid)) {
            // Reported before the removal, because the text reads fields of the entry that goes.
            CSReportInfo("Remove router %s(%s:%d) Nid: '%s' from disabled router list", orphan->m_strName.c_str(),
                         IpToText(orphan->m_dwIpAddress, 0).c_str(), static_cast<int>(orphan->m_wPort),
                         lon_driver::NeuronId(nid).toString().c_str());
            CS_TRACE(0, "Delete from Black Hole\n");
            (void)_orphans->RemoveDev(orphan, true);
        }
    }
    // A loop and not a single look-up: orphans with different Neuron IDs may share the address and
    // port. It ends because each pass takes the found entry out.
    while (CLtipDev* orphan = _orphans->FindDevByIPAddrAndPort(companion->getIpAddress(), companion->getPort())) {
        CSReportInfo("Remove router %s(%s:%d) from disabled router list", orphan->m_strName.c_str(),
                     IpToText(orphan->m_dwIpAddress, 0).c_str(), static_cast<int>(orphan->m_wPort));
        CS_TRACE(0, "Delete from Black Hole\n");
        (void)_orphans->RemoveDev(orphan, true);
    }
    _orphans->Unlock();
}

void CfgSrvDriverChannel::deleteBlackHoleDevices() {
    if (_orphans == nullptr) return;
    _orphans->Lock();
    // Walks a snapshot, since RemoveDev changes the list itself.
    for (CLtipDev* orphan : _orphans->m_devices.snapshot()) {
        CS_TRACE(0, "Delete from Black Hole\n");
        (void)_orphans->RemoveDev(orphan, true);
    }
    _orphans->Unlock();
}

void CfgSrvDriverChannel::importOrphans() {
    if (_orphans == nullptr || _driver == nullptr) return;
    // The routers are copied out under the orphans' lock and created after its release, because
    // createNewRouter takes the model's lock and calls the scanner.
    std::vector<UpdateMsg> found;
    _orphans->Lock();
    for (CLtipDev* orphan : _orphans->m_devices.snapshot()) {
        UpdateMsg msg;
        msg.kind = UpdateMsg::eNewRouter;
        msg.name = orphan->m_strName.str();
        std::memcpy(msg.uniqueId, orphan->m_neuronId, 6);
        msg.ipAddress = orphan->m_dwIpAddress;
        msg.port = orphan->m_wPort;
        found.push_back(msg);
        CS_TRACE(0, "Delete from Black Hole\n");
        (void)_orphans->RemoveDev(orphan, true);
    }
    _orphans->Unlock();
    auto* lon = lonOf(_driver);
    CfgSrvDriver* server = lon != nullptr ? lon->getCfgSrvDriver() : nullptr;
    // An orphan whose address and port the driver already has gives no second device; it has left
    // the orphan list all the same.
    for (const UpdateMsg& msg : found)
        if (server == nullptr || server->findDeviceByAddress(msg.ipAddress, msg.port) == nullptr) createNewRouter(msg);
}

void CfgSrvDriverChannel::deleteDoubleDevices(CfgSrvDriverDevice* companion) {
    if (companion == nullptr) return;
    CS_TRACE(0, "Enter (%s)", companion->getName().c_str());
    if (_driver == nullptr) {
        missingDriver();
        return;
    }
    auto isDotted = [](const std::string& text) {
        in_addr parsed{};
        return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
    };
    const uint32_t address = companion->getIpAddress();
    bool named = false;
    forEachCompanion(false, [&](DriverDevice&, CfgSrvDriverDevice& other) {
        if (other.getIpAddress() == address && !isDotted(other.getHostText())) named = true;
    });
    if (!named) return;
    forEachCompanion(false, [&](DriverDevice& device, CfgSrvDriverDevice& other) {
        // Spares the given companion, devices at other addresses and those with a host name. If no
        // device at the address has a name, this walk is not reached and nothing is deleted.
        if (&other == companion || other.getIpAddress() != address || !isDotted(other.getHostText())) return;
        // The deletion is posted as a command, not done here, because forEachCompanion still holds
        // pointers to the devices.
        schema::fragment::Cmd cmd;
        cmd.getArg()["deviceId"] = json::Value(std::to_string(device.getId()));
        _driver->postStateCommand("deleteDevice", 0, cmd);
    });
}

void CfgSrvDriverChannel::disableDoubleIpAddress() {
    CS_TRACE(0, "Enter");
    if (_driver == nullptr) {
        missingDriver();
        return;
    }
    // Only two enabled routers with one address can give a double; most walks find none, and
    // then the scanner's list need not be read.
    std::vector<uint32_t> addresses;
    forEachCompanion(false, [&](DriverDevice&, CfgSrvDriverDevice& companion) {
        if (companion.getIpAddress() != 0 && !companion.isDisabled()) addresses.push_back(companion.getIpAddress());
    });
    // Sorting puts equal addresses side by side, so comparing neighbours finds any double.
    std::sort(addresses.begin(), addresses.end());
    if (std::adjacent_find(addresses.begin(), addresses.end()) == addresses.end()) return;
    // Stays empty without a scanner or its list; no router then counts as a member and none is
    // marked.
    std::set<int64_t> members;
    if (_scanner != nullptr)
        if (const json::Value* existing = _scanner->getExisting()) CfgSrvDriver::getScannerDeviceIds(*existing, members);
    std::set<uint32_t> served;
    forEachCompanion(false, [&](DriverDevice& device, CfgSrvDriverDevice& companion) {
        const uint32_t address = companion.getIpAddress();
        if (address == 0 || companion.isDisabled() || members.count(device.getId()) == 0) return;
        // insert fails when the address is taken. Of three enabled members at one address, the
        // first in the driver's order keeps it and the other two are marked.
        if (!served.insert(address).second) companion.setIncompatible("requiresExtendedMode");
    });
}

// ---- routers -------------------------------------------------------------------------------

void CfgSrvDriverChannel::doDeleteDevice(int32_t teskId) {
    if (!_model) return;
    lockModel();
    CLtipChannel& m = *_model;
    CLtipDev* dev = m.FindDevById(teskId);
    if (dev != nullptr) {
        // Both flags are read before the removal, after which dev must not be used.
        const bool listed = dev->m_bMembershipListed != 0;
        const bool disabled = dev->m_bDisabled != 0;
        dev->Reset();
        CS_TRACE(0, "Delete device\n");
        bool removed = false;
        // A router behind a NAT device is removed through that device, and any other directly from
        // the channel.
        if (CLtipNATDevice* nat = dev->m_pNatDev)
            removed = nat->RemoveDev(dev, true) != 0;
        else
            removed = m.RemoveDev(dev, true) != 0;
        // Only a listed and enabled router changes the member list. The old packet is cleared and
        // the tick set one second ahead.
        if (removed && listed && !disabled) {
            m.ClearMembersPacket();
            const uint32_t due = tickGet() + 1000;
            // The sum can wrap to 0, as 0xFFFFFC18 plus 1000 does; 1 is stored then, so that 0
            // does not stand for a real due time.
            m.m_dwTick1 = due == 0 ? 1 : due;
        }
    }
    unlockModel();
}

void CfgSrvDriverChannel::createNewRouter(const UpdateMsg& msg) {
    if (_driver == nullptr) {
        missingDriver();
        return;
    }
    if (_scanner == nullptr) {
        Logger::error("Invalid LON IP scanner\n");
        return;
    }
    // The unique_ptr holds the document until release() hands it to deviceDetected at the end.
    auto document = std::make_unique<schema::Device>();
    schema::Device::Meta& meta = document->getMeta();
    meta.setType(kTypeConfigServer);
    meta.setLabel(msg.name);
    // The id is set only when the message brings a positive one; otherwise the document goes out
    // without it.
    if (msg.deviceId > 0) meta.setId(msg.deviceId);
    if (lon_driver::LonDriver* lon = lonOf(_driver))
        if (lon_driver::DriverChannel* channel = lon->findChannel(true))
            meta.getLink()["channel"] = channel->getUri().toString();
    const std::string uniqueId = lon_driver::NeuronId(msg.uniqueId).toString();
    meta.setUniqueId(uniqueId);
    CS_TRACE(0, "New UniqueId: %s", uniqueId.c_str());

    const std::string dotted = IpToText(msg.ipAddress, 0);
    char addressText[128];
    std::snprintf(addressText, sizeof addressText, "%s:%d", dotted.c_str(), static_cast<int>(msg.port));

    // A plain pointer until setAddress below; no return may be put in between.
    auto* address = new schema::fragment::deviceaddress::Object();
    auto& values = address->getValue();
    // The kinds of value differ: ipPort is a number, while configServerPort and disabled are
    // texts. Code that reads these entries depends on that.
    values["ipPort"] = json::Value(static_cast<int>(msg.port));
    values["ipAddress"] = json::Value(dotted);
    values["hostName"] = json::Value(dotted);
    // An unknown server leaves the entries out instead of writing 0.0.0.0.
    if (msg.cfgServerAddress != 0) {
        values["configServerIP"] = json::Value(IpToText(msg.cfgServerAddress, 0));
        values["configServerHostName"] = json::Value(IpToText(msg.cfgServerAddress, 0));
    }
    if (msg.cfgServerPort != 0) values["configServerPort"] = json::Value(std::to_string(msg.cfgServerPort));

    const bool scannerScans = _scanner->isScanning(std::string());
    const bool ours = msg.cfgServerAddress == getChannelAddress() && msg.cfgServerPort == getChannelPort();
    auto& status = meta.getStatus();
    // The order of the cases matters. Outside a scan and without auto-member mode every router
    // starts disabled, even one that names this server. Otherwise one that names this server, or
    // none, starts enabled and unregistered, and one that names another server is disabled and
    // marked for maintenance.
    if (!scannerScans && !_scanner->getIsAutoMemberMode()) {
        values["disabled"] = json::Value("true");
        util::SchemaUtil::setStatus(status, "disable", true);
    } else if (ours || (msg.cfgServerAddress == 0 && msg.cfgServerPort == 0)) {
        values["disabled"] = json::Value("false");
        util::SchemaUtil::setStatus(status, "unregistered", true);
    } else {
        values["disabled"] = json::Value("true");
        util::SchemaUtil::setStatus(status, "maintenance", true);
        util::SchemaUtil::setStatus(status, "cfgSrvMaintenance", true);
    }
    meta.setAddress(address);

    CS_TRACE(0, "Create new router %s", addressText);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Create new router %s\n", addressText);
    // The scanner still counts as scanning although no scan of ours is running; arming the stop
    // timer brings that state to an end.
    if (!_scanning && scannerScans) triggerScanStopTimer();
    _scanner->deviceDetected(addressText, document.release(), LonIpScanner::type);
}

bool CfgSrvDriverChannel::startTestRouters() {
    // False means that the setting does not permit test routers; nothing is started and the
    // counter is left alone.
    if (!_testRoutersAllowed) return false;
    _testRouterCounter = 0;
    (void)_testRouterTimer.start(this, 1, false, -1);
    return true;
}

void CfgSrvDriverChannel::oneTestRouter() {
    UpdateMsg msg;
    msg.kind = UpdateMsg::eNewRouter;
    msg.name = "Test Router";
    // The 64-bit value htonl(counter) x 65536 + 16896, its six lowest bytes in memory order.
    const uint64_t value = static_cast<uint64_t>(htonl(static_cast<uint32_t>(_testRouterCounter))) * 65536u + 16896u;
    uint8_t bytes[8];
    // On a little-endian machine counter 1 gives 0x010000004200, so the bytes start 00 42 00 00 00
    // 01, and counter 256 gives 00 42 00 00 01 00. The counter stands in the last four of the six,
    // which keeps the IDs distinct.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    LtUniqueId id;
    id.set(bytes);
    id.getData(msg.uniqueId);
    // Counts up from the base in host order, so each test router has an address of its own and the
    // port can stay the same.
    msg.ipAddress = _testRouterBase + static_cast<uint32_t>(_testRouterCounter);
    msg.port = 1628;
    createNewRouter(msg);
    ++_testRouterCounter;
    // One router per timer run until kTestRouterCount is reached, so the driver can handle other
    // messages in between.
    if (_testRouterCounter < kTestRouterCount) (void)_testRouterTimer.start(this, _timings.testRouter, false, -1);
}

// ---- IP scan -------------------------------------------------------------------------------

void CfgSrvDriverChannel::startScan() {
    Logger::info("Start scan\n");
    if (_scanner == nullptr) {
        Logger::error("Invalid LON IP scanner\n");
        return;
    }
    (void)_scanner->setScanProperties();
    Logger::info("Start scan (Address: %s to %s, Port %d to %d\n", _scanner->getStartAddress().c_str(),
                 _scanner->getEndAddress().c_str(), static_cast<int>(_scanner->getStartPort()),
                 static_cast<int>(_scanner->getEndPort()));
    (void)scanNetwork(_scanner->getStartAddress(), _scanner->getEndAddress(), _scanner->getStartPort(),
                      _scanner->getEndPort());
}

void CfgSrvDriverChannel::cancelScan() {
    Logger::info("Cancel scan\n");
    cancel();
    // The listener leaves scan mode through the stop timer, just as after a scan that ended by
    // itself.
    triggerScanStopTimer();
}

// Needs a scanner; its callers have checked that. The progress entry with the status is written
// before the scan is declared complete.
void CfgSrvDriverChannel::reportScanEnd(const char* status) {
    json::Value info(json::JT_Object);
    info["status"] = json::Value(status);
    _scanner->setScanProgress(0, &info, LonIpScanner::type);
    _scanner->scanComplete(LonIpScanner::type);
}

bool CfgSrvDriverChannel::scanNetwork(const std::string& first, const std::string& last, int64_t firstPort,
                                      int64_t lastPort, std::string* error) {
    // The reason is optional: startScan passes no string, so the pointer is tested here.
    auto fail = [&](const char* text) {
        if (error != nullptr) *error = text;
        return false;
    };
    if (_driver == nullptr) {
        missingDriver();
        return fail("LON base driver missing");
    }
    if (_scanner == nullptr) {
        Logger::error("No scanner");
        return fail("No scanner");
    }
    // Host order is needed to compare the ends of the range. A text that inet_addr cannot read
    // gives all ones, which the test below refuses.
    const uint32_t a = ntohl(inet_addr(first.c_str()));
    const uint32_t b = ntohl(inet_addr(last.c_str()));
    CS_TRACE(0, "Scanning from address %08x to %08x, port %d to %d  ", a, b, static_cast<int>(firstPort),
             static_cast<int>(lastPort));
    const bool portsValid = firstPort >= 0 && firstPort <= 65535 && lastPort >= 0 && lastPort <= 65535;
    // Both ends count: with a limit of 10, ports 1628 to 1637 pass, while 1628 to 1638 make 11 and
    // are refused.
    const bool wide = portsValid && lastPort >= firstPort && lastPort - firstPort + 1 > _scanPorts;
    // A refused range ends like a scan: progress, scan mode and our flag are reset and the scanner
    // is told "error", so it does not go on waiting.
    if (b < a || !portsValid || lastPort < firstPort || a == 0xFFFFFFFFu || b == 0xFFFFFFFFu || wide) {
        (void)_progressTimer.stop();
        setListenerScan(false);
        _scanning = false;
        reportScanEnd("error");
        if (wide) {
            if (error != nullptr) *error = "Port range wider than " + std::to_string(_scanPorts) + " ports";
            return false;
        }
        return fail("Invalid scan range");
    }
    // Filled in before start() further down runs the script, which works with them.
    m_pDriverQueue = _driver->getMessageQueue();
    m_pDriver = lonOf(_driver);
    m_iEventId = 0;
    m_dwOwnAddress = getChannelAddress();
    // An all-zero range while the listener scans is the request to cancel. Scan mode ends at once
    // here, without the stop timer, and the result is true.
    if (a == 0 && b == 0 && firstPort == 0 && lastPort == 0 && listenerScans()) {
        cancel();
        (void)_progressTimer.stop();
        setListenerScan(false);
        _scanning = false;
        reportScanEnd("canceled");
        return true;
    }
    // The launcher runs once per arming: the last run must have ended.
    if (!rearm()) return fail("An IP scan is still running");
    // Old orphans go only after rearm() has succeeded, so a start refused because of a running
    // scan does not clear them.
    deleteBlackHoleDevices();
    // The range is remembered for newIpDevice, which checks every reported address against it and
    // takes the ports from it.
    _scanFirst = a;
    _scanLast = b;
    _scanFirstPort = static_cast<uint16_t>(firstPort);
    _scanLastPort = static_cast<uint16_t>(lastPort);
    std::string iface;
    if (lon_driver::LonDriver* lon = lonOf(_driver)) iface = lon->getNetworkInterfaceName();
    (void)IpV4NetworkScanner::start(a, b, iface);
    setListenerScan(true);
    _scanning = true;
    (void)ProgressCalculator::start(100.0f, a, b, 5000, 0);
    return true;
}

void CfgSrvDriverChannel::newIpDevice(const std::string& address, bool ignore) {
    CS_TRACE(0, "Enter (%s)", address.c_str());
    // "Done" is the end mark that onScanDone posts in place of an address; it arms the stop timer
    // and probes nothing.
    if (address == "Done") {
        Logger::info("STOP ProgressCalculator\n");
        _scanning = false;
        (void)_scanStopTimer.start(this, _timings.scanStop, false, -1);
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Found device %s\n", address.c_str());
    // Nothing is probed through a listener that serves nothing (a refused key).
    if (!_enabled || !_model || _model->m_pListener == nullptr || !_model->m_pListener->isRunning()) return;
    uint32_t found = 0;
    if (!dottedAddress(address, found)) return;
    if (found < _scanFirst || found > _scanLast) {
        // Only what was asked for is probed.
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[CfgSrvDriverChannel::newIpDevice] %s lies outside the scanned range; not probed\n",
                         address.c_str());
        return;
    }
    // Each port is queued twice, with the whole range in between: 1628 to 1629 gives 1628, 1629,
    // 1628, 1629. The port counter is wider than 16 bits, so a range that ends at 65535 still
    // terminates.
    for (int round = 0; round < 2; ++round)
        for (uint32_t port = _scanFirstPort; port <= _scanLastPort; ++port)
            _probes.push_back(Probe{found, static_cast<uint16_t>(port)});
    // With the pacing timer running the probes just wait their turn; sending here as well would
    // break the interval.
    if (!_probeTimer.getRunning()) sendProbe();
    // ignore holds back only the progress; the address is probed all the same.
    if (!ignore) ProgressCalculator::update(found);
}

void CfgSrvDriverChannel::sendProbe() {
    // If the listener has gone or does not run, the waiting probes are dropped, and with them the
    // reason to arm the timer again.
    if (_probes.empty() || !_model || _model->m_pListener == nullptr || !_model->m_pListener->isRunning()) {
        _probes.clear();
        return;
    }
    const Probe probe = _probes.front();
    _probes.pop_front();
    CChannelListener& listener = *_model->m_pListener;
    lockModel();
    CLtipChannel& m = *_model;
    // The request number steps up to 600 and goes on at 500: 600 becomes 601, which is replaced by
    // 500.
    if (++m.m_iRequestCounter > 600) m.m_iRequestCounter = 500;
    LtIpRequest request;
    listener.InitRequest(request, PKTTYPE_REQDEVCONFIG, static_cast<uint16_t>(m.m_iRequestCounter));
    m.FillHeader(request);
    // The size is taken after the header has been filled in, so that the buffer fits the packet to
    // be built.
    std::vector<uint8_t> bytes(static_cast<size_t>(request.size()));
    bool sent = false;
    if (request.build(bytes.data(), static_cast<int>(bytes.size())) > 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(probe.address);
        to.sin_port = htons(probe.port);
        sent = listener.SendPacket(bytes.data(), static_cast<int>(bytes.size()), &to, nullptr, 2);
    }
    unlockModel();
    // A failed probe is not repeated here.
    if (!sent) Logger::info("Failed to send to %08x:%d\n", probe.address, static_cast<int>(probe.port));
    // One packet is sent per interval; the timer stops by itself once the queue is empty.
    if (!_probes.empty()) (void)_probeTimer.start(this, _timings.probePacing, false, -1);
}

void CfgSrvDriverChannel::onScanDone(EventBase* event) {
    if (_driver == nullptr) return;
    auto* found = dynamic_cast<EventMessage*>(event);
    // The queue gets an object of its own: a copy when the event is an EventMessage, otherwise a
    // new one. The end thus travels as a message and reaches newIpDevice behind addresses queued
    // earlier.
    auto* done = found != nullptr ? new EventMessage(*found) : new EventMessage();
    done->id = 0;
    done->set("Address", "Done");
    // The queue owns the message whatever the result.
    (void)_driver->getMessageQueue()->send(done, 10000, base::MessageQueue::normal);
}

void CfgSrvDriverChannel::progressResult(uint32_t percent, float ratePerSecond, uint64_t totalTimeMs, int64_t timeLeftMs,
                                         uint32_t current, bool done) {
    if (_driver == nullptr) {
        missingDriver();
        return;
    }
    if (_scanner == nullptr) {
        Logger::error("No scanner");
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::progressResult]Percent: %f; Object per second: %f, Total scan time: %d, Time left: "
                      "%d, Address: %08x\n",
                      static_cast<double>(percent), static_cast<double>(ratePerSecond), static_cast<int>(totalTimeMs),
                      static_cast<int>(timeLeftMs), current);
    json::Value info(json::JT_Object);
    info["address"] = json::Value(IpToText(current, 0));
    // Milliseconds become seconds with a fraction: 2500 gives 2.5.
    info["duration"] = json::Value(static_cast<double>(totalTimeMs) / 1000.0);
    info["deviceScanPerSecond"] = json::Value(static_cast<double>(ratePerSecond));
    info["status"] = json::Value(done ? "done" : "pending");
    _scanner->setScanProgress(static_cast<int>(percent), &info, LonIpScanner::type);
    // Completion is reported only while the scanner still counts as scanning, so a scan already
    // ended or canceled is not completed a second time.
    if (done && _scanner->isScanning(std::string())) _scanner->scanComplete(LonIpScanner::type);
}

// ---- saved state ---------------------------------------------------------------------------

void CfgSrvDriverChannel::saveConfig() {
    if (!_model) return;
    CS_TRACE(0, "Store configuration");
    CFile file;
    CArchive ar(&file, true);
    lockModel();
    // The key is not kept in the dump: it lives in "authenticationKey".
    uint8_t key[16];
    // The key is blanked and put back within one locked stretch, so the listener's thread cannot
    // meet the zeroed key.
    std::memcpy(key, _model->m_authKey, sizeof key);
    std::memset(_model->m_authKey, 0, sizeof key);
    _model->Serialize(ar);
    std::memcpy(_model->m_authKey, key, sizeof key);
    unlockModel();
    std::string hex;
    // Each byte becomes two hex digits. The conversion and the write to the scanner happen after
    // the unlock, on the copy in file.
    const std::string& bytes = file.data();
    util::BinaryUtils::bufferToString(hex, reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<unsigned int>(bytes.size()));
    CS_TRACE(0, "Binary size: %d, String size: %d", static_cast<int>(bytes.size()), static_cast<int>(hex.size()));
    if (_scanner != nullptr) _scanner->setConfigurationDump(hex);
}

std::unique_ptr<CLtipChannel> CfgSrvDriverChannel::readDump(const std::string& hex) {
    base::Buffer buffer;
    (void)util::BinaryUtils::stringToBuffer(buffer, hex, 0);
    // An empty dump and one that yields no bytes both end here; callers see null and nothing of
    // their own has changed.
    if (buffer.getSize() == 0) return nullptr;
    CFile file;
    file.assign(std::string(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize()));
    CArchive ar(&file, false);
    // Read into a model of its own, so a dump that turns out to be short cannot leave the live
    // channel half changed.
    auto model = std::make_unique<CLtipChannel>();
    model->Serialize(ar);
    CS_TRACE(0, "Read position: %d", static_cast<int>(file.GetPosition()));
    // Can be asked only after Serialize, which is what runs into the end of the data.
    if (ar.IsShort()) return nullptr;
    return model;
}

bool CfgSrvDriverChannel::loadConfig(std::string& error) {
    if (!_model || _scanner == nullptr) {
        error = "No configuration-server channel";
        return false;
    }
    CS_TRACE(0, "Load configuration");
    // The dump is read completely before the live model is touched; on failure the present routers
    // stay.
    std::unique_ptr<CLtipChannel> fresh = readDump(_scanner->getConfigurationDump());
    if (!fresh) {
        error = "The saved configuration cannot be read";
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[CfgSrvDriverChannel::loadConfig] \"configurationDump\" is empty or short; the channel "
                            "keeps its routers\n");
        return false;
    }
    takeOver(*fresh);
    // The scanner's settings (the key among them) stay in force.
    (void)updateConfiguration();
    // Started whatever updateConfiguration returns, because the routers were exchanged even if no
    // setting differs.
    triggerStartChannelTimer(500);
    return true;
}

void CfgSrvDriverChannel::takeOver(CLtipChannel& fresh) {
    // Moves the content of fresh into the live model and keeps the model object and its listener.
    // Everything happens under one lock, so the listener's thread sees the old routers or the new
    // ones, not a mixture.
    CLtipChannel& m = *_model;
    lockModel();
    if (CChannelListener* listener = m.m_pListener) {
        // Its queued commands and verifications name routers that go now.
        listener->m_commands.clear();
        listener->m_verifyList.clear();
        listener->m_iCommand = 0;
        listener->m_pTargetDev = nullptr;
    }
    // Routers go before the NAT devices, because a router may still point to its own. Snapshots
    // are walked since RemoveDev changes the lists.
    for (CLtipDev* dev : m.m_devices.snapshot()) (void)m.RemoveDev(dev, true);
    for (CLtipDev* dev : m.m_notify.snapshot()) (void)m.RemoveDev(dev, true);
    for (CLtipNATDevice* nat : m.m_natDevices) delete nat;
    m.m_natDevices.clear();
    delete m.m_pConfigServer;
    m.m_pConfigServer = fresh.m_pConfigServer;
    // Ownership passes over: fresh must not keep the pointer, or the object would go with it. The
    // back pointer is then turned to the live model.
    fresh.m_pConfigServer = nullptr;
    if (m.m_pConfigServer != nullptr) m.m_pConfigServer->m_pChannel = &m;
    // Our list was emptied above, so the swap leaves fresh with no NAT device to release.
    m.m_natDevices.swap(fresh.m_natDevices);
    for (CLtipNATDevice* nat : m.m_natDevices) nat->m_pChannel = &m;
    // Each router leaves the old list before it joins the new one, so that just one model holds it
    // at a time.
    for (CLtipDev* dev : fresh.m_devices.snapshot()) {
        (void)fresh.m_devices.remove(dev);
        dev->m_pChannel = &m;
        m.m_devices.append(dev);
    }
    m.m_iNodeKind = fresh.m_iNodeKind;
    m.m_strName = fresh.m_strName;
    m.m_strDescription = fresh.m_strDescription;
    // Address, port and mode come from the dump for the moment; loadConfig then calls
    // updateConfiguration, which puts the present settings in force. Authentication flag and key
    // are not copied here, as the dump is written with a blanked key.
    m.m_dwIpAddress = fresh.m_dwIpAddress;
    m.m_wPort = fresh.m_wPort;
    m.m_bDynamicPort = fresh.m_bDynamicPort;
    m.m_dwTick1 = fresh.m_dwTick1;
    m.m_dwTick2 = fresh.m_dwTick2;
    m.m_dwTick3 = fresh.m_dwTick3;
    m.m_iChannelTimeout = fresh.m_iChannelTimeout;
    m.m_bOwnTimeServers = fresh.m_bOwnTimeServers;
    m.m_ntp = fresh.m_ntp;
    m.m_bCompatibleMode = fresh.m_bCompatibleMode;
    m.m_bStandardMode = fresh.m_bStandardMode;
    m.m_iMaxMembers = fresh.m_iMaxMembers;
    m.m_strName2 = fresh.m_strName2;
    m.m_iReserved = fresh.m_iReserved;
    m.m_dwMembershipDateTime = fresh.m_dwMembershipDateTime;
    m.m_membersPacket = fresh.m_membersPacket;
    m.m_secondPacket = fresh.m_secondPacket;
    m.m_perf = fresh.m_perf;
    m.m_bChanged = 1;
    unlockModel();
}

void CfgSrvDriverChannel::showObjects() {
    if (!_model) return;
    lockModel();
    // The name is copied under the lock and logged after it, so that logging does not hold up the
    // listener's thread.
    const std::string name = _model->m_strName.str();
    unlockModel();
    Logger::info("Channel: %s\n", name.c_str());
}

}  // namespace tesk::lon_ltip_config_server
