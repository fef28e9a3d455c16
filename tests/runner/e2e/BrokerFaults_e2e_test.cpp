// What the broker side does to the runner: a broker that comes late or restarts under load,
// other runners on the same broker, oversized payloads, a refused login, odd prefixes and
// topics, and the signals that end the process. The runner is a child process with the echo
// plug-in; the broker and the clients are real, on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"

namespace tesk::testing::e2e {
namespace {

struct LoopMode {
    const char* name;
    const char* threading;  // the mqttThreading option
};
const LoopMode kLoopModes[] = {{"libraryThread", "true"}, {"messageDriven", "false"}};
std::string loopName(const ::testing::TestParamInfo<LoopMode>& info) { return info.param.name; }

std::vector<std::string> mqttArgs(const Broker& broker, const std::string& mode, const std::string& prefix,
                                  const std::string& threading, const std::string& dbDir) {
    return {"--socket", broker.url(), "--mode", mode, "--mqttPrefix", prefix, "--mqttThreading", threading,
            "--dbDir", dbDir};
}

// The indexes i of the burst publications p/response/test/burst/<i> received so far, in the order
// they arrived.
std::vector<int> burstOrder(Client& client, const std::string& prefix) {
    std::vector<int> order;
    const std::string topic = prefix + "/response/test/burst/";
    for (const Client::Received& r : client.received())
        if (r.topic.compare(0, topic.size(), topic) == 0) order.push_back(std::stoi(r.topic.substr(topic.size())));
    return order;
}

// The same, each index once.
std::set<int> burstIndexes(Client& client, const std::string& prefix) {
    const std::vector<int> order = burstOrder(client, prefix);
    return std::set<int>(order.begin(), order.end());
}

// Waits until every index below count has arrived; false after the timeout.
bool waitForBurst(Client& client, const std::string& prefix, int count, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (static_cast<int>(burstIndexes(client, prefix).size()) >= count) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Publishes a PUT on the request topic and waits for the answer carrying its reqID on the answer
// topic.
bool roundTrip(Client& sender, Client& watcher, const std::string& topic, int reqId, const std::string& answerTopic) {
    const size_t from = watcher.receivedCount();
    const std::string id = "\"reqID\":" + std::to_string(reqId);
    if (!sender.publishTo(topic, "{\"method\":\"PUT\"," + id + ",\"body\":{\"v\":1}}")) return false;
    return watcher.waitFor(answerTopic, id + ",", nullptr, 10s, from);
}

// The same below a prefix, on <prefix>/request/x and <prefix>/response/x.
bool roundTripBelow(Client& sender, Client& watcher, const std::string& prefix, int reqId) {
    return roundTrip(sender, watcher, prefix + "/request/x", reqId, prefix + "/response/x");
}

// True once the runner behind the prefix answers: its subscription has reached the broker.
bool waitServing(const Broker& broker, const std::string& prefix) {
    Client probe("probe-" + prefix);
    if (!probe.connectTo(broker.port()) || !probe.subscribeTo(prefix + "/response/ready")) return false;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!probe.publishTo(prefix + "/request/ready", R"({"method":"PUT","reqID":0,"body":{}})")) return false;
        if (probe.waitFor(prefix + "/response/ready", "\"reqID\":0", nullptr, 200ms)) return true;
    }
    return false;
}

// Starts the runner on the broker; true once it is connected and serves.
bool startConnected(RunnerProcess& runner, const Broker& broker, const std::string& mode, const std::string& threading) {
    return runner.start(mqttArgs(broker, mode, "p", threading, runner.dir() + "/db")) && runner.waitConnected() &&
           waitServing(broker, "p");
}

// A sender of requests and a watcher of what arrives below a topic pattern. A persistent
// watcher keeps its session at the broker while it is away.
struct Clients {
    explicit Clients(bool persistentWatcher = false) : watcher("watcher", !persistentWatcher) {}
    bool connect(const Broker& broker, const std::string& pattern = "p/response/#") {
        return watcher.connectTo(broker.port()) && watcher.subscribeTo(pattern) && sender.connectTo(broker.port());
    }
    // Asks the echo driver behind prefix p for a burst of count publications.
    bool requestBurst(int count) {
        return sender.publishTo("p/request/test/burst",
                                "{\"method\":\"PUT\",\"reqID\":1,\"body\":{\"count\":" + std::to_string(count) + "}}");
    }

