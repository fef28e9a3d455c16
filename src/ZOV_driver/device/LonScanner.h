#pragma once
#include <cstdint>
#include <ctime>
#include <set>
#include <string>

#include "tesk/driver/app/ScannerApp.h"

namespace tesk::lon_driver {

// The scanner block ("/~/type/fb/LON/scanner") of the driver's network interface: the
// framework's scanner app with the LON scan's options, the rule which detected devices may be
// created, and the scan's progress. The channel scan loads the options and resets the
// progress when it starts, counts each step and reports the progress. Driver thread only.
class LonScanner : public driver::app::ScannerApp {
public:
    static const std::string type;  // "/~/type/fb/LON/scanner"
    // The option datapoints.
    static const std::string dp_unconfiguredOnly;     // "unconfiguredOnly"
    static const std::string dp_zeroLengthDomain;     // "zeroLengthDomain"
    static const std::string dp_ownDomain;            // "ownDomain"
    static const std::string dp_isiDrumDomain;        // "ISIDRUMDomain"
    static const std::string dp_createFromIsiDrum;    // "createFromISIDRUM"
    static const std::string dp_createFromServicePin; // "createFromServicePin"

    // Scans may run on an empty channel.
    LonScanner();
    ~LonScanner() override;

    // The document ids (0 or more) of every LON device of the driver but the
    // configuration-server companions; none while the block's device has no channel.
    void getDeviceIds(std::set<int>& ids) override;
    // Allowed for a device with an empty domain entry 0 while "zeroLengthDomain" is set, or in
    // the network's domain while "ownDomain" is set; otherwise denied.
    AllowCreation createAllowed(const std::string& identifier, const schema::Device& device) override;

    // Each option back to its default, then from its datapoint; a datapoint that holds no
    // boolean gets the default written into it.
    void loadOptions();
    // count more devices or steps; the progress climbs by one and past 95 falls back by 20,
    // so that it stays below 100 until the scan is done.
    void countDetected(int32_t count);
    // The progress (100 once done) with the scan's whole seconds and "done" or "pending".
    void reportProgress(bool done);
    // A scan starts: nothing counted, progress 0, its time from now.
    void resetProgress();

    bool isUnconfiguredOnly() const { return _unconfiguredOnly; }
    bool isZeroLengthDomain() const { return _zeroLengthDomain; }
    bool isOwnDomain() const { return _ownDomain; }
    bool isIsiDrumDomain() const { return _isiDrumDomain; }
    bool isCreateFromIsiDrum() const { return _createFromIsiDrum; }
    bool isCreateFromServicePin() const { return _createFromServicePin; }
    int32_t getDetectedCount() const { return _detectedCount; }
    float getProgress() const { return _progress; }

private:
    bool _unconfiguredOnly = false;
    bool _zeroLengthDomain = true;
    bool _ownDomain = true;
    bool _isiDrumDomain = false;
    bool _createFromIsiDrum = false;
    bool _createFromServicePin = false;
    int32_t _detectedCount = 0;
    float _progress = 0.0f;
    timespec _scanStart{};
};

}  // namespace tesk::lon_driver
