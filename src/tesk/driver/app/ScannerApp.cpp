/*
 * Forms the outer side of a scanner: it receives datapoint updates, timer ticks and the plug-in's
 * scan reports, and passes them to its implementation, which makes the decisions and writes the
 * results. Datapoint updates are dispatched by name, so a write to "scan" starts or stops a scan,
 * while edits of "found" and "blacklist" can create devices. The scanning flag lives here but is
 * set by the implementation. The default decision hooks at the centre can be overridden by derived
 * scanners, and the implementation calls back into them for detected devices.
 */
#include "tesk/driver/app/ScannerApp.h"

#include <algorithm>

#include "tesk/base/Logger.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/driver/app/ScannerAppImpl.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/WebService.h"
#include "tesk/schema/fragment/DeviceDp.h"

namespace tesk::driver::app {

using base::Logger;

const std::string ScannerApp::dpName_scan = "scan";
const std::string ScannerApp::dpName_executing = "executing";
const std::string ScannerApp::dpName_ready = "ready";
const std::string ScannerApp::dpName_error = "error";
const std::string ScannerApp::dpName_progress = "progress";
const std::string ScannerApp::dpName_population = "population";
const std::string ScannerApp::dpName_count = "count";
const std::string ScannerApp::dpName_found = "found";
const std::string ScannerApp::dpName_existing = "existing";
const std::string ScannerApp::dpName_blacklist = "blacklist";
const std::string ScannerApp::dpName_autoMember = "autoMember";
const std::string ScannerApp::dpName_automode = "automode";
const std::string ScannerApp::dpName_readsPerSec = "readsPerSec";
const std::string ScannerApp::fbName = "scanner";
const std::string ScannerApp::str_autoinstall = "autoinstall";
const std::string ScannerApp::str_installed = "installed";
const std::string ScannerApp::str_autoBlacklisted = "autoBlacklisted";

ScannerApp::ScannerApp() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::ScannerApp]\n");
    // The implementation holds a bare pointer back to this app, so it must not outlive it; owning
    // it here guarantees that.
    _impl = std::make_unique<ScannerAppImpl>(this);
}

ScannerApp::~ScannerApp() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::~ScannerApp]\n");
    _impl.reset();
    _readsPerSecondTimer.stop();
}

// ---- timer and hooks -----------------------------------------------------------------------

void ScannerApp::onTimer(base::Timer& timer) {
    if (&timer != &_readsPerSecondTimer) return;
    _impl->updateReadsPerSec();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::onTimer] readsPerSecondTimer\n");
}

void ScannerApp::getDeviceIds(std::set<int>& ids) {
    // Without an own device, a channel or a driver the set stays empty, and rebuildExistingDp()
    // then writes empty lists. The own device qualifies as well when the driver lists it.
    ids.clear();
    Device* own = getDevice();
    if (own == nullptr) return;
    Channel* channel = own->getChannel();
    if (channel == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::getDeviceIds] no channel\n");
        return;
    }
    const Driver* driver = getDriver();
    if (driver == nullptr) return;
    for (const auto& entry : driver->getDevices()) {
        const Device* device = entry.second;
        if (device == nullptr || device->getChannel() != channel) continue;
        const int id = device->getId();
        if (id >= 0) ids.insert(id);
    }
}

// These answers leave the decision to the auto-member mode. A scanner that returns false from
// scannerEnabled() still gets its detections logged in "found" or "blacklist", but none of them is
// created automatically.
ScannerApp::AllowCreation ScannerApp::createAllowed(const std::string&, const schema::Device&) { return AC_Allowed; }
bool ScannerApp::scannerEnabled() { return true; }
bool ScannerApp::forceCreate() { return false; }
bool ScannerApp::forceExtendedMode() { return false; }

// ---- function block --------------------------------------------------------------------------

void ScannerApp::setDevice(Device* device) {
    // The base class goes first, because setNetworkInterface() asks this app for its device and
    // must find the new one.
    Fb::setDevice(device);
    if (device != nullptr && device->isNetworkInterface() && dynamic_cast<NetworkInterface*>(device) != nullptr)
        _impl->setNetworkInterface();
}

void ScannerApp::onDpDatUpdate(const std::string& dpId, Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::onDpUpdate] dp = '%s'\n", dpId.c_str());
    if (dp.getCfg() == nullptr) return;
    const json::Value& value = dp.getCurrentValue();
    // A cleared datapoint is no command: null neither stops a scan nor touches the lists.
    if (value.isNull()) return;
    if (dpId == dpName_scan) {
        if (value.isBoolean())
            _impl->onDpUpdate_scan(value.asBool());
        else if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[ScannerApp::onDpUpdate] invalid dp type '%s' for 'scan'\n",
                            json::Value::typeName(value.getType()));
    } else if (dpId == dpName_found) {
        // The platform accepts an offered device by enabling its entry here; the implementation
        // looks for such entries and ignores the disabled ones.
        if (value.isObject()) _impl->onDpUpdate_found(value);
    } else if (dpId == dpName_blacklist) {
        if (value.isObject()) _impl->onDpUpdate_blacklist(value);
    } else if (dpId == dpName_existing) {
        // The new value itself is not passed on: the cleanup reads the datapoint again.
        _impl->cleanupNonexistingDeviceId();
    }
}

