#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tesk/database/Database.h"

namespace tesk::driver {
class RestRequest;
}

namespace tesk::db {

namespace impl {
class DocumentStore;
class RequestJournal;
struct JournalRecord;
}

// The database task of the MQTT-Oribel mode, over one SQLite file under the database directory.
//
// It keeps the latest outgoing document of every URL (a PUT replaces the URL's document, a
// DELETE removes it, each only when the message's persist flag is on), secret values masked.
//
// It also keeps every request until the transport reports it published: each one is stored
// under the next sequence number and handed out with that number as its database id; the
// transport answers with a PublishedMsg once the broker has acknowledged it, and only then is it
// deleted. At most a window of requests is out unconfirmed at a time; the others wait in the
// file, in order, and go out as confirmations come in. While the transport reports that it cannot
// deliver, nothing new goes out: what the driver sends meanwhile waits in the file and goes out,
// in order and once, when it can again. What waits when the process ends, also when it is killed,
// goes out first after the next start on the same directory. Requests that wait are stored as
// they must reach the peer, secrets included; the file is for its owner only and their content
// is wiped once they are published. Their number is bounded: when the bound is reached, the
// oldest waiting request is dropped for each new one, with a warning when that begins and one
// with the count when it ends. Those out are never dropped; the window stays below the bound.
//
// A request is handed out once one write has put it into the journal beside the store; the store
// takes it in the same turn, right after, and commits when the task's queue is empty or after a
// batch of writes, and then the journal is cleared. So a kill loses nothing that was handed out (the
// journal goes into the store at the next start), and after it at most the window goes out again:
// what was out, confirmed or not, since the last commit.
//
// openStore, called before the task starts, tells whether the store can be used: a file that is
// no readable store of ours is moved aside and a new one made; a directory or file that cannot be
// written fails it. A task initialised without openStore opens the store itself, and one that
// cannot be opened then costs only the storing: every request is handed out at once, as is every
// request after close.
class PersistencyTask : public database::Database {
public:
    // The file's name inside the database directory, and that of the journal beside it.
    static const std::string databaseFileName;  // "tesk_db.sqlite"
    static const std::string journalSuffix;     // "-pending"
    // Settings (setOptions): the most requests kept unpublished, and the most out unconfirmed.
    static const std::string maxUnpublishedOption;  // "dbMaxUnpublished"
    static const std::string publishWindowOption;   // "dbPublishWindow"
    static constexpr int64_t defaultMaxUnpublished = 100000;
    static constexpr int64_t defaultPublishWindow = 1000;
    // The longest wait at close for the confirmation of what is out.
    static constexpr int32_t closeWaitMs = 2000;

    PersistencyTask();
    // Stops the task and closes the store; what waits stays in the file.
    ~PersistencyTask() override;

    // Reads the two settings; a bound below 2 or a window below 1, or no whole number, is ignored
    // with a warning. The window is at most the bound less one.
    void setOptions(const std::map<std::string, std::string>& options) override;

    // Creates the directory when it is missing and opens (or creates) the store in it; a file
    // that is no readable store of ours is moved aside (with an error that names it and counts
    // the requests that could be read from it) and a new one is made. False with the reason when
    // the directory or the file cannot be made, opened or written.
    [[nodiscard]] bool openStore(const std::string& dbDir, std::string& failure) override;
    // Takes directory and out router, opens the store unless openStore did, reports
    // DatabaseInited through the task's own router, and hands out what waits from an earlier run.
    void onInitDatabase(database::InitDatabaseMsg& message) override;
    // Waits (bounded) until what is out is confirmed, handing out what waits as room comes;
    // then closes the store and reports DatabaseClosed through the out router.
    void onCloseDatabase(database::CloseDatabaseMsg& message) override;
    // Stores the document as the persist flag and the method say, keeps the request until it
    // is published, and hands it to the out router in a DelegateOutMsg now or when the window
    // has room.
    void onPersist(database::PersistMsg& message) override;
    // The request is published: it is forgotten, and the window has room for the next.
    void onPublished(database::PublishedMsg& message) override;
    // Until the transport can deliver again, nothing new is handed out. Before the first report
    // it is taken to deliver.
    void onTransportState(database::TransportStateMsg& message) override;

    // Requests kept until published (out and waiting), and those out unconfirmed.
    int64_t getUnpublishedCount() const { return static_cast<int64_t>(_out.size()) + _waiting; }
    int64_t getOutCount() const { return static_cast<int64_t>(_out.size()); }
    int64_t getMaxUnpublished() const { return _maxUnpublished; }
    int64_t getPublishWindow() const { return _window; }

private:
    // A request of the journal's, and whether the store has it yet.
    struct Pending;

    // What the message changes of the latest documents.
    void storeDocument(const database::PersistMsg& message, const driver::RestRequest& request,
                       impl::JournalRecord& record);
    // Takes the request: keeps it and queues it to go out when its turn comes (at the bound the
    // oldest waiting one is dropped for it); one that cannot be stored goes out at once.
    void keep(driver::RestRequest* request, impl::JournalRecord& record);
    // Writes the record's document change and request into the open transaction.
    bool apply(const impl::JournalRecord& record, bool readBack);
    // Writes those of the journal's requests the store does not have yet.
    void applyRecords();
    // What a killed process left in the journal goes into the store, which then holds it.
    bool readBackJournal(const std::string& journal);
    // Drops the oldest waiting request to make room; false when none waits.
    bool dropOldestWaiting();
    // Moves waiting requests out while the window has room.
    void refill();
    // Writes the journal, hands out what is ready in order, commits and empties the journal,
    // wipes the store's log after a secret was deleted.
    void flush();
    // False (warned) when the open transaction could not be committed.
    bool commit();
    // After a message: flush when nothing else is queued or the batch is full.
    void afterMessage();
    void handOut(driver::RestRequest* request);
    void noteFullEnded();

    std::unique_ptr<impl::DocumentStore> _store;
    std::unique_ptr<impl::RequestJournal> _journal;
    // New since the last flush, in order.
    std::vector<Pending> _records;
    int64_t _maxUnpublished = defaultMaxUnpublished;
    int64_t _window = defaultPublishWindow;
    int64_t _nextSeq = 1;
    // Out unconfirmed: seq -> whether the request holds a secret.
    std::map<int64_t, bool> _out;
    // Stored, not yet out: how many, and the lowest seq they may have.
    int64_t _waiting = 0;
    int64_t _waitingFrom = 0;
    // Counted in _out, handed out at the next flush, in order; owned.
    std::vector<driver::RestRequest*> _ready;
    int32_t _writes = 0;
    bool _wipe = false;
    bool _full = false;
    int64_t _dropped = 0;
    bool _transportUp = true;
    bool _closing = false;
    bool _closed = false;
    std::chrono::steady_clock::time_point _closeDeadline{};
};

}  // namespace tesk::db
