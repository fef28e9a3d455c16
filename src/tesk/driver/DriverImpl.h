#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/base/TimeChangeWatcher.h"
#include "tesk/database/DatabaseReportHandler.h"
#include "tesk/driver/AbstractKeyDB.h"
#include "tesk/driver/DocumentType.h"
#include "tesk/driver/IdPool.h"
#include "tesk/driver/KeyAccess.h"

namespace tesk::driver::app {
class ScannerApp;
}
namespace tesk::json {
class Value;
}

namespace tesk::schema::fragment {
class Cmd;
class DeviceFb;
}

namespace tesk::driver {

class Command;
class Document;
class Device;
class Dp;
class Driver;
class Fb;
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
    // The devices whose configuration counts as changed, so that a commit visits them and not
    // every device. Device::setCfgChanged keeps it beside the count; a device leaves it when it
    // is destroyed.
    void noteDeviceChange(Device& device, bool changed);
    const std::unordered_set<Device*>& getChangedDevices() const { return _changedDevices; }
    // While the commit walks the ids of changed devices in registry order, a registered device
    // that becomes changed under an id after the walk's position joins the walk, as it would in
    // a walk over every device.
    // The walk's ids; a nested walk (a commit that commits the devices again) has its own.
    std::set<std::string>& beginCommitWalk();
    void setCommitWalkPosition(const std::string& id) { _commitWalkPositions.back() = id; }
    void endCommitWalk();
    // Devices committed by the commit walks so far (for benches and tests).
    uint64_t getCommittedDeviceCount() const { return _committedDevices; }
    void countCommittedDevice() { ++_committedDevices; }

    bool isThrottled() const { return _throttled; }
    void setThrottled(bool throttled) { _throttled = throttled; }

    // ---- ids and keys of the registry ----------------------------------------------------

    // The next free temporary id (-2, -3, ...); -1 when the temporary pool is full. Not marked
    // in use: registration does that.
    [[nodiscard]] int32_t nextTemporaryId();
    // Ids below zero live in the temporary pool by magnitude, the others in the positive one.
    void markIdInUse(int32_t id);
    // True when the id was in use.
    bool releaseId(int32_t id);
    bool isIdInUse(int32_t id) const;
    const IdPool& getPositiveIds() const { return _positiveIds; }
    const IdPool& getTemporaryIds() const { return _temporaryIds; }

    // The driver's key database for one object type, asked of the driver once per type.
    AbstractKeyDB* getKeyDB(KeyAccess::TypeIndex type);
    // Keeps the key database in step with an object that was created, updated or re-keyed:
    // its key values pass to it from any other holder (which hears onKeysInvalidated).
    // Returns the key count, or -10 (no key database), -20 (no configuration), -30 (no
    // owner kind), -40 (no owner), or a count below 1 as the database gave it.
    template <class T>
    int handleKeysUpdate(T& object);
    // Removes the object from its owner's key tables; the result as handleKeysUpdate's.
    template <class T>
    int handleKeysDelete(T& object);

    // Devices that a scanner app had the platform create, with that app; the driver clears an
    // entry once the platform's document for the device has arrived or the device is gone.
    using ScannerCreatedDevices = std::map<Device*, app::ScannerApp*>;
    const ScannerCreatedDevices& getScannerCreatedDevices() const { return _scannerCreatedDevices; }
    void addScannerCreatedDevice(Device* device, app::ScannerApp* scanner) { _scannerCreatedDevices[device] = scanner; }
    // The app recorded for the device; null when none.
    app::ScannerApp* getScannerCreatedDevice(Device* device) const;
    void removeScannerCreatedDevice(Device* device) { _scannerCreatedDevices.erase(device); }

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

    // ---- function blocks, datapoints and their bus calls ------------------------------------

    // A datapoint's value change reaches its function block; either may be gone by now.
    void onDpDatUpdate(int64_t fbRid, const std::string& dpName);
    // The datapoints' reads and writes, handed to the driver's bus strategy.
    void readFromBus(Dp& dp, bool lowPrio);
    void writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value);

    // ---- templates and types asked of the platform -----------------------------------------

    // GET requests through the REST client; the answer is applied to the object that asked
    // (by RID) when it still exists.
    void requestTypeForProgId(Device& device);
    void requestTemplate(Device& device);
    void requestAddObject(int64_t rid, const std::string& typeUrl);
    // Handles request (taken over) at once as one record of the driver's queue.
    void processAsReceived(RestRequest* request);
    class RestObjectResponseHandler;
    class GetTypeForProgIdResponseHandler;
    class GetTemplateResponseHandler;
    class GetObjectTemplateResponseHandler;
    struct TemplateHandlers;
    TemplateHandlers& getTemplateHandlers();