    Client watcher;
    Client sender{"sender"};
};

// A broker, the clients and a runner with prefix p on the broker.
struct Scene {
    explicit Scene(bool persistentWatcher = false) : clients(persistentWatcher) {}
    // Starts them; true once the runner is connected.
    bool start(const std::string& mode, const std::string& threading, const std::string& pattern = "p/response/#") {
        return broker.start() && clients.connect(broker, pattern) && startConnected(runner, broker, mode, threading);
    }
    // The same, then the runner is asked for count publications.
    bool startBurst(const std::string& mode, const std::string& threading, int count) {
        return start(mode, threading, "p/response/test/burst/#") && clients.requestBurst(count);
    }
    std::set<int> received() { return burstIndexes(clients.watcher, "p"); }

    Broker broker;
    Clients clients;
    RunnerProcess runner;
};

class BrokerFaults : public ::testing::TestWithParam<LoopMode> {};

// A broker that is down when the runner starts is reached once it is up: each failed attempt is
// one warning with the pause before the next, and the runner then serves.
TEST_P(BrokerFaults, BrokerStartedAfterTheRunnerIsReached) {
    Broker broker;
    RunnerProcess runner;
    ASSERT_TRUE(runner.start(mqttArgs(broker, "tesk", "p", GetParam().threading, runner.dir() + "/db")));
    ASSERT_TRUE(runner.child().waitForOutput("next attempt in 2 s")) << runner.child().output();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(runner.waitConnected() && waitServing(broker, "p")) << runner.child().output();
    Clients clients;
    ASSERT_TRUE(clients.connect(broker));
    EXPECT_TRUE(roundTrip(clients.sender, clients.watcher, "p/request/late", 1, "p/response/late")) << runner.child().output();
    EXPECT_TRUE(runner.child().running());
    const std::string out = runner.child().output();
    EXPECT_EQ(1, runner.child().countInOutput("next attempt in 2 s")) << out;
    EXPECT_EQ(std::string::npos, out.find("terminating now")) << "a connection never made is not lost";
}

// With a bound on the first connection, a broker that stays away fails the start.
TEST_P(BrokerFaults, FirstConnectionNotMadeInTimeFailsTheStart) {
    Broker broker;
    RunnerProcess runner;
    std::vector<std::string> args = mqttArgs(broker, "oribel", "p", GetParam().threading, runner.dir() + "/db");
    args.insert(args.end(), {"--mqttConnectTimeout", "2"});
    ASSERT_TRUE(runner.start(args));
    EXPECT_EQ(1, runner.child().wait(20s)) << runner.child().output();
    EXPECT_NE(std::string::npos, runner.child().output().find("no connection to MQTT 127.0.0.1:" +
                                                              std::to_string(broker.port()) + " within 2 s"))
        << runner.child().output();
}

// Every answer leaves at once: a loop step that waits for traffic is woken by what the driver
// queues. 400 round trips one after another end well within the bound (about 17 s when an
// answer could wait for the loop's 100 ms step).
TEST_P(BrokerFaults, AnswersDoNotWaitForTheLoopStep) {
    Scene scene;
    ASSERT_TRUE(scene.start("tesk", GetParam().threading)) << scene.runner.child().output();
    Clients& clients = scene.clients;
    ASSERT_TRUE(roundTrip(clients.sender, clients.watcher, "p/request/rt", 0, "p/response/rt"));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 400; ++i)
        ASSERT_TRUE(roundTrip(clients.sender, clients.watcher, "p/request/rt", i, "p/response/rt")) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

// A broker restart in the middle of a burst at QoS 1 loses nothing: what the client had not got
// confirmed is sent again after the reconnect. The broker keeps its sessions across the restart
// and the subscriber's session is persistent, so every publication is counted where it arrives.
TEST_P(BrokerFaults, BrokerRestartUnderABurstLosesNothing) {
    constexpr int burst = 20000;
    Scene scene(true);
    scene.broker.setPersistent(true);
    ASSERT_TRUE(scene.startBurst("oribel", GetParam().threading, burst)) << scene.runner.child().output();
    ASSERT_TRUE(scene.clients.watcher.waitForCount("p/response/test/burst/", 500, 30s));
    scene.broker.stop();
    const size_t restartedAt = scene.runner.child().output().size();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(scene.broker.start());
    ASSERT_TRUE(scene.runner.child().waitForOutput("connection to MQTT established", 30s, restartedAt))
        << scene.runner.child().output();
    EXPECT_TRUE(waitForBurst(scene.clients.watcher, "p", burst, 90s))
        << scene.received().size() << " of " << burst << " arrived";
    EXPECT_TRUE(scene.runner.child().running());
}

// SIGINT while the broker confirms nothing: the drain waits for its bound and counts what the
// client still holds unconfirmed; whatever the subscriber did not get was in that count.
TEST_P(BrokerFaults, ShutdownCountsPublicationsLeftUnconfirmed) {
    constexpr int burst = 5000;
    Scene scene;
    ASSERT_TRUE(scene.startBurst("tesk", GetParam().threading, burst)) << scene.runner.child().output();
    ASSERT_TRUE(scene.clients.watcher.waitForCount("p/response/test/burst/", 1, 10s));
    scene.broker.pause();
    scene.runner.child().signal(SIGINT);
    const int exitCode = scene.runner.child().wait(20s);
    scene.broker.resume();
    const std::string out = scene.runner.child().output();
    EXPECT_EQ(0, exitCode) << out;
    const std::string marker = "[MessageRouterImpl_Driver] ";
    const size_t at = out.find(marker);
    ASSERT_NE(std::string::npos, at) << out;
    const long left = std::stol(out.substr(at + marker.size()));
    EXPECT_NE(std::string::npos, out.find(" outgoing messages not sent before exit", at)) << out;
    EXPECT_GT(left, 0);
    std::this_thread::sleep_for(1s);
    EXPECT_GE(static_cast<long>(scene.received().size()) + left, static_cast<long>(burst)) << "left " << left;
}

// SIGTERM under load is the orderly shutdown of Ctrl-C: the queued publications leave first and
// the process ends with 0.
TEST_P(BrokerFaults, SigtermUnderLoadEndsInOrder) {
    constexpr int burst = 2000;
    Broker broker;
    ASSERT_TRUE(broker.start());
    Clients clients;
    ASSERT_TRUE(clients.connect(broker, "p/response/test/burst/#"));
    Client& subscriber = clients.watcher;
    for (const char* mode : {"tesk", "oribel"}) {
        SCOPED_TRACE(mode);
        RunnerProcess runner;
        ASSERT_TRUE(startConnected(runner, broker, mode, GetParam().threading)) << runner.child().output();
        const size_t before = subscriber.receivedCount();
        ASSERT_TRUE(clients.requestBurst(burst));
        ASSERT_TRUE(subscriber.waitFor("p/response/test/burst/0", "\"i\":0", nullptr, 10s, before));
        runner.child().signal(SIGTERM);
        EXPECT_EQ(0, runner.child().wait(15s)) << runner.child().output();
        EXPECT_TRUE(subscriber.waitForCount("p/response/test/burst/", before + burst, 10s))
            << subscriber.receivedCount() - before << " of " << burst;
        const std::string out = runner.child().output();
        EXPECT_NE(std::string::npos, out.find(std::string(mode) == "tesk" ? "exiting with 0\n" : "DB was closed - exiting"))
            << out;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, BrokerFaults, ::testing::ValuesIn(kLoopModes), loopName);

// SIGKILL in the middle of a burst in MQTT-Oribel, and a new runner on the same database folder:
// every publication arrives; those that arrive twice are at most the window (what was out when the
// runner was killed); each run's publications arrive in order, so the only step back is where the
// new runner begins. The broker is frozen while the runner stores the burst, so that the kill
// finds the window out and the rest waiting in the file.
TEST(BrokerFaultsKill, AKillInABurstPublishesAgainAtMostTheWindowInOrder) {
    constexpr int burst = 20000;
    constexpr int window = 100;
    Broker broker;
    ASSERT_TRUE(broker.start());
    Clients clients;
    ASSERT_TRUE(clients.connect(broker, "p/response/test/burst/#"));
    TempDir dbDir;
    std::vector<std::string> args = mqttArgs(broker, "oribel", "p", "true", dbDir.path());
    args.insert(args.end(), {"--option", "dbPublishWindow=" + std::to_string(window)});
    RunnerProcess first;
    ASSERT_TRUE(first.start(args) && first.waitConnected() && waitServing(broker, "p")) << first.child().output();
    ASSERT_TRUE(clients.requestBurst(burst));
    ASSERT_TRUE(clients.watcher.waitForCount("p/response/test/burst/", 1, 30s));
    broker.pause();
    const bool stored = first.child().waitForOutput(
        "kept: /~/test/burst/" + std::to_string(burst - 1) + "\n", 60s);
    first.child().signal(SIGKILL);
    broker.resume();
    ASSERT_TRUE(stored) << "the burst was not stored";
    ASSERT_EQ(128 + SIGKILL, first.child().wait(10s));

    RunnerProcess second;
    ASSERT_TRUE(second.start(args) && second.waitConnected()) << second.child().output();
    EXPECT_TRUE(waitForBurst(clients.watcher, "p", burst, 90s))
        << burstIndexes(clients.watcher, "p").size() << " of " << burst << " arrived\n"
        << second.child().output();
    const std::vector<int> order = burstOrder(clients.watcher, "p");
    std::vector<size_t> stepsBack;
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i] <= order[i - 1]) stepsBack.push_back(i);
    ASSERT_LE(stepsBack.size(), 1u) << "first step back at " << stepsBack[0] << ", second at " << stepsBack[1];
    const long again = static_cast<long>(order.size()) - burst;
    EXPECT_GE(again, 0);
    EXPECT_LE(again, window);
    if (!stepsBack.empty()) {
        EXPECT_GE(order[stepsBack[0]], order[stepsBack[0] - 1] - window) << "the new runner began too far back";
    }
}

