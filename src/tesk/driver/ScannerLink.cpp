#include "tesk/driver/ScannerLink.h"

namespace tesk::driver {

// The scanner app fills these with its own operations.
ScanAPI* ScannerLink::asScanAPI(app::ScannerApp&) { return nullptr; }
void ScannerLink::addToExistingDp(app::ScannerApp&, int32_t) {}
void ScannerLink::removeFromExistingDp(app::ScannerApp&, int32_t) {}
void ScannerLink::rebuildExistingDp(app::ScannerApp&) {}
bool ScannerLink::handleDeviceCreated(app::ScannerApp&, Device*) { return false; }
void ScannerLink::incValueReceivedUpdates(app::ScannerApp&) {}

}  // namespace tesk::driver
