#include "StackFixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../support/LogCapture.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtSimNetwork.h"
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

template <class T>
void cache(lon_driver::LonDriver& d, int id, const std::string& text) {
    T object;
    base::JsonParsingStack stack;
    ASSERT_TRUE(object.fromJson(json(text), stack)) << stack.getErrorString();
    d.getRelatedObjectTable()->updateCache("/~/" + std::to_string(id), &object);
}

}  // namespace

StackFixture::StackFixture() {
    LtSimNetwork::reset();
    LtSimNetwork::setTimeScale(4);
    (void)LtSimNetwork::addInterface("lo");
    lon_driver::LonDriverTestAccess::setManagementService(*f.driver, true);
}

StackFixture::~StackFixture() {
    for (const auto& entry : f.driver->getDevices())
        if (auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second)) (void)device->stop();
    LtSimNetwork::reset();
}

void StackFixture::useTestResources(const std::map<std::string, std::string>& options) {
    driver::Driver::DriverConfig config;
    config.resDir = std::string(TESK_TEST_DIR) + "/../binding/res/";
    config.options = options;
    f.driver->setDriverConfig(config);
}

lon_driver::DriverChannel& StackFixture::addLon1Channel(const std::string& extraMeta) {
    cacheIface(40, LtSimNetwork::DEFAULT_INTERFACE);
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
    cache<schema::Host>(*f.driver, id,
                        R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":"/~/type/host","hostType":")" +
                            (local ? "local" : "external") + R"(","address":")" + address + R"("}})");
}

lon_driver::DriverChannel& StackFixture::addChannel(const std::string& subType, const std::string& extraMeta) {
    auto* cfg = new schema::Channel();
    base::JsonParsingStack stack;
    const std::string text = R"({"meta":{"type":"/~/type/channel/LON/)" + subType + R"(","label":")" + subType + "\"" +
                             (extraMeta.empty() ? "" : "," + extraMeta) + "}}";
    EXPECT_TRUE(cfg->fromJson(json(text), stack)) << stack.getErrorString() << " in " << text;
    auto* channel = dynamic_cast<lon_driver::DriverChannel*>(f.driver->createChannel(cfg));
    channel->setCfg(cfg, true);
    channel->setDriver(f.driver.get());
    EXPECT_FALSE(f.driver->addChannel(channel).empty());
    return *channel;
}

lon_driver::DriverDevice& StackFixture::addDevice(const std::string& metaJson) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cfg->fromJson(json(R"({"meta":)" + metaJson + "}"), stack)) << stack.getErrorString();
    auto* device = dynamic_cast<lon_driver::DriverDevice*>(f.driver->createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(f.driver.get());
    EXPECT_FALSE(f.driver->addDevice(device).empty());
    return *device;
}

void StackFixture::pair(lon_driver::DriverDevice& a, lon_driver::DriverDevice& b) {
    a.getCfgChangeable()->getMeta().getLink()["router"] = b.getUri().toString();
    b.getCfgChangeable()->getMeta().getLink()["router"] = a.getUri().toString();
}

std::vector<json::Value> StackFixture::valuesFor(int64_t rid, std::vector<bool>* successes) {
    std::vector<json::Value> out;
    for (const auto& record : drain(*f.driver->getMessageQueue())) {
        auto* m = dynamic_cast<driver::BusCallbackMessage_valueReceived*>(record->getDynamicMessage());
        if (m == nullptr || m->getRID() != rid) continue;
        out.push_back(m->getValue() != nullptr ? *m->getValue() : json::Value());
        if (successes != nullptr) successes->push_back(m->getSuccess());
    }
    return out;
}

std::string debugLog(const std::function<void()>& f) { return logOf(base::Logger::DEBUG, f); }

const uint8_t kDomainId[1] = {0x42};
const uint8_t kLonDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x53};

std::string domainAddress(int subnet, int node, const std::string& more) {
    return R"("address":{"domain":{"0":{"domainId":"42","domainLength":1,"subnet":)" + std::to_string(subnet) +
           R"(,"nodeId":)" + std::to_string(node) + "}}" + (more.empty() ? "" : "," + more) + "}";
}

std::string channelLink(const lon_driver::DriverChannel& channel) {
    return R"("channel":")" + channel.getUri().toString() + "\"";
}

void addLonDevice(int subnet, int node) {
    const uint8_t programId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
    LtSimDevice d{LtUniqueId(kLonDeviceId), LtProgramId(programId)};
    d.nodeState = LT_STATE_CONFIGURED;
    d.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, subnet, node);
    ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, d));
}

bool queryStatus(int subnet, int node) {
    lon_ltip_config_server::CMutexLock guard;
    lon_driver::HostNI* ni = lon_driver::HostNI::getInstance(guard);
    LtStatus status;
    return ni != nullptr && ni->QueryStatus(subnet, node, 1024, 2, status);
}

int refCountOf(StackFixture& s, const std::string& name) {
    auto& channels = lon_driver::LonDriverTestAccess::channels(*s.f.driver);
    auto it = channels.find(name);
    return it != channels.end() ? it->second.refCount : 0;
}

Ip852Setup::Ip852Setup(StackFixture& s, const std::string& ipHalfExtra, const std::string& lonHalfExtra,
                       bool niOnDefaultPort) {
    s.cacheNiface(30, "127.0.0.2");
    s.cacheIface(40, LtSimNetwork::DEFAULT_INTERFACE);
    s.cacheHost(20, "127.0.0.2");
    ip852 = &s.addChannel("IP-852", R"("hardwareType":"Ethernet","link":{"niface":"/~/30"})");
    lon = &s.addChannel("FT-10", R"("link":{"iface":"/~/40"})");
    const std::string niPort = niOnDefaultPort ? std::string() : "\"ipPort\":" + std::to_string(freeIpPort());
    ni = &s.addDevice(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","link":{"niface":"/~/30",)" +
                      channelLink(*ip852) + "}," + domainAddress(1, 120, niPort) + "}");
    lonHalf = &s.addDevice(R"({"type":"/~/type/dev/LON/RouterLt","label":"A","link":{"host":"/~/20",)" + channelLink(*lon) +
                           "}," + domainAddress(5, 1, R"("routerSide":"Near")" + lonHalfExtra) + "}");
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

int freeIpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(0x7F000002);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    socklen_t l = sizeof s;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
    ::close(fd);
    return ntohs(s.sin_port);
}

}  // namespace tesk::testing
