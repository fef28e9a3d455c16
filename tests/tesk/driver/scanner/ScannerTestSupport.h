#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tesk/base/MessageRouter.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/app/ScannerApp.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"

namespace tesk::driver {
class NetworkInterfaceDevice;
}

namespace tesk::driver::app {
// The app's measuring timer, for tests.
class ScannerAppTestAccess {
public:
    static base::Timer& timer(ScannerApp& app) { return app._readsPerSecondTimer; }
};
}  // namespace tesk::driver::app

namespace tesk::testing {

// Notes every REST request it is given ("PUT /~/5/fb/scanner/dp/ready/dat {...}") and deletes
// every message.
class RecordingRouter : public base::MessageRouter {
public:
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override;
    int64_t getMessageCount() override { return static_cast<int64_t>(lines.size()); }

    std::vector<std::string> lines;
    // Message ids of the GET requests, in order.
    std::vector<int64_t> getIds;
    // Takes nothing and answers false.
    bool refuse = false;
};

// A channel that counts the scans it is asked to start and stop.
class ScanChannel : public driver::Channel {
public:
    void onScanDevicesStart(driver::app::ScannerApp&) override { ++starts; }
    void onScanDevicesStop(driver::app::ScannerApp&) override { ++stops; }
    int starts = 0;
    int stops = 0;
};

// A scanner whose decision hooks answer as told.
class TestScanner : public driver::app::ScannerApp {
public:
    AllowCreation createAllowed(const std::string& identifier, const schema::Device& device) override {
        asked.push_back(identifier);
        lastType = device.getMeta().getType();
        lastHadFb = device.hasFb();
        return answer;
    }
    bool scannerEnabled() override { return enabled; }
    bool forceCreate() override { return force; }
    bool forceExtendedMode() override { return extended; }

    AllowCreation answer = AC_Allowed;
    // What the last createAllowed saw of the document.
    std::string lastType;
    bool lastHadFb = false;
    bool enabled = true;
    bool force = false;
    bool extended = false;
    std::vector<std::string> asked;  // identifiers given to createAllowed
};

// A driver (type "test", never started) whose scanner blocks are TestScanners, with a
// recording router and the pending-request table its init would make, a ScanChannel "/~/3"
// and a network-interface device "/~/5" on it that holds the scanner block "scanner" with
// every datapoint the app uses.
struct ScanFixture {
    explicit ScanFixture(driver::Driver::DriverInterfaceMode mode = driver::Driver::DIM_Default,
                         bool withChannel = true);
    ~ScanFixture();

    // The platform writes a datapoint's value; the app hears of it one queue message later.
    void write(const std::string& dp, const std::string& jsonValue);
    // Handles what lies in the driver's queue, as its loop would.
    void pump();
    // The current value of a datapoint of the scanner, as compact JSON.
    std::string value(const std::string& dp) const;
    // The names of the scanner's datapoints written outward since the last call, in order.
    std::vector<std::string> writes();
    // A device document read from JSON; the caller owns it.
    static schema::Device* deviceDoc(const std::string& jsonText);
    // A driver device of id registered on the channel ("/~/" + id); tagged: sys tag "autoinstall".
    driver::Device& addDevice(int id, bool tagged = false);
    // The platform answers the request of message id with body (JSON text; null: none).
    void answer(int64_t msgId, const char* body);
    // The platform confirms a device the scanner had created: its document comes back with id.
    void confirm(driver::Device& device, int id);
    void setInitialized();

    RecordingRouter router;
    std::unique_ptr<driver::Driver> driver;
    ScanChannel* channel = nullptr;
    driver::NetworkInterfaceDevice* ni = nullptr;
    TestScanner* scanner = nullptr;

private:
    std::size_t _seen = 0;
};

json::Value jsonOf(const std::string& text);

}  // namespace tesk::testing