// Runners with different prefixes share one broker without taking each other's client id; a
// runner with the same prefix takes the id over, and the one that loses it says so once, naming
// the id, before it ends as with any lost broker.
TEST(BrokerFaultsIds, PrefixesKeepClientIdsApart) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Clients clients;
    ASSERT_TRUE(clients.connect(broker, "site/+/response/#"));
    RunnerProcess a;
    RunnerProcess b;
    ASSERT_TRUE(a.start(mqttArgs(broker, "tesk", "site/a", "true", a.dir() + "/db")));
    ASSERT_TRUE(b.start(mqttArgs(broker, "tesk", "site/b", "false", b.dir() + "/db")));
    ASSERT_TRUE(a.waitConnected() && b.waitConnected()) << a.child().output() << b.child().output();
    ASSERT_TRUE(waitServing(broker, "site/a") && waitServing(broker, "site/b"));
    for (int round = 1; round <= 3; ++round) {
        EXPECT_TRUE(roundTripBelow(clients.sender, clients.watcher, "site/a", round));
        EXPECT_TRUE(roundTripBelow(clients.sender, clients.watcher, "site/b", round));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(a.child().running() && b.child().running());
    EXPECT_EQ(1, a.child().countInOutput("connection to MQTT established")) << a.child().output();
    EXPECT_EQ(1, b.child().countInOutput("connection to MQTT established")) << b.child().output();

    RunnerProcess again;
    ASSERT_TRUE(again.start(mqttArgs(broker, "tesk", "site/a", "false", again.dir() + "/db")));
    EXPECT_EQ(0, a.child().wait(15s)) << a.child().output();
    const std::string out = a.child().output();
    EXPECT_EQ(1, a.child().countInOutput("closed the connection of client id 'echo.0@site/a' while it still accepts "
                                         "connections"))
        << out;
    EXPECT_NE(std::string::npos, out.find("terminating now")) << out;
    EXPECT_TRUE(again.waitConnected() && waitServing(broker, "site/a")) << again.child().output();
    EXPECT_TRUE(roundTripBelow(clients.sender, clients.watcher, "site/a", 9)) << again.child().output();
    EXPECT_TRUE(b.child().running());
}

