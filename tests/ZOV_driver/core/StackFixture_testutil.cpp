/*
 * Supplies the driver tests with a LON driver on a simulated network and with builders for the
 * documents, channels and devices placed on it. The builders compose JSON text, parse it into a
 * schema object and pass it through the driver's factories, so related documents have to be cached
 * before a channel or device links to them. On top of this stand two larger setups: an IP-852
 * router with both halves, and a pair for file transfer made of a configured driver and a host
 * node acting as its peer. The simulated network, the file folder and the timer registry are
 * shared by the whole process, which is why constructors and destructors set and reset them.
 */
#include "StackFixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "../../support/LogCapture.h"
#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/hostnode/HostDevice.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/BusCallbackMessage_valueReceived.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"

namespace tesk::testing {

namespace {

// Parses the text as a T and stores it under "/~/<id>". The callers write the same id into the
// document's meta, so key and content agree.
template <class T>
void cache(lon_driver::LonDriver& d, int id, const std::string& text) {
    T object;
    base::JsonParsingStack stack;
    // A fatal failure returns from this helper only: the cache stays unchanged and the calling
    // test runs on.
    ASSERT_TRUE(object.fromJson(json(text), stack)) << stack.getErrorString();
    d.getRelatedObjectTable()->updateCache("/~/" + std::to_string(id), &object);
}

}  // namespace

StackFixture::StackFixture() {
    // The simulated network is static state, so whatever an earlier test left is cleared before
    // this fixture adds its interface and time scale.
    LtSimNetwork::reset();
    LtSimNetwork::setTimeScale(4);
    (void)LtSimNetwork::addInterface("lo");
    lon_driver::LonDriverTestAccess::setManagementService(*f.driver, true);
}

StackFixture::~StackFixture() {
    // This body runs before the member f is destroyed, so the devices stop while their driver and
    // the simulated network still exist. The network is reset only after that.
    for (const auto& entry : f.driver->getDevices())
        if (auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second)) (void)device->stop();
    LtSimNetwork::reset();
}

void StackFixture::useTestResources(const std::map<std::string, std::string>& options) {
    // Starts from a fresh configuration, so options from an earlier call are not carried over and
    // have to be passed again.
    driver::Driver::DriverConfig config;
    config.resDir = std::string(TESK_TEST_DIR) + "/../binding/res/";
    config.options = options;
    f.driver->setDriverConfig(config);
}

lon_driver::DriverChannel& StackFixture::addLon1Channel(const std::string& extraMeta) {
    cacheIface(40, LtSimNetwork::DEFAULT_INTERFACE);
    // The "link" member is already taken here; extraMeta may add other members, such as
    // "handle":2, but not a second "link".
    return addChannel("FT-10", R"("link":{"iface":"/~/40"})" + (extraMeta.empty() ? "" : "," + extraMeta));
}

void StackFixture::cacheIface(int id, const std::string& path, const std::string& cls) {
    cache<schema::Iface>(*f.driver, id,
                         R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/iface","class":")" + cls +
                             R"(","hardwarePath":")" + path + R"("}})");
}

void StackFixture::cacheNiface(int id, const std::string& address) {
    cache<schema::Niface>(*f.driver, id,
                          R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/niface"},"inet":{"address":")" +
                              address + R"("}})");
}

void StackFixture::cacheHost(int id, const std::string& address, bool local) {
    // The local flag decides only the "hostType" text, "local" or "external"; the address is
    // written the same way in both cases.
    cache<schema::Host>(*f.driver, id,
                        R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/host","hostType":")" +
                            (local ? "local" : "external") + R"(","address":")" + address + R"("}})");
}

lon_driver::DriverChannel& StackFixture::addChannel(const std::string& subType, const std::string& extraMeta) {
    auto* cfg = new schema::Channel();
    base::JsonParsingStack stack;
    // The sub type serves both as the end of the type path and as the label. With "FT-10" and
    // "handle":1 the meta reads {"type":"/~/type/channel/LON/FT-10","label":"FT-10","handle":1};
    // extraMeta therefore comes without a leading comma.
    const std::string text = R"({"meta":{"type":"/~/type/channel/LON/)" + subType + R"(","label":")" + subType + "\"" +
                             (extraMeta.empty() ? "" : "," + extraMeta) + "}}";
    EXPECT_TRUE(cfg->fromJson(json(text), stack)) << stack.getErrorString() << " in " << text;
    auto* channel = dynamic_cast<lon_driver::DriverChannel*>(f.driver->createChannel(cfg));
    // Configuration and driver are set before the channel is added, so it is complete when the
    // driver takes it in.
    channel->setCfg(cfg, true);
    channel->setDriver(f.driver.get());
    EXPECT_FALSE(f.driver->addChannel(channel).empty());
    return *channel;
}

