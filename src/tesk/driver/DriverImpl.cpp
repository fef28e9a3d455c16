/*
 * Keeps the driver's records about its documents and devices and passes platform updates on to
 * subscribers. A device change goes into a set of pointers and, while a commit walk is open, also
 * into the ids that the innermost walk has yet to visit. A subscription message takes another
 * path: its method picks a list, its URL picks the RIDs, and each RID is resolved to a document
 * just before delivery. Document types, ids and key databases are lookups with their own rules for
 * unknown entries. Every beginCommitWalk needs a matching endCommitWalk.
 */
#include "tesk/driver/DriverImpl.h"

#include <set>

#include "tesk/base/Logger.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Document.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/schema/fragment/Cmd.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;

// The pointer is stored, not owned; it must stay valid as long as methods here use it.
DriverImpl::DriverImpl(Driver* driver) : _driver(driver) {}

DriverImpl::~DriverImpl() = default;

// Clearing a device takes it out of the set, but an id that already joined a walk stays in that
// walk.
void DriverImpl::noteDeviceChange(Device& device, bool changed) {
    if (!changed) {
        _changedDevices.erase(&device);
        return;
    }
    _changedDevices.insert(&device);
    if (_commitWalks.empty()) return;
    const std::string& id = util::UriUtils::getDocumentId(device.getUri());
    // Ids compare as text: at position "b" a device "c" joins, while "a" is left in the changed
    // set only. A new walk's position is empty, so every non-empty id still lies ahead.
    if (id > _commitWalkPositions.back() && _driver->getDevice(id) == &device) _commitWalks.back().insert(id);
}

// Both containers grow and shrink together, so back() on each means the same innermost walk. The
// returned reference ends with the matching endCommitWalk.
std::set<std::string>& DriverImpl::beginCommitWalk() {
    _commitWalks.emplace_back();
    _commitWalkPositions.emplace_back();
    return _commitWalks.back();
}

void DriverImpl::endCommitWalk() {
    _commitWalks.pop_back();
    _commitWalkPositions.pop_back();
}

void DriverImpl::onDatabaseInited(database::DatabaseInitedMsg&) {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverImpl::onDatabaseInited] \n");
    _driver->setDriverInited();
}

void DriverImpl::onDatabaseClosed(database::DatabaseClosedMsg&) {
    if (Logger::isEnabled(Logger::INFO)) Logger::info("[DriverImpl::onDatabaseClosed] \n");
}

void DriverImpl::onDelegateOut(database::DelegateOutMsg&) {}

void DriverImpl::dispatchSubscriptionUpdate(SubscriptionRequest& message) {
    const Driver::SubscriptionList* list = nullptr;
    switch (message.getMethod()) {
        case SubscriptionRequest::SM_changedFull:
        case SubscriptionRequest::SM_acknowledgeFull:
            list = &_driver->getListOfFullSubscriptions();
            break;
        case SubscriptionRequest::SM_changedDelta:
        case SubscriptionRequest::SM_acknowledgeDelta:
            list = &_driver->getListOfDeltaSubscriptions();
            break;
        default:
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[Driver::dispatchSubscriptionUpdate] could not dispatch message with method '%s' \n",
                              message.getMethodAsString().c_str());
            // No list was chosen, so the lookup below would dereference null.
            return;
    }
    const std::string& url = message.getUrl();
    if (url.empty()) return;
    auto listed = list->find(url);
    if (listed == list->end()) return;
    // A document may subscribe or unsubscribe while it handles the update.
    const std::set<int64_t> rids = listed->second;
    for (int64_t rid : rids) {
        if (rid == 0) continue;
        // Resolved anew in each round, as an earlier handler may have destroyed this document; a
        // result that is null or no Document is skipped.
        if (auto* document = dynamic_cast<Document*>(base::Unique::find(rid)))
            document->onSubscriptionUpdate(url, message);
    }
}

void DriverImpl::startTimeObserver() {
    // A watcher that cannot start has logged why; the driver runs on without clock-change
    // reports.
    (void)_timeObserver.start(_driver->getMessageQueue());
}

void DriverImpl::addDocType(const std::string& id, DocumentType type) {
    auto known = _docTypes.find(id);
    if (known != _docTypes.end()) {
        if (known->second == type) return;
        // An entry held as DT_invalid counts as not yet known, so giving it a real type raises no
        // warning.
        if (known->second != DT_invalid && Logger::isEnabled(Logger::WARN))
            Logger::warning("[DriverImpl::addDocType] switching doc-type: id=%s, dt=%s -> %s\n", id.c_str(),
                            toString(known->second), toString(type));
    }
    if (type == DT_invalid && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverImpl::addDocType] adding invalid doc-type: id=%s\n", id.c_str());
    _docTypes[id] = type;
}

void DriverImpl::moveDocType(const std::string& oldId, const std::string& newId) {
    if (oldId == newId) return;
    auto known = _docTypes.find(oldId);
    // In this case the new id keeps whatever type it had, and an invalid entry stays under the old
    // id.
    if (known == _docTypes.end() || known->second == DT_invalid) return;
    const DocumentType type = known->second;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverImpl::moveDocType] move doctype: %d from %s to %s\n", static_cast<int>(type),
                      oldId.c_str(), newId.c_str());
    addDocType(newId, type);
    _docTypes.erase(oldId);
}

void DriverImpl::removeDocType(const std::string& id) { _docTypes.erase(id); }

DocumentType DriverImpl::getDocType(const std::string& id) const {
    auto known = _docTypes.find(id);
    return known == _docTypes.end() ? DT_invalid : known->second;
}

// ---- ids, keys and scanner-created devices ----------------------------------------------

int32_t DriverImpl::nextTemporaryId() { return -_temporaryIds.nextFree(); }

// The id is widened before the sign changes because -(-2147483648) does not fit in 32 bits.
void DriverImpl::markIdInUse(int32_t id) {
    if (id < 0)
        _temporaryIds.markInUse(-static_cast<int64_t>(id));
    else
        _positiveIds.markInUse(id);
}

bool DriverImpl::releaseId(int32_t id) {
    return id < 0 ? _temporaryIds.release(-static_cast<int64_t>(id)) : _positiveIds.release(id);
}

bool DriverImpl::isIdInUse(int32_t id) const {
    return id < 0 ? _temporaryIds.isInUse(-static_cast<int64_t>(id)) : _positiveIds.isInUse(id);
}

AbstractKeyDB* DriverImpl::getKeyDB(KeyAccess::TypeIndex type) {
    if (type < 0 || type >= KeyAccess::KT_Count) return nullptr;
    // The separate flag lets a null answer be remembered too; testing the pointer would ask the
    // driver again on each call.
    if (!_keyDbAsked[type]) {
        _keyDbAsked[type] = true;
        _keyDbs[type] = _driver->getKeyDB();
    }
    return _keyDbs[type];
}

// Defined here because the conversion to the base class needs the full Driver type, which the
// header only forward-declares.
base::Unique* DriverImpl::driverDocument() const { return _driver; }

app::ScannerApp* DriverImpl::getScannerCreatedDevice(Device* device) const {
    auto it = _scannerCreatedDevices.find(device);
    return it == _scannerCreatedDevices.end() ? nullptr : it->second;
}

}  // namespace tesk::driver
