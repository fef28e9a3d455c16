// The LON channel's device scan: Query ID cycles through the host network interface, the
// domain search, and the domain changes on the host NI that they need.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverDevice.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/core/DeviceDiscovery.h"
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

// An answer is the 6 bytes of the Neuron ID followed by the 8 bytes of the program id, which is
// how createDeviceStep splits it. queryIdStep takes a shorter answer as none, and
// createDeviceLater copies this many bytes.
constexpr int32_t kAnswerLength = 14;

// Entries of the driver's device table that are no DriverDevice are skipped, so fn needs no check
// of its own.
template <class Fn>
void forEachLonDevice(const LonDriver& driver, Fn fn) {
    for (const auto& entry : driver.getDevices())
        if (auto* device = dynamic_cast<DriverDevice*>(entry.second)) fn(*device);
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// Null both for a scanner that is no LonIpScanner and for one without a channel. The start and
// stop slots treat the two alike and report a scan error.
lon_ltip_config_server::CfgSrvDriverChannel* servedChannelOf(driver::app::ScannerApp& scanner) {
    auto* ip = dynamic_cast<lon_ltip_config_server::LonIpScanner*>(&scanner);
    return ip != nullptr ? ip->getChannel() : nullptr;
}

// Two upper case digits for each byte, high half first: the bytes 0x05, 0xA3 give "05A3".
std::string hexOf(const uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// The lock ends with this call, so the answer holds for that moment alone. Code that goes on to
// use the NI fetches it again under its own lock and checks it for null again.
bool hasHostNi() {
    CMutexLock guard;
    return HostNI::getInstance(guard) != nullptr;
}

using QueryResponses = std::vector<DriverChannel::QueryResponse>;

// Leaves the broadcast flag at the default of QueryResponse. deviceResponse builds on this and
// clears the flag, and send chooses the form of the request by it.
DriverChannel::QueryResponse broadcastResponse(int32_t domainIndex, int32_t timer, int32_t retries, bool on) {
    DriverChannel::QueryResponse r;
    r.domainIndex = domainIndex;
    r.timer = timer;
    r.retries = retries;
    r.on = on;
    return r;
}

DriverChannel::QueryResponse deviceResponse(const NeuronId& target, int32_t domainIndex, int32_t timer,
                                            int32_t retries, bool on) {
    DriverChannel::QueryResponse r = broadcastResponse(domainIndex, timer, retries, on);
    r.broadcast = false;
    r.target = target;
    return r;
}

// The results are dropped, so a request that failed is not reported to the caller. sendNow learns
// of a lack of free messages through ImmediateSends instead.
void send(HostNI& ni, const DriverChannel::QueryResponse& r) {
    if (r.broadcast)
        (void)ni.respondToQuery(r.domainIndex, r.timer, r.retries, r.on);
    else
        (void)ni.respondToQuery(r.target, r.domainIndex, r.timer, r.retries, r.on);
}

// The requests from the first on, as long as the NI has free messages now; those left.
QueryResponses sendNow(QueryResponses sends) {
    CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    // Without an NI the requests are dropped. The empty result looks to respondThen as if all had
    // been sent, so its continuation still runs.
    if (ni == nullptr) return {};
    HostNI::ImmediateSends immediate;
    std::size_t sent = 0;
    for (; sent < sends.size(); ++sent) {
        send(*ni, sends[sent]);
        // The request that met the lack is not counted as sent and stays first among those left.
        // With three requests and a lack at the second, sent is 1, the first is erased and two are
        // returned for a later try.
        if (immediate.lacked()) break;
    }
    sends.erase(sends.begin(), sends.begin() + static_cast<std::ptrdiff_t>(sent));
    return sends;
}

// The owner's step sends the requests (those that find no free message from a service task)
// and goes on with then.
template <class Owner>
std::unique_ptr<LonExchange> respondThen(QueryResponses sends,
                                         std::function<std::unique_ptr<LonExchange>(Owner&)> then, Owner& owner) {
    // There are two ways on. When everything could be sent at once, then runs right here within
    // the current step. Otherwise the rest travels in an exchange that sends it first and calls
    // then afterwards, also when no NI was there to send it. A null then ends the chain.
    QueryResponses rest = sendNow(std::move(sends));
    if (rest.empty()) return then ? then(owner) : nullptr;
    return makeLonCall<Owner, QueryResponses>(
        std::move(rest),
        [](HostNI* ni, QueryResponses& left) {
            if (ni != nullptr)
                for (const auto& r : left) send(*ni, r);
        },
        [then](Owner& o, QueryResponses&) { return then ? then(o) : nullptr; });
}

// The second domain of a scan: the NI's subnet 0xDF and node 0x7C in it.
LtDomainConfiguration secondDomainRecord(const LtDomain& domain) {
    return LtDomainConfiguration(1, domain, nullptr, 0xDF, 0x7C);
}

// Reads the host NI's two domains, lets change build the new pair and applies it unless
// nothing changes in a configured NI. change returns the index it changes.
template <class Change>
void applyHostDomains(const std::string& logLine, Change change) {
    // The lock is held from reading the two domains until the NI is configured again, so nobody
    // else who takes it can change the NI between the read and the write.
    CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr) return;
    LtDomainConfiguration domains[2];
    (void)ni->getDomainConfiguration(0, domains[0]);
    (void)ni->getDomainConfiguration(1, domains[1]);
    LtDomainConfiguration next[2] = {domains[0], domains[1]};
    // The index returned decides which record is compared with the old one below. A change must
    // therefore keep to that one record: an alteration of the other would be lost whenever the
    // named record stays the same.
    const int changed = change(next);
    LtStatus status;
    const bool configured = ni->retrieveStatus(status) == LT_NO_ERROR && status.getNodeState() == 4;
    // An NI that is not configured is written even when the domain is the same, because
    // goConfigured is reached on this path alone. Skipping the write when nothing changes spares a
    // running NI the trip through the unconfigured state. Setting the NI online follows on both
    // paths.
    if (!(configured && next[changed].equals(domains[changed]) && next[changed].getIndex() == domains[changed].getIndex())) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", logLine.c_str());
        (void)ni->goUnconfigured();
        // A change may have put a newly built record in either place, so both get the index of the
        // slot they are written to. The two updates stand between goUnconfigured and goConfigured,
        // so the NI is not in use as configured with half of the new pair.
        next[0].setIndex(0);
        next[1].setIndex(1);
        (void)ni->updateDomainConfiguration(0, next[0], true, false);
        (void)ni->updateDomainConfiguration(1, next[1], true, false);
        (void)ni->goConfigured();
    }
    (void)ni->setNiOffline(false);
}

}  // namespace

