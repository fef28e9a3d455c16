/*
 * Carries a copy of the directory and a borrowed router pointer to onInitDatabase; the router must
 * outlive its use there.
 */
#include "tesk/database/InitDatabaseMsg.h"

#include "tesk/database/Database.h"

namespace tesk::database {

InitDatabaseMsg::InitDatabaseMsg(const std::string& dbDir, base::MessageRouter* outRouter)
    : _dbDir(dbDir), _outRouter(outRouter) {}

InitDatabaseMsg::~InitDatabaseMsg() = default;

void InitDatabaseMsg::execute(Database& database) { database.onInitDatabase(*this); }

}  // namespace tesk::database
