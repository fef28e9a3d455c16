#pragma once

namespace tesk::database {

class DatabaseClosedMsg;
class DatabaseInitedMsg;
class DelegateOutMsg;

// Receiver of the database task's reports (the driver's implementation is one). Each operation
// is called by the report's execute; the report stays with its owner.
class DatabaseReportHandler {
public:
    DatabaseReportHandler() = default;
    DatabaseReportHandler(const DatabaseReportHandler&) = default;
    DatabaseReportHandler& operator=(const DatabaseReportHandler&) = default;
    virtual ~DatabaseReportHandler();

    virtual void onDatabaseInited(DatabaseInitedMsg& message) = 0;
    virtual void onDatabaseClosed(DatabaseClosedMsg& message) = 0;
    // The handler may take the request with releasePayload; else it is deleted with the message.
    virtual void onDelegateOut(DelegateOutMsg& message) = 0;
};

}  // namespace tesk::database
