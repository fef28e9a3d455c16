#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ZOV_driver/DriverDevice.h"
#include "ZOV_driver/DriverDp.h"
#include "ZOV_driver/LonDriver.h"
#include "tesk/base/Message.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/DeviceDp.h"

namespace tesk::lon_driver {

// Reaches the driver's private parts for tests.
class LonDriverTestAccess {
public:
    static void process(LonDriver& d, base::Message& m) { d.process(m); }
    static void onDriverInitialized(LonDriver& d) { d.onDriverInitialized(); }
    static LonDriver::LtChannelTable& channels(LonDriver& d) { return d._ltChannels; }
    static void setManagementService(LonDriver& d, bool on) { d._managementServiceEnabled = on; }
    static void setTransactionCounter(LonDriver& d, int32_t value) { d._transactionCounter = value; }
};

}  // namespace tesk::lon_driver

namespace tesk::testing {

json::Value json(const std::string& text);

// Every message now in queue, oldest first, taken out of it.
std::vector<std::unique_ptr<base::StaticMessage>> drain(base::MessageQueue& queue);

// The messages of type T among records.
template <class T>
std::vector<T*> messagesOf(const std::vector<std::unique_ptr<base::StaticMessage>>& records) {
    std::vector<T*> out;
    for (const auto& r : records)
        if (auto* m = dynamic_cast<T*>(r->getDynamicMessage())) out.push_back(m);
    return out;
}

// A LON driver that is never started, its low-level task stopped (requests stay in its
// queue), the bus callbacks aimed at its queue; with helpers to make devices and datapoints.
struct CoreFixture {
    CoreFixture();
    ~CoreFixture();

    // A LON device registered with the driver, configured from the meta JSON text.
    lon_driver::DriverDevice& addDevice(const std::string& metaJson);
    // A datapoint of device's block "fb" with NV index handle and value type "rawHex".
    lon_driver::DriverDp& addDp(lon_driver::DriverDevice& device, int32_t handle, bool cp = false,
                                const std::string& address = "");

    std::unique_ptr<lon_driver::LonDriver> driver;
    std::vector<std::unique_ptr<driver::Fb>> fbs;
    std::vector<std::unique_ptr<schema::fragment::DeviceDp>> dpCfgs;
    std::vector<std::unique_ptr<lon_driver::DriverDp>> dps;
};

}  // namespace tesk::testing
