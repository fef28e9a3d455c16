// The LON channel's device scan: Query ID cycles through the host network interface, the
// domain search, and the domain changes on the host NI that they need.
#include <cstring>
#include <memory>
#include <string>

#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/LonScanner.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtProgramId.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/Logger.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/HardwareTypeUtil.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CMutexLock;

namespace {

constexpr int32_t kAnswerLength = 14;

template <class Fn>
void forEachLonDevice(const LonDriver& driver, Fn fn) {
    for (const auto& entry : driver.getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) fn(*device);
}

const char* boolText(bool value) { return value ? "true" : "false"; }

lon_ltip_config_server::CfgSrvDriverChannel* servedChannelOf(driver::app::ScannerApp& scanner) {
    auto* ip = dynamic_cast<lon_ltip_config_server::LonIpScanner*>(&scanner);
    return ip != nullptr ? ip->getChannel() : nullptr;
}

std::string hexOf(const uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// The second domain of a scan: the NI's subnet 0xDF and node 0x7C in it.
LtDomainConfiguration secondDomainRecord(const LtDomain& domain) {
    return LtDomainConfiguration(1, domain, nullptr, 0xDF, 0x7C);
}

// Reads the host NI's two domains, lets change build the new pair and applies it unless
// nothing changes in a configured NI. change returns the index it changes.
template <class Change>
void applyHostDomains(const std::string& logLine, Change change) {
    CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr) return;
    LtDomainConfiguration domains[2];
    (void)ni->getDomainConfiguration(0, domains[0]);
    (void)ni->getDomainConfiguration(1, domains[1]);
    LtDomainConfiguration next[2] = {domains[0], domains[1]};
    const int changed = change(next);
    LtStatus status;
    const bool configured = ni->retrieveStatus(status) == LT_NO_ERROR && status.getNodeState() == 4;
    if (!(configured && next[changed].equals(domains[changed]) && next[changed].getIndex() == domains[changed].getIndex())) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", logLine.c_str());
        (void)ni->goUnconfigured();
        next[0].setIndex(0);
        next[1].setIndex(1);
        (void)ni->updateDomainConfiguration(0, next[0], true, false);
        (void)ni->updateDomainConfiguration(1, next[1], true, false);
        (void)ni->goConfigured();
    }
    (void)ni->setNiOffline(false);
}

}  // namespace

LonScanner* DriverChannel::lonScanner() { return dynamic_cast<LonScanner*>(getScanner(LonScanner::type)); }

void DriverChannel::restartScanTimer() {
    const LonDriver* driver = lonDriver();
    (void)_scanTimer.start(this, driver != nullptr ? driver->getScanStepMs() : 200, false, -1);
}

// ---- scanner slots ------------------------------------------------------------------------

void DriverChannel::onScanDevicesStart(driver::app::ScannerApp& scanner) {
    if (Logger::isEnabled(Logger::DEBUG)) {
        const schema::Channel* cfg = getCfg();
        const std::string* label = cfg != nullptr ? cfg->getMeta().getLabel() : nullptr;
        Logger::debug("[DriverChannel::onScanDevicesStart] Channel: %s\n",
                      label != nullptr && !label->empty() ? label->c_str() : getUri().toString().c_str());
    }
    auto* lon = dynamic_cast<LonScanner*>(&scanner);
    if (lon == nullptr) {
        if (lon_ltip_config_server::CfgSrvDriverChannel* served = servedChannelOf(scanner)) {
            if (Logger::isEnabled(Logger::INFO)) Logger::info("LTIP scanner\n");
            served->startScan();
        } else {
            scanError("no scanner", LonScanner::type);
        }
        return;
    }
    lon->loadOptions();
    lon->resetProgress();
    _scanRounds = 0;
    _detectedInScan.clear();
    LonDriver* driver = lonDriver();
    if (driver != nullptr) {
        if (lon->isZeroLengthDomain())
            SetZeroLengthDomain();
        else if (lon->isIsiDrumDomain())
            SetSecondScanDomain(driver->getLastIsiDrumDomain());
    }
    if (Logger::isEnabled(Logger::INFO)) {
        const DriverDevice* localNi = driver != nullptr ? driver->getLocalNI() : nullptr;
        const std::string own = localNi != nullptr ? localNi->getDomain(0).toString() : std::string();
        const std::string second = lon->isZeroLengthDomain() ? "and zero length domain"
                                   : lon->isIsiDrumDomain() && driver != nullptr
                                       ? driver->getLastIsiDrumDomain().toString()
                                       : std::string();
        Logger::info("Scan started in Domain: %s %s\n", own.c_str(), second.c_str());
    }
    const int32_t queryTimer = driver != nullptr ? driver->getScanQueryTimerMs() : 512;
    {
        CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        if (ni == nullptr) {
            scanError("no interface", LonScanner::type);
            return;
        }
        if (lon->isZeroLengthDomain() || lon->isIsiDrumDomain()) (void)ni->respondToQuery(1, queryTimer, 5, true);
        if (lon->isOwnDomain()) (void)ni->respondToQuery(0, queryTimer, 5, true);
    }
    prepareDevicesForScan();
    _configuredDomain = 0;
    _networkDomainEmpty = true;
    if (driver != nullptr) {
        if (DriverNetwork* network = driver->findNetwork(-1)) {
            const DomainId domain = network->getDomain(0);
            _networkDomainEmpty = domain.isEmpty();
            if (domain.getLength() == 1) _configuredDomain = domain.getData()[0];
        }
    }
    _configuredDomainScan = true;
    _externalDeviceFound = hasExternalDevice();
    _searchDomain = 0;
    if (driver != nullptr) driver->countDevicesByProgramId();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("DriverChannel::onScanDevicesStart: start delayTimer with 200 milliseconds\n");
    restartScanTimer();
}