// A payload above 16 MiB is refused with one warning that names topic and size, and nothing of
// it is logged; the runner serves on.
TEST(BrokerFaultsPayload, OversizedPayloadIsRefused) {
    Scene scene;
    ASSERT_TRUE(scene.start("tesk", "true")) << scene.runner.child().output();
    RunnerProcess& runner = scene.runner;
    Clients& clients = scene.clients;
    const size_t size = 17u * 1024u * 1024u;
    const std::string payload = R"({"method":"PUT","reqID":5,"body":{"v":")" + std::string(size, '7') + "\"}}";
    ASSERT_TRUE(clients.sender.publishTo("p/request/big", payload));
    ASSERT_TRUE(runner.child().waitForOutput("[MqttConnector::on_message] payload of " + std::to_string(payload.size()) +
                                             " bytes on topic p/request/big refused", 30s))
        << runner.child().output().substr(0, 4000);
    EXPECT_TRUE(roundTrip(clients.sender, clients.watcher, "p/request/small", 6, "p/response/small"));
    const std::string out = runner.child().output();
    EXPECT_LT(out.size(), 1000000u) << "the payload reached the log";
    EXPECT_EQ(1, runner.child().countInOutput("p/request/big")) << out.substr(0, 4000);
    EXPECT_FALSE(clients.watcher.waitFor("p/response/big", "reqID", nullptr, 200ms));
}

