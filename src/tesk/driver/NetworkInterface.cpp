/*
 * Keeps a table of scanners by type and forwards scan reports to the one that the type selects.
 * Reports pass through scanAPIOf, which looks the type up with getScanner and turns the result
 * into a ScanAPI, or gives null when there is none. The table holds plain pointers: setScannerApp
 * fills it, and the destructor clears it and then detaches the driver's channels that still point
 * here, so the device must still be alive at that time.
 */
#include "tesk/driver/NetworkInterface.h"

#include "tesk/base/EmptyString.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/ScannerLink.h"
#include "tesk/schema/Device.h"

namespace tesk::driver {

NetworkInterface::NetworkInterface(Device& device) : _device(device) { device.setCategory(Device::Cat_NetworkInterface); }

NetworkInterface::~NetworkInterface() {
    _scanners.clear();
    // A channel must not keep serving through an interface that is gone.
    if (Driver* driver = _device.getDriver()) {
        for (const auto& entry : driver->getChannels())
            if (entry.second != nullptr && entry.second->getNetworkInterface() == this)
                entry.second->setNetworkInterface(nullptr);
    }
}

// With one scanner registered as "a", both "" and "a" find it and "b" gives null. With two, "" is
// looked up like any other key.
app::ScannerApp* NetworkInterface::getScanner(const std::string& scannerType) {
    if (_scanners.empty()) return nullptr;
    if (scannerType.empty() && _scanners.size() == 1) return _scanners.begin()->second;
    // find, not operator[], which would insert a null entry and change the size that the test
    // above relies on.
    auto it = _scanners.find(scannerType);
    return it != _scanners.end() ? it->second : nullptr;
}

const app::ScannerApp* NetworkInterface::getScanner(const std::string& scannerType) const {
    return const_cast<NetworkInterface*>(this)->getScanner(scannerType);
}

ScanAPI* NetworkInterface::scanAPIOf(const std::string& scannerType) const {
    app::ScannerApp* scanner = const_cast<NetworkInterface*>(this)->getScanner(scannerType);
    return scanner != nullptr ? ScannerLink::asScanAPI(*scanner) : nullptr;
}

bool NetworkInterface::isScanning(const std::string& scannerType) const {
    ScanAPI* scanner = scanAPIOf(scannerType);
    return scanner != nullptr && scanner->isScanning(scannerType);
}

// The caller must not use device after this call: without a scanner it is deleted here, so that
// the report does not leak it.
void NetworkInterface::deviceDetected(const std::string& identifier, schema::Device* device,
                                      const std::string& scannerType) {
    if (ScanAPI* scanner = scanAPIOf(scannerType))
        scanner->deviceDetected(identifier, device, scannerType);
    else
        delete device;
}

void NetworkInterface::setScanProgress(int progress, const json::Value* info, const std::string& scannerType) {
    if (ScanAPI* scanner = scanAPIOf(scannerType)) scanner->setScanProgress(progress, info, scannerType);
}

void NetworkInterface::scanComplete(const std::string& scannerType) {
    if (ScanAPI* scanner = scanAPIOf(scannerType)) scanner->scanComplete(scannerType);
}

void NetworkInterface::scanError(const std::string& message, const std::string& scannerType) {
    if (ScanAPI* scanner = scanAPIOf(scannerType)) scanner->scanError(message, scannerType);
}

const std::string& NetworkInterface::getIfaceHardwarePath() const {
    const Channel* channel = _device.getChannel();
    if (_device.getDriver() == nullptr || channel == nullptr) return base::emptyString;
    return channel->getIfaceHardwarePath();
}

void NetworkInterface::handleDriverInited() {
    for (const auto& entry : _scanners)
        if (entry.second != nullptr) ScannerLink::rebuildExistingDp(*entry.second);
}

// A second scanner of the same type replaces the first, which is not deleted.
void NetworkInterface::setScannerApp(const std::string& scannerType, app::ScannerApp* scanner) {
    _scanners[scannerType] = scanner;
}

}  // namespace tesk::driver
