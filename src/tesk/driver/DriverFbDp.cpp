/*
 * Chooses the C++ object that stands for a block or a datapoint of a device. A block with a
 * scanner type on a network interface device becomes a ScannerApp; other blocks get a plain Fb and
 * datapoints a plain Dp.
 */
#include <cctype>

#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/app/ScannerApp.h"

namespace tesk::driver {

namespace {
// A block type ending with "scanner" in any letter case, or holding "/scanner/".
bool isScannerType(const std::string& type) {
    static const std::string word = "scanner";
    if (type.find("/scanner/") != std::string::npos) return true;
    if (type.size() < word.size()) return false;
    // The size check above keeps this from wrapping below zero. "my/IPScanner" has 12 characters,
    // so offset is 5 and "Scanner" is compared.
    const std::size_t offset = type.size() - word.size();
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(type[offset + i])) != word[i]) return false;
    return true;
}
}  // namespace

Fb* Driver::createFb(Device& device, const std::string&, const schema::fragment::DeviceFb* cfg) {
    if (device.isNetworkInterface() && cfg != nullptr && isScannerType(cfg->getMeta().getType()))
        return new app::ScannerApp();
    return new Fb();
}

Dp* Driver::createDp(Fb&, const std::string&, const schema::fragment::DeviceDp*) { return new Dp(); }

}  // namespace tesk::driver
