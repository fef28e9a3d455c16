#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"

// A platform in front of the bus driver plug-in: a broker, the runner with the plug-in, an MQTT
// client that publishes the platform's requests and one that watches everything the runner
// publishes, and the test's end of the scripted bus.
namespace tesk::testing::e2e {

// The two MQTT variants of the runner.
struct Variant {
    const char* name;
    const char* mode;  // the runner's --mode
    bool oribel() const { return std::string(mode) == "oribel"; }
};
extern const Variant kVariants[2];

// One datapoint of a test device: its name (also its bus address) and the members of its "cfg"
// after the common ones, as JSON text (",..." or empty).
struct DpSpec {
    std::string name;
    std::string cfg;
};

// A device document "/~/<id>" in channel 3 with one function block "f" (eid "fb1") holding the
// datapoints; its eid is "dev<id>". id may be a temporary (negative) one, body id the one its
// meta carries; channel the URL of its channel.
std::string deviceDocument(int id, const std::vector<DpSpec>& dps, const std::string& channel = "/~/3",
                           int bodyId = 0);

class BusPlatform {
public:
    // A persistent broker keeps the sessions of the runner and of the watcher, whose session is
    // persistent too, across a restart: what the broker takes while the watcher is away still
    // reaches it.
    explicit BusPlatform(const Variant& variant, bool persistentBroker = false);
    ~BusPlatform();

    // Starts the runner with the driver option given (key=value; at most one, as the runner
    // takes one) and further runner arguments, and connects the bus. A log level among them may
    // hide the line that tells the runner is connected: then it waits for an answer instead.
    bool start(const std::vector<std::string>& options = {}, const std::vector<std::string>& runnerArgs = {});
    // The driver document 1, network 2 (eid "sid7") and channel 3 (linked to network 2) with
    // the channel meta members given (",..." or empty).
    bool createBasics(const std::string& channelMeta = "");
    // Publishes a request with method and body (JSON text, empty: none) for the path below
    // "/~" ("/10/fb/f/dp/t/dat"); headers as JSON object text or empty; a message id pairs it
    // with one of the driver's own requests.
    bool request(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& headers = "", const std::string& msgId = "");
    bool put(const std::string& path, const std::string& body) { return request("PUT", path, body); }

    // Asks for channel 3's whole document and waits for it: the driver has handled every
    // request published before.
    bool barrier();
    // The first publication at or after index from on topic whose payload holds text; its
    // payload, or an empty text after the timeout.
    std::string waitPublished(const std::string& topic, const std::string& text = "", size_t from = 0,
                              std::chrono::milliseconds timeout = 10s);
    // Publications so far on topic whose payload holds text, at or after index from.
    int countPublished(const std::string& topic, const std::string& text = "", size_t from = 0);
    size_t published() { return _watcher.receivedCount(); }
    // The topic of a datapoint's value document.
    static std::string datTopic(int device, const std::string& dp) {
        return "p/response/" + std::to_string(device) + "/fb/f/dp/" + dp + "/dat";
    }

    BusControl& bus() { return _bus; }
    Broker& broker() { return _broker; }
    int32_t brokerPort() const { return _broker.port(); }
    Client& watcher() { return _watcher; }
    Client& platform() { return _platform; }
    RunnerProcess& runner() { return *_runner; }
    // The runner's output and the bus events, for failure messages.
    std::string output();
    const Variant& variant() const { return _variant; }

private:
    Variant _variant;
    Broker _broker;
    Client _watcher;
    Client _platform{"platform"};
    std::unique_ptr<RunnerProcess> _runner;
    BusControl _bus;
    int _reqId = 0;
};

}  // namespace tesk::testing::e2e
