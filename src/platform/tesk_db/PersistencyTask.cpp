#include "platform/tesk_db/PersistencyTask.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/tesk_db/impl/DocumentStore.h"
#include "platform/tesk_db/impl/RequestCodec.h"
#include "platform/tesk_db/impl/RequestJournal.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/database/CloseDatabaseMsg.h"
#include "tesk/database/DelegateOutMsg.h"
#include "tesk/database/InitDatabaseMsg.h"
#include "tesk/database/PersistMsg.h"
#include "tesk/database/PublishedMsg.h"
#include "tesk/database/TransportStateMsg.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::db {

struct PersistencyTask::Pending {
    impl::JournalRecord record;
    bool applied;
};

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using impl::RequestCodec;

const std::string PersistencyTask::databaseFileName = "tesk_db.sqlite";
const std::string PersistencyTask::maxUnpublishedOption = "dbMaxUnpublished";
const std::string PersistencyTask::publishWindowOption = "dbPublishWindow";
const std::string PersistencyTask::journalSuffix = "-pending";

namespace {
// Writes grouped into one transaction at most, and rows read back at a time.
constexpr int32_t kBatch = 256;

bool readCount(const std::map<std::string, std::string>& options, const std::string& key, int64_t least,
               int64_t& value) {
    const auto found = options.find(key);
    if (found == options.end()) return false;
    const std::string& text = found->second;
    int64_t parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed < least) {
        Logger::warning("[PersistencyTask::setOptions] %s '%s' is no count of at least %ld - keeping %ld\n",
                        key.c_str(), text.c_str(), static_cast<long>(least), static_cast<long>(value));
        return false;
    }
    value = parsed;
    return true;
}

// A name beside path that no file has yet: path, ".unreadable-", the time and, if needed, a number.
std::string asideName(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = "";
    if (gmtime_r(&now, &utc) != nullptr) (void)std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path + ".unreadable-" + stamp;
    std::string name = base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(name, ec); ++n) name = base + "-" + std::to_string(n);
    return name;
}

// Renames the file and its journals; false with the reason when the file cannot be moved.
bool moveAside(const std::string& path, const std::string& aside, std::string& failure) {
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        failure = ec.message();
        return false;
    }
    // A log left beside a new file would be read into it.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (std::filesystem::exists(path + suffix, ec)) std::filesystem::rename(path + suffix, aside + suffix, ec);
    return true;
}
}  // namespace

PersistencyTask::PersistencyTask() : _store(new impl::DocumentStore()), _journal(new impl::RequestJournal()) {}

PersistencyTask::~PersistencyTask() {
    stop();
    for (RestRequest* request : _ready) delete request;
    _store->close();
    _journal->close();
}

void PersistencyTask::setOptions(const std::map<std::string, std::string>& options) {
    (void)readCount(options, maxUnpublishedOption, 2, _maxUnpublished);
    (void)readCount(options, publishWindowOption, 1, _window);
    // Below the bound, so that a request always waits that the next one can cost.
    _window = std::min(_window, _maxUnpublished - 1);
}

bool PersistencyTask::openStore(const std::string& dbDir, std::string& failure) {
    const std::filesystem::path dir = dbDir.empty() ? std::filesystem::path(".") : std::filesystem::path(dbDir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        failure = "cannot create '" + dir.string() + "': " + ec.message();
        return false;
    }
    const std::string path = (dir / databaseFileName).string();
    impl::DocumentStore::OpenResult result = _store->open(path);
    if (result == impl::DocumentStore::OR_NotOurs) {
        // Kept for whoever wants to look into it; the next start must not meet it again.
        const std::string reason = _store->error();
        const int64_t readable = impl::DocumentStore::countReadableRequests(path);
        const std::string aside = asideName(path);
        std::string moveFailure;
        if (!moveAside(path, aside, moveFailure)) {
            failure = "'" + path + "' is no readable store (" + reason + ") and cannot be moved aside: " + moveFailure;
            return false;
        }
        if (readable >= 0)
            Logger::error("[PersistencyTask::openStore] '%s' is no readable store (%s): moved aside to '%s' with %ld "
                          "waiting requests that could be read from it, which are not published; a new store is "
                          "made\n",
                          path.c_str(), reason.c_str(), aside.c_str(), static_cast<long>(readable));
        else
            Logger::error("[PersistencyTask::openStore] '%s' is no readable store (%s): moved aside to '%s', no "
                          "waiting request could be read from it; a new store is made\n",
                          path.c_str(), reason.c_str(), aside.c_str());
        result = _store->open(path);
    }
    if (result != impl::DocumentStore::OR_Opened) {
        failure = "'" + path + "' cannot be opened or written: " + _store->error();
        return false;
    }
    const std::string journal = path + journalSuffix;
    int64_t first = 0;
    int64_t last = 0;
    if (!_journal->open(journal) || !readBackJournal(journal) || !_store->unpublishedRange(_waiting, first, last)) {
        failure = "'" + (_journal->error().empty() ? path : journal) + "' cannot be opened or written: " +
                  (_journal->error().empty() ? _store->error() : _journal->error());
        _journal->close();
        _store->close();
        _waiting = 0;
        return false;
    }
    _waitingFrom = first;
    _nextSeq = last + 1;
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[PersistencyTask::openStore] '%s' holds %ld documents and %ld requests to publish\n",
                     path.c_str(), static_cast<long>(_store->count()), static_cast<long>(_waiting));
    return true;
}