// Looked up on each use and not kept, because the scanner can be deleted between two steps of a
// scan. Null when there is none of this type, so callers have to check.
LonScanner* DriverChannel::lonScanner() { return dynamic_cast<LonScanner*>(getScanner(LonScanner::type)); }

void DriverChannel::restartScanTimer() {
    // The step time comes from the driver, or is 200 ms without one. afterQueryId starts the timer
    // again in the branches that continue the scan, so a cycle is followed by the next one after
    // its result has been handled.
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
    // A LonScanner is served by this channel itself with the steps below. An LTIP scanner is
    // passed on to the channel it belongs to, which runs its own scan, and the scan state here
    // stays untouched.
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
    // The counts and the devices remembered from an earlier scan go first. A Neuron ID left in
    // _detectedInScan would make createDeviceStep return the old result without reading or
    // reporting the device again.
    _scanRounds = 0;
    _detectedInScan.clear();
    LonDriver* driver = lonDriver();
    if (driver != nullptr) {
        // Both choices use the NI's domain index 1, so just one of them can be in force; the zero
        // length domain wins when both are set.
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
    // Returns before the timer is started, so no query cycle follows the error.
    if (!hasHostNi()) {
        scanError("no interface", LonScanner::type);
        return;
    }
    // Switches the answers to Query ID on again for the devices in the scanned domains, as those
    // found in an earlier scan were told to keep quiet. This is queued ahead of
    // prepareDevicesForScan, which quiets the known devices: the other way round the broadcast
    // would wake them again. Index 1 is the second domain and index 0 the NI's own.
    QueryResponses on;
    if (lon->isZeroLengthDomain() || lon->isIsiDrumDomain()) on.push_back(broadcastResponse(1, queryTimer, 5, true));
    if (lon->isOwnDomain()) on.push_back(broadcastResponse(0, queryTimer, 5, true));
    sendForScan(std::move(on));
    prepareDevicesForScan();
    // These values describe a network without a one-byte domain until the network says otherwise.
    // A network domain of length 1 with the byte 0x2A gives _configuredDomain 42. A longer domain
    // leaves the flag false, and a search then ends by going back to the domain saved from the NI.
    _configuredDomain = 0;
    _networkDomainEmpty = true;
    _oneByteConfiguredDomain = false;
    _hostDomainSearched = false;
    if (driver != nullptr) {
        if (DriverNetwork* network = driver->findNetwork(-1)) {
            const DomainId domain = network->getDomain(0);
            _networkDomainEmpty = domain.isEmpty();
            _oneByteConfiguredDomain = domain.getLength() == 1;
            if (_oneByteConfiguredDomain) _configuredDomain = domain.getData()[0];
        }
    }
    // The scan begins in the configured domain. An external device that is already known counts as
    // found, so the scan then ends there and does not go on to search the one-byte domains.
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
        restoreHostDomain();
        (void)_scanTimer.stop();
        // Clears domain index 1 whichever second domain the scan had set, the zero length one or
        // the drum domain. Index 0 was put back just before by restoreHostDomain.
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

DriverChannel* DriverChannel::channelOf(base::Unique::RID rid) {
    // Steps that run later hold the channel's id and not a pointer to it. When the id no longer
    // leads to a DriverChannel the result is null, and the step leaves the channel's part out.
    return dynamic_cast<DriverChannel*>(base::Unique::find(rid));
}

// Queues a step that gets the channel handed back when it starts, so it need not capture this.
// Without a driver or its exchanges the step is run in place through runHere, so a caller must not
// count on the step being still to come when this returns.
void DriverChannel::queueStep(LonExchanges::Kind kind, LonExchange::Priority priority,
                              std::function<std::unique_ptr<LonExchange>(DriverChannel&)> step) {
    LonDriver* driver = lonDriver();
    LonExchanges* exchanges = driver != nullptr ? driver->getExchanges() : nullptr;
    LonStepStart start = [step = std::move(step)](base::Unique& owner) -> std::unique_ptr<LonExchange> {
        auto* channel = dynamic_cast<DriverChannel*>(&owner);
        return channel != nullptr ? step(*channel) : nullptr;
    };
    if (exchanges != nullptr)
        exchanges->queue(*this, kind, priority, std::move(start));
    else
        LonExchanges::runHere(*this, start);
}

void DriverChannel::prepareDevicesForScan() {
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return;
    LonScanner* scanner = lonScanner();
    // The steps queued below can start after this method has returned, so they find the channel by
    // its id and ask it for its scanner then. The scanner pointer above serves the devices that
    // are handled at once.
    const base::Unique::RID channelId = getRID();
    // The scanner's count of a device that was told to keep quiet.
    auto counted = [channelId]() {
        if (DriverChannel* channel = channelOf(channelId))
            if (LonScanner* scanner = channel->lonScanner()) {
                scanner->countDetected(1);
                scanner->reportProgress(false);
            }
    };
    forEachLonDevice(*driver, [&](DriverDevice& each) {
        DriverDevice* device = &each;
        const lon_ltip_config_server::CfgSrvDriverDevice* record = device->getConfigServerObject();
        if (device->isConfigServer() && record != nullptr && !record->isDisabled()) {
            // Its domain, its program id and its router's far side each wait for the device: one
            // step of the device, in this order.
            device->queueStep(LonExchanges::K_ScanPrepare, LonExchange::P_Answer, [counted](DriverDevice& d) {
                // The chain is written inside out but runs in this order: check the domain, read
                // the program id if the device has a configuration, look for the router's far
                // side, then send the quiet request and count the device. Each part is called by
                // the one before it with the same device.
                return d.checkDomainStep([counted](DriverDevice& d1) -> std::unique_ptr<LonExchange> {
                    auto farSide = [counted](DriverDevice& d2) -> std::unique_ptr<LonExchange> {
                        auto quiet = [counted](DriverDevice& d3) -> std::unique_ptr<LonExchange> {
                            // A device without a valid Neuron ID cannot be addressed by it. The
                            // chain ends here, and the device is neither quieted nor counted.
                            if (!d3.getNeuronId().isValid()) return nullptr;
                            return respondThen<DriverDevice>(
                                {deviceResponse(d3.getNeuronId(), 0, 1024, 5, false)},
                                [counted](DriverDevice&) -> std::unique_ptr<LonExchange> {
                                    counted();
                                    return nullptr;
                                },
                                d3);
                        };
                        auto* lon = dynamic_cast<LonDriver*>(d2.getDriver());
                        return lon != nullptr ? lon->externalRouterFarSideOf(d2, quiet) : quiet(d2);
                    };
                    if (d1.getCfg() == nullptr) return farSide(d1);
                    return d1.readProgramIdStep([farSide](DriverDevice& d2, bool ok, const base::ProgId& programId) {
                        // A failed read or an unchanged id leaves the device as it is. With a new
                        // id the device takes the id first, is then built from its XIF, has its
                        // table sizes loaded again and is last given to the scanner, so the
                        // scanner gets the rebuilt state.
                        if (ok && !(programId == d2.getProgId())) {
                            d2.setProgId(programId);
                            d2.createFromXif();
                            d2.reloadTableSizes();
                            d2.addToScannerExisting();
                        }
                        return farSide(d2);
                    });
                });
            });
            // Ends the work on this device alone; the loop goes on with the next one. Devices that
            // are no config server, or whose record is absent or disabled, take the path below.
            return;
        }
        device->startStatusTimer(2000);
        device->startLocationTimer(1000);
        device->setRouterType();
        // A local device with a valid Neuron ID is told to keep quiet and reported; after its
        // router's far side when it has to be found.
        if (driver->farSideScanner(*device) == nullptr) {
            quietForScan(*device, scanner);
            return;
        }
        auto quiet = [channelId](DriverDevice& d) -> std::unique_ptr<LonExchange> {
            if (DriverChannel* channel = channelOf(channelId)) channel->quietForScan(d, channel->lonScanner());
            return nullptr;
        };
        device->queueStep(LonExchanges::K_FarSide, LonExchange::P_Answer, [quiet](DriverDevice& d) {
            auto* lon = dynamic_cast<LonDriver*>(d.getDriver());
            return lon != nullptr ? lon->externalRouterFarSideOf(d, quiet) : quiet(d);
        });
    });
}

// Devices that are not local or have no valid Neuron ID are passed over. The request is only
// queued here, so the device is counted and reported without waiting for it to go out. The null
// configuration in the report marks the difference from a new device, for which takeCreatedDevice
// passes a copy.
void DriverChannel::quietForScan(DriverDevice& device, LonScanner* scanner) {
    if (!device.isLocal() || !device.getNeuronId().isValid()) return;
    // getTransactionTiming is handed these as starting values, 512 and 3, and the request uses
    // whatever they hold afterwards.
    int32_t timer = 512;
    int32_t retries = 3;
    device.getTransactionTiming(timer, retries);
    sendForScan({deviceResponse(device.getNeuronId(), 0, timer, retries, false)});
    if (scanner != nullptr) {
        scanner->countDetected(1);
        scanner->reportProgress(false);
    }
    deviceDetected(device.getNeuronId().toString(), nullptr, LonScanner::type);
}

// Used in the domain search, where each new domain starts with a broadcast that lets all devices
// answer again. The known local devices are quieted once more so that they do not take the answers
// of unknown ones. Unlike quietForScan this neither counts nor reports them, as that was done when
// the scan started.
void DriverChannel::silenceLocalDevices() {
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return;
    QueryResponses quiet;
    forEachLonDevice(*driver, [&](DriverDevice& device) {
        if (device.isConfigServer() || !device.isLocal() || !device.getNeuronId().isValid()) return;
        int32_t timer = 512;
        int32_t retries = 3;
        device.getTransactionTiming(timer, retries);
        quiet.push_back(deviceResponse(device.getNeuronId(), 0, timer, retries, false));
    });
    if (!quiet.empty()) sendForScan(std::move(quiet));
}

// Whether the scan goes on is asked when the step starts and not when it is queued, so requests
// still waiting at a stop are dropped. All requests of one call share a step and keep their order.
void DriverChannel::sendForScan(std::vector<QueryResponse> sends) {
    queueStep(LonExchanges::K_Each, LonExchange::P_Answer, [sends = std::move(sends)](DriverChannel& channel) {
        if (!channel.scanGoesOn()) return std::unique_ptr<LonExchange>();
        return respondThen<DriverChannel>(sends, nullptr, channel);
    });
}

// ---- one query cycle ------------------------------------------------------------------------

int32_t DriverChannel::QueryId() {
    // The form for callers that wait for the result. The continuation writes to a local by
    // reference, so this depends on runHere finishing the whole chain before it returns.
    int32_t result = 0;
    LonExchanges::runHere(*this, [&](base::Unique&) {
        return queryIdStep(0, 0, [&result](DriverChannel&, int32_t r) -> std::unique_ptr<LonExchange> {
            result = r;
            return nullptr;
        });
    });
    return result;
}

// Asks in one domain after the other, calling itself with the next slot from the continuation.
// With the zero length domain off and the own domain on, slot 0 is skipped, slot 1 is asked, and
// slot 2 ends the cycle with then. A slot without an answer keeps the earlier result; a slot with
// one replaces it. So 3 from slot 0 stays 3 if slot 1 is silent and becomes 4 if slot 1 finds an
// unconfigured device.
std::unique_ptr<LonExchange> DriverChannel::queryIdStep(int32_t slot, int32_t result, ResultThen then) {
    LonScanner* scanner = lonScanner();
    const LonDriver* driver = lonDriver();
    if (scanner == nullptr) return then(*this, 0);
    const int32_t queryTimer = driver != nullptr ? driver->getScanQueryTimerMs() : 512;
    const struct {
        bool on;
        int32_t domainIndex;
        const char* log;
    } domains[] = {
        {scanner->isZeroLengthDomain(), 1, "[DriverChannel::QueryId] Send Query Id in Zerolength Domain\n"},
        {scanner->isOwnDomain(), 0, "[DriverChannel::QueryId] Send Query Id in own Domain\n"},
    };
    while (slot < 2 && !domains[slot].on) ++slot;
    if (slot >= 2) return then(*this, result);
    const auto& domain = domains[slot];
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", domain.log);
    scanner->countDetected(1);
    scanner->reportProgress(false);
    // Everything the call needs is copied in here, since it works with the NI and this state and
    // not with the channel. The ni flag lets the continuation tell an absent NI, which ends the
    // cycle with 0, from a silent domain, which leads to the next slot.
    struct State {
        int32_t domainIndex = 0;
        int32_t timer = 512;
        bool unconfiguredOnly = false;
        bool ni = false;
        bool answered = false;
        uint8_t answer[kAnswerLength] = {};
        int32_t length = kAnswerLength;
    };
    State state;
    state.domainIndex = domain.domainIndex;
    state.timer = queryTimer;
    state.unconfiguredOnly = scanner->isUnconfiguredOnly();
    return makeLonCall<DriverChannel, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            if (ni == nullptr) return;
            st.ni = true;
            st.answered = ni->queryId(st.domainIndex, st.timer, 3, st.unconfiguredOnly, st.answer, st.length);
        },
        [slot, result, then](DriverChannel& channel, State& st) -> std::unique_ptr<LonExchange> {
            if (!st.ni) return then(channel, 0);
            // A short answer holds no Neuron ID and program id.
            if (!st.answered || st.length < kAnswerLength) return channel.queryIdStep(slot + 1, result, then);
            // These are copied for the later continuations, which must not refer to the state of
            // this call. The device is read first and told to keep quiet afterwards, in the domain
            // it answered in, so that the next cycle can hear others.
            const NeuronId id(st.answer);
            const int32_t domainIndex = st.domainIndex;
            const int32_t timer = st.timer;
            return channel.createDeviceStep(
                st.answer, [slot, id, domainIndex, timer, then](DriverChannel& c, int32_t created) {
                    return respondThen<DriverChannel>(
                        {deviceResponse(id, domainIndex, timer, 1, false)},
                        [slot, created, then](DriverChannel& owner) { return owner.queryIdStep(slot + 1, created, then); },
                        c);
                });
        });
}

