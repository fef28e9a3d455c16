#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/DriverDevice.h"

class LtLtLogicalChannel;
namespace tesk::lon_driver {
class HostDevice;
}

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

// The driver set up for CP files while it lives: interface files below this folder's "res/", a
// quick transfer engine, its bus strategy, the driver's timers reaching its queue.
struct CpFileDriver {
    explicit CpFileDriver(StackFixture& s);
    ~CpFileDriver();
};

// A host node built from "cpdevice.xif" in domain 42, subnet 1: the device on the simulated
// network whose files the driver's device of that type transfers. Its file 1 ("writable") holds
// the 128 bytes 0x80, 0x81, ..; file 2 ("constant") 02 58. The files live in a folder of their own.
struct CpFilePeer {
    CpFilePeer();
    ~CpFilePeer();
    // Registers the node on channel as node nodeId under the stack key, configured (fatal failures).
    void start(LtLtLogicalChannel& channel, int nodeId, int32_t key = 7);
    std::vector<uint8_t> bytes(int32_t file, int32_t offset, int32_t length);

    std::string folder;
    std::unique_ptr<lon_driver::HostDevice> node;
};

// The device the driver builds from "cpdevice.xif"; its file-transfer variables get the types a
// full type library names (withDirectory: also the directory address). extraMeta: further
// members of its meta, each followed by a comma.
lon_driver::DriverDevice& cpFileDevice(StackFixture& s, int subnet, int node, bool withDirectory,
                                       const std::string& extraMeta = "");
// The device's datapoint of that name in any of its blocks; null when there is none.
lon_driver::DriverDp* dpNamed(lon_driver::DriverDevice& d, const std::string& name);

// A free UDP port of 127.0.0.2 (the kernel's choice, given back at once).
int freeIpPort();

}  // namespace tesk::testing