bool PersistencyTask::readBackJournal(const std::string& journal) {
    std::vector<impl::JournalRecord> records;
    bool torn = false;
    if (!_journal->read(records, torn)) return false;
    if (torn)
        Logger::warning("[PersistencyTask::openStore] '%s' ends in a request cut short by the end of the process, "
                        "before it was handed out: it is lost\n",
                        journal.c_str());
    if (records.empty()) return _journal->clear();
    for (const impl::JournalRecord& record : records)
        if (!apply(record, true)) return false;
    if (!_store->commit()) return false;
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("[PersistencyTask::openStore] %ld requests read back from '%s'\n",
                     static_cast<long>(records.size()), journal.c_str());
    return _journal->clear();
}

void PersistencyTask::onInitDatabase(database::InitDatabaseMsg& message) {
    Database::onInitDatabase(message);
    std::string failure;
    // Opened already when the runner checked it at its start.
    if (!_store->isOpen() && !openStore(getDbDir(), failure))
        Logger::error("[PersistencyTask::onInitDatabase] %s - documents are not stored\n", failure.c_str());
    sendDatabaseInited();
    afterMessage();
}

void PersistencyTask::onTransportState(database::TransportStateMsg& message) {
    _transportUp = message.isConnected();
    afterMessage();
}

void PersistencyTask::onCloseDatabase(database::CloseDatabaseMsg&) {
    if (!_closing) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[PersistencyTask::onCloseDatabase]\n");
        _closing = true;
        _closeDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(closeWaitMs);
    }
    MessageQueue* queue = getMessageQueue();
    // Without a transport that delivers, no confirmation can come.
    if (_store->isOpen() && _transportUp && getUnpublishedCount() > 0 && queue != nullptr &&
        std::chrono::steady_clock::now() < _closeDeadline) {
        // Confirmations come in through the queue: this close is taken up again behind them.
        flush();
        if (queue->getSize() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (queue->send(new database::CloseDatabaseMsg(), MessageQueue::msg_timeout_nowait, MessageQueue::normal))
            return;
    }
    flush();
    if (_store->isOpen() && getUnpublishedCount() > 0)
        Logger::warning("[PersistencyTask::onCloseDatabase] %ld requests are not published yet: they go out after the "
                        "next start on '%s'\n",
                        static_cast<long>(getUnpublishedCount()), getDbDir().c_str());
    noteFullEnded();
    _store->close();
    // Everything it held is in the store now.
    if (!_journal->truncate())
        Logger::warning("[PersistencyTask] cannot empty '%s%s': %s\n", databaseFileName.c_str(), journalSuffix.c_str(),
                        _journal->error().c_str());
    _journal->close();
    _closed = true;
    _out.clear();
    _waiting = 0;
    sendDatabaseClosed();
}

void PersistencyTask::onPersist(database::PersistMsg& message) {
    RestRequest* request = message.getRequest();
    if (request == nullptr) return;
    if (_store->isOpen()) {
        impl::JournalRecord record;
        storeDocument(message, *request, record);
        keep(message.releasePayload(), record);
    } else {
        _ready.push_back(message.releasePayload());
    }
    afterMessage();
}

void PersistencyTask::onPublished(database::PublishedMsg& message) {
    const auto found = _out.find(message.getDatabaseId());
    if (found == _out.end()) return;
    if (_store->isOpen()) {
        applyRecords();
        if (!_store->begin() || !_store->removeUnpublished(found->first))
            Logger::warning("[PersistencyTask::onPublished] cannot forget request %ld (%s): it goes out again after "
                            "the next start\n",
                            static_cast<long>(found->first), _store->error().c_str());
        ++_writes;
        if (found->second) _wipe = true;
    }
    _out.erase(found);
    afterMessage();
}

