#pragma once
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::testing {

// A device that notes the plug-in hooks it hears.
class HookDevice : public driver::Device {
public:
    void poll() override { hooks.push_back("poll"); }
    void tryGoOnline() override {
        hooks.push_back("tryGoOnline");
        Device::tryGoOnline();
    }
    void onRequestTemplate() override { hooks.push_back("onRequestTemplate"); }
    void onRequestTypeForProgId() override { hooks.push_back("onRequestTypeForProgId"); }
    void onNoTemplateFound() override { hooks.push_back("onNoTemplateFound"); }
    void onAppliedRequestedTemplate() override { hooks.push_back("onAppliedRequestedTemplate"); }
    void onChannelChanged() override { hooks.push_back("onChannelChanged"); }

    std::vector<std::string> hooks;
};

// A driver of driver type "x" whose devices are HookDevices (interface devices the framework's) and whose blocks are plain (or
// refused), handling requests as its loop does; its REST client sends through its router (the driver
// is not started).
class DeviceDriver : public HandlerDriver {
public:
    explicit DeviceDriver(DriverInterfaceMode mode = DIM_Default);
    ~DeviceDriver() override;

    driver::Device* createDevice(const schema::Device* cfg) override;
    driver::Fb* createFb(driver::Device& device, const std::string& name,
                         const schema::fragment::DeviceFb* cfg) override;

    // A channel "/~/3" with the given members of its meta block (JSON text after the type).
    driver::Channel& addTestChannel(const std::string& moreMeta = "");
    // PUT of a device document "/~/" + id (meta members after id and type); the device.
    HookDevice* putDevice(int id, const std::string& type, const std::string& moreMeta = "",
                          const std::string& fb = "");
    // The message id of the last request of the REST client that went out under the URL.
    int64_t lastMsgIdOf(const std::string& url) const;
    // A response to one of the driver's own requests, with body (JSON text, null: none).
    void answer(int64_t msgId, const char* body);
    // URL lines ("PUT /~/5/fb/a") of what the router saw, bodies left out.
    std::vector<std::string> urls() const;

    driver::AbstractKeyDB* getKeyDB() override { return keyDb; }

    bool refuseFbs = false;
    driver::AbstractKeyDB* keyDb = nullptr;  // not owned
    std::vector<std::string> fbTypesAsked;  // meta type per createFb
};

}  // namespace tesk::testing
