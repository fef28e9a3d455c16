#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/Timer.h"
#include "tesk/driver/RestResponseHandler.h"
#include "tesk/driver/app/DataLoggerApp.h"

namespace tesk::json {
class Value;
}

namespace tesk::driver::app {

// The data logger's transfers, timers and answers. Created and destroyed with its app,
// which it does not own; it owns the logs of its transfers. Driver thread only.
class DataLoggerAppImpl : public RestResponseHandler, public base::ITimerListener {
public:
    using Log = DataLoggerApp::Log;
    using IdleHook = DataLoggerApp::IdleHook;
    using TransferStatus = DataLoggerApp::TransferStatus;

    // One log on its way to the import service.
    struct TransferContext {
        Log* log = nullptr;  // owned
        TransferStatus status = DataLoggerApp::TS_Initial;
        int handle = 0;
        int64_t token = 0;
        int64_t msgId = -1;
        int64_t startMs = 0;
        std::string toString() const;
    };
    // By the log's address.
    using Transfers = std::map<const Log*, TransferContext>;

    // The first handle of the process.
    static constexpr int firstHandle = 1000;
    static constexpr int32_t loopMs = 3000;
    static constexpr int32_t configCheckMs = 1000;

    explicit DataLoggerAppImpl(DataLoggerApp* owner);
    DataLoggerAppImpl(const DataLoggerAppImpl&) = delete;
    DataLoggerAppImpl& operator=(const DataLoggerAppImpl&) = delete;
    // Stops both timers and deletes the logs of all transfers.
    ~DataLoggerAppImpl() override;

    // The answers to the import and status requests.
    void handleMsg(RestRequest& response) override;
    // The loop and the configuration check.
    void onTimer(base::Timer& timer) override;

    [[nodiscard]] DataLoggerApp::Status forwardLog(Log* log, int& handle, IdleHook* hook);
    unsigned int getCurrentProcessingLogsCount() const;
    const DataLoggerApp::TransferStatusMap& getTransferStatus() const { return _transferStatus; }
    void clearNonPendingTransferStatus();
    void hookDeleted(const IdleHook* hook);
    void printDebug() const;
    // The input's members are completed within a second.
    void scheduleConfigCheck();

private:
    friend class DataLoggerAppTestAccess;

    // The block's device, null when the app has none (or no owner).
    Device* ownDevice() const;
    // The log goes back to its owner: a log that a transfer holds stays with it.
    void discard(Log* log);
    int newHandle() const;
    void setStatus(TransferContext& transfer, TransferStatus status);
    [[nodiscard]] int sendLog(Log* log);
    [[nodiscard]] RestRequest* fillImportRequest(const Log* log) const;
    [[nodiscard]] bool sendGetImportStatus();
    void startLoopTimer();
    void handleImportResponse(TransferContext& transfer, bool ok, const json::Value& body);
    void handleStatusUpdates(bool ok, const json::Value& body);
    void tokenCompleted(int64_t token);
    void transferCompleted(Transfers::iterator position);
    void loop();
    void tellIdleHooks();
    void checkConfig();
    void ensureForward(const std::string& url);
    void ensureArrayInput();
    void checkArrayInput(const json::Value& current, json::Value*& made, const std::string& url) const;
    // The block's "input" value path that a datapoint of url forwards to.
    std::string getInputTarget(const std::string& url) const;

    DataLoggerApp* _owner;
    base::Timer _loopTimer;
    base::Timer _configTimer;
    int64_t _pendingStatusMsgId = -1;
    bool _needStatusPoll = false;
    Transfers _transfers;
    std::set<IdleHook*> _idleHooks;
    // The hooks of the loop's round that have not been told yet.
    std::set<IdleHook*> _telling;
    DataLoggerApp::TransferStatusMap _transferStatus;
    bool _configChanged = false;

    // Shared by every data logger of the process.
    static int s_nextHandle;
};

}  // namespace tesk::driver::app
