/*
 * Passes itself to the database's onTransportState, where the connection flag can be read from it.
 */
#include "tesk/database/TransportStateMsg.h"

#include "tesk/database/Database.h"

namespace tesk::database {

TransportStateMsg::~TransportStateMsg() = default;

void TransportStateMsg::execute(Database& database) { database.onTransportState(*this); }

}  // namespace tesk::database
