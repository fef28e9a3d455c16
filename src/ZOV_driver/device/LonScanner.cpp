/*
 * Decides which detected devices a LON scan may create and keeps the scan's options and progress.
 * loadOptions copies the option datapoints into members, which createAllowed and the getters then
 * read without going back to the datapoints. resetProgress, countDetected and reportProgress share
 * the counter, the percentage and the start time, so a reset has to come before the first count of
 * a new scan.
 */
#include "ZOV_driver/device/LonScanner.h"

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDeviceAddress.h"
#include "ZOV_driver/lon/LonDriverServices.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::lon_driver {

using base::Logger;

const std::string LonScanner::type = "/~/type/fb/LON/scanner";
const std::string LonScanner::dp_unconfiguredOnly = "unconfiguredOnly";
const std::string LonScanner::dp_zeroLengthDomain = "zeroLengthDomain";
const std::string LonScanner::dp_ownDomain = "ownDomain";
const std::string LonScanner::dp_isiDrumDomain = "ISIDRUMDomain";
const std::string LonScanner::dp_createFromIsiDrum = "createFromISIDRUM";
const std::string LonScanner::dp_createFromServicePin = "createFromServicePin";

LonScanner::LonScanner() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonScanner::LonScanner] CTOR\n");
    setEmptyChannelAllowed(true);
    // Gives the duration a valid start even if progress is reported before the first
    // resetProgress.
    util::DateTimeUtils::now(_scanStart);
}

LonScanner::~LonScanner() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[LonScanner::~LonScanner] DTOR\n");
}

void LonScanner::getDeviceIds(std::set<int>& ids) {
    // Cleared before the checks, so an early return leaves an empty set and no ids from an earlier
    // call.
    ids.clear();
    const driver::Device* own = getDevice();
    const driver::Driver* driver = getDriver();
    if (own == nullptr || driver == nullptr) return;
    if (own->getChannel() == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[ScannerApp::getConfiguredDeviceIds] no channel\n");
        return;
    }
    // Document ids: the framework's "existing" list and its lookups name devices by them.
    for (const auto& entry : driver->getDevices()) {
        // The cast yields null for devices of other classes, which are skipped along with null
        // entries.
        const auto* device = dynamic_cast<const DriverDevice*>(entry.second);
        if (device == nullptr || device->isConfigServerObject()) continue;
        if (device->getId() >= 0) ids.insert(device->getId());
    }
}

driver::app::ScannerApp::AllowCreation LonScanner::createAllowed(const std::string&, const schema::Device& device) {
    // Domain entry 0 alone decides. The two options are tested independently, and one match is
    // enough; without a LON driver the comparison uses a default DomainId.
    const DomainId domain = DriverDeviceAddress::getDomain(&device, 0);
    if (_zeroLengthDomain && domain.isEmpty()) return AC_Allowed;
    const auto* lon = dynamic_cast<const LonDriverServices*>(getDriver());
    const DomainId network = lon != nullptr ? lon->getNetworkDomain() : DomainId();
    if (_ownDomain && domain == network) return AC_Allowed;
    return AC_Denied;
}

void LonScanner::loadOptions() {
    struct Option {
        const std::string& name;
        bool& member;
        bool initial;
    };
    // The table is const, but its references still let the loop write the members. A new option
    // needs its row here, or its member keeps the initial value.
    const Option options[] = {
        {dp_unconfiguredOnly, _unconfiguredOnly, false},   {dp_zeroLengthDomain, _zeroLengthDomain, true},
        {dp_ownDomain, _ownDomain, true},                   {dp_isiDrumDomain, _isiDrumDomain, false},
        {dp_createFromIsiDrum, _createFromIsiDrum, false}, {dp_createFromServicePin, _createFromServicePin, false},
    };
    for (const Option& option : options) {
        // Set first, so that a missing or non-boolean datapoint leaves the default and not the
        // value of an earlier load.
        option.member = option.initial;
        const json::Value* value = getDpValueObj(option.name);
        if (value != nullptr && value->isBoolean())
            option.member = value->asBool();
        else
            setDpValueObj(option.name, new json::Value(option.initial), nullptr, false);
    }
}

void LonScanner::countDetected(int32_t count) {
    _detectedCount += count;
    // The test comes before the increment: 95 becomes 96, and the next call takes 96 to 76 and
    // then 77. The percentage moves by one step per call, whatever count is.
    if (_progress > 95.0f) _progress -= 20.0f;
    _progress += 1.0f;
}

void LonScanner::reportProgress(bool done) {
    json::Value info(json::JT_Object);
    // The negative divisor turns the sign around: a difference of -2500 ms is reported as 2
    // seconds.
    info["duration"] = json::Value(static_cast<long long>(util::DateTimeUtils::getTimeDiff_ms(_scanStart, 0.0f) / -1000));
    info["status"] = json::Value(done ? "done" : "pending");
    // The final 100 is not stored, so getProgress keeps the running value until the next reset.
    setScanProgress(done ? 100 : static_cast<int>(_progress), &info, type);
}

void LonScanner::resetProgress() {
    _detectedCount = 0;
    _progress = 0.0f;
    util::DateTimeUtils::now(_scanStart);
}

}  // namespace tesk::lon_driver
