#include "platform/tesk_db/PersistencyTask.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tesk/connector/TransportFakes.h"
#include "tesk/database/CloseDatabaseMsg.h"
#include "tesk/database/DatabaseClosedMsg.h"
#include "tesk/database/DatabaseInitedMsg.h"
#include "tesk/database/DelegateOutMsg.h"
#include "tesk/database/InitDatabaseMsg.h"
#include "tesk/database/PersistMsg.h"

namespace tesk::db {
namespace {

namespace fs = std::filesystem;
using base::Logger;
using driver::RestRequest;
using testing::CapturingRouter;
using testing::logOf;
using testing::makeRest;

// A fresh directory below the system's temporary one, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tesk_db_test_XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

// URL -> stored body, read straight from the file as another process would.
std::map<std::string, std::string> storedDocuments(const std::string& dir) {
    std::map<std::string, std::string> rows;
    sqlite3* db = nullptr;
    const std::string file = (fs::path(dir) / PersistencyTask::databaseFileName).string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT url, body FROM documents", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                rows[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// The task driven on the test's thread: the messages are executed on it directly.
struct Harness {
    explicit Harness(const std::string& dir) {
        task.setMessageRouter(&driverSide);
        database::InitDatabaseMsg init(dir, &outSide);
        init.execute(task);
    }
    ~Harness() {
        database::CloseDatabaseMsg close;
        close.execute(task);
    }
    // Persists the request and returns the request that came back out (null when none); the
    // out side keeps it.
    RestRequest* persist(RestRequest* request, bool persistFlag) {
        const size_t before = outSide.size();
        database::PersistMsg message(request, persistFlag);
        message.execute(task);
        if (outSide.size() != before + 1) return nullptr;
        auto* delegated = outSide.at<database::DelegateOutMsg>(before);
        return delegated ? delegated->getRequest() : nullptr;
    }

    CapturingRouter driverSide;
    CapturingRouter outSide;
    PersistencyTask task;
};

// Each step: a request, its persist flag, and the stored documents afterwards. Every request is
// handed back out as the very same object, whatever is stored.
TEST(PersistencyTaskTest, KeepsTheLatestDocumentPerUrlAsMethodAndFlagSay) {
    struct Step {
        const char* name;
        RestRequest::Method method;
        const char* url;
        const char* body;
        bool persist;
        std::map<std::string, std::string> after;
    };
    const std::vector<Step> steps = {
        {"put stores", RestRequest::PUT, "/~/7", R"({"a":1})", true, {{"/~/7", R"({"a":1})"}}},
        {"second url", RestRequest::PUT, "/~/8/fb/x", R"({"b":2})", true,
         {{"/~/7", R"({"a":1})"}, {"/~/8/fb/x", R"({"b":2})"}}},
        {"put replaces", RestRequest::PUT, "/~/7", R"({"a":3})", true,
         {{"/~/7", R"({"a":3})"}, {"/~/8/fb/x", R"({"b":2})"}}},
        {"flag off keeps old", RestRequest::PUT, "/~/7", R"({"a":4})", false,
         {{"/~/7", R"({"a":3})"}, {"/~/8/fb/x", R"({"b":2})"}}},
        {"get stores nothing", RestRequest::GET, "/~/9", R"({"c":1})", true,
         {{"/~/7", R"({"a":3})"}, {"/~/8/fb/x", R"({"b":2})"}}},
        {"delete flag off keeps", RestRequest::DELETE, "/~/7", "", false,
         {{"/~/7", R"({"a":3})"}, {"/~/8/fb/x", R"({"b":2})"}}},
        {"delete removes", RestRequest::DELETE, "/~/7", "", true, {{"/~/8/fb/x", R"({"b":2})"}}},
        {"delete of unknown url", RestRequest::DELETE, "/~/99", "", true, {{"/~/8/fb/x", R"({"b":2})"}}},
        {"put without body", RestRequest::PUT, "/~/10", "", true, {{"/~/8/fb/x", R"({"b":2})"}, {"/~/10", ""}}},
    };
    TempDir dir;
    Harness harness(dir.path);
    for (const Step& step : steps) {
        RestRequest* request = makeRest(step.method, step.url, step.body);
        EXPECT_EQ(request, harness.persist(request, step.persist)) << step.name;
        EXPECT_EQ(step.after, storedDocuments(dir.path)) << step.name;
    }
    EXPECT_EQ(1u, harness.driverSide.size()) << "only DatabaseInited goes to the driver";
}

// The file never holds a secret; the request that goes out still carries it, since the peer
// needs it.
TEST(PersistencyTaskTest, StoresSecretsMasked) {
    TempDir dir;
    Harness harness(dir.path);
    RestRequest* out = harness.persist(
        makeRest(RestRequest::PUT, "/~/5", R"({"meta":{"credentials":{"user":"u","password":"hunter2"}}})"), true);
    ASSERT_NE(nullptr, out);
    EXPECT_NE(std::string::npos, out->toString().find("hunter2"));
    const auto stored = storedDocuments(dir.path);
    ASSERT_EQ(1u, stored.count("/~/5"));
    EXPECT_EQ(std::string::npos, stored.at("/~/5").find("hunter2"));
    EXPECT_NE(std::string::npos, stored.at("/~/5").find(R"("password":"***")"));
    // Nothing of the secret in any file the store leaves behind (journal and WAL included).
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::string::npos, content.find("hunter2")) << entry.path();
    }
}

// A second task on the same directory goes on with what the first one stored.
TEST(PersistencyTaskTest, SurvivesARestart) {
    TempDir dir;
    {
        Harness first(dir.path);
        (void)first.persist(makeRest(RestRequest::PUT, "/~/1", R"({"v":1})"), true);
        (void)first.persist(makeRest(RestRequest::PUT, "/~/2", R"({"v":2})"), true);
    }
    std::string log = logOf(Logger::INFO, [&] {
        Harness second(dir.path);
        (void)second.persist(makeRest(RestRequest::DELETE, "/~/1"), true);
        (void)second.persist(makeRest(RestRequest::PUT, "/~/2", R"({"v":3})"), true);
    });
    EXPECT_NE(std::string::npos, log.find("holds 2 documents")) << log;
    EXPECT_EQ((std::map<std::string, std::string>{{"/~/2", R"({"v":3})"}}), storedDocuments(dir.path));
}

// Init reports to the driver side, close to the out side; a missing directory is created.
TEST(PersistencyTaskTest, ReportsInitAndCloseAndCreatesItsDirectory) {
    TempDir dir;
    const std::string nested = dir.path + "/a/b/";
    CapturingRouter driverSide;
    CapturingRouter outSide;
    PersistencyTask task;
    task.setMessageRouter(&driverSide);
    database::InitDatabaseMsg init(nested, &outSide);
    init.execute(task);
    ASSERT_EQ(1u, driverSide.size());
    EXPECT_NE(nullptr, driverSide.at<database::DatabaseInitedMsg>(0));
    EXPECT_EQ(nested, task.getDbDir());
    EXPECT_TRUE(fs::exists(fs::path(nested) / PersistencyTask::databaseFileName));
    database::CloseDatabaseMsg close;
    close.execute(task);
    ASSERT_EQ(1u, outSide.size());
    EXPECT_NE(nullptr, outSide.at<database::DatabaseClosedMsg>(0));
}

// A store that cannot be opened costs only the storing: the task still reports that it is
// ready and every request still goes out.
TEST(PersistencyTaskTest, WithoutStoreStillDelegatesEverything) {
    TempDir dir;
    const std::string blocked = dir.path + "/file";
    std::ofstream(blocked) << "not a directory";
    std::string log = logOf(Logger::ERROR, [&] {
        Harness harness(blocked);
        EXPECT_EQ(1u, harness.driverSide.size());
        RestRequest* request = makeRest(RestRequest::PUT, "/~/1", R"({"v":1})");
        EXPECT_EQ(request, harness.persist(request, true));
    });
    EXPECT_NE(std::string::npos, log.find("[PersistencyTask::onInitDatabase] cannot create")) << log;
}

// After close, requests still go out (nothing is stored).
TEST(PersistencyTaskTest, DelegatesAfterClose) {
    TempDir dir;
    CapturingRouter outSide;
    PersistencyTask task;
    database::InitDatabaseMsg init(dir.path, &outSide);
    (void)logOf(Logger::ERROR, [&] { init.execute(task); });
    database::CloseDatabaseMsg close;
    close.execute(task);
    database::PersistMsg message(makeRest(RestRequest::PUT, "/~/1", R"({"v":1})"), true);
    message.execute(task);
    ASSERT_EQ(2u, outSide.size());
    EXPECT_NE(nullptr, outSide.at<database::DelegateOutMsg>(1));
    EXPECT_TRUE(storedDocuments(dir.path).empty());
}

}  // namespace
}  // namespace tesk::db
