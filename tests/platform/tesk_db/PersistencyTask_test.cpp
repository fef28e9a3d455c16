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
#include "tesk/database/PublishedMsg.h"
#include "support/TempDir.h"

namespace tesk::db {
namespace {

namespace fs = std::filesystem;
using base::Logger;
using driver::RestRequest;
using testing::CapturingRouter;
using testing::logOf;
using testing::makeRest;
using testing::TempDir;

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

// The task driven on the test's thread: the messages are executed on it directly. Without a
// running thread its queue stays empty, so every message is committed and handed out at once.
struct Harness {
    explicit Harness(const std::string& dir, const std::map<std::string, std::string>& options = {}) {
        task.setOptions(options);
        task.setMessageRouter(&driverSide);
        database::InitDatabaseMsg init(dir, &outSide);
        init.execute(task);
    }
    // Ends as a killed process would: nothing is closed in order.
    ~Harness() = default;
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
    // The transport reports the request of this database id published.
    void published(int64_t id) {
        database::PublishedMsg message(id);
        message.execute(task);
    }
    // The requests handed out from index `from` on, in order.
    std::vector<RestRequest*> handedOut(size_t from = 0) {
        std::vector<RestRequest*> out;
        for (size_t i = from; i < outSide.size(); ++i)
            if (auto* delegated = outSide.at<database::DelegateOutMsg>(i)) out.push_back(delegated->getRequest());
        return out;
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

// Whether any file of the directory (journal and WAL included) holds text.
bool anyFileHolds(const std::string& dir, const std::string& text) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
    }
    return false;
}

// The documents never hold a secret; the request that goes out still carries it, since the peer
// needs it, and so does its stored copy until it is published: then no file holds it any more.
// The files are the owner's only. A secret is a member's value or the body sent to a URL that
// names it.
TEST(PersistencyTaskTest, StoresSecretsMaskedAndWipesThePublishedOnes) {
    const struct {
        const char* name;
        const char* url;
        const char* body;
        const char* masked;
    } cases[] = {
        {"member", "/~/5", R"({"meta":{"credentials":{"user":"u","password":"hunter2"}}})",
         R"({"meta":{"credentials":{"user":"u","password":"***"}}})"},
        {"datapoint named by the URL", "/~/40/fb/cfgsrv/dp/authenticationKey/dat",
         R"({"status":{},"value":"hunter2"})", R"("***")"},
        {"fragment named by the URL", "/~/-2/meta/authenticationKey", R"("hunter2")", R"("***")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Harness harness(dir.path);
        RestRequest* out = harness.persist(makeRest(RestRequest::PUT, c.url, c.body), true);
        ASSERT_NE(nullptr, out);
        EXPECT_NE(std::string::npos, out->toString().find("hunter2"));
        const auto stored = storedDocuments(dir.path);
        ASSERT_EQ(1u, stored.count(c.url));
        EXPECT_EQ(c.masked, stored.at(c.url));
        for (const auto& entry : fs::directory_iterator(dir.path))
            EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(entry.path()).permissions() & fs::perms::all))
                << entry.path();
        harness.published(out->getDatabaseId());
        EXPECT_EQ(0, harness.task.getUnpublishedCount());
        EXPECT_FALSE(anyFileHolds(dir.path, "hunter2"));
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
    EXPECT_NE(std::string::npos, log.find("holds 2 documents and 2 requests to publish")) << log;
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

// The "i" of each request's body, in the order given.
std::vector<int> indexes(const std::vector<RestRequest*>& requests) {
    std::vector<int> out;
    for (const RestRequest* request : requests)
        out.push_back(request->hasBody() && request->getBody().isObject() && request->getBody().hasProperty("i")
                          ? request->getBody()["i"].asInt32()
                          : -1);
    return out;
}

RestRequest* numbered(int i) {
    return makeRest(RestRequest::PUT, "/~/" + std::to_string(i) + "/fb/f/dp/d/dat", "{\"i\":" + std::to_string(i) + "}");
}

// Confirms the oldest request out until none is left; returns the order in which all requests
// of the harness went out, from index `from` of its out side.
std::vector<int> confirmAll(Harness& h, size_t from = 0) {
    for (size_t confirmed = from; confirmed < h.outSide.size(); ++confirmed)
        if (auto* delegated = h.outSide.at<database::DelegateOutMsg>(confirmed))
            h.published(delegated->getRequest()->getDatabaseId());
    return indexes(h.handedOut(from));
}

// Within the window only that many requests are out unconfirmed; the others wait, leave in
// order as confirmations come (in any order, also twice, or for ids it never gave), and each
// leaves once. Those that waited are read back from the file as they were sent.
TEST(PersistencyTaskTest, HandsOutInOrderWithinTheWindowAndEachOnce) {
    TempDir dir;
    Harness h(dir.path, {{PersistencyTask::publishWindowOption, "2"}});
    for (int i = 0; i < 6; ++i) (void)h.persist(numbered(i), true);
    EXPECT_EQ((std::vector<int>{0, 1}), indexes(h.handedOut()));
    EXPECT_EQ(6, h.task.getUnpublishedCount());
    EXPECT_EQ(2, h.task.getOutCount());
    const std::vector<RestRequest*> first = h.handedOut();
    h.published(first[1]->getDatabaseId());
    h.published(first[1]->getDatabaseId());
    h.published(987654);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), indexes(h.handedOut()));
    h.published(first[0]->getDatabaseId());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), indexes(h.handedOut()));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), confirmAll(h));
    EXPECT_EQ(0, h.task.getUnpublishedCount());
    for (RestRequest* request : h.handedOut()) {
        std::unique_ptr<RestRequest> original(numbered(indexes({request})[0]));
        EXPECT_EQ(original->toString(), request->toString());
    }
}

