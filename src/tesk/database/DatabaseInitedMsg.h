#pragma once
#include "tesk/database/DatabaseReportMsg.h"

namespace tesk::database {

// The database task is ready; it goes to the driver through the task's own router.
class DatabaseInitedMsg : public DatabaseReportMsg {
public:
    DatabaseInitedMsg() = default;
    DatabaseInitedMsg(const DatabaseInitedMsg&) = default;
    DatabaseInitedMsg& operator=(const DatabaseInitedMsg&) = default;
    ~DatabaseInitedMsg() override;

    // Calls onDatabaseInited.
    void execute(DatabaseReportHandler& handler) override;
};

}  // namespace tesk::database