void PersistencyTask::storeDocument(const database::PersistMsg& message, const RestRequest& request,
                                    impl::JournalRecord& record) {
    if (!message.getPersist()) return;
    // The request goes out whatever happens to the storing.
    try {
        record.url = request.getUri().toString();
        if (request.getMethod() == RestRequest::PUT) {
            timespec now{};
            const std::string body = request.hasBody() ? util::Redact::toString(record.url, request.getBody()) : "";
            record.change = impl::JournalRecord::DC_Put;
            record.body = body;
            record.httpStatus = request.getHttpStatus();
            record.updated = util::DateTimeUtils::toIsoTimeString(util::DateTimeUtils::nowRealTime(now), true);
        } else if (request.getMethod() == RestRequest::DELETE) {
            record.change = impl::JournalRecord::DC_Delete;
        }
    } catch (const std::exception& e) {
        record.change = impl::JournalRecord::DC_None;
        Logger::warning("[PersistencyTask::onPersist] not stored: %s\n", e.what());
    }
}

void PersistencyTask::keep(RestRequest* request, impl::JournalRecord& record) {
    if (getUnpublishedCount() >= _maxUnpublished) {
        if (!_full) {
            _full = true;
            Logger::warning("[PersistencyTask::onPersist] %ld requests wait to be published, as many as %s allows: the "
                            "oldest waiting are dropped while it stays so\n",
                            static_cast<long>(getUnpublishedCount()), maxUnpublishedOption.c_str());
        }
        // One waits whenever the bound is reached, since fewer than the bound are ever out; the
        // new one is kept even when it cannot be dropped.
        (void)dropOldestWaiting();
    }
    std::string failure;
    try {
        record.request = RequestCodec::encode(*request);
        record.secret = RequestCodec::holdsSecret(*request);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    record.seq = _nextSeq;
    const bool goesOut = _transportUp && _waiting == 0 && static_cast<int64_t>(_out.size()) < _window;
    // One that waits is read back from the file when its turn comes, so it is there at once; one
    // that goes out reaches the file after it has left, the journal holding it meanwhile.
    if (failure.empty() && !goesOut && !apply(record, false)) failure = _store->error();
    if (!failure.empty()) {
        // It goes out all the same, as the only chance it has.
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[PersistencyTask::onPersist] not kept until published (%s): %s\n", failure.c_str(),
                            request->getUri().toString().c_str());
        _ready.push_back(request);
        return;
    }
    ++_nextSeq;
    ++_writes;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[PersistencyTask::onPersist] request %ld kept: %s\n", static_cast<long>(record.seq),
                      request->getUri().toString().c_str());
    _records.push_back(Pending{std::move(record), !goesOut});
    if (goesOut) {
        request->setDatabaseId(_records.back().record.seq);
        _out.emplace(_records.back().record.seq, _records.back().record.secret);
        _ready.push_back(request);
    } else {
        if (_waiting == 0) _waitingFrom = _records.back().record.seq;
        ++_waiting;
        delete request;
    }
}

bool PersistencyTask::apply(const impl::JournalRecord& record, bool readBack) {
    if (!_store->begin()) return false;
    bool ok = true;
    if (record.change == impl::JournalRecord::DC_Put)
        ok = _store->upsert(record.url, record.body, record.httpStatus, record.updated);
    else if (record.change == impl::JournalRecord::DC_Delete)
        ok = _store->remove(record.url);
    if (!ok)
        Logger::warning("[PersistencyTask::onPersist] not stored (%s): %s\n", _store->error().c_str(),
                        record.url.c_str());
    return readBack ? _store->restoreUnpublished(record.seq, record.request, record.secret)
                    : _store->addUnpublished(record.seq, record.request, record.secret);
}

void PersistencyTask::applyRecords() {
    for (Pending& pending : _records) {
        if (pending.applied) continue;
        pending.applied = true;
        if (!apply(pending.record, false))
            Logger::warning("[PersistencyTask] request %ld is not in '%s' (%s): a kill would lose it\n",
                            static_cast<long>(pending.record.seq), databaseFileName.c_str(), _store->error().c_str());
    }
}

bool PersistencyTask::dropOldestWaiting() {
    if (_waiting == 0) return false;
    std::vector<impl::DocumentStore::Unpublished> rows;
    if (!_store->readUnpublished(_waitingFrom, 1, rows) || rows.empty() || !_store->begin() ||
        !_store->removeUnpublished(rows.front().seq)) {
        _waiting = rows.empty() ? 0 : _waiting;
        return false;
    }
    ++_writes;
    if (rows.front().secret) _wipe = true;
    _waitingFrom = rows.front().seq + 1;
    --_waiting;
    ++_dropped;
    return true;
}