// A request of more JSON values than the runner's bound is refused while it is read, with one
// warning that names topic and size; a request at the bound is served, and so is the next one.
TEST(BrokerFaultsPayload, RequestOverTheValueBoundIsRefused) {
    Broker broker;
    Clients clients;
    RunnerProcess runner;
    ASSERT_TRUE(broker.start() && clients.connect(broker));
    std::vector<std::string> args = mqttArgs(broker, "tesk", "p", "true", runner.dir() + "/db");
    args.insert(args.end(), {"--maxRequestValues", "1000"});
    ASSERT_TRUE(runner.start(args) && runner.waitConnected() && waitServing(broker, "p")) << runner.child().output();
    // The object, its method, its reqID and the body array: n + 4 values.
    auto zeros = [](int reqId, int n) {
        std::string body = "[0";
        for (int i = 1; i < n; ++i) body += ",0";
        return R"({"method":"PUT","reqID":)" + std::to_string(reqId) + R"(,"body":)" + body + "]}";
    };
    const std::string over = zeros(5, 997);
    ASSERT_TRUE(clients.sender.publishTo("p/request/big", over));
    ASSERT_TRUE(runner.child().waitForOutput("[MqttConnector::on_message] payload of " + std::to_string(over.size()) +
                                             " bytes on topic p/request/big refused: more than 1000 JSON values\n"))
        << runner.child().output();
    EXPECT_TRUE(roundTrip(clients.sender, clients.watcher, "p/request/small", 6, "p/response/small"));
    EXPECT_EQ(1, runner.child().countInOutput("refused: more than 1000 JSON values"));
    EXPECT_EQ(std::string::npos, runner.child().output().find("0,0,0,0,0,0,0,0")) << "the refused payload was logged";
    EXPECT_FALSE(clients.watcher.waitFor("p/response/big", "\"reqID\":5", nullptr, 200ms));

    ASSERT_TRUE(clients.sender.publishTo("p/request/big", zeros(7, 996)));
    EXPECT_TRUE(clients.watcher.waitFor("p/response/big", "\"reqID\":7")) << runner.child().output().substr(0, 4000);
}