void DriverChannel::onScanDevicesStop(driver::app::ScannerApp& scanner) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onScanDevicesStop]\n");
    if (auto* lon = dynamic_cast<LonScanner*>(&scanner)) {
        // A stop during the domain search must not leave the host NI in a searched domain,
        // cut off from its own network.
        if (!_configuredDomainScan) SetSearchDomain(_configuredDomain);
        (void)_scanTimer.stop();
        ResetZeroLengthDomain();
        lon->reportProgress(true);
    } else if (lon_ltip_config_server::CfgSrvDriverChannel* served = servedChannelOf(scanner)) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("LTIP scanner\n");
        served->cancelScan();
    } else {
        scanError("no scanner", LonScanner::type);
    }
}

// ---- preparing the devices ----------------------------------------------------------------

void DriverChannel::prepareDevicesForScan() {
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return;
    LonScanner* scanner = lonScanner();
    forEachLonDevice(*driver, [&](DriverDevice& each) {
        DriverDevice* device = &each;
        const lon_ltip_config_server::CfgSrvDriverDevice* record = device->getConfigServerObject();
        if (device->isConfigServer() && record != nullptr && !record->isDisabled()) {
            device->checkDomain();
            base::ProgId programId;
            if (device->getCfg() != nullptr && device->readProgramId(programId) &&
                !(programId == device->getProgId())) {
                device->setProgId(programId);
                device->createFromXif();
                device->reloadTableSizes();
                device->addToScannerExisting();
            }
            driver->addExternalRouterFarSide(*device);
            if (device->getNeuronId().isValid()) {
                {
                    CMutexLock guard;
                    if (HostNI* ni = HostNI::getInstance(guard)) (void)ni->respondToQuery(device->getNeuronId(), 0, 1024, 5, false);
                }
                if (scanner != nullptr) {
                    scanner->countDetected(1);
                    scanner->reportProgress(false);
                }
            }
            return;
        }
        device->startStatusTimer(2000);
        device->startLocationTimer(1000);
        device->setRouterType();
        driver->addExternalRouterFarSide(*device);
        if (!device->isLocal() || !device->getNeuronId().isValid()) return;
        int32_t timer = 512;
        int32_t retries = 3;
        device->getTransactionTiming(timer, retries);
        {
            CMutexLock guard;
            if (HostNI* ni = HostNI::getInstance(guard)) (void)ni->respondToQuery(device->getNeuronId(), 0, timer, retries, false);
        }
        if (scanner != nullptr) {
            scanner->countDetected(1);
            scanner->reportProgress(false);
        }
        deviceDetected(device->getNeuronId().toString(), nullptr, LonScanner::type);
    });
}

void DriverChannel::silenceLocalDevices() {
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return;
    CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr) return;
    forEachLonDevice(*driver, [&](DriverDevice& device) {
        if (device.isConfigServer() || !device.isLocal() || !device.getNeuronId().isValid()) return;
        int32_t timer = 512;
        int32_t retries = 3;
        device.getTransactionTiming(timer, retries);
        (void)ni->respondToQuery(device.getNeuronId(), 0, timer, retries, false);
    });
}

