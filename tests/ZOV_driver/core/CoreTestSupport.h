#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/core/LonDriver.h"
#include "tesk/base/Message.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/DeviceDp.h"

namespace tesk::lon_driver {

// Reaches the driver's private parts for tests.
class LonDriverTestAccess {
public:
    static void process(LonDriver& d, base::Message& m) { d.process(m); }
    // One queue record as the driver loop handles it (with its commit).
    static void processRecord(LonDriver& d, base::StaticMessage& r) { d.driver::Driver::process(r); }
    static void onTimer(LonDriver& d, base::Timer& t) { d.onTimer(t); }
    static void setBindingMessageDelay(LonDriver& d, int32_t ms) { d._bindingMessageDelayMs = ms; }
    static void onDriverInitialized(LonDriver& d) { d.onDriverInitialized(); }
    static void init(LonDriver& d) { d.init(); }
    static LonDriver::LtChannelTable& channels(LonDriver& d) { return d._ltChannels; }
    static void setManagementService(LonDriver& d, bool on) { d._managementServiceEnabled = on; }
    // The management service counts as set, as the network document's setting makes it.
    static void markManagementServiceSet(LonDriver& d) { d._managementServiceSet = true; }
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

namespace tesk::driver {

// Reaches the framework driver's private parts for tests.
class DriverTestAccess {
public:
    static void markInitialised(Driver& d) { d._driverInited = true; }
};

}  // namespace tesk::driver

namespace tesk::testing {

json::Value json(const std::string& text);

// Whether the device's status "BindingNotSynced" is set.
bool bindingNotSynced(const lon_driver::DriverDevice& device);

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
    // Takes the driver over (a LonDriver when none is given).
    explicit CoreFixture(lon_driver::LonDriver* lonDriver = nullptr);
    ~CoreFixture();

    // A LON device registered with the driver, configured from the meta JSON text, with one
    // block "blk" holding a raw-hex datapoint "nv<i>" of NV index i per entry of nvIndexes.
    lon_driver::DriverDevice& addDevice(const std::string& metaJson, const std::vector<int>& nvIndexes = {3});
    // A datapoint of the device's block fb (made when missing) from its JSON ({"cfg": ..}).
    lon_driver::DriverDp* addDp(lon_driver::DriverDevice& device, const std::string& name, const std::string& dpJson,
                                const std::string& fb = "blk");
    // The device's datapoint of that NV index; null when there is none.
    lon_driver::DriverDp* dpOf(lon_driver::DriverDevice& device, int32_t nvIndex);
    // A standalone, initialised driver: the one that keeps its devices' bindings.
    void manageBindings();
    // The driver's type manager reads the type files below dir, set up as the driver's init
    // sets it.
    void useTypes(const std::string& dir);
    // The driver's service tasks (stopped by the fixture): its LON exchanges leave the calling
    // thread and their outcomes come back through its queue.
    void startServiceTasks(int count = 2);
    // Handles what the driver's queue holds now, as its loop would; returns the count.
    int pump();
    // A REST request as the platform sends it, handled at once (with everything it queues).
    void request(driver::RestRequest::Method method, const std::string& url, const std::string& body = "");

    std::unique_ptr<lon_driver::LonDriver> driver;
};


extern const std::string kTempP;  // "/~/type/value/LON/0000000000000000-0/SNVT_temp_p"

// A standalone, initialised LON driver whose devices get subnet/node and table sizes, with
// helpers to make NVs, set forwards and read the tables and forward targets back.
struct LonBindingFixture : CoreFixture {
    LonBindingFixture();

    // A device with subnet/node and table sizes (address, alias slots; 10 NVs).
    lon_driver::DriverDevice& device(int subnet, int node, int addressSlots = 15, int aliasSlots = 5);
    // An NV of the device; extra holds more configuration members.
    lon_driver::DriverDp& nv(lon_driver::DriverDevice& d, const std::string& name, int handle, const char* direction,
                             const std::string& extra = "", const std::string& type = kTempP);
    // source's "/dat/value" forward to the targets, each with its forward target's JSON.
    static void forward(lon_driver::DriverDp& source,
                        const std::vector<std::pair<lon_driver::DriverDp*, std::string>>& targets);
    static std::string uri(const lon_driver::DriverDp& dp);
    // The forward target of target in source's forward, as compact JSON ("-": none).
    static std::string targetOf(const lon_driver::DriverDp& source, const lon_driver::DriverDp& target);
    // The device's address records, as hex texts.
    static std::vector<std::string> addresses(const lon_driver::DriverDevice& d);
    static std::vector<int32_t> aliasSelectors(const lon_driver::DriverDevice& d);

private:
    int _devices = 0;
};

// Keeps the answers of service commands (PUTs of ".../service/<name>") as "<name> <body>",
// and every other request the driver publishes as "<url> <body>".
class ServiceAnswerRouter : public base::MessageRouter {
public:
    bool send(base::Message* message, int32_t, base::MessageQueue::MessagePrio) override {
        std::unique_ptr<base::Message> owned(message);
        auto* request = dynamic_cast<driver::RestRequest*>(message);
        if (request == nullptr) return true;
        const std::string uri = request->getUri().toString();
        std::string body;
        request->getBody().stringify(body, 0);
        if (uri.find("/service/") == std::string::npos)
            published.push_back(uri + " " + body);
        else
            answers.push_back(uri.substr(uri.rfind('/') + 1) + " " + body);
        return true;
    }
    int64_t getMessageCount() override { return static_cast<int64_t>(answers.size()); }
    std::vector<std::string> answers;
    std::vector<std::string> published;
};

}  // namespace tesk::testing