lon_driver::DriverDevice& StackFixture::addDevice(const std::string& metaJson) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    // metaJson has to be a whole object with its braces, unlike the extraMeta of addChannel, which
    // is a list of members.
    EXPECT_TRUE(cfg->fromJson(json(R"({"meta":)" + metaJson + "}"), stack)) << stack.getErrorString();
    auto* device = dynamic_cast<lon_driver::DriverDevice*>(f.driver->createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(f.driver.get());
    EXPECT_FALSE(f.driver->addDevice(device).empty());
    return *device;
}

void StackFixture::pair(lon_driver::DriverDevice& a, lon_driver::DriverDevice& b) {
    // Each half stores the other's URI, so both devices have to be added before they are paired.
    a.getCfgChangeable()->getMeta().getLink()["router"] = b.getUri().toString();
    b.getCfgChangeable()->getMeta().getLink()["router"] = a.getUri().toString();
}

std::vector<json::Value> StackFixture::valuesFor(int64_t rid, std::vector<bool>* successes) {
    std::vector<json::Value> out;
    // Draining removes the messages of other rids as well, so a second call for another rid finds
    // nothing from before this one.
    for (const auto& record : drain(*f.driver->getMessageQueue())) {
        auto* m = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(record->getDynamicMessage());
        if (m == nullptr || m->getRID() != rid) continue;
        // A message without a value still adds a default Value, which keeps the positions in step
        // with successes. That vector is appended to, not cleared.
        out.push_back(m->getValue() != nullptr ? *m->getValue() : json::Value());
        if (successes != nullptr) successes->push_back(m->getSuccess());
    }
    return out;
}

std::string debugLog(const std::function<void()>& f) { return logOf(base::Logger::DEBUG, f); }

// This byte is the binary form of the "42" that domainAddress writes; the two have to change
// together, or the simulated devices and the driver's devices end up in different domains.
const uint8_t kDomainId[1] = {0x42};
const uint8_t kLonDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x53};

std::string domainAddress(int subnet, int node, const std::string& more) {
    // The further members land beside "domain", inside "address". Subnet 5, node 1 and
    // "routerSide":"Near" give
    // "address":{"domain":{"0":{..,"subnet":5,"nodeId":1}},"routerSide":"Near"}.
    return R"("address":{"domain":{"0":{"domainId":"42","domainLength":1,"subnet":)" + std::to_string(subnet) +
           R"(,"nodeId":)" + std::to_string(node) + "}}" + (more.empty() ? "" : "," + more) + "}";
}

std::string channelLink(const lon_driver::DriverChannel& channel) {
    return R"("channel":")" + channel.getUri().toString() + "\"";
}

void addLonDevice(int subnet, int node) {
    const uint8_t programId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
    // The unique id is the same on every call, so two devices added this way differ only in subnet
    // and node.
    LtSimDevice d{LtUniqueId(kLonDeviceId), LtProgramId(programId)};
    d.nodeState = LT_STATE_CONFIGURED;
    d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, subnet, node);
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, d));
}

bool queryStatus(int subnet, int node) {
    // The lock is held until the query has returned, since the host NI pointer was obtained under
    // it.
    lon_ltip_config_server::CMutexLock guard;
    lon_driver::HostNI* ni = lon_driver::HostNI::getInstance(guard);
    LtStatus status;
    return ni != nullptr && ni->QueryStatus(subnet, node, 1024, 2, status);
}

int refCountOf(StackFixture& s, const std::string& name) {
    auto& channels = lon_driver::LonDriverTestAccess::channels(*s.f.driver);
    // Looks the name up with find, so asking about a channel that is not open adds no entry to the
    // driver's map.
    auto it = channels.find(name);
    return it != channels.end() ? it->second.refCount : 0;
}