// A broker that refuses the login fails the start with exit code 1, in both variants and loops.
TEST(BrokerFaultsLogin, RefusedLoginEndsWithOne) {
    const std::string password = "Pw-9d2e41";
    Broker broker("gateway", password);
    ASSERT_TRUE(broker.start());
    for (const char* mode : {"tesk", "oribel"}) {
        for (const LoopMode& loop : kLoopModes) {
            SCOPED_TRACE(std::string(mode) + " " + loop.name);
            RunnerProcess runner;
            std::vector<std::string> args = mqttArgs(broker, mode, "p", loop.threading, runner.dir() + "/db");
            args.insert(args.end(), {"--username", "gateway", "--password", password + "x"});
            ASSERT_TRUE(runner.start(args));
            EXPECT_EQ(1, runner.child().wait(15s)) << runner.child().output();
            const std::string out = runner.child().output();
            EXPECT_NE(std::string::npos, out.find("[MqttConnector::on_connect]Error 5")) << out;
            const std::string id = std::string(mode) == "tesk" ? "echo.0@p" : "zov.driver.lon.0@p";
            EXPECT_NE(std::string::npos, out.find("refused client id '" + id + "': ")) << out;
            EXPECT_EQ(std::string::npos, out.find(password)) << out;
        }
    }
}

// A prefix with an MQTT wildcard would run deaf: the start fails with one error line.
TEST(BrokerFaultsPrefix, WildcardPrefixFailsTheStart) {
    for (const char* prefix : {"site/+", "#", "a+b"}) {
        SCOPED_TRACE(prefix);
        RunnerProcess runner;
        ASSERT_TRUE(runner.start({"--socket", "mqtt://127.0.0.1:" + std::to_string(freePort()), "--mode", "tesk",
                                  "--mqttPrefix", prefix}));
        EXPECT_EQ(1, runner.child().wait(15s)) << runner.child().output();
        EXPECT_EQ(1, runner.child().countInOutput("ERROR - ")) << runner.child().output();
        EXPECT_EQ(1, runner.child().countInOutput(std::string("mqttPrefix '") + prefix + "' must not hold"))
            << runner.child().output();
    }
}

// An answer leaves on the topic its request came on, whatever the percent signs in it.
TEST(BrokerFaultsTopics, AnswerTopicIsTheRequestTopic) {
    Scene scene;
    ASSERT_TRUE(scene.start("tesk", "false")) << scene.runner.child().output();
    Clients& clients = scene.clients;
    const std::vector<std::string> paths = {"/%41", "/%2541", "/a%2Fb/c", "/%", "/50%/x%2", "/%25%41%2F"};
    std::set<std::string> expected = {"p/response/ready"};  // the answers that told the runner serves
    int reqId = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        expected.insert("p/response" + path);
        EXPECT_TRUE(roundTrip(clients.sender, clients.watcher, "p/request" + path, ++reqId, "p/response" + path));
    }
    std::set<std::string> topics;
    for (const Client::Received& r : clients.watcher.received()) topics.insert(r.topic);
    EXPECT_EQ(expected, topics) << "an answer on a topic no request came on";
}

}  // namespace
}  // namespace tesk::testing::e2e
