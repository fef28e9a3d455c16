/*
 * Turns calls on a scanner reference into calls on the app itself, its implementation object or
 * that object's request handler, keeping no state of its own.
 */
#include "tesk/driver/ScannerLink.h"

#include "tesk/driver/app/ScannerApp.h"
#include "tesk/driver/app/ScannerAppImpl.h"

namespace tesk::driver {

// The implicit conversion to the base class needs ScannerApp's full definition, which callers
// holding only the forward declaration lack.
ScanAPI* ScannerLink::asScanAPI(app::ScannerApp& scanner) { return &scanner; }
void ScannerLink::addToExistingDp(app::ScannerApp& scanner, int32_t id) { scanner.getImpl().addToExistingDp(id); }
void ScannerLink::removeFromExistingDp(app::ScannerApp& scanner, int32_t id) {
    scanner.getImpl().removeFromExistingDp(id);
}
void ScannerLink::rebuildExistingDp(app::ScannerApp& scanner) { scanner.getImpl().rebuildExistingDp(); }
bool ScannerLink::handleDeviceCreated(app::ScannerApp& scanner, Device* device) {
    return scanner.getImpl().getRequestHandler().handleDeviceCreated(device);
}
void ScannerLink::incValueReceivedUpdates(app::ScannerApp& scanner) { scanner.incValueReceivedUpdates(); }

}  // namespace tesk::driver