int32_t DriverChannel::CreateDevice(const uint8_t* answer) {
    int32_t result = 0;
    LonExchanges::runHere(*this, [&](base::Unique&) {
        return createDeviceStep(answer, [&result](DriverChannel&, int32_t r) -> std::unique_ptr<LonExchange> {
            result = r;
            return nullptr;
        });
    });
    return result;
}

void DriverChannel::createDeviceLater(const uint8_t* answer) {
    // The answer must have at least 14 readable bytes. They are copied because the step can start
    // after the caller's buffer is gone. The result is dropped, and the step does not ask whether
    // a scan is running, so it works outside one too.
    std::array<uint8_t, kAnswerLength> copy{};
    std::memcpy(copy.data(), answer, copy.size());
    queueStep(LonExchanges::K_Each, LonExchange::P_Answer, [copy](DriverChannel& channel) {
        return channel.createDeviceStep(copy.data(), [](DriverChannel&, int32_t) { return nullptr; });
    });
}

// The results are 0 for nothing usable, 1 and 2 for a known device with and without an NI link, 3
// for a new device, and 4 for a new one that is unconfigured or applicationless. The answer is
// read before this returns and is not kept by the exchange, so the pointer has to be valid during
// the call alone.
std::unique_ptr<LonExchange> DriverChannel::createDeviceStep(const uint8_t* answer, ResultThen then) {
    const std::string idText = hexOf(answer, 6);
    const std::string programText = hexOf(answer + 6, 8);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::CreateDevice] detected device: Nid: %s, Pid: %s\n", idText.c_str(),
                      programText.c_str());
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return then(*this, 0);
    const NeuronId id(answer);
    if (!id.isValid()) return then(*this, 0);
    LonScanner* scanner = lonScanner();
    if (scanner != nullptr) {
        scanner->countDetected(1);
        scanner->reportProgress(false);
    }
    if (DriverDevice* known = driver->getDeviceByNeuronId(id)) {
        deviceDetected(id.toString(), nullptr, LonScanner::type);
        return then(*this, known->hasNiLink() ? 1 : 2);
    }
    // The device was read and reported earlier in this scan but the driver does not list it. Its
    // first result is returned without another round of reads or a second report, for instance
    // when the request to keep quiet was lost and it answered again.
    auto seen = _detectedInScan.find(id);
    if (seen != _detectedInScan.end()) return then(*this, seen->second);
    struct State {
        NeuronId id;
        base::ProgId programId;
        bool allowStateChanges = false;
        bool farSide = false;
        DeviceReads reads;
        // Stays negative when there is no NI to read with, and takeCreatedDevice then sets no
        // hardware type. The device is still created, from its program id and the empty reads.
        int32_t transceiver = -1;
        FarSideReads far;
    };
    State state;
    state.id = id;
    state.programId.set(answer + 6);
    state.allowStateChanges = driver->isManagementServiceEnabled();
    // A router's far side is read with it when there is a scanner to report it to.
    state.farSide = isRouterProgramId(state.programId) && driver->getLocalNI() != nullptr;
    return makeLonCall<DriverChannel, State>(
        std::move(state),
        [](HostNI* ni, State& st) {
            if (ni == nullptr) return;
            readDevice(*ni, st.id, st.id, st.allowStateChanges, st.reads);
            st.transceiver = readTransceiverOf(*ni, st.id, false);
            if (st.farSide) readFarSide(*ni, st.id, st.far);
        },
        [then](DriverChannel& channel, State& st) { return channel.takeCreatedDevice(st.id, st.programId, st.reads,
                                                                                   st.transceiver, st.far, then); });
}

