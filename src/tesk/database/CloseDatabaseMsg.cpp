/*
 * Turns the close command into a call of the database's own close handler.
 */
#include "tesk/database/CloseDatabaseMsg.h"

#include "tesk/database/Database.h"

namespace tesk::database {

CloseDatabaseMsg::~CloseDatabaseMsg() = default;

void CloseDatabaseMsg::execute(Database& database) { database.onCloseDatabase(*this); }

}  // namespace tesk::database
