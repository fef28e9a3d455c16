#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "ZOV_driver/cfgsrv/IpV4NetworkScanner.h"
#include "ZOV_driver/cfgsrv/JobHandler.h"
#include "tesk/base/ITimerListener.h"
#include "tesk/base/Timer.h"
#include "tesk/util/ProgressCalculator.h"

namespace tesk::driver {
class Driver;
}
namespace tesk::schema {
class Niface;
}

namespace tesk::lon_ltip_config_server {

class CChannelListener;
class CLtipChannel;
class CLtipDev;
class CfgSrvDriverDevice;
class LonIpScanner;
class Status;
class UpdateMsg;

// The one LonTalk/IP channel the driver serves as configuration server: its live model with
// the listener, the saved model read from "configurationDump", the queue of per-device jobs,
// the IP scan and the routers it reports to the scanner. The scanner block creates and owns
// it; everything runs on the driver thread, the listener on its own thread (reached through
// its command queue and scan flag, always under the model's lock). Owns both models; the
// orphans model belongs to the configuration-server driver.
class CfgSrvDriverChannel : public JobHandler,
                            public base::ITimerListener,
                            public IpV4NetworkScanner,
                            public util::ProgressCalculator {
public:
    // The periods of the channel's timers in ms, as the channel starts them; the driver
    // setting "cfgSrvTimeScale" scales all of them (and the arguments of
    // triggerStartChannelTimer and of the progress timer) by one factor.
    struct Timings {
        int32_t jobFirst = 50;      // job timer, at construction
        int32_t jobTrigger = 10;    // job timer, by triggerJobTimer
        int32_t jobAgain = 20;      // job timer, while jobs remain
        int32_t jobIdle = 2000;     // job timer, once the queue is empty
        int32_t tick = 1000;        // tick, recurring
        int32_t startRetry = 500;   // start channel, while the listener is busy
        int32_t storeConfig = 15000;
        int32_t testRouter = 1000;
        int32_t checkConfig = 1000;
        int32_t scannerUpdate = 500;
        int32_t scanStop = 1000;
        int32_t scanRestart = 5000;  // the start after a scan stopped
        int32_t probePacing = 2;     // between two probe packets of the IP scan
        // Every period times factor, at least 1 ms.
        Timings scaled(double factor) const;
    };

    // Driver settings read at construction.
    static const char* const kTimeScaleOption;        // "cfgSrvTimeScale": factor, default 1
    static const char* const kScanScriptOption;       // "cfgSrvScanScript": default "./script/arpScan.sh"
    static const char* const kScanPortsOption;        // "cfgSrvScanPorts": ports per scan, default 64
    static const char* const kTestRoutersOption;      // "cfgSrvTestRouters": "true" allows createTestRouter
    static const char* const kTestRouterBaseOption;   // "cfgSrvTestRouterBase": default "10.0.0.1"
    static constexpr int32_t kDefaultScanPorts = 64;
    static constexpr const char* kDefaultTestRouterBase = "10.0.0.1";
    static constexpr uint16_t kInitialListenerPort = 1629;
    static constexpr uint16_t kSecondPortCandidate = 49152;
    static constexpr int32_t kTestRouterCount = 256;

    // host is the server's address in network order (0: not known yet). Neither the driver
    // nor the orphans model is owned.
    CfgSrvDriverChannel(driver::Driver* driver, CLtipChannel* orphans, in_addr host);
    // Ends a running scan, stops every timer and deletes both models.
    ~CfgSrvDriverChannel() override;
    CfgSrvDriverChannel(const CfgSrvDriverChannel&) = delete;
    CfgSrvDriverChannel& operator=(const CfgSrvDriverChannel&) = delete;

    // ---- jobs --------------------------------------------------------------------------------
    void deleteDevice(int32_t teskId) override;
    void disableDevice(int32_t teskId) override;
    void enableDevice(int32_t teskId) override;
    // The listener exists and has no command in its slot or behind it.
    bool isIdle() override;
    void timeSync() override;
    void timeSyncDev(int32_t teskId) override;
    void checkDeviceConfig(int32_t teskId) override;
    void triggerJobTimer() override;

    // ---- life cycle --------------------------------------------------------------------------
    // Builds the live model and the saved model (from "configurationDump") and applies the
    // scanner's settings.
    virtual void onCreate();
    // Removes the live model.
    virtual void onDelete();
    // The scan of the scanner's range (its datapoints).
    virtual void startScan();
    virtual void cancelScan();
    virtual void onUpdate();
    // Follow the scanner's "enable".
    void enableChannel();
    void disableChannel();
    bool isEnabled() const { return _enabled; }

    void onTimer(base::Timer& timer) override;
    // The scan script has ended (reader thread): "Done" goes to the driver queue.
    void onScanDone(EventBase* event) override;

    // ---- configuration -----------------------------------------------------------------------
    // Applies the host address and the scanner's settings to the live model; a change that the
    // listener uses replaces the listener by a new, started one. True when anything changed.
    bool updateConfiguration();
    // The network interface's address and netmask; true when the scanner took them.
    bool updateConfig(const schema::Niface& niface);
    void setHostAddress(in_addr host) { _hostAddress = host.s_addr; }
    uint32_t getHostAddress() const { return _hostAddress; }  // network order
    uint32_t getNetmask() const { return _netmask; }          // network order
    // The live model's address and port (host order); 0 without a model.
    uint32_t getChannelAddress();
    uint16_t getChannelPort();

    // ---- timers ------------------------------------------------------------------------------
    void triggerStartChannelTimer(int32_t ms);
    void triggerScanStopTimer();
    void triggerStoreConfigTimer();
    void triggerCheckConfigTimer();

    // ---- engine entries ------------------------------------------------------------------------
    // The live model's entry of the framework device (the last one listed), never one that is
    // being deleted; null without a model, listener or entry. Read it only under lockModel.
    CLtipDev* getDeviceById(int32_t teskId);
    // Copies the entry's status words; false without an entry.
    bool getDeviceStatus(int32_t teskId, Status& status);
    void markDeviceDisabled(int32_t teskId);
    // Queues the listener command for the device's entry, unless the channel is disabled, the
    // listener scans or the entry is missing.
    void setCmdForDev(int32_t code, int32_t teskId);
    // The live model's lock (re-entrant); nothing without a model.
    void lockModel();
    void unlockModel();

    // ---- routers -----------------------------------------------------------------------------
    LonIpScanner* getLonIpScanner() const { return _scanner; }
    // The scanner that owns this channel (not owned).
    void setLonIpScanner(LonIpScanner* scanner) { _scanner = scanner; }
    // Reports the router to the scanner as a detected device.
    void createNewRouter(const UpdateMsg& msg);
    // The listener has deleted the router (eDeleteRouter): its entry goes.
    void doDeleteDevice(int32_t teskId);
    // The companion's entry of the live model is added or brought in line with the companion.
    void updateCSDeviceTable(const CfgSrvDriverDevice* companion);
    void deleteDeviceFromBlackHole(const CfgSrvDriverDevice* companion);
    void deleteDoubleDevices(CfgSrvDriverDevice* companion);
    // In compatible and standard mode a second router on an address already served becomes
    // incompatible.
    void disableDoubleIpAddress();
    // The scanner's "mode" into the model's mode flags; true when they changed.
    bool checkConfigServerMode();

    // ---- IP scan -----------------------------------------------------------------------------
    // Starts a scan of the range (all zeros while scanning: cancels it). False with a text in
    // error when the range is refused; the scanner then shows {"status": "error"}.
    bool scanNetwork(const std::string& first, const std::string& last, int64_t firstPort, int64_t lastPort,
                     std::string* error = nullptr);
    // An address found by the scan ("Done": the script ended); ignore: not counted.
    void newIpDevice(const std::string& address, bool ignore);
    bool isScanning() const { return _scanning; }
    // Probe packets still to send.
    size_t pendingProbes() const { return _probes.size(); }

    // ---- saved state -------------------------------------------------------------------------
    // The live model, its key zeroed, into "configurationDump".
    void saveConfig();
    // Reads "configurationDump" into a fresh model and puts its routers and settings in place
    // of the live model's; false, with the text in error, when there is no model or scanner or
    // the dump is short or not a saved configuration (the live model then stays as it was).
    bool loadConfig(std::string& error);
    // The model a dump of hex text describes; null when the text is empty or the dump short.
    static std::unique_ptr<CLtipChannel> readDump(const std::string& hex);
    void showObjects();

    // ---- test routers ------------------------------------------------------------------------
    // Starts the test-router timer (1 ms) with the counter at 0; false unless the driver
    // setting allows test routers.
    bool startTestRouters();
    int32_t getTestRouterCount() const { return _testRouterCounter; }

    // ---- for the driver and tests ------------------------------------------------------------
    CLtipChannel* getModel() const { return _model.get(); }
    CLtipChannel* getSavedModel() const { return _saved.get(); }
    CLtipChannel* getOrphans() const { return _orphans; }
    const Timings& getTimings() const { return _timings; }
    double getTimeScale() const { return _timeScale; }
    base::Timer& jobTimer() { return _jobTimer; }
    base::Timer& tickTimer() { return _tickTimer; }
    base::Timer& orphanImportTimer() { return _orphanImportTimer; }
    base::Timer& startChannelTimer() { return _startChannelTimer; }
    base::Timer& storeConfigTimer() { return _storeConfigTimer; }
    base::Timer& scanStopTimer() { return _scanStopTimer; }
    base::Timer& probeTimer() { return _probeTimer; }
    // Whether the listener is in scan mode (under the model's lock).
    bool listenerScans();
    // Whether the configuration refused the authentication key (nothing is served then).
    bool isKeyRefused() const { return _keyRefused; }

protected:
    void setTimer(uint32_t ms, uint32_t arg2) override;
    void progressResult(uint32_t percent, float ratePerSecond, uint64_t totalTimeMs, int64_t timeLeftMs,
                        uint32_t current, bool done) override;

private:
    // The driver's own IP-852 nodes follow the served address and port (host order).
    void postServerChange(uint32_t address, uint16_t port);

    struct Probe {
        uint32_t address;  // host order
        uint16_t port;
    };

    void readSettings();
    int32_t scaledMs(int32_t ms) const;
    void startChannelListner();
    void syncDevices();
    void addAllDevicesToCSDeviceTable();
    void resetIncompatibleMode();
    void deleteBlackHoleDevices();
    void importOrphans();
    void oneTestRouter();
    void tickPass();
    void sendProbe();
    void setListenerScan(bool on);
    // A new listener bound to the live model, given the orphans and the driver queue; started
    // unless start is false.
    void replaceListener(bool start);
    // Marks the scanner block with the status "error" (or clears it).
    void setScannerError(bool on);
    void reportScanEnd(const char* status);
    // The routers and settings of fresh in place of the live model's.
    void takeOver(CLtipChannel& fresh);
    // The driver's companions (DriverDevice map order), those in the served channel only when
    // asked.
    template <typename F>
    void forEachCompanion(bool inChannelOnly, F f);

    driver::Driver* _driver;
    LonIpScanner* _scanner = nullptr;
    uint32_t _hostAddress = 0;  // network order
    uint32_t _netmask = 0;      // network order
    base::Timer _jobTimer;
    base::Timer _tickTimer;
    base::Timer _orphanImportTimer;
    base::Timer _startChannelTimer;
    base::Timer _storeConfigTimer;
    base::Timer _progressTimer;
    base::Timer _testRouterTimer;
    base::Timer _checkConfigTimer;
    base::Timer _scannerUpdateTimer;
    base::Timer _scanStopTimer;
    base::Timer _probeTimer;
    std::unique_ptr<CLtipChannel> _model;
    CLtipChannel* _orphans;
    std::unique_ptr<CLtipChannel> _saved;
    uint32_t _scanFirst = 0, _scanLast = 0;  // host order
    uint16_t _scanFirstPort = 0, _scanLastPort = 0;
    bool _scanning = false;
    bool _enabled = false;
    bool _keyRefused = false;
    int32_t _testRouterCounter = 0;
    std::deque<Probe> _probes;
    Timings _timings;
    double _timeScale = 1.0;
    int32_t _scanPorts = kDefaultScanPorts;
    bool _testRoutersAllowed = false;
    uint32_t _testRouterBase = 0;  // host order
};

}  // namespace tesk::lon_ltip_config_server
