#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/core/LonDriver.h"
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
    static void init(LonDriver& d) { d.init(); }
    static LonDriver::LtChannelTable& channels(LonDriver& d) { return d._ltChannels; }
    static void setManagementService(LonDriver& d, bool on) { d._managementServiceEnabled = on; }
    static void setTransactionCounter(LonDriver& d, int32_t value) { d._transactionCounter = value; }
    static void checkInitialObjects(LonDriver& d) { d.checkInitialObjects(); }
    static void clearNeuronIdTable(LonDriver& d) { d._neuronIdTable.clear(); }
    // The host Neuron ID table, one "<id>/<owner>/<port>/<type>" per entry in id order.
    static std::vector<std::string> neuronIdTable(const LonDriver& d) {
        std::vector<std::string> out;
        for (const auto& e : d._neuronIdTable)
            out.push_back(e.first.toString() + "/" + std::to_string(e.second.ownerId) + "/" + e.second.ifacePort + "/" +
                          e.second.type);
        return out;
    }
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
// The records own the messages: keep them alive while the pointers are used.
template <class T>
std::vector<T*> messagesOf(std::vector<std::unique_ptr<base::StaticMessage>>&& records) = delete;

// A LON driver that is never started, its low-level task stopped (requests stay in its
// queue), the bus callbacks aimed at its queue; with helpers to make devices and datapoints.
struct CoreFixture {
    CoreFixture();
    ~CoreFixture();

    // A LON device registered with the driver, configured from the meta JSON text, with one
    // block "blk" holding a raw-hex datapoint "nv<i>" of NV index i per entry of nvIndexes.
    lon_driver::DriverDevice& addDevice(const std::string& metaJson, const std::vector<int>& nvIndexes = {3});
    // The device's datapoint of that NV index; null when there is none.
    lon_driver::DriverDp* dpOf(lon_driver::DriverDevice& device, int32_t nvIndex);

    std::unique_ptr<lon_driver::LonDriver> driver;
};

}  // namespace tesk::testing
