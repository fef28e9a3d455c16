/*
 * Stands in for the LNS database and the message router so that the import code of the LON driver
 * can be tested without either. A test fills the fake manager's networks, by hand or from one of
 * the builders, and LnsTestDriver hands that manager to the driver through its factory method. An
 * import then calls getNetworks, which pushes the records into the driver through the callbacks
 * registered before, with the driver as owner. What the driver sends out ends up as text lines in
 * the recording router, and the helpers at the end turn the driver's tables into JSON for
 * comparison.
 */
#include "LnsFake.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <random>

#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Network.h"

namespace tesk::testing {

using lon_driver::ChannelParameter;
using lon_driver::DeviceParameter;
using lon_driver::NetworkParameter;
using lon_driver::RouterParameter;
using lon_driver::UpdateSubsystemParameter;

// ---- the fake manager ------------------------------------------------------------------------

int32_t FakeLnsManager::demo() {
    journal.push_back("demo");
    return 0;
}

// Each name becomes a newly allocated value that is not freed here, so ownership passes to the
// caller along with the vector. Entries are appended and whatever the vector already holds stays.
// Networks sharing the name all contribute, while an unknown or null name adds nothing and still
// returns 0.
int32_t FakeLnsManager::getSubsystems(const char* networkName, std::vector<json::Value*>& out) {
    journal.push_back(std::string("getSubsystems(") + (networkName != nullptr ? networkName : "null") + ")");
    if (networkName == nullptr) return 0;
    for (const FakeLnsNetwork& network : networks)
        if (network.name == networkName)
            for (const std::string& name : network.subsystems) out.push_back(new json::Value(name));
    return 0;
}

int32_t FakeLnsManager::getResourceFiles(std::vector<json::Value*>& out) {
    journal.push_back("getResourceFiles");
    for (const std::string& name : resourceFiles) out.push_back(new json::Value(name));
    return 0;
}

int32_t FakeLnsManager::init() {
    journal.push_back("init");
    return 0;
}

// Like the other setters, this only stores the pointer and writes a journal line, so a test can
// check which callbacks were registered and in what order. A later call replaces the earlier
// callback.
void FakeLnsManager::setNetworkCallback(lon_driver::LnsOwnerCallback callback) {
    journal.push_back("setNetworkCallback");
    _network = callback;
}
void FakeLnsManager::setChannelCallback(lon_driver::LnsOwnerCallback callback) {
    journal.push_back("setChannelCallback");
    _channel = callback;
}
void FakeLnsManager::setDeviceCallback(lon_driver::LnsOwnerCallback callback) {
    journal.push_back("setDeviceCallback");
    _device = callback;
}
void FakeLnsManager::setRouterCallback(lon_driver::LnsOwnerCallback callback) {
    journal.push_back("setRouterCallback");
    _router = callback;
}
void FakeLnsManager::setUpdateSubsystemCallback(lon_driver::LnsOwnerCallback callback) {
    journal.push_back("setUpdateSubsystemCallback");
    _subsystem = callback;
}

// Passes one record to the driver and leaves the callback's return value in result. The limit is
// checked before the call: with stopAfter = 2 two records go through and the third attempt returns
// false, leaving result as it was; 0 refuses even the first. The callback must not be null.
bool FakeLnsManager::deliver(lon_driver::LnsOwnerCallback callback, const void* record, int32_t& result) {
    if (stopAfter >= 0 && _delivered >= stopAfter) return false;
    ++_delivered;
    result = callback(owner, record);
    return true;
}

// Replays the script, or with a null name just lists the networks. A stop at the record limit also
// returns 0, so the caller can't tell it from a complete run by the return value.
int32_t FakeLnsManager::getNetworks(const char* networkName) {
    journal.push_back(std::string("getNetworks(") + (networkName != nullptr ? networkName : "null") + ")");
    // The limit counts per call, so a second import on the same fake starts again from zero.
    _delivered = 0;
    int32_t result = 0;
    for (const FakeLnsNetwork& network : networks) {
        NetworkParameter net;
        net._name = network.name;
        const bool selected = networkName != nullptr && network.name == networkName;
        // Networks that were not asked for carry only their name; domain id and handle keep the
        // record's defaults.
        if (selected) {
            net._domainId = network.domainId;
            net._handle = network.handle;
        }
        if (!deliver(_network, &net, result)) return 0;
        if (!selected) continue;
        // The id must be saved now, because result is overwritten by every later delivery. The
        // same holds for channelId below.
        const int32_t networkId = result;
        for (const FakeLnsChannel& channel : network.channels) {
            ChannelParameter ch = channel.record;
            ch._networkId = networkId;
            if (!deliver(_channel, &ch, result)) return 0;
            const int32_t channelId = result;
            // The loop works on copies, so the ids filled in here never reach the script and the
            // same database can be replayed again.
            for (DeviceParameter device : channel.devices) {
                device._channelId = channelId;
                device._domainId = network.domainId;
                if (!deliver(_device, &device, result)) return 0;
            }
            for (RouterParameter router : channel.routers) {
                router._channelId = channelId;
                router._domainId = network.domainId;
                if (!deliver(_router, &router, result)) return 0;
            }
        }
        // This is the one callback that may be left unset; then the members are skipped and the
        // next network follows.
        if (_subsystem == nullptr) continue;
        for (const UpdateSubsystemParameter& member : network.members)
            if (!deliver(_subsystem, &member, result)) return 0;
    }
    return 0;
}

// ---- the demo database -----------------------------------------------------------------------

namespace {

// Fills in what the tests vary and one fixed program id; the remaining fields keep their defaults
// until the caller sets them.
DeviceParameter deviceRecord(const std::string& name, int32_t handle, const std::string& neuronId, int32_t subnet,
                             int32_t node) {
    DeviceParameter d;
    d._name = name;
    d._handle = handle;
    d._neuronId = neuronId;
    d._subnet = subnet;
    d._nodeId = node;
    d._programId = "9FFFFF0500000000";
    return d;
}

// Describes a router as seen from one channel: neuronId is the side on that channel, farNeuronId
// the opposite one. Both sides get the same program id.
RouterParameter routerRecord(const std::string& name, int32_t handle, const std::string& neuronId,
                             const std::string& farNeuronId, int32_t subnet) {
    RouterParameter r;
    r._name = name;
    r._handle = handle;
    r._subnet = subnet;
    r._nodeId = 1;
    r._neuronId = neuronId;
    r._farNeuronId = farNeuronId;
    r._programId = "80000101010101A0";
    r._farProgramId = r._programId;
    r._routerMode = 2;
    return r;
}

// The path is given relative to the subsystem root, so "Hall/Lights" is stored as
// "sys/opt/subsystem/Hall/Lights".
UpdateSubsystemParameter member(int32_t handle, const std::string& path, int32_t index, bool router) {
    UpdateSubsystemParameter m;
    m._handle = handle;
    m._path = "sys/opt/subsystem/" + path;
    m._subsystemIndex = index;
    m._isRouter = router;
    return m;
}

}  // namespace

std::vector<FakeLnsNetwork> demoDatabase() {
    FakeLnsNetwork north;
    north.name = "North";
    north.domainId = "A1B2C3";
    north.handle = 1;
    FakeLnsChannel hall;
    hall.record._name = "Hall bus";
    hall.record._transceiverId = 4;
    hall.record._handle = 1;
    DeviceParameter ni = deviceRecord("LNS NI", 1, "00D071000001", 1, 126);
    ni._type = "LNSNetworkInterface";
    DeviceParameter pump = deviceRecord("Pump 1", 2, "00D071000002", 1, 2);
    pump._template = "pump.tpl";
    pump._eid = "pump.eid";
    pump._description = "circulation";
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the "c" of "che" would become part of \xbc.
    hall.devices = {ni, pump, deviceRecord("K\xc3\xbc" "che Licht", 3, "00D071000003", 1, 3)};
    hall.routers = {routerRecord("Hall-Yard", 7, "00D0710000A2", "00D0710000A1", 1)};
    FakeLnsChannel yard;
    yard.record._name = "Yard bus";
    yard.record._transceiverId = -1;
    yard.record._handle = 2;
    DeviceParameter gate = deviceRecord("Gate", 4, "00D071000004", 2, 4);
    gate._authenticationKey = "0123456789AB";
    yard.devices = {gate};
    // The same router as on the hall channel, with the same handle 7 but the two Neuron IDs
    // swapped, since it is now seen from its other side.
    yard.routers = {routerRecord("Hall-Yard", 7, "00D0710000A1", "00D0710000A2", 2)};
    north.channels = {hall, yard};
    // Device 3 is listed twice, under Hall and under Hall/Lights, so one device has several
    // memberships. These paths separate levels with a slash, the subsystem list below with a dot.
    north.members = {member(2, "Hall", 1, false), member(3, "Hall", 1, false), member(7, "Hall", 1, true),
                     member(3, "Hall/Lights", 1, false), member(4, "Yard", 2, false)};
    north.subsystems = {"Hall", "Hall.Lights", "Yard"};

    FakeLnsNetwork south;
    south.name = "South";
    south.domainId = "0F";
    south.handle = 2;
    FakeLnsChannel main;
    main.record._name = "Main";
    main.record._transceiverId = 154;
    main.record._handle = 1;
    // Handle 2 also belongs to Pump 1 in North: handles are unique within a network, not across
    // networks.
    main.devices = {deviceRecord("Boiler", 2, "00D071000102", 1, 2)};
    south.channels = {main};
    south.members = {member(2, "Plant room", 1, false)};
    south.subsystems = {"Plant room"};
    return {north, south};
}

FakeLnsNetwork generatedNetwork(const std::string& name, int devices) {
    FakeLnsNetwork network;
    network.name = name;
    network.handle = 1;
    network.domainId = "A1B2C3";
    // Rounds up, so 40 devices need 2 channels and 41 need 3. With 0 devices there are no
    // channels, and neither loop below runs.
    const int channels = (devices + 19) / 20;
    network.channels.resize(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        FakeLnsChannel& channel = network.channels[static_cast<std::size_t>(c)];
        channel.record._name = "Channel " + std::to_string(c + 1);
        channel.record._transceiverId = 4;
        channel.record._handle = c + 1;
    }
    char neuronId[16];
    for (int d = 0; d < devices; ++d) {
        const int handle = d + 1;
        // Five fixed characters and seven hex digits give the 12 of a Neuron ID, which fits the
        // buffer with its terminator. Device 1 gets 00D070000001; the routers use 00D08 instead,
        // so the two ranges don't meet.
        std::snprintf(neuronId, sizeof neuronId, "00D07%07X", static_cast<unsigned>(handle));
        // Subnets run from 1 to 255 and nodes from 1 to 20. Device 21 (d = 20) is the first on the
        // second channel, with subnet 2 and node 1; channel 256 starts again at subnet 1.
        DeviceParameter device = deviceRecord("Device " + std::to_string(handle), handle, neuronId, 1 + d / 20 % 255,
                                              1 + d % 20);
        network.channels[static_cast<std::size_t>(d / 20)].devices.push_back(device);
        network.members.push_back(member(handle, "Area " + std::to_string(d / 100), 1, false));
        // The two memberships group the devices differently: device 26 (d = 25) is in "Area 0" and
        // in "Kind 4/Floor 1".
        const std::string kind = "Kind " + std::to_string(d % 7) + "/Floor " + std::to_string(d / 20);
        network.members.push_back(member(handle, kind, 2, false));
    }
    // Router r joins channel (r - 1) / 2 and the next one (the first, for the last).
    for (int r = 1; r <= devices / 10; ++r) {
        const int near = (r - 1) / 2 % channels;
        const int far = (near + 1) % channels;
        // With a single channel the next one is the channel itself, so 20 devices give no routers
        // at all. This then holds for every r, hence break.
        if (near == far) break;
        // Each router takes two consecutive numbers, 2r and 2r + 1: router 1 has 2 and 3, router 2
        // has 4 and 5, so no Neuron ID is used twice.
        std::snprintf(neuronId, sizeof neuronId, "00D08%07X", static_cast<unsigned>(2 * r));
        const std::string a = neuronId;
        std::snprintf(neuronId, sizeof neuronId, "00D08%07X", static_cast<unsigned>(2 * r + 1));
        const std::string b = neuronId;
        RouterParameter side = routerRecord("Router " + std::to_string(r), r, a, b, 2);
        network.channels[static_cast<std::size_t>(near)].routers.push_back(side);
        side._neuronId = b;
        side._farNeuronId = a;
        network.channels[static_cast<std::size_t>(far)].routers.push_back(side);
        // Router handles overlap with device handles, so only the router flag tells router 3 from
        // device 3. The membership is added once although the router is listed on two channels.
        network.members.push_back(member(r, "Area " + std::to_string(r / 10), 1, true));
    }
    return network;
}

std::vector<FakeLnsNetwork> randomDatabase(uint32_t seed) {
    std::mt19937 random(seed);
    // Gives 0 to n - 1; n must be positive. Every value comes from this one generator, so adding
    // or removing a draw changes all that follows and with it the database a seed stands for.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    auto text = [&]() {
        static const char* const samples[] = {"", "A1B2C3", "0F", "0123456789AB", "a1b2c", "xyz", "00D071000001",
                                              "00d0710000", "sys//x", "/", "%2F", "K\xc3\xbc\x63he"};
        // Two of three texts come from the samples, the rest are 0 to 39 random bytes, which may
        // include NUL and invalid UTF-8. The 12 must match the number of samples; so must the one
        // in number below.
        if (pick(3) != 0) return std::string(samples[pick(12)]);
        std::string out(static_cast<std::size_t>(pick(40)), '\0');
        for (char& c : out) c = static_cast<char>(random() & 0xFF);
        return out;
    };
    auto number = [&]() {
        // The smallest int32_t is written as a subtraction because 2147483648 doesn't fit an int,
        // and the minus is applied only after the literal is read.
        static const int32_t samples[] = {-1, 0, 1, 2, 3, 7, -5, 32767, -32768, 65542, 2147483647, -2147483647 - 1};
        return samples[pick(12)];
    };
    std::vector<FakeLnsNetwork> networks(static_cast<std::size_t>(1 + pick(3)));
    for (FakeLnsNetwork& network : networks) {
        // Half of the networks are called "N", so names often repeat, and an import of "N" then
        // replays each of them.
        network.name = pick(2) != 0 ? "N" : text();
        network.domainId = text();
        network.handle = number();
        network.channels.resize(static_cast<std::size_t>(pick(4)));
        for (FakeLnsChannel& channel : network.channels) {
            channel.record._name = text();
            channel.record._handle = number();
            // Half of the transceivers come from the extreme samples, the others lie between -1
            // and 298.
            channel.record._transceiverId = pick(2) != 0 ? number() : pick(300) - 1;
            channel.devices.resize(static_cast<std::size_t>(pick(6)));
            for (DeviceParameter& device : channel.devices) {
                device = deviceRecord(text(), number(), text(), number(), number());
                device._type = pick(3) == 0 ? text() : (pick(2) != 0 ? "LNSNetworkInterface" : "");
                device._authenticationKey = text();
                device._template = text();
                device._location = text();
            }
            channel.routers.resize(static_cast<std::size_t>(pick(3)));
            for (RouterParameter& router : channel.routers) {
                router = routerRecord(text(), number(), text(), text(), number());
                router._routerMode = pick(6) - 1;
                router._authenticationKey = text();
            }
        }
        network.members.resize(static_cast<std::size_t>(pick(8)));
        for (UpdateSubsystemParameter& m : network.members) {
            m = member(number(), text(), number(), pick(2) != 0);
            // A quarter of the members lose the usual subsystem prefix and get a bare text as
            // path.
            if (pick(4) == 0) m._path = text();
        }
    }
    return networks;
}

