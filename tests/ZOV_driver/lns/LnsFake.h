#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/lns/LnsDbManagerInterface.h"
#include "ZOV_driver/lns/LnsImportRecords.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/json/Value.h"

namespace tesk::json {
// Failures show the JSON text.
inline void PrintTo(const Value& value, std::ostream* out) { *out << value.stringify(0); }
}  // namespace tesk::json

namespace tesk::testing {

struct FakeLnsChannel {
    lon_driver::ChannelParameter record;
    std::vector<lon_driver::DeviceParameter> devices;
    std::vector<lon_driver::RouterParameter> routers;
};

struct FakeLnsNetwork {
    std::string name;
    std::string domainId;
    int32_t handle = -1;
    std::vector<FakeLnsChannel> channels;
    std::vector<lon_driver::UpdateSubsystemParameter> members;
    std::vector<std::string> subsystems;  // what getSubsystems lists
};

// A database manager that replays a scripted database through the callbacks in the order the
// real one calls them: every network, and for the one named its channels, each followed by its
// devices and routers, then its subsystem members. The ids the callbacks return flow into the
// records that follow (network id into channels, channel id into devices and routers), as do
// the network's domain id. Every call is written to the journal.
class FakeLnsManager : public lon_driver::LnsDbManagerInterface {
public:
    int32_t demo() override;
    int32_t getSubsystems(const char* networkName, std::vector<json::Value*>& out) override;
    int32_t getResourceFiles(std::vector<json::Value*>& out) override;
    int32_t init() override;
    int32_t getNetworks(const char* networkName) override;
    void setNetworkCallback(lon_driver::LnsOwnerCallback callback) override;
    void setChannelCallback(lon_driver::LnsOwnerCallback callback) override;
    void setDeviceCallback(lon_driver::LnsOwnerCallback callback) override;
    void setRouterCallback(lon_driver::LnsOwnerCallback callback) override;
    void setUpdateSubsystemCallback(lon_driver::LnsOwnerCallback callback) override;

    std::vector<FakeLnsNetwork> networks;
    std::vector<std::string> resourceFiles;
    void* owner = nullptr;
    // getNetworks stops after this many records of one call (-1: never), as a failing
    // database would.
    int stopAfter = -1;
    std::vector<std::string> journal;

private:
    // False once the record limit is reached.
    bool deliver(lon_driver::LnsOwnerCallback callback, const void* record, int32_t& result);

    lon_driver::LnsOwnerCallback _network = nullptr;
    lon_driver::LnsOwnerCallback _channel = nullptr;
    lon_driver::LnsOwnerCallback _device = nullptr;
    lon_driver::LnsOwnerCallback _router = nullptr;
    lon_driver::LnsOwnerCallback _subsystem = nullptr;
    int _delivered = 0;
};

// The database of the demo: North (handle 1, domain A1B2C3) with "Hall bus" (transceiver 4,
// handle 1: NI 1, Pump 1 = 2, Küche Licht = 3), "Yard bus" (unknown transceiver, handle 2:
// Gate = 4 with a key), router "Hall-Yard" (7, class 4) between them and the subsystems Hall
// (2, 3, router 7), Hall/Lights (3), Yard (4); South (handle 2, domain 0F) with "Main" (154,
// handle 1: Boiler = 2) in "Plant room".
std::vector<FakeLnsNetwork> demoDatabase();

// One network of devices devices: 20 per channel (transceiver 4, channel handle = its number
// from 1), device handles from 1 with their Neuron IDs, a router per 10 devices between a
// channel and the next (router handles from 1), and two subsystem memberships per device.
FakeLnsNetwork generatedNetwork(const std::string& name, int devices);
// Networks of database text as it may come: texts of any bytes and length, malformed Neuron
// IDs and domains, handles of any sign (repeated too), unknown transceivers, members of any
// handle and path. The same seed gives the same database.
std::vector<FakeLnsNetwork> randomDatabase(uint32_t seed);

// The demo description (scripts/demo/lns-two-networks.json) as JSON, for tests to change.
json::Value sampleDescription();
std::string samplePath();

// Records every RestRequest the driver sends out: "PUT /~/-3 {...}".
class RecordingRouter : public base::MessageRouter {
public:
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override;
    int64_t getMessageCount() override { return static_cast<int64_t>(lines.size()); }
    std::vector<std::string> lines;
};

// A LON driver in driver mode "lns" that is never started, whose manager is the fake.
class LnsTestDriver : public lon_driver::LonDriver {
public:
    LnsTestDriver();
    ~LnsTestDriver() override;

    lon_driver::LnsDbManagerInterface* createLnsDbManager() override;
    // When set, the factory gives this manager (not owned) instead of the fake.
    lon_driver::LnsDbManagerInterface* manager = nullptr;
    void runInit() { init(); }
    void importNetwork(const std::string& name) { importLnsDatabase(name); }
    using LonDriver::getResourceFiles;
    using LonDriver::getSubsystems;

    FakeLnsManager fake;
    bool giveManager = true;
    int factoryCalls = 0;
    RecordingRouter router;
};

// The driver's documents as JSON (their configuration), in the order of its tables.
std::vector<json::Value> networksOf(const lon_driver::LonDriver& driver);
std::vector<json::Value> channelsOf(const lon_driver::LonDriver& driver);
std::vector<json::Value> devicesOf(const lon_driver::LonDriver& driver);
// The device document labelled so; a null value when there is none (or several: the first).
json::Value deviceLabelled(const lon_driver::LonDriver& driver, const std::string& label, int nth = 0);
json::Value channelLabelled(const lon_driver::LonDriver& driver, const std::string& label, int nth = 0);
json::Value deviceWithHandle(const lon_driver::LonDriver& driver, int32_t handle);
json::Value networkLabelled(const lon_driver::LonDriver& driver, const std::string& label);
int countLabelled(const std::vector<json::Value>& documents, const std::string& label);
// "/~/" + the document's id.
std::string linkOf(const json::Value& document);

}  // namespace tesk::testing