// ---- one query cycle ------------------------------------------------------------------------

int32_t DriverChannel::QueryId() {
    LonScanner* scanner = lonScanner();
    const LonDriver* driver = lonDriver();
    if (scanner == nullptr) return 0;
    const int32_t queryTimer = driver != nullptr ? driver->getScanQueryTimerMs() : 512;
    int32_t result = 0;
    const struct {
        bool on;
        int32_t domainIndex;
        const char* log;
    } domains[] = {
        {scanner->isZeroLengthDomain(), 1, "[DriverChannel::QueryId] Send Query Id in Zerolength Domain\n"},
        {scanner->isOwnDomain(), 0, "[DriverChannel::QueryId] Send Query Id in own Domain\n"},
    };
    for (const auto& domain : domains) {
        if (!domain.on) continue;
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", domain.log);
        scanner->countDetected(1);
        scanner->reportProgress(false);
        uint8_t answer[kAnswerLength] = {};
        int32_t length = kAnswerLength;
        bool answered = false;
        {
            CMutexLock guard;
            HostNI* ni = HostNI::getInstance(guard);
            if (ni == nullptr) return 0;
            answered = ni->queryId(domain.domainIndex, queryTimer, 3, scanner->isUnconfiguredOnly(), answer, length);
        }
        // A short answer holds no Neuron ID and program id.
        if (!answered || length < kAnswerLength) continue;
        result = CreateDevice(answer);
        CMutexLock guard;
        if (HostNI* ni = HostNI::getInstance(guard))
            (void)ni->respondToQuery(NeuronId(answer), domain.domainIndex, queryTimer, 1, false);
    }
    return result;
}

int32_t DriverChannel::CreateDevice(const uint8_t* answer) {
    const std::string idText = hexOf(answer, 6);
    const std::string programText = hexOf(answer + 6, 8);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::CreateDevice] detected device: Nid: %s, Pid: %s\n", idText.c_str(),
                      programText.c_str());
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return 0;
    const NeuronId id(answer);
    if (!id.isValid()) return 0;
    LonScanner* scanner = lonScanner();
    if (scanner != nullptr) {
        scanner->countDetected(1);
        scanner->reportProgress(false);
    }
    if (DriverDevice* known = driver->getDeviceByNeuronId(id)) {
        deviceDetected(id.toString(), nullptr, LonScanner::type);
        return known->hasNiLink() ? 1 : 2;
    }
    auto seen = _detectedInScan.find(id);
    if (seen != _detectedInScan.end()) return seen->second;
    base::ProgId programId;
    programId.set(answer + 6);
    DriverDevice device;
    driver->createDevice(id, programId, device, id);
    const int32_t transceiver = driver->readTransceiverId(id, false);
    if (transceiver >= 0) {
        std::string type;
        std::string name;
        DriverUtil::getTransceiverName(transceiver, type, name);
        schema::Device::Meta& meta = device.getCfgChangeable()->getMeta();
        meta.setHardwareType(schema::HardwareTypeUtil::toHardwareType(type));
        meta.setHardwareSubType(name);
    }
    driver->addExternalRouterFarSide(device);
    const int32_t result = device.hasStatus("unconfigured", true) || device.hasStatus("applicationless", true) ? 4 : 3;
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverChannel::CreateDevice] add device: Nid: %s, Pid: %s\n", idText.c_str(), programText.c_str());
    deviceDetected(id.toString(), new schema::Device(*device.getCfg()), LonScanner::type);
    if (scanner != nullptr && scanner->isScanning(LonScanner::type)) _detectedInScan[id] = result;
    return result;
}

// ---- the step timer ---------------------------------------------------------------------------

