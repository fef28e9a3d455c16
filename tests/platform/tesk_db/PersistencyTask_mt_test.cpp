// The database task on its own thread: requests and confirmations come through its queue, as in
// the runner, and close waits for what is out.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tesk_db/PersistencyTask.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/connector/TransportFakes.h"
#include "tesk/database/CloseDatabaseMsg.h"
#include "tesk/database/DatabaseClosedMsg.h"
#include "tesk/database/DelegateOutMsg.h"
#include "tesk/database/InitDatabaseMsg.h"
#include "tesk/database/PersistMsg.h"
#include "tesk/database/PublishedMsg.h"
#include "support/TempDir.h"

namespace tesk::db {
namespace {

namespace fs = std::filesystem;
using base::Logger;
using base::MessageQueue;
using driver::RestRequest;
using testing::CapturingRouter;
using testing::logOf;
using testing::makeRest;
using testing::TempDir;

// Rows of requests that wait to be published, read from the file as another process would.
int64_t unpublishedRows(const std::string& dir) {
    sqlite3* db = nullptr;
    int64_t rows = -1;
    const std::string file = (fs::path(dir) / PersistencyTask::databaseFileName).string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM unpublished", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// The out side of the task: it records what it is handed and, when told to, confirms each request
// through the task's queue as the transport does once the broker acknowledged it.
class ConfirmingRouter : public CapturingRouter {
public:
    std::atomic<bool> confirm{true};
    MessageQueue* taskQueue = nullptr;

    bool send(base::Message* message, int32_t timeoutMs, MessageQueue::MessagePrio prio) override {
        int64_t id = 0;
        if (auto* delegated = dynamic_cast<database::DelegateOutMsg*>(message))
            id = delegated->getRequest()->getDatabaseId();
        const bool result = CapturingRouter::send(message, timeoutMs, prio);
        if (id != 0 && confirm.load())
            (void)taskQueue->send(new database::PublishedMsg(id), MessageQueue::msg_timeout_default,
                                  MessageQueue::normal);
        return result;
    }
};

struct Running {
    explicit Running(const std::string& dir, bool confirming) {
        out.confirm = confirming;
        out.taskQueue = task.getMessageQueue();
        task.setOptions({{PersistencyTask::publishWindowOption, "4"}});
        task.setMessageRouter(&driverSide);
        EXPECT_TRUE(task.start("DB"));
        EXPECT_TRUE(task.getMessageQueue()->send(new database::InitDatabaseMsg(dir, &out),
                                                 MessageQueue::msg_timeout_default, MessageQueue::normal));
    }
    void persist(int count) {
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(task.getMessageQueue()->send(
                new database::PersistMsg(makeRest(RestRequest::PUT, "/~/" + std::to_string(i), "{}"), true),
                MessageQueue::msg_timeout_default, MessageQueue::normal));
    }
    void close() {
        EXPECT_TRUE(task.getMessageQueue()->send(new database::CloseDatabaseMsg(), MessageQueue::msg_timeout_default,
                                                 MessageQueue::normal));
    }
    // Index of the DatabaseClosedMsg on the out side, once it came; -1 after 10 s.
    int closedAt() {
        for (int round = 0; round < 100; ++round) {
            for (size_t i = 0; i < out.size(); ++i)
                if (out.at<database::DatabaseClosedMsg>(i) != nullptr) return static_cast<int>(i);
            (void)out.waitFor(out.size() + 1);
        }
        return -1;
    }
    std::vector<std::string> urls() {
        std::vector<std::string> result;
        for (size_t i = 0; i < out.size(); ++i)
            if (auto* delegated = out.at<database::DelegateOutMsg>(i))
                result.push_back(delegated->getRequest()->getUri().toString());
        return result;
    }

    CapturingRouter driverSide;
    ConfirmingRouter out;
    PersistencyTask task;
};

// Close first lets everything out, in order, as the confirmations make room; it reports closed only
// then, and nothing is left for the next start.
TEST(PersistencyTaskThreadsTest, CloseLetsEverythingOutFirst) {
    TempDir dir;
    constexpr int count = 50;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) expected.push_back("/~/" + std::to_string(i));
    {
        Running db(dir.path, true);
        db.persist(count);
        db.close();
        ASSERT_EQ(count, db.closedAt());
        EXPECT_EQ(expected, db.urls());
    }
    EXPECT_EQ(0, unpublishedRows(dir.path));
}

// Without confirmations close gives up after its bound, says what it keeps, and keeps it.
TEST(PersistencyTaskThreadsTest, CloseKeepsWhatIsNotConfirmed) {
    TempDir dir;
    std::string log = logOf(Logger::WARN, [&] {
        Running db(dir.path, false);
        db.persist(6);
        db.close();
        EXPECT_EQ(4, db.closedAt()) << "only the window went out";
    });
    EXPECT_NE(std::string::npos, log.find("6 requests are not published yet: they go out after the next start"))
        << log;
    EXPECT_EQ(6, unpublishedRows(dir.path));
}

}  // namespace
}  // namespace tesk::db
