#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/DriverDevice.h"

namespace tesk::testing {

// A LON driver (never started, as CoreFixture) on the stack stand-in's network with the
// interfaces "LON1" and "lo" and the network's timers a quarter as long; documents of its
// related-object cache, channels and devices made through the driver's own factories. The
// devices the driver runs are stopped before the driver goes.
struct StackFixture {
    StackFixture();
    ~StackFixture();

    // The driver's resource folder is the binding tests' (interface files below
    // "type/dev/LON/Maker/"); the options are the driver's.
    void useTestResources(const std::map<std::string, std::string>& options = {});
    // The channel of LON1: its interface document "/~/40" and an FT-10 channel linked to it.
    lon_driver::DriverChannel& addLon1Channel(const std::string& extraMeta = "");
    // Caches a document under "/~/<id>".
    void cacheIface(int id, const std::string& path, const std::string& cls = "tty");
    void cacheNiface(int id, const std::string& address);
    void cacheHost(int id, const std::string& address, bool local = true);
    // A channel of the sub type; extraMeta: further members of its meta (links, hardwareType).
    lon_driver::DriverChannel& addChannel(const std::string& subType, const std::string& extraMeta = "");
    // A device of the driver's factory from its meta JSON, added as the platform adds one (its
    // onCreate runs); the driver owns it.
    lon_driver::DriverDevice& addDevice(const std::string& metaJson);
    // Links both halves of a router to each other.
    static void pair(lon_driver::DriverDevice& a, lon_driver::DriverDevice& b);
    // The received values the driver's queue holds for rid, oldest first (the queue is
    // emptied).
    std::vector<json::Value> valuesFor(int64_t rid, std::vector<bool>* successes = nullptr);

    CoreFixture f;
};

// What f logs at debug level.
std::string debugLog(const std::function<void()>& f);

// The domain of the tests' devices and a device of the simulated network.
extern const uint8_t kDomainId[1];
extern const uint8_t kLonDeviceId[6];
// The address member of a device's meta: domain entry 0 in domain 42 and further members.
std::string domainAddress(int subnet, int node, const std::string& more = "");
// The "channel" link member of a device's meta links.
std::string channelLink(const lon_driver::DriverChannel& channel);
// A configured device of domain 42 on LON1 with kLonDeviceId.
void addLonDevice(int subnet, int node);
// A Query Status through the host network interface; false without one.
bool queryStatus(int subnet, int node);
// The driver's reference count of the LON interface's channel; 0 when it is not open.
int refCountOf(StackFixture& s, const std::string& name);

// The NI and the IP half of a router on an IP-852 channel of 127.0.0.2 (the NI on a port the
// kernel chooses, or with niOnDefaultPort on the default port it takes itself; the IP half on
// 1627 unless ipHalfExtra gives "ipPort"), the LON half and a device (subnet 5, node 3) on
// LON1. Nothing is started.
struct Ip852Setup {
    explicit Ip852Setup(StackFixture& s, const std::string& ipHalfExtra = "", const std::string& lonHalfExtra = "",
                        bool niOnDefaultPort = false);
    lon_driver::DriverChannel* ip852 = nullptr;
    lon_driver::DriverChannel* lon = nullptr;
    lon_driver::DriverDevice* ni = nullptr;
    lon_driver::DriverDevice* lonHalf = nullptr;
    lon_driver::DriverDevice* ipHalf = nullptr;
};

// A free UDP port of 127.0.0.2 (the kernel's choice, given back at once).
int freeIpPort();

}  // namespace tesk::testing
