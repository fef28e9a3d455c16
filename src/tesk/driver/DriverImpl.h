#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "tesk/base/TimeChangeWatcher.h"
#include "tesk/database/DatabaseReportHandler.h"
#include "tesk/driver/DocumentType.h"

namespace tesk::schema::fragment {
class Cmd;
}

namespace tesk::driver {

class Command;
class Document;
class Driver;
class RestRequest;
class SubscriptionRequest;

// The driver's private state beside its documents: the document type of every id it has
// seen, the ids that changed, the count of devices whose configuration changed, the
// throttled flag and the clock-change watcher that posts into the driver's queue. It takes
// the database task's reports. Driver thread only, except the watcher's own thread.
class DriverImpl : public database::DatabaseReportHandler {
public:
    using DocTypes = std::map<std::string, DocumentType>;
    using IdChanges = std::map<int32_t, int32_t>;

    explicit DriverImpl(Driver* driver);
    DriverImpl(const DriverImpl&) = delete;
    DriverImpl& operator=(const DriverImpl&) = delete;
    ~DriverImpl() override;

    // The database task is ready: the driver counts as initialised.
    void onDatabaseInited(database::DatabaseInitedMsg& message) override;
    void onDatabaseClosed(database::DatabaseClosedMsg& message) override;
    void onDelegateOut(database::DelegateOutMsg& message) override;

    Driver& getDriver() const { return *_driver; }

    // The value of a function block's REST datapoint; failures are answered with respondError.
    void processRestDpRequest(RestRequest& request);
    // A changed or acknowledge message of the platform, to every document that subscribed to
    // its URL.
    void dispatchSubscriptionUpdate(SubscriptionRequest& message);

    // Starts the clock-change watcher on the driver's queue.
    void startTimeObserver();

    // Records the type of a document id (a change of a known type is logged at warn).
    void addDocType(const std::string& id, DocumentType type);
    // Moves a known type from the old id to the new one.
    void moveDocType(const std::string& oldId, const std::string& newId);
    void removeDocType(const std::string& id);
    // DT_invalid for an id it has not seen.
    DocumentType getDocType(const std::string& id) const;
    const DocTypes& getDocTypes() const { return _docTypes; }

    const IdChanges& getIdChanges() const { return _idChanges; }
    void addIdChange(int32_t oldId, int32_t newId) { _idChanges[oldId] = newId; }

    // Devices whose configuration changed since the last commit; never below zero.
    uint32_t getDirtyDeviceCount() const { return _dirtyDeviceCount; }
    void incrementDirtyDeviceCount() { ++_dirtyDeviceCount; }
    void decrementDirtyDeviceCount() {
        if (_dirtyDeviceCount > 0) --_dirtyDeviceCount;
    }
    void resetDirtyDeviceCount() { _dirtyDeviceCount = 0; }

    bool isThrottled() const { return _throttled; }
    void setThrottled(bool throttled) { _throttled = throttled; }

    // Commands.
    // A PUT on one member of a stored state command of document (a missing command is
    // created first). Throws the error texts of the REST handlers (std::string); an error
    // leaves the stored command as it was.
    void processRestPutCommandFragment(Document* document, RestRequest& request);
    void processRestPutCommandFragment_processingState(schema::fragment::Cmd& cmd, const RestRequest& request);
    void processRestPutCommandFragment_lastUpdate(schema::fragment::Cmd& cmd, const RestRequest& request);
    void processRestPutCommandFragment_arg(schema::fragment::Cmd& cmd, const RestRequest& request);
    void processRestPutCommandFragment_result(schema::fragment::Cmd& cmd, const RestRequest& request);
    // Runs one service command (the fragment is taken over) on document and forgets it.
    void handleServiceCommand(const std::string& name, schema::fragment::Cmd* cmd, Document& document);

    // The driver document's service commands. Each takes only the command of its own name
    // (true), sets it done, fills its result where it has one and answers it.
    bool answerPing(Command& command);
    // "getDoc": the configuration of the document named by the argument "id".
    bool handleGetDoc(Command& command);
    // "getStateCmd": the state command "cmd" of the document "id".
    bool handleGetStateCmd(Command& command);
    // "getRelated": cached related objects by URL.
    bool handleGetRelated(Command& command);
    // "setLogLevel": the process log level ("level") and thread names ("threads").
    bool handleSetLogLevel(Command& command);
    // "driverInited": after the answer the driver counts as initialised, or no longer does
    // when the command was cancelled.
    bool handleDriverInited(Command& command);
    // "debugMem": memory tracking is not built; the answer says where statistics would go.
    bool handleDebugMem(Command& command);
    // "getMsgQueueStatistic", "enableMsgQueueStatistic", "enableMsgQueuePriority": every
    // live message queue of the process.
    bool handleGetMsgQueueStatistic(Command& command);
    bool handleEnableMsgQueueStatistic(Command& command);
    bool handleEnableMsgQueuePriority(Command& command);
    // The driver document's state command "requestMsgPerSecond": (re)starts or stops the
    // events-per-second timer and reports at once.
    bool handleRequestMsgPerSec(Command& command);
    // Reports the rate of messages sent through the driver's router since the last report
    // in the result of "requestMsgPerSecond".
    void handleSentStatisticUpdate();

private:
    Driver* _driver;
    uint32_t _dirtyDeviceCount = 0;
    DocTypes _docTypes;
    IdChanges _idChanges;
    bool _throttled = false;
    base::TimeChangeWatcher _timeObserver;
    // The messages-per-second measure: count and time (ms) of the last report.
    int64_t _lastSentCount = 0;
    int64_t _lastSentTime = 0;
};

}  // namespace tesk::driver
