/*
 * Keeps outgoing requests in a database file until they are confirmed as published, next to the
 * latest document of each URL. A persist message updates the document, then keep() stores the
 * request under a sequence number and either queues it in _ready, counted in _out, or leaves it in
 * the file as waiting. flush() tops up the window from the file, commits, and then hands out
 * _ready; a confirmation deletes the row and makes room. Handlers share one open transaction,
 * which afterMessage() ends when the queue is empty or enough writes have gathered.
 */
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
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/database/CloseDatabaseMsg.h"
#include "tesk/database/DelegateOutMsg.h"
#include "tesk/database/InitDatabaseMsg.h"
#include "tesk/database/PersistMsg.h"
#include "tesk/database/PublishedMsg.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/Redact.h"

namespace tesk::db {

using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using impl::RequestCodec;

const std::string PersistencyTask::databaseFileName = "tesk_db.sqlite";
const std::string PersistencyTask::maxUnpublishedOption = "dbMaxUnpublished";
const std::string PersistencyTask::publishWindowOption = "dbPublishWindow";

namespace {
// Writes grouped into one transaction at most, and rows read back at a time.
constexpr int32_t kBatch = 256;

// Leaves value alone unless the whole text is a number of at least 1: "250" is taken, while
// "250ms", "0" and an empty text are refused with a warning. A missing key is no error and gives
// no warning.
bool readCount(const std::map<std::string, std::string>& options, const std::string& key, int64_t& value) {
    const auto found = options.find(key);
    if (found == options.end()) return false;
    const std::string& text = found->second;
    int64_t parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed < 1) {
        Logger::warning("[PersistencyTask::setOptions] %s '%s' is no count of at least 1 - keeping %ld\n",
                        key.c_str(), text.c_str(), static_cast<long>(value));
        return false;
    }
    value = parsed;
    return true;
}
}  // namespace

PersistencyTask::PersistencyTask() : _store(new impl::DocumentStore()) {}

PersistencyTask::~PersistencyTask() {
    // The task has to stand still before _ready is freed, because its handlers fill and empty the
    // same vector.
    stop();
    for (RestRequest* request : _ready) delete request;
    _store->close();
}

void PersistencyTask::setOptions(const std::map<std::string, std::string>& options) {
    (void)readCount(options, maxUnpublishedOption, _maxUnpublished);
    (void)readCount(options, publishWindowOption, _window);
    // Done after both reads, so the order of the settings does not matter: a bound of 100 with the
    // default window of 1000 gives a window of 100.
    _window = std::min(_window, _maxUnpublished);
}

// Start goes on even when the store fails: the error is logged, DatabaseInited is still sent, and
// the closed store makes onPersist pass requests straight on.
void PersistencyTask::onInitDatabase(database::InitDatabaseMsg& message) {
    Database::onInitDatabase(message);
    const std::filesystem::path dir = getDbDir().empty() ? std::filesystem::path(".") : std::filesystem::path(getDbDir());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / databaseFileName).string();
    int64_t first = 0;
    int64_t last = 0;
    if (ec) {
        Logger::error("[PersistencyTask::onInitDatabase] cannot create '%s': %s\n", dir.string().c_str(),
                      ec.message().c_str());
    } else if (!_store->open(path)) {
        Logger::error("[PersistencyTask::onInitDatabase] cannot open '%s': %s - documents are not stored\n",
                      path.c_str(), _store->error().c_str());
    } else if (!_store->unpublishedRange(_waiting, first, last)) {
        Logger::error("[PersistencyTask::onInitDatabase] cannot read '%s': %s - documents are not stored\n",
                      path.c_str(), _store->error().c_str());
        // The other handlers test isOpen(), so closing here switches them all to working without
        // storage.
        _store->close();
        _waiting = 0;
    } else {
        // Whatever an earlier run left counts as waiting, including what was out then. With rows
        // 41 to 45 left, 41 is read first and the next new request becomes 46.
        _waitingFrom = first;
        _nextSeq = last + 1;
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[PersistencyTask::onInitDatabase] '%s' holds %ld documents and %ld requests to publish\n",
                         path.c_str(), static_cast<long>(_store->count()), static_cast<long>(_waiting));
    }
    sendDatabaseInited();
    // Comes after the report, so the first leftover requests are handed out behind DatabaseInited.
    afterMessage();
}