void ScannerApp::onDpCfgUpdate(const std::string& dpId, Dp& dp) {
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[ScannerApp::onDpCfgUpdate] %s/%s\n", getReadableName().c_str(), dpId.c_str());
        std::string text = "(no cfg)";
        if (dp.getCfg() != nullptr) {
            json::Value cfg;
            dp.getCfg()->getCfg().toJson(cfg);
            text = cfg.stringify(2);
        }
        Logger::debug("%s\n", text.c_str());
    }
    if (dp.getCfg() == nullptr || dpId != dpName_readsPerSec) return;
    const schema::fragment::dp::DriverDpCfgBase& cfg = dp.getCfg()->getCfg();
    // The fraction is cut off before the lower bound applies: a poll rate of 2.7 gives 2000 ms,
    // and 0.4 becomes 0 and then 1000 ms. A missing, zero or negative rate turns the measurement
    // off.
    if (cfg.hasPollRate() && cfg.getPollRate() > 0.0f) {
        // Whole seconds, one at least.
        const int32_t seconds = static_cast<int32_t>(cfg.getPollRate());
        (void)_readsPerSecondTimer.start(this, std::max(seconds * 1000, 1000), true, -1);
    } else {
        (void)_readsPerSecondTimer.stop();
    }
}

void ScannerApp::afterCreate() {
    Fb::afterCreate();
    const Driver* driver = getDriver();
    // During the driver's start-up "existing" is left as it stands; a scan that starts later
    // rebuilds it anyway.
    if (driver != nullptr && driver->isDriverInitialized()) _impl->rebuildExistingDp();
}

void ScannerApp::beforeDelete() {
    Fb::beforeDelete();
    // The interface's table holds a bare pointer to this app, which would dangle if the entry
    // outlived it.
    _impl->removeFromNetworkInterface();
}

// ---- scan reports ----------------------------------------------------------------------------

bool ScannerApp::isScanning(const std::string&) const { return _scanning; }

namespace {
// A mismatch is only logged and the report is still processed; an empty type matches whichever
// scanner is called.
void checkScannerType(const char* function, const std::string& own, const std::string& given) {
    if (given.empty() || given == own || !Logger::isEnabled(Logger::WARN)) return;
    Logger::warning("[ScannerApp::%s] called on wrong scanner, expected '%s' but got '%s'\n", function, own.c_str(),
                    given.c_str());
}
}  // namespace

void ScannerApp::deviceDetected(const std::string& identifier, schema::Device* device,
                                const std::string& scannerType) {
    // Ownership is taken before anything else happens, so the document is freed on each path that
    // does not pass it on.
    std::unique_ptr<schema::Device> owned(device);
    checkScannerType("deviceDetected", getType(), scannerType);
    _impl->deviceDetected(identifier, std::move(owned));
}

void ScannerApp::webServiceDetected(const std::string& identifier, schema::WebService* webService,
                                    const std::string& scannerType) {
    std::unique_ptr<schema::WebService> owned(webService);
    checkScannerType("webServiceDetected", getType(), scannerType);
    _impl->webServiceDetected(identifier, std::move(owned));
}

void ScannerApp::setScanProgress(int progress, const json::Value* info, const std::string&) {
    _impl->setScanProgress(progress, info);
}

void ScannerApp::scanComplete(const std::string&) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::scanComplete]\n");
    _impl->scanComplete();
}

void ScannerApp::scanError(const std::string& message, const std::string&) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::scanError] '%s'\n", message.c_str());
    _impl->scanError(message);
}

// ---- offered operations -----------------------------------------------------------------------

bool ScannerApp::getIsAutoMemberMode() const {
    if (!_impl) return false;
    // Although this method is const, it refreshes the mode stored in the implementation, which
    // createDeviceFromFound() and the handling of detections read later.
    _impl->determineAutoMember();
    return _impl->getAutoMemberMode() != ScannerAppImpl::AM_Off;
}

void ScannerApp::incValueReceivedUpdates() { _impl->incValueReceivedUpdates(); }
void ScannerApp::setEmptyChannelAllowed(bool allowed) { _impl->setEmptyChannelAllowed(allowed); }
void ScannerApp::cleanupNonexistingDeviceId() { _impl->cleanupNonexistingDeviceId(); }

}  // namespace tesk::driver::app