std::unique_ptr<LonExchange> DriverChannel::takeCreatedDevice(const NeuronId& id, const base::ProgId& programId,
                                                              const DeviceReads& reads, int32_t transceiver,
                                                              const FarSideReads& far, const ResultThen& then) {
    // Time has passed since createDeviceStep made its checks, as the reads waited for the device
    // in between. The driver is fetched again and the Neuron ID looked up again for that reason.
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return then(*this, 0);
    // Found meanwhile by another way (a service pin, the scan): reported as known.
    if (DriverDevice* known = driver->getDeviceByNeuronId(id)) {
        deviceDetected(id.toString(), nullptr, LonScanner::type);
        return then(*this, known->hasNiLink() ? 1 : 2);
    }
    // A temporary device that ends with this method. Its configuration is filled in by the driver,
    // the transceiver and the far side, and is then copied to the heap for deviceDetected; the
    // copy is not freed here.
    DriverDevice device;
    driver->createDevice(id, programId, device, id, reads);
    if (transceiver >= 0) {
        std::string type;
        std::string name;
        DriverUtil::getTransceiverName(transceiver, type, name);
        schema::Device::Meta& meta = device.getCfgChangeable()->getMeta();
        meta.setHardwareType(schema::HardwareTypeUtil::toHardwareType(type));
        meta.setHardwareSubType(name);
    }
    driver->addExternalRouterFarSide(device, far);
    // afterQueryId depends on this difference: 3 may name the network's domain, while 4 may not.
    const int32_t result = device.hasStatus("unconfigured", true) || device.hasStatus("applicationless", true) ? 4 : 3;
    const std::string idText = id.toString();
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[DriverChannel::CreateDevice] add device: Nid: %s, Pid: %s\n", idText.c_str(),
                     hexOf(programId.getData(), 8).c_str());
    deviceDetected(idText, new schema::Device(*device.getCfg()), LonScanner::type);
    LonScanner* scanner = lonScanner();
    // Remembered during a scan alone. A device that is found outside one is read and reported anew
    // each time until the driver knows it.
    if (scanner != nullptr && scanner->isScanning(LonScanner::type)) _detectedInScan[id] = result;
    return then(*this, result);
}

