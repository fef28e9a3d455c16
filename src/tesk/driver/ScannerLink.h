#pragma once
#include <cstdint>

namespace tesk::driver::app {
class ScannerApp;
}

namespace tesk::driver {

class Device;
class ScanAPI;

// The calls that networks, web services, channels and network interfaces make on a scanner
// app (a function block that scans a channel), without the callers needing its headers;
// each forwards to the scanner app.
class ScannerLink {
public:
    ScannerLink() = delete;

    // The scanner's ScanAPI side; null when it has none.
    static ScanAPI* asScanAPI(app::ScannerApp& scanner);
    // The scanner's list of documents that exist in the driver ("existing").
    static void addToExistingDp(app::ScannerApp& scanner, int32_t id);
    static void removeFromExistingDp(app::ScannerApp& scanner, int32_t id);
    static void rebuildExistingDp(app::ScannerApp& scanner);
    // The platform created device; true when the scanner's request handler had asked for it.
    static bool handleDeviceCreated(app::ScannerApp& scanner, Device* device);
    // One more value received from the bus on the scanner's channel.
    static void incValueReceivedUpdates(app::ScannerApp& scanner);
};

}  // namespace tesk::driver