private:
    // The update steps that close the application of a received template.
    static void finishTemplateUpdate(Device& device);
    // A block moves to a new fragment with its datapoints reconciled.
    static void rebindFb(Device& device, Fb& fb, schema::fragment::DeviceFb* fragment);

    // The driver's own document as key-table owner.
    base::Unique* driverDocument() const;
    template <class T, class C>
    int prepareKeys(T& object, const C* cfg, AbstractKeyDB*& db, base::Unique*& owner);

    Driver* _driver;
    uint32_t _dirtyDeviceCount = 0;
    std::unordered_set<Device*> _changedDevices;
    std::deque<std::set<std::string>> _commitWalks;  // a deque keeps each walk in place
    std::vector<std::string> _commitWalkPositions;
    uint64_t _committedDevices = 0;
    DocTypes _docTypes;
    IdChanges _idChanges;
    bool _throttled = false;
    base::TimeChangeWatcher _timeObserver;
    // Registry: ids 0..2147483646 and the temporary magnitudes 2..2147483647.
    IdPool _positiveIds{0, 2147483646, -1, 0};
    IdPool _temporaryIds{2, 2147483647, 1, 2};
    AbstractKeyDB* _keyDbs[KeyAccess::KT_Count] = {};
    bool _keyDbAsked[KeyAccess::KT_Count] = {};
    ScannerCreatedDevices _scannerCreatedDevices;
    // The messages-per-second measure: count and time (ms) of the last report.
    int64_t _lastSentCount = 0;
    int64_t _lastSentTime = 0;
    // The handlers of the template and type requests, made on first use.
    std::unique_ptr<TemplateHandlers, void (*)(TemplateHandlers*)> _templateHandlers{nullptr, nullptr};
};

// ---- key maintenance -------------------------------------------------------------------

template <class T, class C>
int DriverImpl::prepareKeys(T& object, const C* cfg, AbstractKeyDB*& db, base::Unique*& owner) {
    db = getKeyDB(KeyAccess::typeIndex(&object));
    if (db == nullptr) return -10;
    if (cfg == nullptr) return -20;
    const int count = db->getKeyCount(*cfg);
    if (count < 1) return count;
    const int kind = db->getOwnerKind(*cfg);
    if (kind == AbstractKeyDB::OK_None) return -30;
    owner = kind == AbstractKeyDB::OK_Driver ? driverDocument() : KeyAccess::ownerOf(object, kind);
    if (owner == nullptr) return -40;
    return count;
}

template <class T>
int DriverImpl::handleKeysDelete(T& object) {
    if (base::Logger::isEnabled(base::Logger::DEBUG)) base::Logger::debug("[DriverImpl::handleKeysDelete]\n");
    AbstractKeyDB* db = nullptr;
    base::Unique* owner = nullptr;
    const auto* cfg = KeyAccess::cfgOf(object);
    const int rc = prepareKeys(object, cfg, db, owner);
    if (rc > 0)
        db->remove(*owner, object);
    else if (base::Logger::isEnabled(base::Logger::DEBUG))
        base::Logger::debug("[DriverImpl::handleKeysDelete] [%p][%p] rc=%ld\n", static_cast<const void*>(&object),
                            static_cast<const void*>(cfg), static_cast<long>(rc));
    return rc;
}

template <class T>
int DriverImpl::handleKeysUpdate(T& object) {
    if (base::Logger::isEnabled(base::Logger::DEBUG)) base::Logger::debug("[DriverImpl::handleKeysUpdate]\n");
    AbstractKeyDB* db = nullptr;
    base::Unique* owner = nullptr;
    const auto* cfg = KeyAccess::cfgOf(object);
    const int count = prepareKeys(object, cfg, db, owner);
    if (count <= 0) return count;
    int first = 0;
    while (first < count && !db->hasKey(first, *cfg)) ++first;
    if (first == count) {
        db->remove(*owner, object);
        return count;
    }
    bool changed = false;
    auto* holder = db->find(*owner, first, *cfg);
    std::vector<decltype(holder)> invalidated;
    if (holder != &object) {
        changed = true;
        db->remove(*owner, object);
    }
    if (holder != nullptr && holder != &object) {
        invalidated.push_back(holder);
        for (int index = 0; index <= first; ++index) db->takeOverKey(*owner, index, object, *holder);
    }
    for (int index = first + 1; index < count; ++index) {
        auto* other = db->find(*owner, index, *cfg);
        if (other == nullptr || other == &object) continue;
        changed = true;
        if (std::find(invalidated.begin(), invalidated.end(), other) == invalidated.end()) invalidated.push_back(other);
        db->takeOverKey(*owner, index, object, *other);
    }
    if (changed) db->insert(*owner, object);
    for (auto* other : invalidated) other->onKeysInvalidated();
    return count;
}

}  // namespace tesk::driver
