#include "StackFixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../support/LogCapture.h"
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
    LtSimNetwork::setTimeScale(10);
    (void)LtSimNetwork::addInterface("lo");
    lon_driver::LonDriverTestAccess::setManagementService(*f.driver, true);
}

StackFixture::~StackFixture() {
    for (const auto& entry : f.driver->getDevices())
        if (auto* device = dynamic_cast<lon_driver::DriverDevice*>(entry.second)) (void)device->stop();
    LtSimNetwork::reset();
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
