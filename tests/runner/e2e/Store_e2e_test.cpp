// The start of MQTT-Oribel with what its database folder holds: another runner on it, or a file
// that is no store of ours or cannot be written. The runner is a child process with the echo
// plug-in, the broker and the clients are real, on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "E2eSupport.h"

namespace tesk::testing::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kStore = "tesk_db.sqlite";

std::vector<std::string> oribelArgs(const Broker& broker, const std::string& prefix, const std::string& dbDir) {
    return {"--socket", broker.url(), "--mode", "oribel", "--mqttPrefix", prefix, "--dbDir", dbDir, "--logLevel", "info"};
}

// A broker, a client that sends the platform's requests and one that watches the answers.
struct Platform {
    // True once both clients are connected and the watcher has subscribed to pattern.
    bool start(const std::string& pattern) {
        return broker.start() && watcher.connectTo(broker.port()) && watcher.subscribeTo(pattern) &&
               sender.connectTo(broker.port());
    }
    // Publishes a PUT below the prefix and waits for its answer.
    bool serves(const std::string& prefix) {
        const size_t from = watcher.receivedCount();
        const std::string id = "\"reqID\":" + std::to_string(++reqId);
        return sender.publishTo(prefix + "/request/x", "{\"method\":\"PUT\"," + id + ",\"body\":{}}") &&
               watcher.waitFor(prefix + "/response/x", id + ",", nullptr, 10s, from);
    }

    Broker broker;
    Client watcher{"watcher"};
    Client sender{"sender"};
    int reqId = 0;
};

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// A file of SQLite made by sql, without a log beside it.
bool writeDatabase(const std::string& path, const std::vector<std::string>& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && exec(db, "PRAGMA journal_mode=DELETE");
    for (const std::string& statement : sql) ok = ok && exec(db, statement);
    sqlite3_close(db);
    return ok;
}

// A store as an earlier runner left it: both tables (no mark of ours in its header), and count
// requests waiting on p/response/kept/<i>.
bool writeEarlierStore(const std::string& path, int count) {
    std::vector<std::string> sql = {
        "CREATE TABLE documents (url TEXT PRIMARY KEY NOT NULL, body TEXT NOT NULL, status INTEGER NOT NULL,"
        " updated TEXT NOT NULL)",
        "CREATE TABLE unpublished (seq INTEGER PRIMARY KEY NOT NULL, request TEXT NOT NULL, secret INTEGER NOT NULL)",
        "BEGIN"};
    for (int i = 1; i <= count; ++i)
        sql.push_back("INSERT INTO unpublished VALUES (" + std::to_string(i) + ", '{\"method\":2,\"url\":\"/~/kept/" +
                      std::to_string(i) + "\",\"body\":{\"i\":" + std::to_string(i) + "},\"status\":200}', 0)");
    sql.push_back("COMMIT");
    return writeDatabase(path, sql);
}

// The number after `marker` in text (the first one), -1 when there is none.
long numberAfter(const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker);
    return at == std::string::npos ? -1 : std::stol(text.substr(at + marker.size()));
}

// The database folder is one runner's: a second runner on it ends its start with exit code 1,
// naming the folder and the first runner's pid, before it reaches the broker; once the first has
// been killed, a new runner starts on the folder and serves.
TEST(RunnerStore, ASecondRunnerOnTheFolderEndsItsStartAndAKilledOneLeavesNoLock) {
    Platform p;
    ASSERT_TRUE(p.start("b/response/#"));
    const Broker& broker = p.broker;
    TempDir dbDir;
    RunnerProcess first;
    ASSERT_TRUE(first.start(oribelArgs(broker, "a", dbDir.path())) && first.waitConnected()) << first.child().output();

    RunnerProcess second;
    ASSERT_TRUE(second.start(oribelArgs(broker, "b", dbDir.path())));
    EXPECT_EQ(1, second.child().wait(20s)) << second.child().output();
    EXPECT_NE(std::string::npos, second.child().output().find("[Runner::run] the database folder '" + dbDir.path() +
                                                              "/' is in use by the runner with pid " +
                                                              std::to_string(first.child().pid()) + "\n"))
        << second.child().output();
    EXPECT_EQ(std::string::npos, second.child().output().find("connection to MQTT established"));

    first.child().signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, first.child().wait(10s));
    RunnerProcess third;
    ASSERT_TRUE(third.start(oribelArgs(broker, "b", dbDir.path())) && third.waitConnected()) << third.child().output();
    EXPECT_TRUE(p.serves("b")) << third.child().output();
}

// Whether the runner may make a folder read-only for itself: as root only in a mount namespace of
// its own (a read-only bind mount of the folder there), else by the folder's mode. Empty when it
// can; the reason when it cannot.
std::string readOnlyFolderRunner(const std::string& dir, std::vector<std::string>& wrapper) {
    if (::geteuid() != 0) {
        wrapper.clear();
        return ::chmod(dir.c_str(), 0555) == 0 ? "" : "the folder's mode cannot be changed";
    }
    wrapper = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
               "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" && exec \"$@\"", dir};
    Child probe;
    std::vector<std::string> args = wrapper;
    args.insert(args.end(), {"/bin/sh", "-c", "! touch \"$0/probe\"", dir});
    if (!probe.start(args, dir + "/../probe.log") || probe.wait(10s) != 0)
        return "no mount namespace with a read-only bind mount here: " + probe.output();
    return "";
}

