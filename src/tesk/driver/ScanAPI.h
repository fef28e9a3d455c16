#pragma once
#include <string>

namespace tesk::json {
class Value;
}
namespace tesk::schema {
class Device;
class WebService;
}  // namespace tesk::schema

namespace tesk::driver {

// What the bus side reports while it scans a channel for devices: detections, progress,
// the end and failures. The scanner type (the scanner app's block type) is always the last
// argument; the empty type names a network interface's only scanner. Driver thread only.
class ScanAPI {
public:
    // The empty text.
    static const std::string _emptyScannerType;

    virtual ~ScanAPI();

    [[nodiscard]] virtual bool isScanning(const std::string& scannerType) const = 0;
    // Takes ownership of device (deleted when nobody takes it).
    virtual void deviceDetected(const std::string& identifier, schema::Device* device,
                                const std::string& scannerType) = 0;
    // Takes ownership of webService; this base deletes it.
    virtual void webServiceDetected(const std::string& identifier, schema::WebService* webService,
                                    const std::string& scannerType);
    // progress in per cent; info may be null and is only lent.
    virtual void setScanProgress(int progress, const json::Value* info, const std::string& scannerType) = 0;
    virtual void scanComplete(const std::string& scannerType) = 0;
    virtual void scanError(const std::string& message, const std::string& scannerType) = 0;
};

}  // namespace tesk::driver
