/*
 * Hands the closed report to its receiver: execute passes the message itself to the handler's
 * onDatabaseClosed.
 */
#include "tesk/database/DatabaseClosedMsg.h"

#include "tesk/database/DatabaseReportHandler.h"

namespace tesk::database {

DatabaseClosedMsg::~DatabaseClosedMsg() = default;

void DatabaseClosedMsg::execute(DatabaseReportHandler& handler) { handler.onDatabaseClosed(*this); }

}  // namespace tesk::database