// ---- the step timer ---------------------------------------------------------------------------

void DriverChannel::onTimer(base::Timer& timer) {
    if (&timer != &_scanTimer) return;
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onTimer] scan timer expired\n");
    if (!scanGoesOn()) return;
    // The Query ID exchanges wait for answers: the cycle is a step of the channel.
    queueStep(LonExchanges::K_ScanCycle, LonExchange::P_Answer, [](DriverChannel& channel) {
        // Asked a second time because the scan can stop between the timer's expiry and the start
        // of the queued step.
        if (!channel.scanGoesOn()) return std::unique_ptr<LonExchange>();
        return channel.queryIdStep(0, 0, [](DriverChannel& c, int32_t r) {
            c.afterQueryId(r);
            return std::unique_ptr<LonExchange>();
        });
    });
}

// More than a question: when the scan is over this also puts the host NI back into its domain.
// Steps that call it first therefore clean up after a search even if nobody reported the stop.
bool DriverChannel::scanGoesOn() {
    LonScanner* scanner = lonScanner();
    if (scanner != nullptr && scanner->isScanning(LonScanner::type)) return true;
    // A scanner deleted during the search stopped nothing.
    restoreHostDomain();
    return false;
}

void DriverChannel::afterQueryId(int32_t r) {
    // A cycle that was out when the scan stopped changes nothing.
    if (!scanGoesOn()) return;
    // These answers restart the timer without touching _scanRounds, so the same domain is asked
    // again until a cycle finds nothing.
    if (r == 1 || r == 2 || r == 4) {
        // An unconfigured device answers in any domain: it names no domain to adopt.
        restartScanTimer();
        return;
    }
    // The first new device ends the need for a search. In the configured domain that is merely
    // noted; in a searched domain the domain is offered to the network, once, because later
    // devices find the flag set. The scan then stays in this domain until a cycle comes back
    // empty.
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
        // Counts the empty cycles of the whole scan and is not set back by an answer. The first
        // and second restart the timer; the third decides between finishing and starting the
        // search.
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
        {
            // The NI's domain is saved before the first SetSearchDomain overwrites it. If it
            // cannot be read the flag stays false and restoreHostDomain does nothing; finishScan
            // then falls back to the configured one-byte domain, if there is one.
            CMutexLock guard;
            HostNI* ni = HostNI::getInstance(guard);
            LtDomainConfiguration before;
            _hostDomainSearched = ni != nullptr && ni->getDomainConfiguration(0, before) == LT_NO_ERROR;
            if (_hostDomainSearched) _hostDomainBeforeSearch = before.getDomain();
        }
        startSearchStep();
        return;
    }
    // In the search a single empty cycle is enough to leave a domain: to finish if a device was
    // found, or else to move on.
    if (_externalDeviceFound) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onTimer] Scan, complete in search domain\n");
        finishScan();
        return;
    }
    // Tested before the increment, since 255 is the last value a one-byte domain can have.
    if (_searchDomain == 255) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverChannel::onTimer] Scan, complete in search Domain\n");
        finishScan();
        return;
    }
    ++_searchDomain;
    // The configured domain has been scanned already. With 42 configured, the step from 41 goes to
    // 42 and on to 43. A configured 255 is not skipped, because there is no value after it.
    // Without a one-byte domain _configuredDomain is 0, which an increment does not reach, so
    // nothing is skipped.
    if (_searchDomain == _configuredDomain && _configuredDomain != 255) ++_searchDomain;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::onTimer] Scan, domain increased to %d:\n", static_cast<int>(_searchDomain));
    startSearchStep();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverChannel::onTimer] Scan, restart Timer for search domain\n");
}

