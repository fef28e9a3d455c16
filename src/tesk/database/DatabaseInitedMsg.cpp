/*
 * Hands the ready report to its receiver: execute passes the message itself to the handler's
 * onDatabaseInited.
 */
#include "tesk/database/DatabaseInitedMsg.h"

#include "tesk/database/DatabaseReportHandler.h"

namespace tesk::database {

DatabaseInitedMsg::~DatabaseInitedMsg() = default;

void DatabaseInitedMsg::execute(DatabaseReportHandler& handler) { handler.onDatabaseInited(*this); }

}  // namespace tesk::database
