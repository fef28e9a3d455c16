#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/lon/LonChannelServices.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "platform/LonStack/LtDomain.h"
#include "tesk/base/ITimerListener.h"
#include "tesk/base/Timer.h"
#include "tesk/driver/Channel.h"
#include "tesk/base/ProgId.h"
#include "tesk/schema/HardwareType.h"

namespace tesk::schema {
class Niface;
}

namespace tesk::lon_driver {

class DriverDevice;
class LonDriver;
class LonScanner;
struct DeviceReads;
struct FarSideReads;

// The LON driver's channel document: one LON channel (a transceiver segment behind an
// interface, or an IP channel), typed "/~/type/channel/LON/" + sub type. It owns its channel
// id (the configuration's handle) in the driver's channel id pool, derives transaction timing
// and member limit from its transceiver, and restarts or stops its devices when its interface
// changes. Driver thread only.
class DriverChannel : public driver::Channel, public LonChannelServices, public base::ITimerListener {
public:
    static const std::string typePrefix;  // "/~/type/channel/LON/"

    DriverChannel();
    ~DriverChannel() override;

    // ---- document life cycle -----------------------------------------------------------

    void onCreate() override;
    void onUpdate() override;
    void onDelete() override;
    // Releases the previous configuration's channel id, so that the update can keep it.
    void inheritProperties(const schema::Object& previous) override;
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& object) override;
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) override;
    // A scan of the configuration-server scanner is the served channel's IP scan; one of the
    // LON scanner is the device scan below.
    void onScanDevicesStart(driver::app::ScannerApp& scanner) override;
    void onScanDevicesStop(driver::app::ScannerApp& scanner) override;
    // Clears the settings that the driver derives itself, so that they do not count as a change.
    void stripCfgForCompare(schema::Object& cfg) override;
    // The driver's local NI device; null without it.
    driver::NetworkInterface* getNetworkInterface() override;
    const driver::NetworkInterface* getNetworkInterface() const override;
    [[nodiscard]] schema::HardwareType determineHardwareType() const override;

    // ---- queries -----------------------------------------------------------------------

    // The type less the prefix; empty when the type does not begin with it.
    std::string getSubType() const;
    bool isIp70() const { return getSubType() == "IP-70"; }
    bool isIp852() const { return getSubType() == "IP-852"; }
    // The handle; -1 without configuration.
    int32_t getChannelId() const;
    // 201 - channel id (not below -1); -1 for a channel id below 1.
    [[nodiscard]] int32_t getSubnetId() const override;
    // The channel number in the label's brackets ("FT-10[3]" -> 3); -1 when none.
    int32_t getLabelNumber() const;
    int32_t getLabelChannelId() const { return getLabelNumber(); }
    // The subnet of the first device on this channel that is the local NI or a router's far
    // side; -1 when none or without driver.
    [[nodiscard]] int32_t getRouterSubnetId() const override;
    // Another LON device of this channel than device is the local NI or a router's far side.
    [[nodiscard]] bool hasOtherNiOrRouter(const DriverDevice& device) const override;
    // A device of this channel has the type path.
    bool hasDeviceOfType(const std::string& typePath) const;
    // The driver has a device that is not local.
    bool hasExternalDevice() const;
    // The "iface" link, else the "niface" link; empty when neither.
    [[nodiscard]] std::string getIfaceOrNiface() const override;
    // The interface name of the channel (empty when none is usable), whether it is an
    // Ethernet interface and whether the channel is IP-70.
    std::string getInterface(bool& isEthernet, bool& isIp70) const;
    void getInterface(std::string& text, bool& useIp, bool& izot) const override { text = getInterface(useIp, izot); }
    // The channel's transaction timing (configured, else by transceiver); the arguments
    // keep their values without configuration.
    void getTimeoutAndRetryCount(int32_t& timerMs, int32_t& retries) const override;
    // The transceiver id of the sub type; -1 when unknown.
    int32_t getTransceiverId() const;

    // ---- actions -----------------------------------------------------------------------

    // The timing settings of a new channel (timeout, retries, offline delay and time).
    void initTimingDefaults();
    // The channel mode from the driver option "repeatingMode", when it is set.
    void applyRepeatingMode();
    // Writes the transceiver's member limit into maxMembers.
    void updateMaxMembers();
    // Every LON device of this channel takes the channel's transaction timing.
    void updateDevicesTiming();
    // Keeps the configured handle when it is free and in range, else takes the lowest free id.
    void validateHandle();
    // Marks h used in the driver's channel id pool and writes it as handle.
    void setHandle(int32_t h);
    // Restarts (delayed) every device of this channel that uses another interface name.
    void restartAllDevices(const std::string& name);
    void stopAllDevices();
    // The creators' hook of the derived settings.
    virtual void initialize();

    // A copy of the niface document kept for the configuration server; null when none.
    const schema::Niface* getConfigServerNiface() const { return _configServerNiface.get(); }
    void storeConfigServerNiface(const schema::Niface& niface);

    // ---- device scan ---------------------------------------------------------------------
    // The LON scanner's scan: Query ID cycles in the zero-length and the configured domain,
    // then, while no external device is known, one cycle per domain 0 to 255 with the host
    // NI's domain 0 set to it. Every answering device is reported to the scanner. Each cycle
    // is a step of the channel (LonExchanges): its Query ID exchange and the reads of a found
    // device wait on a service task, the scan timer restarts when the cycle's outcome is in.

    // Acts only for the scan timer.
    void onTimer(base::Timer& timer) override;
    // One Query ID cycle: 0 nothing found (or no host NI or scanner), else CreateDevice's result.
    // QueryId and CreateDevice wait for the answers on the calling thread; the scan and the
    // driver core use the steps below.
    int32_t QueryId();
    // A Query ID answer (Neuron ID 6 bytes, program id 8 bytes): 0 without driver or for an
    // invalid Neuron ID, 1 a known device with an NI link, 2 another known device, 3 a new
    // configured device, 4 a new unconfigured or applicationless one.
    int32_t CreateDevice(const uint8_t* answer);
    // CreateDevice as a step of the channel (a service pin, an ISI DRUM announcement).
    void createDeviceLater(const uint8_t* answer);
    // A respond-to-query request of the scan: to one device, or broadcast in the domain.
    struct QueryResponse {
        bool broadcast = true;
        NeuronId target;
        int32_t domainIndex = 0;
        int32_t timer = 512;
        int32_t retries = 5;
        bool on = true;
    };
    // What a cycle or a device read gave, for the channel that owns the step.
    using ResultThen = std::function<std::unique_ptr<LonExchange>(DriverChannel& owner, int32_t result)>;
    // The cycle from one of its two Query ID exchanges on (slot 0 zero-length, 1 own domain)
    // with the result so far.
    std::unique_ptr<LonExchange> queryIdStep(int32_t slot, int32_t result, ResultThen then);
    std::unique_ptr<LonExchange> createDeviceStep(const uint8_t* answer, ResultThen then);
    // Queues a step of the channel with its driver's exchanges, or runs it here without them.
    void queueStep(LonExchanges::Kind kind, LonExchange::Priority priority,
                   std::function<std::unique_ptr<LonExchange>(DriverChannel&)> step);
    // The channel of an object id; null when it is gone.
    static DriverChannel* channelOf(base::Unique::RID rid);
    // Domain 1 of the host NI: the zero-length domain, another scan domain, or unused.
    void SetZeroLengthDomain();
    void SetSecondScanDomain(const DomainId& domain);
    void ResetZeroLengthDomain();
    // Domain 0 of the host NI becomes the one-byte domain, or the domain of any length.
    void SetSearchDomain(uint8_t domain);
    void SetSearchDomain(const LtDomain& domain);
    void prepareDevicesForScan();
    void silenceLocalDevices();
    // The one-byte domain becomes the network's and the driver's.
    void adoptFoundDomain(uint8_t domain);

    base::Timer& getScanTimer() { return _scanTimer; }
    int32_t getScanRounds() const { return _scanRounds; }
    uint8_t getConfiguredDomain() const { return _configuredDomain; }
    uint8_t getSearchDomain() const { return _searchDomain; }
    bool isConfiguredDomainScan() const { return _configuredDomainScan; }
    bool isExternalDeviceFound() const { return _externalDeviceFound; }