// ---- driver and router -----------------------------------------------------------------------

bool RecordingRouter::send(base::Message* message, int32_t, base::MessageQueue::MessagePrio) {
    // The router owns the message from here on, so it is deleted on return whatever its type; a
    // sender must not touch it afterwards. Messages other than a RestRequest leave no line but are
    // still reported as sent.
    std::unique_ptr<base::Message> owned(message);
    if (auto* request = dynamic_cast<driver::RestRequest*>(message))
        lines.push_back(request->getMethodAsString() + " " + request->getUri().toString() +
                        (request->hasBody() ? " " + request->getBody().stringify(0) : std::string()));
    return true;
}

// The low-level task is stopped and the router set before a test can use the driver, so that
// requests are recorded. As owner of the fake, the driver is what each callback receives as its
// first argument.
LnsTestDriver::LnsTestDriver() : LonDriver(0) {
    getLowLevelTask()->stop();
    setMessageRouter(&router);
    setDriverMode("lns");
    fake.owner = this;
}

// The router is a member and is destroyed before the LonDriver base, so the base must no longer
// point to it when its own destructor runs.
LnsTestDriver::~LnsTestDriver() { setMessageRouter(nullptr); }

// Calls are counted even when they yield null. giveManager = false wins over a manager that is
// set. The result stays owned by the test or by this object.
lon_driver::LnsDbManagerInterface* LnsTestDriver::createLnsDbManager() {
    ++factoryCalls;
    if (!giveManager) return nullptr;
    return manager != nullptr ? manager : &fake;
}