void DriverChannel::startSearchStep() {
    // The NI has to be in the new domain before the rest: the broadcast and the quiet requests use
    // domain index 0, which now means the searched one. Broadcast first, quiet requests second, or
    // the known devices would be woken again. The timer is restarted even if the own domain is not
    // scanned.
    SetSearchDomain(_searchDomain);
    LonScanner* scanner = lonScanner();
    const LonDriver* driver = lonDriver();
    if (scanner != nullptr && scanner->isOwnDomain() && hasHostNi()) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("Start scan in DomainId: %X\n", static_cast<unsigned>(_searchDomain));
        const int32_t queryTimer = driver != nullptr ? driver->getScanQueryTimerMs() : 512;
        sendForScan({broadcastResponse(0, queryTimer, 2, true)});
        silenceLocalDevices();
    }
    restartScanTimer();
}

void DriverChannel::finishScan() {
    // The NI is put back before the scan is reported complete, so that whoever hears of it finds
    // the NI in its network's domain. When no search took place, a one-byte configured domain is
    // set again, which writes nothing if a configured NI is already in it.
    if (_hostDomainSearched)
        restoreHostDomain();
    else if (_oneByteConfiguredDomain)
        SetSearchDomain(_configuredDomain);
    scanComplete(LonScanner::type);
}

