#pragma once
// A LON driver on the stand-in with its local network interface and the configuration-server
// scanner block on it, as a platform would set them up; the test's thread is the driver's
// thread (pump hands it the driver's queue records), the platform side is a router that keeps
// what the driver sends and confirms the devices the driver creates.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tesk/base/MessageRouter.h"
#include "tesk/json/Value.h"

namespace tesk::base {
class StaticMessage;
}
namespace tesk::driver {
class Device;
}
namespace tesk::lon_driver {
class DriverChannel;
class DriverDevice;
class LonDriver;

// Opens the driver's own start and its queue handling for tests.
class LonDriverTestAccess {
public:
    static void init(LonDriver& driver);
    static void processRecord(LonDriver& driver, base::StaticMessage& record);
};
}  // namespace tesk::lon_driver
namespace tesk::lon_ltip_config_server {
class CfgSrvDriverChannel;
class LonIpScanner;
}  // namespace tesk::lon_ltip_config_server

namespace cfgsrv_test {

// What reached the platform; a device the driver creates is confirmed under a new id of the
// platform's, as the platform does. Safe from any thread.
class PlatformRouter : public tesk::base::MessageRouter {
public:
    struct Sent {
        std::string method;
        std::string url;
        std::string body;  // compact JSON, "" without body
    };

    bool send(tesk::base::Message* message, int32_t timeoutMs, tesk::base::MessageQueue::MessagePrio prio) override;
    int64_t getMessageCount() override;

    void setDriverQueue(tesk::base::MessageQueue* queue) { _queue = queue; }
    std::vector<Sent> sent();
    size_t count(const std::string& method, const std::string& urlPart);
    void clear();

    bool confirmCreates = true;

private:
    std::mutex _lock;
    std::vector<Sent> _sent;
    tesk::base::MessageQueue* _queue = nullptr;
    int _nextId = 1000;
};

struct WorldOptions {
    uint16_t port = 0;              // "cfgSrvPort"; 0: a free one
    std::string portJson;           // "cfgSrvPort" as this JSON text instead (e.g. "null")
    double timeScale = 0.05;        // "cfgSrvTimeScale"
    const char* mode = "standard";  // "mode"
    bool autoMember = true;         // "autoMember" "true" (else "false")
    bool enable = true;
    bool authentication = false;
    std::string key;             // "authenticationKey"
    std::string dump;            // "configurationDump"
    std::string existing = R"({"installed":[],"autoinstall":[]})";
    std::map<std::string, std::string> options;  // more driver settings
    bool initialise = true;      // the driver finishes its initialisation
};

class ServedChannelWorld {
public:
    explicit ServedChannelWorld(const WorldOptions& options = WorldOptions());
    ~ServedChannelWorld();
    ServedChannelWorld(const ServedChannelWorld&) = delete;
    ServedChannelWorld& operator=(const ServedChannelWorld&) = delete;

    // Handles the driver queue's records for ms (timers, engine messages, requests).
    void pump(int ms);
    // Pumps until the condition holds; false when ms passed first.
    bool pumpUntil(const std::function<bool()>& condition, int ms);

    // The platform writes a datapoint of the scanner block.
    void writeDp(const std::string& name, const std::string& jsonValue);
    // The platform puts the device's document back with these address values changed (JSON
    // text values by key) or deletes it.
    void putDevice(tesk::lon_driver::DriverDevice& device, const std::map<std::string, std::string>& address);
    void deleteDevice(tesk::lon_driver::DriverDevice& device);
    // The platform puts a device document of its own (with its id) to the driver.
    void putNewDevice(const std::string& documentJson);
    // A driver service command with arguments (a JSON object text); its processing state and
    // result ("" without) as "done", "error {...}".
    std::string command(const std::string& name, const std::string& argsJson = "{}");
    // The driver finishes its initialisation ("driverInited").
    void initialise();

    // The "/~/type/dev/configServer" documents of the driver with a positive id.
    std::vector<tesk::lon_driver::DriverDevice*> routerDevices();
    tesk::lon_driver::DriverDevice* routerByNeuronId(const std::string& hex);
    // "a,b" of the document's set status flags, in document order.
    static std::string statusOf(const tesk::lon_driver::DriverDevice& device);
    static bool hasStatus(const tesk::lon_driver::DriverDevice& device, const std::string& word);
    // The scanner datapoint's value as compact JSON ("(none)").
    std::string dp(const std::string& name);
    // The ids of "existing".
    std::vector<int> existingIds();

    tesk::lon_driver::LonDriver& driver() { return *_driver; }
    tesk::lon_ltip_config_server::LonIpScanner* scanner() const { return _scanner; }
    tesk::lon_ltip_config_server::CfgSrvDriverChannel* channel() const;
    tesk::lon_driver::DriverDevice* ni() const { return _ni; }
    uint16_t port() const { return _port; }
    // The URI text of the driver's IP channel (router documents link it).
    std::string channelUri() const;
    // A router document of the platform's with this id on the IP channel at address:port.
    std::string routerDocument(int id, const std::string& address, int port, const std::string& uniqueId,
                               const std::string& extraAddressJson = "") const;

    PlatformRouter router;
    // What pump saw: engine update messages handled, and the longest the driver queue was.
    uint64_t updateMessages = 0;
    uint32_t queuePeak = 0;

private:
    std::unique_ptr<tesk::lon_driver::LonDriver> _driver;
    tesk::lon_driver::DriverChannel* _lonChannel = nullptr;
    tesk::lon_driver::DriverDevice* _ni = nullptr;
    tesk::lon_ltip_config_server::LonIpScanner* _scanner = nullptr;
    uint16_t _port = 0;
};

}  // namespace cfgsrv_test
