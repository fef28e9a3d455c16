#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "tesk/driver/Fb.h"
#include "tesk/json/Value.h"

namespace tesk::driver::app {

class DataLoggerAppImpl;

// A function block that forwards logs of datapoint values to the platform's import service:
// one POST per log to the block's REST datapoint "import", then status requests until the
// service lists the log's token as done. Each transfer has a status under a handle that the
// caller can look up. Only a few transfers are unfinished at a time; a caller that was told
// "busy" hears through its idle hook when it may hand over the next log. Every datapoint of
// the own device that occurs in a log forwards its value to the block's datapoint "input",
// which holds one member per forwarding datapoint. A plug-in creates the block for the types
// isApplicableType accepts; the device owns it. Driver thread only.
class DataLoggerApp : public Fb {
public:
    enum Status : int32_t { S_Ok = 0, S_Error = 1, S_Busy = 2 };
    enum TransferStatus : int32_t {
        TS_Initial = 0,
        TS_LogSent = 1,
        TS_WaitForCompletion = 2,
        TS_Done = 3,
        TS_Error = 4
    };
    // Handle -> status of its transfer.
    using TransferStatusMap = std::map<int, TransferStatus>;

    // One logged value; the timestamp text is passed on unchanged, status names the value's
    // status flags.
    struct LogEntry {
        std::string timestamp;
        json::Value value;
        std::set<std::string> status;
    };
    // The values of one datapoint: dp is its URL text ("/~/" + device + "/fb/" + block +
    // "/dp/" + name).
    struct LogSeries {
        std::string dp;
        std::list<LogEntry> entries;
    };
    // A log owns its series; null entries are skipped.
    struct Log {
        Log() = default;
        Log(const Log&) = delete;
        Log& operator=(const Log&) = delete;
        ~Log();
        std::list<LogSeries*> series;
    };

    // Implemented by a caller that wants to hear when the app can take the next log. The app
    // does not own it; call hookDeleted before destroying a hook that was handed over.
    class IdleHook {
    public:
        virtual ~IdleHook();
        virtual void onIdle(DataLoggerApp& app) = 0;
    };

    static const std::string fbType_base;    // "/~/type/fb/"
    static const std::string fbType_name;    // "dataLogger"
    static const std::string fbType_schema;  // "/~/type/schema/fb/device/dataLogger/local.js"
    static const unsigned int defaultParallelLogs;  // 1

    DataLoggerApp();
    DataLoggerApp(const DataLoggerApp&) = delete;
    DataLoggerApp& operator=(const DataLoggerApp&) = delete;
    // Stops the timers and deletes the logs of every transfer; answers still on their way
    // reach nobody.
    ~DataLoggerApp() override;

    void onDpCfgUpdate(const std::string& dpId, Dp& dp) override;
    void afterCreate() override;
    void afterUpdate() override;

    // Hands over a log: the app owns a non-null log in every outcome. handle becomes the
    // transfer's handle, 0 when none was sent. S_Busy while more than getMaxParallelLogs
    // transfers are unfinished (the log is dropped and hook, when given, waits to be told);
    // S_Error for a null log or a block without device. With S_Ok, hook is told at once when
    // there is room for another log, else later.
    [[nodiscard]] Status forwardLog(Log* log, int& handle, IdleHook* hook);
    // Transfers neither done nor failed.
    unsigned int getCurrentProcessingLogsCount() const;
    unsigned int getMaxParallelLogs() const { return _maxParallelLogs; }
    // 0 stores 1.
    void setMaxParallelLogs(unsigned int n) { _maxParallelLogs = n == 0 ? 1 : n; }
    const TransferStatusMap& getTransferStatus() const;
    // Forgets the handles whose transfer is done or failed.
    void clearNonPendingTransferStatus();
    // The hook is no longer told.
    void hookDeleted(const IdleHook* hook);
    // Writes the transfers to standard output.
    void printDebug() const;

    // The schema type itself, or a type of five or more segments under "/~/type/fb/" whose
    // fifth segment is "dataLogger".
    [[nodiscard]] static bool isApplicableType(const std::string& type);

private:
    friend class DataLoggerAppImpl;
    friend class DataLoggerAppTestAccess;

    std::unique_ptr<DataLoggerAppImpl> _impl;
    unsigned int _maxParallelLogs;
};

// "Ok", "Error", "Busy"; "invalid" for any other value.
std::string toString(DataLoggerApp::Status status);
// "Initial", "LogSent", "WaitForCompletion", "Done", "Error"; "(invalid)" for any other value.
const std::string& toString(DataLoggerApp::TransferStatus status);
// By exact text; any other text gives TS_Initial.
DataLoggerApp::TransferStatus toTransferStatus(const std::string& text);

}  // namespace tesk::driver::app