void DriverChannel::restoreHostDomain() {
    // Does nothing unless a search saved the domain, which lets the stop slot, finishScan and
    // scanGoesOn all call it without asking.
    if (!_hostDomainSearched) return;
    // Once: a late cycle must not undo what changed the NI's domain since.
    _hostDomainSearched = false;
    // _configuredDomain may have changed during the search. If a network without a domain adopted
    // domain 7, the NI stays in 7 and does not return to the domain it had before.
    SetSearchDomain(_oneByteConfiguredDomain ? LtDomain(&_configuredDomain, 1) : _hostDomainBeforeSearch);
}

// ---- domains ------------------------------------------------------------------------------------

void DriverChannel::adoptFoundDomain(uint8_t domain) {
    LonDriver* driver = lonDriver();
    if (driver == nullptr) return;
    DomainId found;
    found.set(&domain, 1);
    // Adoption is for a network whose domain was empty at the start of the scan. It also clears
    // this flag below, so a later call in the same scan ends here.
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
    // The scan's own fields follow the network, so that restoreHostDomain leaves the NI in the
    // adopted domain.
    _configuredDomain = domain;
    _networkDomainEmpty = false;
    _oneByteConfiguredDomain = true;
}

void DriverChannel::SetZeroLengthDomain() {
    applyHostDomains("[DriverChannel::SetZeroLengthDomain] Set Zerolength Domain\n",
                     [](LtDomainConfiguration* next) {
                         // Replaces the record at index 1 alone, so the NI remains in its own
                         // domain at index 0 and can ask in both.
                         LtDomain zero;
                         zero.setZeroLength();
                         next[1] = secondDomainRecord(zero);
                         return 1;
                     });
}