private:
    LonDriver* lonDriver() const;
    void onIfaceChanged(const std::string& name);

    std::unique_ptr<schema::Niface> _configServerNiface;

    // ---- device scan state ---------------------------------------------------------------
    LonScanner* lonScanner();
    // Scan complete: domain 0 back to the configured domain.
    void finishScan();
    // Domain 0 of the host NI after the search, once: the network's one-byte domain (also one
    // the scan adopted), else the domain the NI had when the search began.
    void restoreHostDomain();
    // The scan still runs; when it does not, the NI is back in its domain.
    bool scanGoesOn();
    // The scan's respond-to-query requests, as a step of the channel while the scan still runs
    // at its turn: sent at once while the NI has free outgoing messages, the rest from a
    // service task, which may wait for one.
    void sendForScan(std::vector<QueryResponse> sends);
    // The next domain of the search is set up and the timer restarted.
    void startSearchStep();
    // The scan timer's step after a cycle with result r.
    void afterQueryId(int32_t r);
    // A local device with a valid Neuron ID keeps quiet during the scan and is reported.
    void quietForScan(DriverDevice& device, LonScanner* scanner);
    // CreateDevice with the reads of the device.
    std::unique_ptr<LonExchange> takeCreatedDevice(const NeuronId& id, const base::ProgId& programId,
                                                   const DeviceReads& reads, int32_t transceiver,
                                                   const FarSideReads& far, const ResultThen& then);
    void restartScanTimer();

    base::Timer _scanTimer;
    int32_t _scanRounds = 0;
    uint8_t _configuredDomain = 0;
    uint8_t _searchDomain = 0;
    bool _configuredDomainScan = true;
    bool _externalDeviceFound = false;
    // The network had no domain when the scan started: a found domain may become its own.
    bool _networkDomainEmpty = false;
    // configuredDomain is the network's domain (it is one byte long).
    bool _oneByteConfiguredDomain = false;
    // The search has moved domain 0 of the host NI away from this one.
    bool _hostDomainSearched = false;
    LtDomain _hostDomainBeforeSearch;
    // Devices reported in this scan and CreateDevice's answer for them: an unconfigured device
    // answers again in every searched domain and is neither read nor reported twice.
    std::map<NeuronId, int32_t> _detectedInScan;
};

}  // namespace tesk::lon_driver
