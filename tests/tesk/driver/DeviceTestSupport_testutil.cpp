/*
 * Lets tests drive a driver without starting it: documents are put together as JSON text and
 * passed to handle(), and what the driver sends is read back from the router's record.
 */
#include "DeviceTestSupport.h"

#include <gtest/gtest.h>

namespace tesk::testing {

DeviceDriver::DeviceDriver(DriverInterfaceMode mode) : HandlerDriver(mode) {
    setDriverType("x");
    enableRestClient(*this);
}

DeviceDriver::~DeviceDriver() = default;

driver::Device* DeviceDriver::createDevice(const schema::Device* cfg) {
    // The framework's device is created first only to learn whether it is an interface; any other
    // is deleted again and replaced by a HookDevice.
    driver::Device* framework = Driver::createDevice(cfg);
    if (framework != nullptr && framework->isNetworkInterface()) return framework;
    delete framework;
    return new HookDevice();
}

driver::Fb* DeviceDriver::createFb(driver::Device&, const std::string&, const schema::fragment::DeviceFb* cfg) {
    // Noted before the refusal, so refused blocks are listed too.
    fbTypesAsked.push_back(cfg != nullptr ? cfg->getMeta().getType() : std::string("-"));
    return refuseFbs ? nullptr : new driver::Fb();
}

driver::Channel& DeviceDriver::addTestChannel(const std::string& moreMeta) {
    auto* channel = new driver::Channel();
    channel->setCfg(cfgOf<schema::Channel>(R"({"meta":{"id":3,"type":"/~/type/channel/x")" + moreMeta + "}}"), true);
    channel->setUri(base::Uri("/~/3"));
    (void)addChannel(channel);
    // Empties the whole record, so message ids of earlier requests must be fetched before this
    // call.
    router.clear();
    return *channel;
}

// moreMeta has to begin with a comma. Gives null if no device exists afterwards or it is no
// HookDevice.
HookDevice* DeviceDriver::putDevice(int id, const std::string& type, const std::string& moreMeta, const std::string& fb) {
    const std::string body = R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":")" + type + "\"" + moreMeta + "}" +
                             (fb.empty() ? "" : ",\"fb\":" + fb) + "}";
    handle(driver::RestRequest::PUT, "/~/" + std::to_string(id), body.c_str());
    return dynamic_cast<HookDevice*>(getDevice(std::to_string(id)));
}

int64_t DeviceDriver::lastMsgIdOf(const std::string& url) const {
    // The latest match wins; -1 means none was sent.
    int64_t id = -1;
    for (const Sent& s : router.sent)
        if (s.url == url) id = s.msgId;
    return id;
}

void DeviceDriver::answer(int64_t msgId, const char* body) { handle(driver::RestRequest::PUT, "/~/99", body, msgId); }

std::vector<std::string> DeviceDriver::urls() const {
    std::vector<std::string> out;
    for (const Sent& s : router.sent) out.push_back(s.method + " " + s.url);
    return out;
}

}  // namespace tesk::testing
