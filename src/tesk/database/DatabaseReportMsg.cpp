/*
 * Defines the report base's virtual destructor, through which a derived report can be deleted.
 */
#include "tesk/database/DatabaseReportMsg.h"

namespace tesk::database {

DatabaseReportMsg::~DatabaseReportMsg() = default;

}  // namespace tesk::database