void PersistencyTask::onCloseDatabase(database::CloseDatabaseMsg&) {
    if (!_closing) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[PersistencyTask::onCloseDatabase]\n");
        _closing = true;
        // Set on the first close message only; the ones this method sends to itself must not
        // extend the wait.
        _closeDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(closeWaitMs);
    }
    MessageQueue* queue = getMessageQueue();
    if (_store->isOpen() && getUnpublishedCount() > 0 && queue != nullptr &&
        std::chrono::steady_clock::now() < _closeDeadline) {
        // Confirmations come in through the queue: this close is taken up again behind them.
        flush();
        // Without this pause an empty queue would return the re-sent close at once, and the task
        // would spin until the deadline.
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
    _closed = true;
    // A confirmation arriving after this finds no entry and is ignored.
    _out.clear();
    _waiting = 0;
    sendDatabaseClosed();
}

// The document is stored first, because keep() takes ownership and may delete the request. Without
// an open store the request goes to _ready without a sequence number and is not counted in the
// window.
void PersistencyTask::onPersist(database::PersistMsg& message) {
    RestRequest* request = message.getRequest();
    if (request == nullptr) return;
    storeDocument(message, *request);
    if (_store->isOpen()) keep(message.releasePayload());
    else _ready.push_back(message.releasePayload());
    afterMessage();
}

// An id not in _out, such as a second confirmation of the same request, is ignored. The entry goes
// even when the row cannot be deleted, so a storage error does not block the window.
void PersistencyTask::onPublished(database::PublishedMsg& message) {
    const auto found = _out.find(message.getDatabaseId());
    if (found == _out.end()) return;
    if (_store->isOpen()) {
        if (!_store->begin() || !_store->removeUnpublished(found->first))
            Logger::warning("[PersistencyTask::onPublished] cannot forget request %ld (%s): it goes out again after "
                            "the next start\n",
                            static_cast<long>(found->first), _store->error().c_str());
        ++_writes;
        // The wipe is left to flush(), which commits the deletion first.
        if (found->second) _wipe = true;
    }
    _out.erase(found);
    afterMessage();
}

// Only PUT and DELETE change the documents. begin() is called before each write although flush()
// may commit several messages later, so it has to accept a transaction that is already open.
void PersistencyTask::storeDocument(const database::PersistMsg& message, const RestRequest& request) {
    if (!message.getPersist() || !_store->isOpen()) return;
    // The request goes out whatever happens to the storing.
    try {
        const std::string url = request.getUri().toString();
        bool ok = true;
        if (request.getMethod() == RestRequest::PUT) {
            timespec now{};
            // The stored document gets the redacted body; the copy that keep() encodes for sending
            // is separate.
            const std::string body = request.hasBody() ? util::Redact::toString(url, request.getBody()) : "";
            ok = _store->begin() &&
                 _store->upsert(url, body, request.getHttpStatus(),
                                util::DateTimeUtils::toIsoTimeString(util::DateTimeUtils::nowRealTime(now), true));
            ++_writes;
        } else if (request.getMethod() == RestRequest::DELETE) {
            ok = _store->begin() && _store->remove(url);
            ++_writes;
        }
        if (!ok)
            Logger::warning("[PersistencyTask::onPersist] not stored (%s): %s\n", _store->error().c_str(), url.c_str());
    } catch (const std::exception& e) {
        Logger::warning("[PersistencyTask::onPersist] not stored: %s\n", e.what());
    }
}

void PersistencyTask::keep(RestRequest* request) {
    // At a bound of 100 with 10 out and 90 waiting, the oldest waiting request is dropped, which
    // leaves 99 and room for this one. The new request is also refused when that oldest row cannot
    // be read or removed.
    if (getUnpublishedCount() >= _maxUnpublished && !dropOldestWaiting()) {
        // Everything kept is out already (the window is the bound): the new one is refused.
        if (!_full) {
            _full = true;
            Logger::warning("[PersistencyTask::onPersist] %ld requests wait to be published, as many as %s allows: "
                            "new ones are dropped while it stays so\n",
                            static_cast<long>(getUnpublishedCount()), maxUnpublishedOption.c_str());
        }
        ++_dropped;
        delete request;
        return;
    }
    std::string text;
    bool secret = false;
    std::string failure;
    try {
        text = RequestCodec::encode(*request);
        secret = RequestCodec::holdsSecret(*request);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // _nextSeq moves on only after the row is stored, so a failed attempt does not use up a
    // number.
    const int64_t seq = _nextSeq;
    if (failure.empty() && (!_store->begin() || !_store->addUnpublished(seq, text, secret))) failure = _store->error();
    if (!failure.empty()) {
        // It goes out all the same, as the only chance it has.
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[PersistencyTask::onPersist] not kept until published (%s): %s\n", failure.c_str(),
                            request->getUri().toString().c_str());
        // It carries no new database id and has no entry in _out, so it takes no room in the
        // window.
        _ready.push_back(request);
        return;
    }
    ++_nextSeq;
    ++_writes;
    // Going out directly requires that nothing waits, or the new request would overtake older
    // ones. With a window of 1000, 999 out lets it through and 1000 out makes it wait.
    if (_waiting == 0 && static_cast<int64_t>(_out.size()) < _window) {
        request->setDatabaseId(seq);
        _out.emplace(seq, secret);
        _ready.push_back(request);
    } else {
        // Read back from the file when its turn comes; the memory is not held meanwhile.
        if (_waiting == 0) _waitingFrom = seq;
        // Rows of requests already out are still in the file, with lower numbers. Starting
        // _waitingFrom at the first waiting one keeps refill() from reading those again.
        ++_waiting;
        delete request;
    }
}

