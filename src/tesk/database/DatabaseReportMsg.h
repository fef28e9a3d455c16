#pragma once
#include "tesk/database/DatabaseMsg.h"

namespace tesk::database {

class DatabaseReportHandler;

// A report of the database task, executed on its receiver's report handler.
class DatabaseReportMsg : public DatabaseMsg {
public:
    DatabaseReportMsg() = default;
    DatabaseReportMsg(const DatabaseReportMsg&) = default;
    DatabaseReportMsg& operator=(const DatabaseReportMsg&) = default;
    ~DatabaseReportMsg() override;

    // Calls the handler's operation for this report.
    virtual void execute(DatabaseReportHandler& handler) = 0;
};

}  // namespace tesk::database