// What the start makes of the folder's store. A file that is no readable store of ours is moved
// aside under a name the error gives, with the waiting requests counted that could be read, and
// the runner serves on a new store, which the next start takes without a word; an earlier store
// of ours is taken as it is and its waiting requests go out; a folder that cannot be written ends
// the start with exit code 1 and the reason.
TEST(RunnerStore, TheStartTakesMovesAsideOrRefusesWhatTheFolderHolds) {
    struct Case {
        const char* name;
        // Prepares the folder; false when the case cannot be made.
        std::function<bool(const std::string& dir)> prepare;
        // Exit code 1 expected, else a runner that serves.
        bool refused;
        // In the output; for a moved file, the count of readable requests after "with " (-1: "no
        // waiting request could be read").
        std::string text;
        long readable;
    };
    const std::vector<Case> cases = {
        {"random bytes",
         [](const std::string& dir) {
             std::mt19937 random(7);
             std::ofstream file(dir + "/" + kStore, std::ios::binary);
             for (int i = 0; i < 65536; ++i) file.put(static_cast<char>(random()));
             return file.good();
         },
         false, "is no readable store (read: file is not a database)", -1},
        {"truncated with 300 waiting",
         [](const std::string& dir) {
             const std::string path = dir + "/" + kStore;
             if (!writeEarlierStore(path, 300)) return false;
             std::error_code ec;
             fs::resize_file(path, fs::file_size(path) / 2, ec);
             return !ec;
         },
         false, "is no readable store (", 1},
        {"another schema",
         [](const std::string& dir) {
             return writeDatabase(dir + "/" + kStore, {"CREATE TABLE foo (x INTEGER)", "INSERT INTO foo VALUES (1)"});
         },
         false, "is no readable store (another schema (table foo))", -1},
        {"earlier store of ours with 300 waiting",
         [](const std::string& dir) { return writeEarlierStore(dir + "/" + kStore, 300); }, false,
         "holds 0 documents and 300 requests to publish", 0},
        {"folder that cannot be written", nullptr, true, "[Runner::run] cannot lock the database folder '", 0},
    };
    Platform p;
    ASSERT_TRUE(p.start("p/response/#"));
    const Broker& broker = p.broker;
    Client& watcher = p.watcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const std::string dir = root.path() + "/db";
        ASSERT_EQ(0, ::mkdir(dir.c_str(), 0700));
        std::vector<std::string> wrapper;
        if (c.prepare) {
            ASSERT_TRUE(c.prepare(dir));
        } else if (const std::string reason = readOnlyFolderRunner(dir, wrapper); !reason.empty()) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.name, reason.c_str());
            continue;
        }
        const size_t before = watcher.receivedCount();
        Child runner;
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {RunnerProcess::runnerPath(), "--lib", "echo_driver", "--flush", "on"});
        for (const std::string& arg : oribelArgs(broker, "p", dir)) args.push_back(arg);
        ASSERT_TRUE(runner.start(args, root.path() + "/runner.log"));
        if (c.refused) {
            EXPECT_EQ(1, runner.wait(20s)) << runner.output();
            EXPECT_NE(std::string::npos, runner.output().find(c.text + dir + "/': ")) << runner.output();
            EXPECT_EQ(std::string::npos, runner.output().find("connection to MQTT established")) << runner.output();
            continue;
        }
        ASSERT_TRUE(runner.waitForOutput("connection to MQTT established")) << runner.output();
        EXPECT_TRUE(p.serves("p")) << runner.output();
        const std::string out = runner.output();
        EXPECT_NE(std::string::npos, out.find(c.text)) << out;
        const bool movedAside = out.find("moved aside to '") != std::string::npos;
        EXPECT_EQ(c.readable != 0, movedAside) << out;
        if (movedAside) {
            const std::string aside = out.substr(out.find("moved aside to '") + 16);
            EXPECT_TRUE(fs::exists(aside.substr(0, aside.find('\''))))
                << aside.substr(0, aside.find('\'')) << " was not left";
            EXPECT_EQ(0, aside.find(dir + "/" + kStore + ".unreadable-")) << aside;
            if (c.readable < 0)
                EXPECT_NE(std::string::npos, out.find("', no waiting request could be read from it; a new store is made"))
                    << out;
            else
                EXPECT_GE(numberAfter(aside, "' with "), c.readable) << out;
        } else {
            EXPECT_TRUE(watcher.waitForCount("p/response/kept/", 300, 20s))
                << watcher.receivedCount() - before << " arrived";
        }
        runner.signal(SIGINT);
        ASSERT_EQ(0, runner.wait(15s)) << runner.output();

        // The next start finds the store its predecessor made or took.
        Child again;
        ASSERT_TRUE(again.start(args, root.path() + "/again.log"));
        ASSERT_TRUE(again.waitForOutput("connection to MQTT established")) << again.output();
        EXPECT_TRUE(p.serves("p")) << again.output();
        EXPECT_EQ(std::string::npos, again.output().find("ERROR")) << again.output();
        again.signal(SIGINT);
        EXPECT_EQ(0, again.wait(15s)) << again.output();
    }
}

}  // namespace
}  // namespace tesk::testing::e2e
