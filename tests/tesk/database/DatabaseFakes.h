/*
 * Test doubles for the database task and for a receiver of its reports. A command given to
 * process() ends in one of the overridden handlers, which adds a line to a list guarded by a
 * mutex, so a test can read that list while the task's own thread is running. An init message has
 * to come before a persist message if the request is to travel on, because the out router arrives
 * with the init. The report recorder has no lock and suits use from one thread.
 */
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/database/CloseDatabaseMsg.h"
#include "tesk/database/Database.h"
#include "tesk/database/DatabaseClosedMsg.h"
#include "tesk/database/DatabaseInitedMsg.h"
#include "tesk/database/DatabaseReportHandler.h"
#include "tesk/database/DelegateOutMsg.h"
#include "tesk/database/InitDatabaseMsg.h"
#include "tesk/database/PersistMsg.h"
#include "tesk/database/PublishedMsg.h"
#include "tesk/database/TransportStateMsg.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::testing {

// A database task that keeps nothing: it reports its start, hands every persisted request
// straight back through the out router and reports its close, noting each call.
class FakeDatabase : public database::Database {
public:
    using Database::process;
    using Database::sendDatabaseClosed;
    using Database::sendDatabaseInited;

    // Stopping here comes before _calls and _mutex are destroyed and while the overrides still
    // apply; a stop left to a base destructor would come after both.
    ~FakeDatabase() override { stop(); }

    void onInitDatabase(database::InitDatabaseMsg& message) override {
        // The base handler has to run first: it stores the directory that getDbDir() gives in the
        // next line.
        Database::onInitDatabase(message);
        note("init " + getDbDir());
        sendDatabaseInited();
    }
    void onCloseDatabase(database::CloseDatabaseMsg&) override {
        note("close");
        sendDatabaseClosed();
    }
    // The payload is released only when there is an out router to take it; otherwise the request
    // stays in the message, which deletes it.
    void onPersist(database::PersistMsg& message) override {
        note(std::string("persist ") + (message.getPersist() ? "on" : "off"));
        if (base::MessageRouter* out = getOutRouter())
            (void)out->send(new database::DelegateOutMsg(message.releasePayload()),
                            base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
    }

    void onPublished(database::PublishedMsg& message) override {
        note("published " + std::to_string(message.getDatabaseId()));
    }
    void onTransportState(database::TransportStateMsg& message) override {
        note(std::string("transport ") + (message.isConnected() ? "up" : "down"));
    }

    // Returns a copy made under the lock, so the caller can compare it while further calls are
    // being noted.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }

private:
    void note(const std::string& call) {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(call);
    }
    std::mutex _mutex;
    std::vector<std::string> _calls;
};

// Notes which report reached it.
class RecordingHandler : public database::DatabaseReportHandler {
public:
    void onDatabaseInited(database::DatabaseInitedMsg&) override { calls.push_back("inited"); }
    void onDatabaseClosed(database::DatabaseClosedMsg&) override { calls.push_back("closed"); }
    // An empty message is noted under a different word, so a test can tell that the handler was
    // reached even without a request.
    void onDelegateOut(database::DelegateOutMsg& message) override {
        calls.push_back(message.getRequest() ? "delegateOut" : "delegateOut empty");
    }
    std::vector<std::string> calls;
};

}  // namespace tesk::testing
