#pragma once
#include <map>
#include <string>

#include "tesk/driver/ScanAPI.h"

namespace tesk::driver::app {
class ScannerApp;
}

namespace tesk::driver {

class Device;

// The device through which the driver reaches a channel, and the scanners (scanner apps)
// that discover devices on it, by scanner type. Every scan report goes to the scanner of its
// type. It does not own its device nor its scanners; scanners enter and leave the table
// themselves. Driver thread only.
class NetworkInterface : public ScanAPI {
public:
    using ScannerAppTable = std::map<std::string, app::ScannerApp*>;

    // Marks the device as a network interface.
    explicit NetworkInterface(Device& device);
    // Empties the table (scanners are not deleted); channels served by it lose it.
    ~NetworkInterface() override;
    NetworkInterface(const NetworkInterface&) = delete;
    NetworkInterface& operator=(const NetworkInterface&) = delete;

    Device& getDevice() { return _device; }
    const Device& getDevice() const { return _device; }
    ScannerAppTable& getScannerAppTable() { return _scanners; }
    const ScannerAppTable& getScannerAppTable() const { return _scanners; }

    // Null for an empty table; the only entry for an empty type when there is exactly one;
    // else the entry of the type (may be null).
    app::ScannerApp* getScanner(const std::string& scannerType);
    const app::ScannerApp* getScanner(const std::string& scannerType) const;

    // Each goes to the scanner of the type; without one, a detected device is deleted,
    // isScanning is false and the others do nothing.
    [[nodiscard]] bool isScanning(const std::string& scannerType) const override;
    void deviceDetected(const std::string& identifier, schema::Device* device,
                        const std::string& scannerType) override;
    void setScanProgress(int progress, const json::Value* info, const std::string& scannerType) override;
    void scanComplete(const std::string& scannerType) override;
    void scanError(const std::string& message, const std::string& scannerType) override;

    // The hardware path of the interface document linked by the device's channel; the empty
    // text without driver or channel.
    const std::string& getIfaceHardwarePath() const;
    // Each scanner refreshes its list of existing documents.
    void handleDriverInited();

private:
    friend class NetworkInterfaceTestAccess;
    // Scanners register (non-null) and leave under their type.
    void setScannerApp(const std::string& scannerType, app::ScannerApp* scanner);
    ScanAPI* scanAPIOf(const std::string& scannerType) const;

    Device& _device;
    ScannerAppTable _scanners;
};

}  // namespace tesk::driver
