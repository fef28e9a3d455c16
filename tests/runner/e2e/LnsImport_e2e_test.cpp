// The LNS import end to end: the runner loads the LON driver in driver mode "lns" with the demo
// description of the object server, over MQTT-Tesk on a broker of its own; the platform starts
// the imports with service commands on the network documents and reads what the driver sends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

namespace tesk::testing::e2e {
namespace {

const std::string sample = std::string(TESK_TEST_DIR) + "/../../../scripts/demo/lns-two-networks.json";

// What the platform knows of the driver's documents from the messages: the latest meta block
// per document id, and how many whole documents (creations) came.
struct Documents {
    // Filled in order of arrival, so a later message replaces an earlier block. The map is sorted
    // by id as text, and find hands out ids in that order.
    std::map<std::string, json::Value> meta;
    // Counts messages, not ids: a document sent whole a second time raises it again, which is how
    // the test notices a repeated import that creates something.
    int created = 0;

    explicit Documents(const std::vector<Client::Received>& messages) {
        for (const Client::Received& m : messages) {
            json::Value v;
            if (!json::Converter().convertToJson(m.payload, v) || !v.isObject()) continue;
            const std::string url = v["url"].isString() ? v["url"].asString() : std::string();
            // At least one character must follow "/~/", as in /~/31 or /~/-5, so the cut below
            // leaves a non-empty rest.
            if (url.rfind("/~/-", 0) != 0 && (url.size() < 4 || url.rfind("/~/", 0) != 0)) continue;
            const std::string rest = url.substr(3);
            // Without this, a command url such as /~/cmd/5/service/import would be read as a
            // document with the id "cmd".
            if (rest.rfind("cmd/", 0) == 0) continue;
            const std::size_t slash = rest.find('/');
            // With no slash, substr(0, npos) takes the whole rest. For "-5/meta" the id is "-5"
            // and the tail compared below is "/meta".
            const std::string id = rest.substr(0, slash);
            if (slash == std::string::npos && v["body"]["meta"].isObject()) {
                meta[id] = v["body"]["meta"];
                ++created;
            } else if (rest.substr(slash == std::string::npos ? rest.size() : slash) == "/meta") {
                // Here the body itself is the meta block. It replaces the stored one whole,
                // without merging, so a property absent from the latest message counts as gone.
                meta[id] = v["body"];
            }
        }
    }
    // Ids of the documents of that type (path prefix) and label.
    std::vector<std::string> find(const std::string& typePrefix, const std::string& label = "") const {
        std::vector<std::string> out;
        for (const auto& entry : meta) {
            const json::Value& m = entry.second;
            // A prefix match: "/~/type/dev/LON" also finds "/~/type/dev/LON/Router".
            if (!m["type"].isString() || m["type"].asString().rfind(typePrefix, 0) != 0) continue;
            if (!label.empty() && (!m["label"].isString() || m["label"].asString() != label)) continue;
            out.push_back(entry.first);
        }
        return out;
    }
    // Throws std::out_of_range for an unknown id, including the empty one that one() returns when
    // it finds nothing. The reference lives as long as this object.
    const json::Value& of(const std::string& id) const { return meta.at(id); }
    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failure
    // the caller goes on with the first match in id order, or with an empty string.
    std::string one(const std::string& typePrefix, const std::string& label) const {
        const std::vector<std::string> ids = find(typePrefix, label);
        EXPECT_EQ(ids.size(), 1u) << typePrefix << " " << label;
        return ids.empty() ? std::string() : ids[0];
    }
};

struct LnsImportE2e : ::testing::Test {
    void SetUp() override {
        for (const char* sub : {"/config", "/db", "/res"}) ASSERT_EQ(0, ::mkdir((dir.path() + sub).c_str(), 0700));
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(watcher.connectTo(broker.port()));
        // Both subscriptions stand before the runner starts, so the driver's first documents are
        // in the history that Documents replays.
        ASSERT_TRUE(watcher.subscribeTo("p/response/#"));
        ASSERT_TRUE(watcher.subscribeTo("p/event/#"));
        ASSERT_TRUE(sender.connectTo(broker.port()));
    }
    // A failed ASSERT in here leaves only this helper, not the calling test.
    void startRunner(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {RunnerProcess::runnerPath(), "--lib", "ZOV_driver", "--flush", "on",
                                         "--logLevel", "debug", "--socket", broker.url(), "--mode", "tesk",
                                         "--mqttPrefix", "p", "--driverMode", "lns",
                                         "--confDir", dir.path() + "/config", "--dbDir", dir.path() + "/db",
                                         "--resDir", dir.path() + "/res"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(runner.start(args, dir.path() + "/runner.log"));
    }
    // Sends the service command to the network document; the answer's body.
    std::string serve(const std::string& networkId, const std::string& name) {
        const std::string reqId = std::to_string(++requests);
        // Taken before the publish, so that the answer to an earlier call of the same command
        // cannot end the wait: topic and text would be the same, and the reqID is not compared.
        const std::size_t from = watcher.receivedCount();
        const std::string body = R"({"method":"PUT","reqID":)" + reqId + R"(,"body":{"processingState":"request"}})";
        EXPECT_TRUE(sender.publishTo("p/request/cmd/" + networkId + "/service/" + name, body));
        Client::Received answer;
        EXPECT_TRUE(watcher.waitFor("p/response/cmd/" + networkId + "/service/" + name, "\"processingState\":\"done\"",
                                    &answer, 20s, from))
            << runner.output();
        return answer.payload;
    }
    // Waits until a message holds text.
    bool waitForText(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const Client::Received& m : watcher.received())
                if (m.payload.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // An import, then a list command that runs after the import's changes went out.
    void import(const std::string& networkId) {
        serve(networkId, "import");
        serve(networkId, "getResourceFiles");
    }

    // Members are destroyed in reverse order: the runner goes first, then the clients, the broker
    // and last the directory holding the runner's log and databases.
    TempDir dir;
    Broker broker;
    Client watcher{"lns-watcher"};
    Client sender{"lns-sender"};
    Child runner;
    int requests = 0;
};

TEST_F(LnsImportE2e, TwoNetworksImportIntoTheirOwnDocuments) {
    startRunner({"--option", "lnsDescriptionFile=" + sample});
    ASSERT_TRUE(waitForText("\"label\":\"North\"", 30s)) << runner.output();
    ASSERT_TRUE(waitForText("\"label\":\"South\"", 10s)) << runner.output();
    Documents start(watcher.received());
    const std::string north = start.one("/~/type/network/LON", "North");
    const std::string south = start.one("/~/type/network/LON", "South");
    // one() only records a failure; stopping here keeps commands from going out on a path with an
    // empty id.
    ASSERT_FALSE(north.empty());
    ASSERT_FALSE(south.empty());
    EXPECT_TRUE(start.find("/~/type/channel/").empty());

    import(north);
    import(south);
    // A fresh replay is needed, because the earlier snapshot does not follow messages that came
    // after it.
    Documents docs(watcher.received());

    const json::Value& northMeta = docs.of(north);
    // Depends on the order above: north was imported first and south after it, so south holds the
    // handle.
    EXPECT_FALSE(northMeta.hasProperty("handle")) << "the handle marks the network imported last";
    EXPECT_EQ(docs.of(south)["handle"].asInt32(), 2);
    EXPECT_EQ(docs.of(south)["address"]["domain"]["0"]["domainId"].asString(), "0F");

    const std::string hall = docs.one("/~/type/channel/LON/TP_FT-10", "Hall bus");
    const std::string yard = docs.one("/~/type/channel/LON/Unknown", "Yard bus");
    const std::string main = docs.one("/~/type/channel/LON/IP-852", "Main");
    EXPECT_EQ(docs.of(hall)["link"]["network"].asString(), "/~/" + north);
    EXPECT_EQ(docs.of(yard)["link"]["network"].asString(), "/~/" + north);
    EXPECT_EQ(docs.of(main)["link"]["network"].asString(), "/~/" + south);
    EXPECT_EQ(docs.of(hall)["handle"].asInt32(), 1);

    const std::string ni = docs.one("/~/type/dev/LON/LNSNetworkInterface", "LNS NI");
    EXPECT_EQ(docs.of(ni)["link"]["channel"].asString(), "/~/" + hall);
    const std::string pump = docs.one("/~/type/dev/LON", "Pump 1");
    EXPECT_EQ(docs.of(pump)["template"].asString(), "pump.json");
    EXPECT_EQ(docs.of(pump)["tag"].stringify(), R"({"sys":{"opt":{"subsystem":{"Hall":true}}}})");
    // The literal is split because "c" is a hex digit: written in one piece, the \xbc escape would
    // swallow it.
    const std::string kitchen = docs.one("/~/type/dev/LON", "K\xc3\xbc" "che Licht");
    // A nested subsystem becomes nested objects: the one listed as Hall.Lights further down is
    // {"Hall":{"Lights":true}} here.
    EXPECT_EQ(docs.of(kitchen)["tag"].stringify(), R"({"sys":{"opt":{"subsystem":{"Hall":{"Lights":true}}}}})");
    const std::string gate = docs.one("/~/type/dev/LON", "Gate");
    EXPECT_EQ(docs.of(gate)["link"]["channel"].asString(), "/~/" + yard);
    EXPECT_EQ(docs.of(gate)["address"]["initialAuthenticationKey"].asString(), "0123456789AB");
    const std::string boiler = docs.one("/~/type/dev/LON", "Boiler");
    EXPECT_EQ(docs.of(boiler)["link"]["channel"].asString(), "/~/" + main);
    EXPECT_EQ(docs.of(boiler)["tag"].stringify(), R"({"sys":{"opt":{"subsystem":{"Plant room":true}}}})");

    const std::vector<std::string> sides = docs.find("/~/type/dev/LON/Router", "Hall-Yard");
    // Both sides carry the same label, so one() would fail here. The size must be certain before
    // sides[1] is read.
    ASSERT_EQ(sides.size(), 2u);
    const json::Value& a = docs.of(sides[0]);
    const json::Value& b = docs.of(sides[1]);
    EXPECT_EQ(a["link"]["router"].asString(), "/~/" + sides[1]);
    EXPECT_EQ(b["link"]["router"].asString(), "/~/" + sides[0]);
    // Id order does not tell which side has which handle; the sum is 131101 either way.
    EXPECT_EQ(a["handle"].asInt32() + b["handle"].asInt32(), 65550 + 65551);
    // The import's router mode (Bridge) gives way to the driver's: the network is standalone and
    // the imported devices read no bindings, so the routers it manages are configured.
    EXPECT_EQ(a["address"]["routerMode"].asString(), "Configured");

    // The brackets are part of the searched text, so an extra or missing entry fails the check.
    EXPECT_NE(serve(north, "getSubsystems").find(R"("result":["Hall","Hall.Lights","Yard"])"), std::string::npos);
    EXPECT_NE(serve(south, "getResourceFiles").find(R"("result":[])"), std::string::npos);
    import(north);
    EXPECT_NE(serve(north, "getResourceFiles").find(R"("result":["KUECHE.TYP","STANDARD.FMT","STANDARD.TYP"])"),
              std::string::npos);
    import(south);
    Documents again(watcher.received());
    // Both snapshots replay the history from its start, so equal counts mean that no whole
    // document came during the second round.
    EXPECT_EQ(again.created, docs.created) << "a repeated import makes nothing new";
    // The interface, the pump, the kitchen light, the gate, the boiler and the two router sides
    // make seven.
    EXPECT_EQ(again.find("/~/type/dev/").size(), 7u);

    EXPECT_EQ(runner.output().find("0123456789AB"), std::string::npos) << "the key is never logged";
    runner.signal(SIGINT);
    EXPECT_EQ(0, runner.wait(20s)) << runner.output();
}

TEST_F(LnsImportE2e, WithoutTheDescriptionNothingIsImported) {
    startRunner({});
    // The counts below look only at output already written, so they must wait for this line.
    ASSERT_TRUE(runner.waitForOutput("Driver initialization complete", 30s)) << runner.output();
    EXPECT_EQ(runner.countInOutput("LCA not found. Ret = 80040154"), 2) << runner.output();
    EXPECT_GE(runner.countInOutput("Cannot get lonworks path from registry"), 1);
    EXPECT_EQ(runner.countInOutput("gave no networks collection"), 1);
    EXPECT_TRUE(Documents(watcher.received()).find("/~/type/network/LON").empty());
    runner.signal(SIGINT);
    EXPECT_EQ(0, runner.wait(20s)) << runner.output();
}

}  // namespace
}  // namespace tesk::testing::e2e