Ip852Setup::Ip852Setup(StackFixture& s, const std::string& ipHalfExtra, const std::string& lonHalfExtra,
                       bool niOnDefaultPort) {
    // The three documents are cached first because the channels and devices below link to "/~/30",
    // "/~/40" and "/~/20".
    s.cacheNiface(30, "127.0.0.2");
    s.cacheIface(40, LtSimNetwork::DEFAULT_INTERFACE);
    s.cacheHost(20, "127.0.0.2");
    ip852 = &s.addChannel("IP-852", R"("hardwareType":"Ethernet","link":{"niface":"/~/30"})");
    lon = &s.addChannel("FT-10", R"("link":{"iface":"/~/40"})");
    // An empty text makes domainAddress leave out the "ipPort" member altogether, which is how the
    // default port is selected.
    const std::string niPort = niOnDefaultPort ? std::string() : "\"ipPort\":" + std::to_string(freeIpPort());
    ni = &s.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","link":{"niface":"/~/30",)" +
                      channelLink(*ip852) + "}," + domainAddress(1, 120, niPort) + "}");
    // lonHalfExtra is glued on right after the "routerSide" member, so text passed in has to begin
    // with a comma.
    lonHalf = &s.addDevice(R"({"type":"/~/type/dev/LON/RouterLt","label":"A","link":{"host":"/~/20",)" + channelLink(*lon) +
                           "}," + domainAddress(5, 1, R"("routerSide":"Near")" + lonHalfExtra) + "}");
    // The port 1627 is added only if ipHalfExtra does not contain "ipPort", which avoids a
    // duplicate member. An extra of ,"ipPort":1700 gives "routerSide":"Far","ipPort":1700, and
    // here too the leading comma is the caller's part.
    ipHalf = &s.addDevice(R"({"type":"/~/type/dev/LON/RouterLtIp","label":"A-IP","link":{"host":"/~/20",)" +
                          channelLink(*ip852) + "}," +
                          domainAddress(1, 2, R"("routerSide":"Far")" +
                                                  (ipHalfExtra.find("ipPort") == std::string::npos ? ",\"ipPort\":1627"
                                                                                                   : std::string()) +
                                                  ipHalfExtra) +
                          "}");
    StackFixture::pair(*lonHalf, *ipHalf);
    addLonDevice(5, 3);
}

CpFileDriver::CpFileDriver(StackFixture& s) {
    driver::Driver::DriverConfig config;
    // This configuration takes the place of one set by useTestResources: the resource folder is
    // now this folder's "res/", and no options are given.
    config.resDir = std::string(TESK_TEST_DIR) + "/res/";
    config.interfaceMode = driver::Driver::DIM_Oribel;
    s.f.driver->setDriverConfig(config);
    driver::DriverTestAccess::markInitialised(*s.f.driver);
    lon_driver::FileTransferSettings settings;
    settings.tickMs = 200;
    settings.sectorMs = 20;
    settings.cpFileTimerMs = 50;
    settings.busyRetryMs = 50;
    settings.readAfterWriteMs = 50;
    s.f.driver->getFileTransfer()->setSettings(settings);
    // The bus strategy the driver's start makes: datapoint reads and writes reach its bus.
    auto* strategy = new driver::BusCommunicationStrategy_HiLoPrio();
    // The strategy is joined to the bus interface before the driver receives it, so it is ready
    // for the first read or write.
    strategy->setBusInterface(s.f.driver->getBusInterface());
    s.f.driver->setBusCommunicationStrategy(strategy);
    // The driver's timers reach its queue, as its init arranges.
    base::TimerRegistry::getInstance().setTargetQueue(s.f.driver->getMessageQueue());
    EXPECT_TRUE(base::TimerRegistry::getInstance().startTimerThread());
}

// Has to run while the driver still exists, so that timers never hold the queue of a destroyed
// driver. Declare this object after the StackFixture, and it is destroyed first.
CpFileDriver::~CpFileDriver() { base::TimerRegistry::getInstance().setTargetQueue(nullptr); }

// The process id keeps test programs running side by side apart, but two peers in one process
// would share the folder. The trailing slash is needed because file names are appended directly.
CpFilePeer::CpFilePeer() : folder("/tmp/cp_file_peer_" + std::to_string(::getpid()) + "/") {
    EXPECT_EQ(0, std::system(("rm -rf " + folder + " && mkdir -p " + folder).c_str()));
    lon_driver::FileXfer::setFileFolder(folder);
}

CpFilePeer::~CpFilePeer() {
    // The node goes first, before the folder holding its files is deleted.
    node.reset();
    lon_driver::FileXfer::setFileFolder("./");
    (void)std::system(("rm -rf " + folder).c_str());
}