void DriverChannel::onTimer(base::Timer& timer) {
    if (&timer != &_scanTimer) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onTimer] scan timer expired\n");
    LonScanner* scanner = lonScanner();
    if (scanner == nullptr || !scanner->isScanning(LonScanner::type)) return;
    const int32_t r = QueryId();
    if (r == 1 || r == 2 || r == 4) {
        // An unconfigured device answers in any domain: it names no domain to adopt.
        restartScanTimer();
        return;
    }
    if (r == 3) {
        if (!_externalDeviceFound) {
            _externalDeviceFound = true;
            if (!_configuredDomainScan) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("[DriverChannel::onTimer] found an external Device in Domain: %d\n",
                                  static_cast<int>(_searchDomain));
                adoptFoundDomain(_searchDomain);
            }
        }
        restartScanTimer();
        return;
    }
    if (r != 0) return;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::onTimer] Scan, configuredDomainScan: %s\n", boolText(_configuredDomainScan));
    if (_configuredDomainScan) {
        ++_scanRounds;
        if (_scanRounds <= 2) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverChannel::onTimer] Scan, restart Timer for configured domain\n");
            restartScanTimer();
            return;
        }
        if (_externalDeviceFound) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[DriverChannel::onTimer] Scan, complete in configured domain\n");
            finishScan();
            return;
        }
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverChannel::onTimer] Scan, configuredDomainScan: %s no external device found\n",
                          boolText(true));
        _searchDomain = 0;
        _configuredDomainScan = false;
        startSearchStep();
        return;
    }
    if (_externalDeviceFound) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onTimer] Scan, complete in search domain\n");
        finishScan();
        return;
    }
    if (_searchDomain == 255) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onTimer] Scan, complete in search Domain\n");
        finishScan();
        return;
    }
    ++_searchDomain;
    if (_searchDomain == _configuredDomain && _configuredDomain != 255) ++_searchDomain;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::onTimer] Scan, domain increased to %d:\n", static_cast<int>(_searchDomain));
    startSearchStep();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::onTimer] Scan, restart Timer for search domain\n");
}

void DriverChannel::startSearchStep() {
    SetSearchDomain(_searchDomain);
    LonScanner* scanner = lonScanner();
    const LonDriver* driver = lonDriver();
    if (scanner != nullptr && scanner->isOwnDomain()) {
        bool ni = false;
        {
            CMutexLock guard;
            HostNI* host = HostNI::getInstance(guard);
            ni = host != nullptr;
            if (ni) {
                if (Logger::isEnabled(Logger::INFO))
                    Logger::info("Start scan in DomainId: %X\n", static_cast<unsigned>(_searchDomain));
                (void)host->respondToQuery(0, driver != nullptr ? driver->getScanQueryTimerMs() : 512, 2, true);
            }
        }
        if (ni) silenceLocalDevices();
    }
    restartScanTimer();
}

void DriverChannel::finishScan() {
    SetSearchDomain(_configuredDomain);
    scanComplete(LonScanner::type);
}

// ---- domains ------------------------------------------------------------------------------------

void DriverChannel::adoptFoundDomain(uint8_t domain) {
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return;
    DomainId found;
    found.set(&domain, 1);
    if (!_networkDomainEmpty) {
        // One stray device must not move a network that has its domain.
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("Scan: a device answered in domain %s; the network keeps its domain %s\n",
                         found.toString().c_str(), driver->getNetworkDomain().toString().c_str());
        return;
    }
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("Scan: domain %s of a found device becomes the network's domain\n", found.toString().c_str());
    if (DriverNetwork* network = driver->findNetwork(-1)) network->setDomain(found, 0);
    driver->setDomain(found);
    _configuredDomain = domain;
    _networkDomainEmpty = false;
}

void DriverChannel::SetZeroLengthDomain() {
    applyHostDomains("[DriverChannel::SetZeroLengthDomain] Set Zerolength Domain\n",
                     [](LtDomainConfiguration* next) {
                         LtDomain zero;
                         zero.setZeroLength();
                         next[1] = secondDomainRecord(zero);
                         return 1;
                     });
}

void DriverChannel::SetSecondScanDomain(const DomainId& domain) {
    applyHostDomains("[DriverChannel::SetSecondScanDomain] Set Second Scan Domain to " + domain.toString() + "\n",
                     [&](LtDomainConfiguration* next) {
                         next[1] = secondDomainRecord(LtDomain(domain.getData(), static_cast<int>(domain.getLength())));
                         return 1;
                     });
}

void DriverChannel::ResetZeroLengthDomain() {
    applyHostDomains("[DriverChannel::ResetZeroLengthDomain] Reset Zerolength Domain\n",
                     [](LtDomainConfiguration* next) {
                         next[1] = LtDomainConfiguration();
                         next[1].setIndex(1);
                         return 1;
                     });
}

void DriverChannel::SetSearchDomain(uint8_t domain) {
    DomainId id;
    id.set(&domain, 1);
    applyHostDomains("[DriverChannel::SetSearchDomain] Set Search Domain to " + id.toString() + "\n",
                     [&](LtDomainConfiguration* next) {
                         next[0].setDomain(LtDomain(&domain, 1));
                         return 0;
                     });
}

}  // namespace tesk::lon_driver
