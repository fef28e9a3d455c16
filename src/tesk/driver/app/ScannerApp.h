#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/Timer.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/ScanAPI.h"

namespace tesk::schema {
class Device;
class WebService;
}  // namespace tesk::schema

namespace tesk::driver::app {

class ScannerAppImpl;

// The function block that scans its network interface's channel for devices on behalf of the
// platform. The platform starts and stops a scan through the datapoint "scan"; the app keeps
// the result in its datapoints ("found", "existing", "blacklist", counters, progress, ready
// and error flags), decides for every detected device whether it is created, offered or
// blacklisted, and measures the values per second received on the channel. It registers in
// its network interface's scanner table under its block type. Plug-ins derive their scanners
// from it and override the decision hooks. Owns its implementation. Driver thread only.
class ScannerApp : public base::ITimerListener, public Fb, public ScanAPI {
public:
    enum AllowCreation : int32_t { AC_Denied = 0, AC_Allowed = 1, AC_Async = 2 };

    // Programmatic datapoint names.
    static const std::string dpName_scan;         // "scan"
    static const std::string dpName_executing;    // "executing"
    static const std::string dpName_ready;        // "ready"
    static const std::string dpName_error;        // "error"
    static const std::string dpName_progress;     // "progress"
    static const std::string dpName_population;   // "population"
    static const std::string dpName_count;        // "count"
    static const std::string dpName_found;        // "found"
    static const std::string dpName_existing;     // "existing"
    static const std::string dpName_blacklist;    // "blacklist"
    static const std::string dpName_autoMember;   // "autoMember"
    static const std::string dpName_automode;     // "automode"
    static const std::string dpName_readsPerSec;  // "readsPerSec"
    static const std::string fbName;              // "scanner"
    // System tags and list names of "existing".
    static const std::string str_autoinstall;      // "autoinstall"
    static const std::string str_installed;        // "installed"
    static const std::string str_autoBlacklisted;  // "autoBlacklisted"

    ScannerApp();
    // Drops the implementation with every pending request and queued event.
    ~ScannerApp() override;

    // ---- timer listener and decision hooks, in slot order ----------------------------------

    // The reads-per-second measurement; other timers are ignored.
    void onTimer(base::Timer& timer) override;
    // Fills ids (emptied first) with the ids (0 or more) of the driver's devices on the own
    // device's channel.
    virtual void getDeviceIds(std::set<int>& ids);
    // Whether a detected device may be created; AC_Allowed here.
    virtual AllowCreation createAllowed(const std::string& identifier, const schema::Device& device);
    // Whether the app creates devices at all; true here.
    virtual bool scannerEnabled();
    // Devices detected outside a scan are created whatever the auto-member mode; false here.
    virtual bool forceCreate();
    // "autoMember" "true" means extended; false here.
    virtual bool forceExtendedMode();

    // ---- function block ----------------------------------------------------------------------

    // Also moves the app's registration to the device's network interface.
    void setDevice(Device* device) override;
    void onDpDatUpdate(const std::string& dpId, Dp& dp) override;
    void onDpCfgUpdate(const std::string& dpId, Dp& dp) override;
    // Rebuilds "existing" when the driver is initialised already.
    void afterCreate() override;
    // Leaves the network interface's scanner table.
    void beforeDelete() override;

    // ---- scan reports ------------------------------------------------------------------------

    [[nodiscard]] bool isScanning(const std::string& scannerType) const override;
    // Take ownership of the document (may be null).
    void deviceDetected(const std::string& identifier, schema::Device* device,
                        const std::string& scannerType) override;
    void webServiceDetected(const std::string& identifier, schema::WebService* webService,
                            const std::string& scannerType) override;
    // info is only lent.
    void setScanProgress(int progress, const json::Value* info, const std::string& scannerType) override;
    void scanComplete(const std::string& scannerType) override;
    void scanError(const std::string& message, const std::string& scannerType) override;

    // ---- offered to the plug-in and the framework --------------------------------------------

    ScannerAppImpl& getImpl() { return *_impl; }
    const ScannerAppImpl& getImpl() const { return *_impl; }
    // Reads "autoMember" again; true unless the mode is off.
    [[nodiscard]] bool getIsAutoMemberMode() const;
    // One more value received from the bus on the channel.
    void incValueReceivedUpdates();
    // Detected devices keep an empty channel link.
    void setEmptyChannelAllowed(bool allowed);
    // Removes the ids of "existing" that name no document of the driver.
    void cleanupNonexistingDeviceId();

private:
    friend class ScannerAppImpl;
    friend class ScannerAppTestAccess;

    bool getScanning() const { return _scanning; }
    void setScanning(bool scanning) { _scanning = scanning; }

    std::unique_ptr<ScannerAppImpl> _impl;
    bool _scanning = false;
    base::Timer _readsPerSecondTimer;
};

}  // namespace tesk::driver::app
