#pragma once
#include "tesk/database/DatabaseCommandMsg.h"

namespace tesk::database {

// Asks the database task to close; it answers with a DatabaseClosedMsg through its out router.
class CloseDatabaseMsg : public DatabaseCommandMsg {
public:
    CloseDatabaseMsg() = default;
    CloseDatabaseMsg(const CloseDatabaseMsg&) = default;
    CloseDatabaseMsg& operator=(const CloseDatabaseMsg&) = default;
    ~CloseDatabaseMsg() override;

    // Calls onCloseDatabase.
    void execute(Database& database) override;
};

}  // namespace tesk::database
