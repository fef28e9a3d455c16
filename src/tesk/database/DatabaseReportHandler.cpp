/*
 * Defines the virtual destructor, so a handler can be deleted through this interface.
 */
#include "tesk/database/DatabaseReportHandler.h"

namespace tesk::database {

DatabaseReportHandler::~DatabaseReportHandler() = default;

}  // namespace tesk::database