// Requests in _out are not touched here, since their confirmation may still come.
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
    // Moves past the dropped row; numbers may have gaps, so this is a lower limit and not
    // necessarily an existing row.
    _waitingFrom = rows.front().seq + 1;
    --_waiting;
    ++_dropped;
    if (!_full) {
        _full = true;
        Logger::warning("[PersistencyTask::onPersist] %ld requests wait to be published, as many as %s allows: the "
                        "oldest waiting are dropped while it stays so\n",
                        static_cast<long>(getUnpublishedCount()), maxUnpublishedOption.c_str());
    }
    return true;
}

void PersistencyTask::refill() {
    std::vector<impl::DocumentStore::Unpublished> rows;
    while (_waiting > 0 && static_cast<int64_t>(_out.size()) < _window && _store->isOpen()) {
        rows.clear();
        // With a window of 1000 and 400 out, 600 are free: the loop reads 256, 256 and then 88
        // rows.
        const auto room = static_cast<int32_t>(std::min<int64_t>(_window - static_cast<int64_t>(_out.size()), kBatch));
        if (!_store->readUnpublished(_waitingFrom, room, rows)) {
            Logger::warning("[PersistencyTask] cannot read the requests to publish: %s\n", _store->error().c_str());
            return;
        }
        if (rows.empty()) {
            // The file has nothing more, so the count is corrected; otherwise the loop condition
            // would stay true at each later call.
            _waiting = 0;
            return;
        }
        for (const impl::DocumentStore::Unpublished& row : rows) {
            // Advanced before decoding, so that a row which does not decode is passed over and not
            // met again.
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
            // Counted as out before it is sent, so the loop condition sees the window filling up.
            _out.emplace(row.seq, row.secret);
            _ready.push_back(request);
        }
    }
}

// The order matters: refill() adds to _ready, the commit puts the rows in the file, and only then
// do requests leave. A process killed after sending thus still finds them stored. A failed commit
// is logged and does not hold the requests back.
void PersistencyTask::flush() {
    refill();
    if (_store->inTransaction() && !_store->commit())
        Logger::warning("[PersistencyTask] cannot write '%s': %s\n", databaseFileName.c_str(), _store->error().c_str());
    _writes = 0;
    std::vector<RestRequest*> ready;
    // Takes the whole batch out of the member, so no request is handed out twice; handOut() takes
    // over each pointer.
    ready.swap(_ready);
    for (RestRequest* request : ready) handOut(request);
    if (_wipe) {
        _wipe = false;
        if (!_store->wipeJournal() && Logger::isEnabled(Logger::WARN))
            Logger::warning("[PersistencyTask] cannot empty the journal: %s\n", _store->error().c_str());
    }
    // Ended only well below the bound, so that a store at its bound warns once, not at every turn.
    if (_full && getUnpublishedCount() <= _maxUnpublished - std::max<int64_t>(1, _maxUnpublished / 10))
        noteFullEnded();
}

// Messages arriving in a burst share one commit. A stored PUT that is also kept counts as two
// writes, so 128 of them reach the batch of 256 and force a flush even while more are queued.
void PersistencyTask::afterMessage() {
    MessageQueue* queue = getMessageQueue();
    if (queue == nullptr || queue->getSize() == 0 || _writes >= kBatch) flush();
}

void PersistencyTask::handOut(RestRequest* request) {
    base::MessageRouter* out = getOutRouter();
    // Read before sending, because the request belongs to the message afterwards. If sending
    // fails, the id is used to free the window slot; the row lies below _waitingFrom, so this run
    // does not read it again.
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

// Ends one period at the bound and reports its total, counting both refused and displaced
// requests. flush() calls it once a tenth of the bound is free, at 90000 for a bound of 100000,
// and closing calls it in any case.
void PersistencyTask::noteFullEnded() {
    if (!_full) return;
    _full = false;
    Logger::warning("[PersistencyTask] %ld requests were dropped unpublished while %s was reached\n",
                    static_cast<long>(_dropped), maxUnpublishedOption.c_str());
    _dropped = 0;
}

}  // namespace tesk::db