void DriverChannel::SetSecondScanDomain(const DomainId& domain) {
    applyHostDomains("[DriverChannel::SetSecondScanDomain] Set Second Scan Domain to " + domain.toString() + "\n",
                     [&](LtDomainConfiguration* next) {
                         // The domain is used by reference, which is enough because
                         // applyHostDomains calls the change before it returns.
                         next[1] = secondDomainRecord(LtDomain(domain.getData(), static_cast<int>(domain.getLength())));
                         return 1;
                     });
}

void DriverChannel::ResetZeroLengthDomain() {
    applyHostDomains("[DriverChannel::ResetZeroLengthDomain] Reset Zerolength Domain\n",
                     [](LtDomainConfiguration* next) {
                         next[1] = LtDomainConfiguration();
                         // The index is part of the comparison in applyHostDomains. With it set, a
                         // record that is already empty can match, and a configured NI is then
                         // left alone.
                         next[1].setIndex(1);
                         return 1;
                     });
}

void DriverChannel::SetSearchDomain(uint8_t domain) { SetSearchDomain(LtDomain(&domain, 1)); }

void DriverChannel::SetSearchDomain(const LtDomain& domain) {
    applyHostDomains("[DriverChannel::SetSearchDomain] Set Search Domain to " + domain.toString() + "\n",
                     [&](LtDomainConfiguration* next) {
                         // Changes the domain within the record read from the NI, where the second
                         // domain gets a newly built record. Until the domain is restored the NI
                         // is out of its own network.
                         next[0].setDomain(domain);
                         return 0;
                     });
}

}  // namespace tesk::lon_driver
