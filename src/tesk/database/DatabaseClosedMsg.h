#pragma once
#include "tesk/database/DatabaseReportMsg.h"

namespace tesk::database {

// The database task has closed; it goes through the out router, after which the host program ends.
class DatabaseClosedMsg : public DatabaseReportMsg {
public:
    DatabaseClosedMsg() = default;
    DatabaseClosedMsg(const DatabaseClosedMsg&) = default;
    DatabaseClosedMsg& operator=(const DatabaseClosedMsg&) = default;
    ~DatabaseClosedMsg() override;

    // Calls onDatabaseClosed.
    void execute(DatabaseReportHandler& handler) override;
};

}  // namespace tesk::database