// What was not confirmed when the process ended (killed: nothing closed in order) goes out first
// after the next start on the same directory, in order and as it was, then what is new; what was
// confirmed never again.
TEST(PersistencyTaskTest, UnconfirmedRequestsGoOutAfterARestartAsTheyWere) {
    // Requests of every shape the transport publishes differently.
    auto shapes = [] {
        std::vector<RestRequest*> out;
        out.push_back(numbered(0));
        RestRequest* fast = numbered(1);
        auto* message = new json::Value(json::JT_Object);
        (*message)["data"] = 1.5;
        fast->setFastPathMessage(message);
        fast->setFastPathTopic("qmx/0/s/ev/data");
        out.push_back(fast);
        RestRequest* polled = numbered(2);
        polled->setQos(0);
        polled->setPersistDB(false);
        out.push_back(polled);
        RestRequest* failed = makeRest(RestRequest::PUT, "/~/3/fb/f/dp/d/dat", R"({"i":3})");
        failed->setHttpStatus(500);
        failed->setError("range");
        failed->setReqId(44);
        failed->setMsgId(45);
        out.push_back(failed);
        RestRequest* deleted = makeRest(RestRequest::DELETE, "/~/4/meta");
        deleted->setHttpStatus(200);
        out.push_back(deleted);
        RestRequest* kept = makeRest(RestRequest::PUT, "/~/50%/x", R"({"i":5})");
        kept->keepUriText("/~/50%/x");
        kept->setHeaders(json::Value(json::JT_Object));
        kept->setQueryString("a=b");
        kept->setResult(json::Value(7));
        out.push_back(kept);
        return out;
    };
    TempDir dir;
    {
        Harness first(dir.path, {{PersistencyTask::publishWindowOption, "2"}});
        for (RestRequest* request : shapes()) (void)first.persist(request, true);
        first.published(first.handedOut()[0]->getDatabaseId());
        ASSERT_EQ(3u, first.outSide.size());
    }
    Harness second(dir.path);
    (void)second.persist(numbered(6), true);
    const std::vector<RestRequest*> out = second.handedOut();
    std::vector<RestRequest*> expected = shapes();
    delete expected[0];
    expected.erase(expected.begin());
    expected.push_back(numbered(6));
    ASSERT_EQ(expected.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        std::unique_ptr<RestRequest> want(expected[i]);
        std::string wantContent;
        std::string wantTopic;
        std::string content;
        std::string topic;
        EXPECT_TRUE(want->prepare("p/event", "p/response", wantContent, wantTopic));
        EXPECT_TRUE(out[i]->prepare("p/event", "p/response", content, topic));
        EXPECT_EQ(wantContent, content);
        EXPECT_EQ(wantTopic, topic);
        EXPECT_EQ(want->getQos(), out[i]->getQos());
        EXPECT_EQ(want->getPersistDB(), out[i]->getPersistDB());
        EXPECT_NE(database::Database::invalidId, out[i]->getDatabaseId());
    }
    EXPECT_EQ(6, second.task.getUnpublishedCount());
}

// At the bound, each new request costs the oldest waiting one (or, when all that is kept is out,
// itself): one warning when that begins, one with the count when it ends.
TEST(PersistencyTaskTest, BoundDropsTheOldestWaitingWithWarnings) {
    struct Case {
        const char* name;
        const char* max;
        const char* window;
        std::vector<int> published;
        const char* began;
    };
    const std::vector<Case> cases = {
        {"oldest waiting dropped", "5", "2", {0, 1, 7, 8, 9}, "the oldest waiting are dropped"},
        {"window is the bound", "2", "8", {0, 1}, "new ones are dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Harness h(dir.path,
                  {{PersistencyTask::maxUnpublishedOption, c.max}, {PersistencyTask::publishWindowOption, c.window}});
        std::string log = logOf(Logger::WARN, [&] {
            for (int i = 0; i < 10; ++i) (void)h.persist(numbered(i), true);
        });
        EXPECT_EQ(1, testing::countOf(log, "as many as dbMaxUnpublished allows")) << log;
        EXPECT_NE(std::string::npos, log.find(c.began)) << log;
        EXPECT_EQ(std::stol(c.max), h.task.getUnpublishedCount());
        std::vector<int> order;
        log = logOf(Logger::WARN, [&] { order = confirmAll(h); });
        EXPECT_EQ(c.published, order);
        EXPECT_NE(std::string::npos,
                  log.find(std::to_string(10 - c.published.size()) + " requests were dropped unpublished while "
                                                                      "dbMaxUnpublished was reached"))
            << log;
    }
}

// Settings that are no count are refused; the window never passes the bound.
TEST(PersistencyTaskTest, Settings) {
    PersistencyTask task;
    EXPECT_EQ(PersistencyTask::defaultMaxUnpublished, task.getMaxUnpublished());
    EXPECT_EQ(PersistencyTask::defaultPublishWindow, task.getPublishWindow());
    std::string log = logOf(Logger::WARN, [&] {
        task.setOptions({{PersistencyTask::maxUnpublishedOption, "0"}, {PersistencyTask::publishWindowOption, "4x"}});
    });
    EXPECT_EQ(2, testing::countOf(log, "is no count of at least 1")) << log;
    EXPECT_EQ(PersistencyTask::defaultMaxUnpublished, task.getMaxUnpublished());
    task.setOptions({{PersistencyTask::maxUnpublishedOption, "30"}});
    EXPECT_EQ(30, task.getMaxUnpublished());
    EXPECT_EQ(30, task.getPublishWindow());
}

}  // namespace
}  // namespace tesk::db