std::string samplePath() { return std::string(TESK_SOURCE_DIR) + "/scripts/demo/lns-two-networks.json"; }

// Reads and parses the file anew on each call, so a test can change its copy without affecting
// another. TESK_SOURCE_DIR must be defined by the build.
json::Value sampleDescription() {
    std::ifstream in(samplePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    json::Value v;
    (void)json::Converter().convertToJson(text.str(), v);
    return v;
}

namespace {

template <class Map>
std::vector<json::Value> documentsOf(const Map& map) {
    std::vector<json::Value> out;
    for (const auto& entry : map) {
        json::Value v(json::JT_Object);
        // An entry without an object or configuration still adds an empty JSON object, so
        // positions and counts match the driver's table.
        if (entry.second != nullptr && entry.second->getCfg() != nullptr) entry.second->getCfg()->toJson(v);
        out.push_back(v);
    }
    return out;
}

// nth counts from 0 and drops only on a label match, because && stops at the first false
// condition: with nth = 1 the first match lowers it to 0 and the second is returned. A negative
// nth finds nothing.
json::Value labelled(const std::vector<json::Value>& documents, const std::string& label, int nth) {
    for (const json::Value& d : documents)
        if (d["meta"]["label"].isString() && d["meta"]["label"].asString() == label && nth-- == 0) return d;
    return json::Value();
}

}  // namespace

// Each call builds new JSON, so the result is a snapshot that doesn't follow later changes in the
// driver.
std::vector<json::Value> networksOf(const lon_driver::LonDriver& driver) { return documentsOf(driver.getNetworks()); }
std::vector<json::Value> channelsOf(const lon_driver::LonDriver& driver) { return documentsOf(driver.getChannels()); }
std::vector<json::Value> devicesOf(const lon_driver::LonDriver& driver) { return documentsOf(driver.getDevices()); }

json::Value deviceLabelled(const lon_driver::LonDriver& driver, const std::string& label, int nth) {
    return labelled(devicesOf(driver), label, nth);
}
json::Value channelLabelled(const lon_driver::LonDriver& driver, const std::string& label, int nth) {
    return labelled(channelsOf(driver), label, nth);
}
// Returns the first match in table order, or a null value. Where two imported networks share a
// handle, as the demo's do with 2, looking up by label is the clearer choice.
json::Value deviceWithHandle(const lon_driver::LonDriver& driver, int32_t handle) {
    for (const json::Value& d : devicesOf(driver))
        if (d["meta"]["handle"].asInt32() == handle) return d;
    return json::Value();
}

json::Value networkLabelled(const lon_driver::LonDriver& driver, const std::string& label) {
    return labelled(networksOf(driver), label, 0);
}

// Takes documents instead of the driver, so one function serves networks, channels and devices.
// Documents whose label is missing or not a string don't count.
int countLabelled(const std::vector<json::Value>& documents, const std::string& label) {
    int n = 0;
    for (const json::Value& d : documents)
        if (d["meta"]["label"].isString() && d["meta"]["label"].asString() == label) ++n;
    return n;
}

std::string linkOf(const json::Value& document) { return "/~/" + std::to_string(document["meta"]["id"].asInt32()); }

}  // namespace tesk::testing
