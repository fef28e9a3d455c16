#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tesk/driver/app/ScannerRequestHandler.h"

namespace tesk::json {
class Value;
}
namespace tesk::schema {
class Device;
class Object;
class WebService;
}  // namespace tesk::schema

namespace tesk::driver {
class Channel;
class NetworkInterface;
}  // namespace tesk::driver

namespace tesk::driver::app {

class ScannerApp;

// What a scanner app does beside its block: the scan's state machine, the sorting of every
// detection into "found", "existing" and "blacklist", the creation of devices, the modes read
// from "autoMember" and "automode", and the reads-per-second measure. Owned by its app; holds
// the request handler. Driver thread only.
class ScannerAppImpl {
public:
    enum AutoMemberMode : int32_t { AM_Off = 0, AM_On = 1, AM_Extended = 2 };
    enum AutoMode : int32_t { AUTO_Conservative = 0, AUTO_Recheck = 1 };

    explicit ScannerAppImpl(ScannerApp* owner);
    ScannerAppImpl(const ScannerAppImpl&) = delete;
    ScannerAppImpl& operator=(const ScannerAppImpl&) = delete;
    ~ScannerAppImpl();

    // ---- modes -----------------------------------------------------------------------------

    void determineAutoMember();
    void determineAutomode();
    int32_t getAutoMemberMode() const { return _autoMemberMode; }
    int32_t getAutoMode() const { return _autoMode; }

    // ---- the scan --------------------------------------------------------------------------

    // A boolean written to "scan".
    void onDpUpdate_scan(bool value);
    void start();
    void stop();
    void setScanProgress(int percent, const json::Value* extra);
    void scanComplete();
    void internalScanComplete();
    void scanError(const std::string& message);
    void internalScanError(const std::string& message);
    void updateReadsPerSec();
    void incValueReceivedUpdates() { ++_valueReceivedUpdates; }

    // ---- detections ------------------------------------------------------------------------

    // device may be null (only an identifier).
    void deviceDetected(const std::string& identifier, std::unique_ptr<schema::Device> device);
    void webServiceDetected(const std::string& identifier, std::unique_ptr<schema::WebService> webService);
    // The decision for a detected device; takes the device when it hands it on.
    void internalDeviceDetected(const std::string& identifier, std::unique_ptr<schema::Device>& device);
    // A type request's answer has been applied to the device.
    void typeReceived(const std::string& identifier, std::unique_ptr<schema::Device> device);
    // Logs a detection (document may be null) in "found" and "existing" and counts it.
    void updateScanLog(const std::string& identifier, const schema::Object* document);

    // ---- the user's choice -----------------------------------------------------------------

    void onDpUpdate_found(const json::Value& value);
    void onDpUpdate_blacklist(const json::Value& value);

    // ---- "existing" -------------------------------------------------------------------------

    void rebuildExistingDp();
    void addToExistingDp(int32_t id);
    void removeFromExistingDp(int32_t id);
    void cleanupNonexistingDeviceId();

    // ---- network interface -----------------------------------------------------------------

    // Leaves the table of the interface registered with and joins that of the app's device.
    void setNetworkInterface();
    // Leaves the table; no entry refers to the app afterwards.
    void removeFromNetworkInterface();
    NetworkInterface* getNetworkInterface() const { return _networkInterface; }

    ScannerRequestHandler& getRequestHandler() { return _requestHandler; }
    const ScannerRequestHandler& getRequestHandler() const { return _requestHandler; }
    const std::set<std::string>& getScannedIds() const { return _scannedIds; }
    bool isEmptyChannelAllowed() const { return _emptyChannelAllowed; }
    void setEmptyChannelAllowed(bool allowed) { _emptyChannelAllowed = allowed; }
    int32_t getPopulation() const { return _population; }
    int32_t getCount() const { return _count; }

private:
    using EnabledDevices = std::vector<std::pair<std::string, std::unique_ptr<schema::Device>>>;

    // The channel of the network interface's device; null without.
    Channel* interfaceChannel() const;
    void writeBool(const std::string& name, bool value);
    void writeInt(const std::string& name, int32_t value);
    void increaseCount(bool both);

    void updateScanLog_found(const std::string& identifier, const schema::Object* document);
    void updateScanLog_existing(const schema::Object& document);
    static json::Value* toScanLogJson(const schema::Object& document);

    // The identifier has a member in "blacklist"; automatic tells whether the app put it there.
    bool isBlacklisted(const std::string& identifier, bool& automatic) const;
    void blacklistDevice(const std::string& identifier, schema::Device* device, bool automatic);
    void addToBlacklist(const std::string& identifier, schema::Device* device);
    void removeFromBlacklist(const std::string& identifier);

    void triggerCreateDevice(const std::string& identifier, std::unique_ptr<schema::Device> device);
    EnabledDevices getEnabledDevices(const json::Value& value) const;
    void createDeviceFromFound(const std::string& identifier, const schema::Device& document);
    void createDeviceFromBlacklist(const std::string& identifier, const schema::Device& document);
    void instantiateDevice(std::unique_ptr<schema::Device> document);

    // Adds or removes id in the list of "existing"; a change goes to copy (made from the
    // datapoint's value on the first change), the caller writes it. cleanup tells whether a
    // clean-up is to follow the write.
    bool updateExistingIds(const std::string& listName, bool add, int32_t id, std::unique_ptr<json::Value>& copy,
                           bool& cleanup) const;
    // "existing" is an object holding both lists.
    bool isExistingWellFormed() const;

    ScannerApp* _owner;
    NetworkInterface* _networkInterface = nullptr;
    int32_t _autoMemberMode = AM_Off;
    int32_t _autoMode = AUTO_Conservative;
    int32_t _population = 0;
    int32_t _count = 0;
    ScannerRequestHandler _requestHandler;
    std::set<std::string> _scannedIds;
    bool _emptyChannelAllowed = false;
    uint64_t _valueReceivedUpdates = 0;
    uint64_t _lastRateTimestamp = 0;
    uint64_t _lastRateUpdates = 0;
    // The clean-up removes ids itself: the removals it makes do not start another one.
    bool _cleaningUp = false;
};

}  // namespace tesk::driver::app