void PersistencyTask::refill() {
    std::vector<impl::DocumentStore::Unpublished> rows;
    while (_transportUp && _waiting > 0 && static_cast<int64_t>(_out.size()) < _window && _store->isOpen()) {
        rows.clear();
        const auto room = static_cast<int32_t>(std::min<int64_t>(_window - static_cast<int64_t>(_out.size()), kBatch));
        if (!_store->readUnpublished(_waitingFrom, room, rows)) {
            Logger::warning("[PersistencyTask] cannot read the requests to publish: %s\n", _store->error().c_str());
            return;
        }
        if (rows.empty()) {
            _waiting = 0;
            return;
        }
        for (const impl::DocumentStore::Unpublished& row : rows) {
            _waitingFrom = row.seq + 1;
            --_waiting;
            RestRequest* request = RequestCodec::decode(row.request);
            if (request == nullptr) {
                Logger::warning("[PersistencyTask] stored request %ld does not read: dropped\n",
                                static_cast<long>(row.seq));
                if (_store->begin() && _store->removeUnpublished(row.seq)) ++_writes;
                continue;
            }
            request->setDatabaseId(row.seq);
            _out.emplace(row.seq, row.secret);
            _ready.push_back(request);
        }
    }
}

void PersistencyTask::flush() {
    refill();
    // One write holds everything new before any of it leaves; the store's commit follows.
    bool journaled = _records.empty();
    if (!journaled) {
        std::vector<impl::JournalRecord> records;
        records.reserve(_records.size());
        for (const Pending& pending : _records) records.push_back(pending.record);
        journaled = _journal->append(records);
        if (!journaled) {
            Logger::warning("[PersistencyTask] cannot write '%s%s' (%s): requests leave once the store has them\n",
                            databaseFileName.c_str(), journalSuffix.c_str(), _journal->error().c_str());
            applyRecords();
            commit();
        }
    }
    std::vector<RestRequest*> ready;
    ready.swap(_ready);
    for (RestRequest* request : ready) handOut(request);
    applyRecords();
    if (commit() && !_records.empty() && !_journal->clear())
        Logger::warning("[PersistencyTask] cannot empty '%s%s': %s\n", databaseFileName.c_str(), journalSuffix.c_str(),
                        _journal->error().c_str());
    _records.clear();
    _writes = 0;
    if (_wipe) {
        _wipe = false;
        if (!_store->wipeJournal() && Logger::isEnabled(Logger::WARN))
            Logger::warning("[PersistencyTask] cannot empty the journal: %s\n", _store->error().c_str());
    }
    // Ended only well below the bound, so that a store at its bound warns once, not at every turn.
    if (_full && getUnpublishedCount() <= _maxUnpublished - std::max<int64_t>(1, _maxUnpublished / 10))
        noteFullEnded();
}

bool PersistencyTask::commit() {
    if (!_store->inTransaction() || _store->commit()) return true;
    Logger::warning("[PersistencyTask] cannot write '%s': %s\n", databaseFileName.c_str(), _store->error().c_str());
    return false;
}

void PersistencyTask::afterMessage() {
    MessageQueue* queue = getMessageQueue();
    if (queue == nullptr || queue->getSize() == 0 || _writes >= kBatch) flush();
}

void PersistencyTask::handOut(RestRequest* request) {
    base::MessageRouter* out = getOutRouter();
    const int64_t id = request->getDatabaseId();
    if (out == nullptr) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[PersistencyTask::onPersist] nowhere to delegate %s\n", request->toLogString().c_str());
        delete request;
    } else if (out->send(new database::DelegateOutMsg(request), MessageQueue::msg_timeout_default,
                         MessageQueue::normal)) {
        return;
    } else {
        Logger::warning("[PersistencyTask::onPersist] delegated request was dropped\n");
    }
    // Nothing will confirm it: it stays stored for the next start, but takes no room now.
    if (id != database::Database::invalidId) _out.erase(id);
}

void PersistencyTask::noteFullEnded() {
    if (!_full) return;
    _full = false;
    Logger::warning("[PersistencyTask] %ld requests were dropped unpublished while %s was reached\n",
                    static_cast<long>(_dropped), maxUnpublishedOption.c_str());
    _dropped = 0;
}

}  // namespace tesk::db
