#pragma once
#include "tesk/database/DatabaseMsg.h"

namespace tesk::database {

class Database;

// A message to the database task, which executes it on itself.
class DatabaseCommandMsg : public DatabaseMsg {
public:
    DatabaseCommandMsg() = default;
    DatabaseCommandMsg(const DatabaseCommandMsg&) = default;
    DatabaseCommandMsg& operator=(const DatabaseCommandMsg&) = default;
    ~DatabaseCommandMsg() override;

    // Calls the database operation this message stands for; on the database task's thread.
    virtual void execute(Database& database) = 0;
};

}  // namespace tesk::database