void CpFilePeer::start(LtLtLogicalChannel& channel, int nodeId, int32_t key) {
    std::vector<uint8_t> content(128);
    // The values run from 0x80 to 0x80 + 127 = 0xFF, so the 128 bytes are all different and a
    // shifted read shows up in a comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(0x80 + i);
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the node is built.
    std::ofstream(folder + "writable", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // The length is passed explicitly because the content is binary, not text.
    std::ofstream(folder + "constant", std::ios::binary).write("\x02\x58", 2);
    const std::string xif = std::string(TESK_TEST_DIR) + "/res/type/dev/LON/Maker/cpdevice.xif";
    node = std::make_unique<lon_driver::HostDevice>(key, &channel, xif.c_str());
    // Nothing below is attempted on a node that failed to register, as the fatal failure leaves
    // the function here.
    ASSERT_EQ(0, node->getRegistrationResult());
    // These calls tell the node which of its variables carry the file transfer; the loop below
    // gives selectors to the same indices 0 to 5.
    node->setFileRequestNvIndex(0);
    node->setFileStatusNvIndex(1);
    node->setFilePositionNvIndex(2);
    node->setObjRequestNvIndex(3);
    node->setObjStatusNvIndex(4);
    node->setDirectoryAddressNv(5);
    ASSERT_EQ(LT_NO_ERROR, node->updateDomainConfiguration(
                               0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, nodeId)));
    for (int32_t nv = 0; nv <= 5; ++nv) {
        LtNetworkVariableConfiguration c;
        ASSERT_EQ(LT_NO_ERROR, node->getNvConfiguration(nv, c));
        // Counting down from 16383, the top of the 14-bit selector range, gives each variable its
        // own selector: index 0 gets 16383 and index 5 gets 16378. The configuration is read first
        // so that its other fields stay as they are.
        c.setSelector(16383 - nv);
        ASSERT_EQ(LT_NO_ERROR, node->updateNvConfiguration(nv, c));
    }
    // Comes after the domain and the selectors, so the node is complete when it goes configured.
    ASSERT_EQ(LT_NO_ERROR, node->goConfigured());
    ASSERT_TRUE(node->writeToFile(1, 0, base::Buffer(content.data(), 128)));
}

std::vector<uint8_t> CpFilePeer::bytes(int32_t file, int32_t offset, int32_t length) {
    base::Buffer out;
    EXPECT_TRUE(node->readFromFile(file, offset, length, out));
    // The size comes from the buffer and not from length, so a short read gives a shorter vector.
    // A failed read is reported but does not end the test.
    return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
}

lon_driver::DriverDevice& cpFileDevice(StackFixture& s, int subnet, int node, bool withDirectory,
                                       const std::string& extraMeta) {
    // extraMeta stands in front of the address member, which is why each of its members ends with
    // a comma.
    lon_driver::DriverDevice& d = s.addDevice(R"({"type":"/~/type/dev/LON/Maker/cpdevice.xif","label":"Dev",)" +
                                              extraMeta + domainAddress(subnet, node) + "}");
    static const std::string valueLon = "/~/type/value/LON/0000000000000000-0/";
    const std::map<std::string, std::string> types = {{"nviFileReq", "SNVT_file_req"},
                                                      {"nvoFileStat", "SNVT_file_status"},
                                                      {"nviObjReq", "SNVT_obj_request"},
                                                      {"nvoObjStat", "SNVT_obj_status"},
                                                      {"nvoDirAddr", "SNVT_address"}};
    for (const auto& t : types) {
        // Without the directory, nvoDirAddr keeps whatever type the interface file gave it, while
        // the other four are still set.
        if (t.first == "nvoDirAddr" && !withDirectory) continue;
        driver::Dp* dp = dpNamed(d, t.first);
        // A variable the device lacks is skipped without a failure. For nviFileReq the type
        // becomes "/~/type/value/LON/0000000000000000-0/SNVT_file_req".
        if (dp != nullptr) dp->cfgChangeable()->setValueType(valueLon + t.second);
    }
    // The peer's address whatever the driver's channel checks made of it.
    d.setSubnet(subnet);
    d.setNodeId(node);
    return d;
}

lon_driver::DriverDp* dpNamed(lon_driver::DriverDevice& d, const std::string& name) {
    for (const auto& fb : d.getFbs())
        for (const auto& dp : fb.second->getDps())
            if (dp.first == name) return dynamic_cast<lon_driver::DriverDp*>(dp.second);
    return nullptr;
}

int freeIpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(0x7F000002);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    socklen_t l = sizeof s;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
    ::close(fd);
    // The port is stored in network byte order and has to be converted before it is written into a
    // document as a number.
    return ntohs(s.sin_port);
}

}  // namespace tesk::testing
