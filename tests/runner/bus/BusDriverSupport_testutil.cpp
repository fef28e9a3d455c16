/*
 * Runs the bus driver plug-in in a runner process between an MQTT broker and the scripted bus.
 * start() brings up the broker, the watcher, the platform client, the runner and the bus in that
 * order, and createBasics() then puts the documents that devices refer to. Requests leave through
 * the platform client, while answers are looked up in the watcher's growing list of publications.
 * Callers therefore take published() before a request and search from that index, or an older
 * answer may match.
 */
#include "BusDriverSupport.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace tesk::testing::e2e {

const Variant kVariants[2] = {{"tesk", "tesk"}, {"oribel", "oribel"}};

// Only the label keeps id; the meta id and the eid follow bodyId when it is not 0. With id -6 and
// bodyId 41 the label is "dev-6", the id 41 and the eid "dev41".
std::string deviceDocument(int id, const std::vector<DpSpec>& dps, const std::string& channel, int bodyId) {
    std::string points;
    for (const DpSpec& dp : dps) {
        if (!points.empty()) points += ",";
        points += "\"" + dp.name + R"(":{"cfg":{"type":"/~/type/dpCfg","valueType":"number","direction":"in-out",)"
                  R"("address":{"reg":")" + dp.name + "\"}" + dp.cfg + R"(},"dat":{}})";
    }
    const int meta = bodyId != 0 ? bodyId : id;
    return R"({"meta":{"id":)" + std::to_string(meta) + R"(,"type":"/~/type/dev/test/sensor","label":"dev)" +
           std::to_string(id) + R"(","eid":"dev)" + std::to_string(meta) + R"(","link":{"channel":")" + channel +
           R"("}},"fb":{"f":{"meta":{"type":"/~/type/fb/test/sensor","label":"F","eid":"fb1"},"dp":{)" + points +
           "}}}}";
}

BusPlatform::BusPlatform(const Variant& variant, bool persistentBroker)
    : _variant(variant), _watcher("watcher", !persistentBroker) {
    if (persistentBroker) _broker.setPersistent(true);
}

BusPlatform::~BusPlatform() {
    // _runner is null when start() was not called or failed early. SIGINT lets the runner end by
    // itself; SIGKILL follows only after 15 seconds.
    if (_runner && _runner->child().running()) {
        _runner->child().signal(SIGINT);
        if (_runner->child().wait(15s) == Child::notExited) _runner->child().signal(SIGKILL);
    }
}

bool BusPlatform::start(const std::vector<std::string>& options, const std::vector<std::string>& runnerArgs) {
    if (!_broker.start() || !_watcher.connectTo(_broker.port())) return false;
    // Subscribed before the runner exists, so that its first publications, such as the about
    // document awaited below, are not missed.
    for (const char* topic : {"p/response/#", "p/event/#", "qmx/#"})
        if (!_watcher.subscribeTo(topic)) return false;
    if (!_platform.connectTo(_broker.port())) return false;
    _runner.reset(new RunnerProcess("bus_driver"));
    // The bus listens in the database directory.
    if (::mkdir((_runner->dir() + "/db").c_str(), 0700) != 0) return false;
    const std::string socket = _runner->dir() + "/db/bus.sock";
    std::vector<std::string> args = {"--socket", _broker.url(), "--mode",  _variant.mode,
                                     "--mqttPrefix", "p",       "--dbDir", _runner->dir() + "/db"};
    // Info unless the caller names a level; E2E_DEBUG=1 in the environment shows everything.
    const bool quiet = std::find(runnerArgs.begin(), runnerArgs.end(), "--logLevel") != runnerArgs.end();
    if (!quiet) {
        args.push_back("--logLevel");
        args.push_back(std::getenv("E2E_DEBUG") != nullptr ? "debug" : "info");
    }
    for (const std::string& option : options) {
        args.push_back("--option");
        args.push_back(option);
    }
    args.insert(args.end(), runnerArgs.begin(), runnerArgs.end());
    if (!_runner->start(args) || (!quiet && !_runner->waitConnected())) return false;
    // The socket lies in the runner's own directory, so the bus can be connected only after the
    // runner has been started.
    if (!_bus.connect(socket)) return false;
    // MQTT-Oribel: the database task is ready when the about document goes out.
    if (_variant.oribel() && waitPublished("p/response/about").empty()) return false;
    if (!quiet) return true;
    // Without the log line that tells, the runner has subscribed once it answers.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const size_t from = published();
        if (!put("/1", R"({"meta":{"id":1,"type":"/~/type/driver/test/bus"}})") ||
            !put("/cmd/1/service/ping", R"({"processingState":"request"})"))
            return false;
        if (!waitPublished("p/response/cmd/1/service/ping", "", from, 200ms).empty()) return true;
    }
    return false;
}

std::string BusPlatform::output() {
    // Usable in failure messages even when start() failed before creating the runner.
    std::string text = _runner ? _runner->child().output() : std::string();
    text += "---- bus events:\n";
    for (const std::string& event : _bus.events()) text += event + "\n";
    return text;
}

bool BusPlatform::createBasics(const std::string& channelMeta) {
    if (!put("/1", R"({"meta":{"id":1,"type":"/~/type/driver/test/bus"}})")) return false;
    // Only the MQTT-Tesk variant is sent driverInited, between the driver document and the
    // network. Nothing here waits for the driver to handle the puts; barrier() does that.
    if (!_variant.oribel() && !put("/cmd/1/service/driverInited", R"({"processingState":"request"})")) return false;
    return put("/2", R"({"meta":{"id":2,"type":"/~/type/network/test","eid":"sid7"}})") &&
           put("/3", R"({"meta":{"id":3,"type":"/~/type/channel/test","link":{"network":"/~/2"})" + channelMeta +
                         "}}");
}

bool BusPlatform::request(const std::string& method, const std::string& path, const std::string& body,
                          const std::string& headers, const std::string& msgId) {
    // The pieces are joined unescaped, so msgId, headers and body must already be valid JSON. A
    // first request("GET", "/3") sends {"method":"GET","reqID":1} to p/request/3.
    std::string payload = R"({"method":")" + method + R"(","reqID":)" + std::to_string(++_reqId);
    if (!msgId.empty()) payload += R"(,"msgID":)" + msgId;
    if (!headers.empty()) payload += R"(,"headers":)" + headers;
    if (!body.empty()) payload += R"(,"body":)" + body;
    payload += "}";
    return _platform.publishTo("p/request" + path, payload);
}

bool BusPlatform::barrier() {
    // Without this index an earlier answer for channel 3 would end the wait at once. The channel
    // must exist, so createBasics() comes first.
    const size_t from = published();
    return request("GET", "/3") && !waitPublished("p/response/3", R"("meta")", from).empty();
}

std::string BusPlatform::waitPublished(const std::string& topic, const std::string& text, size_t from,
                                       std::chrono::milliseconds timeout) {
    Client::Received found;
    // An empty result can also be a match whose payload is empty, not only a timeout.
    return _watcher.waitFor(topic, text, &found, timeout, from) ? found.payload : std::string();
}

int BusPlatform::countPublished(const std::string& topic, const std::string& text, size_t from) {
    // Counts in a snapshot without waiting, so a zero means something only after a barrier or
    // another awaited event. An empty text matches every payload on the topic.
    const std::vector<Client::Received> all = _watcher.received();
    int n = 0;
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].topic == topic && all[i].payload.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace tesk::testing::e2e
