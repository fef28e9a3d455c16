/*
 * Builds a simulated LON setup for scan tests and drives the scan by hand, one timer step at a
 * time. The constructor lays out the resources, the network document, the LON1 channel, the NI and
 * its scanner block in that order, since each later object refers to earlier ones. A test then
 * adds simulated devices, sets the "scan" datapoint through startScan, and lets runScan fire the
 * channel's scan timer until the scanner reports that it is done. Results are read back from the
 * scanner's datapoints, while the host NI's domain is read and changed under the stack's mutex.
 */
#include "ScanSupport.h"

#include <gtest/gtest.h>

#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/Dp.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::testing {

namespace {

// Each name becomes a member of the scanner fragment's "dp" object with empty configuration and
// data, for example "scan":{"cfg":{},"dat":{}}.
const char* const kScannerDps[] = {"scan",   "executing", "ready",      "error",      "progress",
                                   "found",  "existing",  "blacklist",  "count",      "population",
                                   "servicePinMessages", "autoMember", "unconfiguredOnly", "zeroLengthDomain",
                                   "ownDomain", "ISIDRUMDomain", "createFromISIDRUM", "createFromServicePin"};

}  // namespace

std::string hexId(const uint8_t* id) { return lon_driver::NeuronId(id).toString(); }

ScanWorld::ScanWorld(const std::string& networkDomain, const std::map<std::string, std::string>& options) {
    std::map<std::string, std::string> all{{"scanStepMs", "1"}, {"scanQueryTimerMs", "16"}};
    // Caller options are assigned over the two defaults, so passing scanStepMs "5" replaces the
    // "1" and leaves scanQueryTimerMs at "16".
    for (const auto& o : options) all[o.first] = o.second;
    s.useTestResources(all);
    // Replaces the scale of 4 that the StackFixture member set in its own constructor, which has
    // already run here.
    LtSimNetwork::setTimeScale(8);
    s.cacheHost(20, "127.0.0.1");
    std::string id;
    network = dynamic_cast<lon_driver::DriverNetwork*>(s.f.driver->getNetwork(s.f.driver->createDriverNetwork(id)));
    EXPECT_NE(network, nullptr);
    if (network != nullptr && !networkDomain.empty()) {
        // The network document and the driver get the same domain; with an empty networkDomain
        // neither is set.
        network->setDomain(lon_driver::DomainId(networkDomain), 0);
        s.f.driver->setDomain(lon_driver::DomainId(networkDomain));
    }
    lon = &s.addLon1Channel(R"("handle":2)");
    // The driver's own configuration, as the platform gives it.
    if (s.f.driver->getCfg() == nullptr) s.f.driver->setCfg(new schema::Driver(), true);
    // The NI is one of the driver's own nodes (its host is local).
    ni = &s.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","interface":"x","link":{"host":"/~/20",)" +
                      channelLink(*lon) + "}," + domainAddress(1, 120) + "}");
    ni->start();
    EXPECT_NE(nullptr, ni->getHostNode());
    std::string dps;
    // The comma goes before each entry except the first, because dps is still empty only then.
    for (const char* name : kScannerDps)
        dps += std::string(dps.empty() ? "" : ",") + "\"" + name + R"(":{"cfg":{},"dat":{}})";
    schema::fragment::DeviceFb fragment;
    base::JsonParsingStack stack;
    EXPECT_TRUE(fragment.fromJson(json(R"({"meta":{"type":"/~/type/fb/LON/scanner","label":"scanner"},"dp":{)" + dps +
                                       "}}"),
                                  stack))
        << stack.getErrorString();
    scanner = dynamic_cast<lon_driver::LonScanner*>(ni->addFb("scanner", &fragment));
    EXPECT_NE(scanner, nullptr);
    // Detected devices are offered ("found"), not created at once.
    if (scanner != nullptr) scanner->setDpValueObj("autoMember", new json::Value("false"), nullptr, false);
}

LtSimDevice ScanWorld::simDevice(const uint8_t* id, const uint8_t* programId, int domain, int subnet, int node) {
    LtSimDevice d{LtUniqueId(id), LtProgramId(programId)};
    // A domain of 0 leaves the device's default state and domain table alone. Otherwise the value
    // is cut to one byte, so the tests' domain 42 (hex) has to be passed as 0x42, not as decimal
    // 42.
    if (domain > 0) {
        const uint8_t byte = static_cast<uint8_t>(domain);
        d.nodeState = LT_STATE_CONFIGURED;
        d.domains[0] = LtDomainConfiguration(0, LtDomain(&byte, 1), nullptr, subnet, node);
    }
    return d;
}

void ScanWorld::startScan() {
    scanner->setDpValueObj("scan", new json::Value(true), nullptr, false);
    driver::Dp* dp = scanner->getDpByName("scan");
    ASSERT_NE(dp, nullptr);
    // Setting the value and telling the block about it are two separate steps; the update call
    // comes second so that the scanner sees the new value.
    scanner->onDpDatUpdate("scan", *dp);
}

void ScanWorld::stopScan() {
    scanner->setDpValueObj("scan", new json::Value(false), nullptr, false);
    driver::Dp* dp = scanner->getDpByName("scan");
    ASSERT_NE(dp, nullptr);
    scanner->onDpDatUpdate("scan", *dp);
}

int ScanWorld::runScan(int maxSteps) {
    int steps = 0;
    // A result equal to maxSteps can mean that the scan is still running. The progress log grows
    // over several calls and gets no entry for a step without a progress value, so it can be
    // shorter than the step count.
    while (scanner->isScanning(lon_driver::LonScanner::type) && steps < maxSteps) {
        lon->onTimer(lon->getScanTimer());
        ++steps;
        if (const json::Value* progress = scanner->getDpValueObj("progress")) progressLog.push_back(*progress);
    }
    return steps;
}

json::Value ScanWorld::found() const {
    const json::Value* value = scanner->getDpValueObj("found");
    return value != nullptr ? *value : json::Value();
}

const json::Value* ScanWorld::foundDevice(const std::string& identifier) const {
    // The pointer leads into the datapoint's current value, unlike the copy from found(), so use
    // it before the next scan step.
    const json::Value* value = scanner->getDpValueObj("found");
    return value != nullptr && value->isObject() ? value->findProperty(identifier) : nullptr;
}

std::string ScanWorld::hostDomain(int index) {
    lon_ltip_config_server::CMutexLock guard;
    lon_driver::HostNI* host = lon_driver::HostNI::getInstance(guard);
    LtDomainConfiguration domain;
    // A missing host, a failed read and an invalid domain all give "-", so a test cannot tell them
    // apart by the result.
    if (host == nullptr || host->getDomainConfiguration(index, domain) != LT_NO_ERROR) return "-";
    return domain.getDomain().isValid() ? domain.getDomain().toString() : "-";
}

void ScanWorld::setHostDomain(const std::string& hex) {
    const lon_driver::DomainId id(hex);
    lon_ltip_config_server::CMutexLock guard;
    lon_driver::HostNI* host = lon_driver::HostNI::getInstance(guard);
    ASSERT_NE(host, nullptr);
    LtDomainConfiguration domain;
    // The entry is read first so that only its domain is replaced and subnet and node survive. The
    // write then happens between going unconfigured and going configured again.
    ASSERT_EQ(LT_NO_ERROR, host->getDomainConfiguration(0, domain));
    domain.setDomain(LtDomain(id.getData(), static_cast<int>(id.getLength())));
    (void)host->goUnconfigured();
    (void)host->updateDomainConfiguration(0, domain, true, false);
    (void)host->goConfigured();
}

}  // namespace tesk::testing
