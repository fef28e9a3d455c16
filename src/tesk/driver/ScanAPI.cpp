/*
 * Supplies the scan callbacks' defaults; the schema header is included because deleting a web
 * service needs its complete type.
 */
#include "tesk/driver/ScanAPI.h"

#include "tesk/schema/WebService.h"

namespace tesk::driver {

const std::string ScanAPI::_emptyScannerType;

ScanAPI::~ScanAPI() = default;

void ScanAPI::webServiceDetected(const std::string&, schema::WebService* webService, const std::string&) {
    delete webService;
}

}  // namespace tesk::driver
