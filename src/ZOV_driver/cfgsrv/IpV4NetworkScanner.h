#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/cfgsrv/ExternalLauncher.h"

namespace tesk::base {
class MessageQueue;
}
namespace tesk::lon_driver {
class LonDriverServices;
}

namespace tesk::lon_ltip_config_server {

// The IP scan of a served channel: runs the scan script over an address range and turns each
// address it prints into an EventMessage on the driver's queue, each error line it prints into
// a record of the driver's system log.
class IpV4NetworkScanner : public ExternalLauncher {
public:
    // The default of the driver's setting for the scan script.
    static constexpr const char* kScript = "./script/arpScan.sh";
    static constexpr size_t kMaxErrorText = 255;

    IpV4NetworkScanner() = default;
    // Ends the scan and its reader before the scanner goes.
    ~IpV4NetworkScanner() override;

    // Reports the own address when it lies in [first, last] (host order), then starts the
    // script for the range, on the given network interface when the name is not empty.
    int start(uint32_t first, uint32_t last, const std::string& interfaceName);
    EventBase* createEvent() override;
    int parseLine(EventBase* event, const std::string& line, bool error) override;

    // Set by the channel before each scan: the event id, the driver's queue (not owned; null:
    // found addresses are only traced) and the own address (host order).
    int32_t m_iEventId = 0;
    tesk::base::MessageQueue* m_pDriverQueue = nullptr;
    uint32_t m_dwOwnAddress = 0;
    // The driver whose system log takes the script's error lines (not owned; null: dropped).
    tesk::lon_driver::LonDriverServices* m_pDriver = nullptr;
    // The scan script; set, like the three above, only while no scan runs.
    std::string m_strScript = kScript;
};

}  // namespace tesk::lon_ltip_config_server
