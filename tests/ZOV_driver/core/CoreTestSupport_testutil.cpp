/*
 * Builds the driver under test in a quiet state and gives tests the steps to configure it, feed it
 * and look at it. The base fixture stops the driver's background work, so records pile up in its
 * message queue until a test calls the pump, which handles them on the test's own thread. Devices
 * and datapoints are made from small JSON texts, pasted together and parsed by the same helper.
 * The binding and router fixtures add devices with unique identities, forwards between datapoints,
 * and channels. The driver queue is also published through a global pointer, so one fixture may
 * live at a time.
 */
#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tesk/schema/fragment/Forward.h"
#include "tesk/util/BinaryUtils.h"

#include "ZOV_driver/core/DriverBusInterface.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/LonExchanges.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/Dp.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

namespace tesk::testing {

// A parse failure is reported with the text but does not end the test: the caller still gets the
// value, in whatever state the converter left it.
json::Value json(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

// Takes records without waiting until the queue has none left. The caller owns them, and they are
// removed without being handled, unlike in pump().
std::vector<std::unique_ptr<base::StaticMessage>> drain(base::MessageQueue& queue) {
    std::vector<std::unique_ptr<base::StaticMessage>> out;
    while (base::StaticMessage* record = queue.receive(0, base::MessageQueue::low)) out.emplace_back(record);
    return out;
}

// Pass null to get a default driver. The low-level task is stopped before its queue is drained,
// because the stop itself posts a record that would otherwise be the first one a test finds there.
CoreFixture::CoreFixture(lon_driver::LonDriver* lonDriver)
    : driver(lonDriver != nullptr ? lonDriver : new lon_driver::LonDriver(0)) {
    driver->getLowLevelTask()->stop();
    (void)drain(*driver->getLowLevelTask()->getMessageQueue());  // the stop's wake-up record
    // Exchanges run where they are started, as in a driver without service tasks; the tests of
    // the service tasks start them (startServiceTasks).
    driver->getExchanges()->stop();
    driver->setBusInterface(new lon_driver::DriverBusInterface());
    // Bus callbacks find the queue through this global, so it must be set before a test triggers
    // an answer.
    driver::BusCallbacks::g_driverMessageQueue.store(driver->getMessageQueue());
}

// The body runs before the members are destroyed, so the global is cleared while the queue it
// points to still exists.
CoreFixture::~CoreFixture() { driver::BusCallbacks::g_driverMessageQueue.store(nullptr); }

// The text is the meta object alone: {"label":"a"} is wrapped to {"meta":{"label":"a"}}. The
// device is registered with the driver before its configuration is loaded, and the block "blk" is
// added last to carry the requested variables.
lon_driver::DriverDevice& CoreFixture::addDevice(const std::string& metaJson, const std::vector<int>& nvIndexes) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cfg->fromJson(json(R"({"meta":)" + metaJson + "}"), stack)) << stack.getErrorString();
    auto* device = dynamic_cast<lon_driver::DriverDevice*>(driver->createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(driver.get());
    const std::string id = driver->addDevice(device);
    EXPECT_FALSE(id.empty());
    device->loadFromCfg();
    driver::Fb* fb = device->addFb("blk", nullptr);
    EXPECT_NE(fb, nullptr);
    // Index 3 gives a datapoint "nv3" with handle 3 and the raw hex value type, so tests can
    // compare bytes without a type definition.
    for (int i : nvIndexes) {
        schema::fragment::DeviceDp templ(false);
        templ.getCfg().setHandle(i);
        templ.getCfg().setValueType(driver::Dp::typeRawHex);
        EXPECT_NE(fb->addDp("nv" + std::to_string(i), &templ), nullptr);
    }
    return *device;
}

void CoreFixture::useTypes(const std::string& dir) {
    varkind::TypeManager& types = driver->getTypeManager();
    types.setBaseDir(dir);
    types.setDriverType("LON");
    // Or-ing keeps the mode bits already set and adds the bits 4 and 8: a mode of 1 becomes 13.
    types.setUnionModeBits(types.getUnionModeBits() | 12);
    types.setUseDynamicArrays(true);
    types.setAllowCuttingToMinMax(false);
    types.setSupportInvalidKeyword(true);
}

// Undoes the constructor's stop of the exchanges. They are handed the same queue that pump()
// empties, so a test still has to pump.
void CoreFixture::startServiceTasks(int count) {
    (void)driver->getExchanges()->start(count, driver->getMessageQueue());
}

// Handles records until the queue is empty, including those that the handling itself adds, and
// returns how many there were. It does not wait, so a record another thread posts later needs
// another call.
int CoreFixture::pump() {
    int handled = 0;
    while (base::StaticMessage* record = driver->getMessageQueue()->receive(0, base::MessageQueue::low)) {
        std::unique_ptr<base::StaticMessage> owned(record);
        lon_driver::LonDriverTestAccess::processRecord(*driver, *owned);
        ++handled;
    }
    return handled;
}

// Sends a request through the queue as a client's would go and handles it before returning,
// together with whatever was queued ahead of it. An empty body is left unset rather than parsed.
// The body must be set before it is converted to a schema object.
void CoreFixture::request(driver::RestRequest::Method method, const std::string& url, const std::string& body) {
    auto* r = new driver::RestRequest();
    r->setMethod(method);
    r->setUri(base::Uri(url));
    if (!body.empty()) r->setBody(json(body));
    r->convertBodyToSchemaObject();
    EXPECT_TRUE(driver->getMessageQueue()->send(r, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal));
    (void)pump();
}

void CoreFixture::manageBindings() {
    lon_driver::LonDriverTestAccess::setManagementService(*driver, true);
    driver::DriverTestAccess::markInitialised(*driver);
}

// A device without configuration, or without this status entry, counts as synced; only an entry
// that is present and true gives true.
bool bindingNotSynced(const lon_driver::DriverDevice& device) {
    const schema::Device* cfg = device.getCfg();
    if (cfg == nullptr) return false;
    const auto& status = cfg->getMeta().getStatus();
    auto it = status.find(lon_driver::DriverDeviceBinding::status_bindingNotSynced);
    return it != status.end() && it->second;
}

// Creates the function block on first use, so several datapoints can share one name of block. The
// result is null if the block cannot be made or the new datapoint is not of the LON driver's type.
lon_driver::DriverDp* CoreFixture::addDp(lon_driver::DriverDevice& device, const std::string& name,
                                         const std::string& dpJson, const std::string& fbName) {
    driver::Fb* fb = device.getFbByName(fbName);
    if (fb == nullptr) fb = device.addFb(fbName, nullptr);
    EXPECT_NE(fb, nullptr);
    if (fb == nullptr) return nullptr;
    schema::fragment::DeviceDp templ;
    base::JsonParsingStack stack;
    EXPECT_TRUE(templ.fromJson(json(dpJson), stack)) << stack.getErrorString();
    return dynamic_cast<lon_driver::DriverDp*>(fb->addDp(name, &templ));
}

// Null when no datapoint has this index. The lookup needs a string for the key, which is dropped
// here.
lon_driver::DriverDp* CoreFixture::dpOf(lon_driver::DriverDevice& device, int32_t nvIndex) {
    std::string key;
    return dynamic_cast<lon_driver::DriverDp*>(device.getDpByNvIndex(nvIndex, key));
}


const std::string kTempP = "/~/type/value/LON/0000000000000000-0/SNVT_temp_p";

LonBindingFixture::LonBindingFixture() { manageBindings(); }

// The counter keeps devices apart: the third one gets the label "dev3", the id 00D071000003 and
// the handle 43. The id buffer holds twelve digits and the terminator, so the counter has to stay
// within two hex digits, at most 255.
lon_driver::DriverDevice& LonBindingFixture::device(int subnet, int node, int addressSlots, int aliasSlots) {
    ++_devices;
    char id[13];
    std::snprintf(id, sizeof id, "00D0710000%02X", _devices);
    lon_driver::DriverDevice& d =
        addDevice(std::string(R"({"type":"/~/type/dev/LON/x","label":"dev)") + std::to_string(_devices) +
                      R"(","uniqueId":")" + id + R"(","handle":)" + std::to_string(_devices + 40) +
                      R"(,"address":{"domain":{"0":{"subnet":)" + std::to_string(subnet) + R"(,"nodeId":)" +
                      std::to_string(node) + "}}}}",
                  {});
    // A standalone driver gives devices without a channel no subnet: set it as commissioned.
    d.setSubnet(subnet);
    d.setNodeId(node);
    d.setTableSizes(addressSlots, aliasSlots, 10);
    return d;
}

// The extra text is pasted right after the direction, so it must be empty or start with a comma,
// as in ,"name":1. Each variable made here has a length of 2.
lon_driver::DriverDp& LonBindingFixture::nv(lon_driver::DriverDevice& d, const std::string& name, int handle,
                                            const char* direction, const std::string& extra, const std::string& type) {
    lon_driver::DriverDp* dp =
        addDp(d, name,
              R"({"cfg":{"type":"/~/type/dpCfg","valueType":")" + type + R"(","length":2,"handle":)" +
                  std::to_string(handle) + R"(,"direction":")" + direction + "\"" + extra + "}}");
    EXPECT_NE(dp, nullptr) << name;
    return *dp;
}

// Replaces the source's forward as a whole: targets left out of the list are gone afterwards, and
// an empty list leaves an empty object. The second of each pair is pasted as JSON, so a string
// needs its own quotes.
void LonBindingFixture::forward(lon_driver::DriverDp& source,
                                const std::vector<std::pair<lon_driver::DriverDp*, std::string>>& targets) {
    std::string text = "{";
    for (const auto& t : targets) {
        if (text.size() > 1) text += ",";
        text += "\"" + uri(*t.first) + "\":" + t.second;
    }
    text += "}";
    auto* f = new schema::fragment::Forward();
    base::JsonParsingStack stack;
    EXPECT_TRUE(f->fromJson(json(text), stack)) << stack.getErrorString();
    // The map holds plain pointers. Indexing creates a null slot if there was none, which delete
    // accepts; otherwise the old forward is freed before the new one takes its place.
    schema::fragment::Forward*& slot = source.cfgChangeable()->getForward()[lon_driver::DriverDp::forwardKey];
    delete slot;
    slot = f;
}

std::string LonBindingFixture::uri(const lon_driver::DriverDp& dp) {
    return dp.calculateUri(lon_driver::DriverDp::forwardKey).toString();
}

// Gives the target's settings as JSON text, or "-" if the source has no forward or does not name
// the target. The lookup works because forward() builds its keys with the same uri().
std::string LonBindingFixture::targetOf(const lon_driver::DriverDp& source, const lon_driver::DriverDp& target) {
    const auto& forwards = source.getCfg()->getCfg().getForward();
    auto f = forwards.find(lon_driver::DriverDp::forwardKey);
    if (f == forwards.end() || f->second == nullptr) return "-";
    auto t = (*f->second)().find(uri(target));
    if (t == (*f->second)().end() || t->second == nullptr) return "-";
    json::Value out;
    t->second->toJson(out);
    return out.stringify(0);
}

// One hex string per table entry, in table order, so a position in the result is the entry's index
// in the device.
std::vector<std::string> LonBindingFixture::addresses(const lon_driver::DriverDevice& d) {
    std::vector<std::string> out;
    for (const auto& r : d.getAddressTable()) {
        std::string hex;
        util::BinaryUtils::bufferToString(hex, r.data(), static_cast<unsigned>(r.size()), "");
        out.push_back(hex);
    }
    return out;
}

std::vector<int32_t> LonBindingFixture::aliasSelectors(const lon_driver::DriverDevice& d) {
    std::vector<int32_t> out;
    for (const auto& r : d.getAliasTable()) out.push_back(lon_driver::DriverDeviceBinding::aliasSelector(r));
    return out;
}

// Devices and driver hold plain pointers to objects they do not own. They are cleared here because
// the channels are destroyed before the driver in the base fixture.
RouterFixture::~RouterFixture() {
    driver->setLocalNI(nullptr);
    for (const auto& entry : driver->getDevices()) entry.second->setChannel(nullptr);
}

// Each channel is allocated by itself, so references handed out earlier stay valid when the vector
// grows.
lon_driver::DriverChannel& RouterFixture::channel() {
    channels.push_back(std::make_unique<lon_driver::DriverChannel>());
    return *channels.back();
}

lon_driver::DriverDevice& RouterFixture::on(lon_driver::DriverChannel& ch, int subnet, int node) {
    lon_driver::DriverDevice& d = device(subnet, node);
    d.setChannel(&ch);
    return d;
}

// A router is two devices, one per channel, both with node 100: subnet 5 gives 5/100 on the near
// side and 6/100 on the far side. The following subnet is therefore taken too. With online false
// the state is left as it was.
std::pair<lon_driver::DriverDevice*, lon_driver::DriverDevice*> RouterFixture::router(lon_driver::DriverChannel& near,
                                                                                      lon_driver::DriverChannel& far,
                                                                                      int subnet, bool online) {
    using lon_driver::DriverDevice;
    DriverDevice& n = on(near, subnet, 100);
    DriverDevice& x = on(far, subnet + 1, 100);
    for (DriverDevice* half : {&n, &x}) {
        half->getCfgChangeable()->getMeta().setType(DriverDevice::type_RouterLt);
        if (online) half->setOnline(true);
    }
    // Each half names the other by URI, so both devices must exist before either link is written.
    n.getCfgChangeable()->getMeta().getLink()["router"] = x.getUri().toString();
    x.getCfgChangeable()->getMeta().getLink()["router"] = n.getUri().toString();
    n.setRouterSide(lon_driver::DriverDeviceProperties::RS_Near);
    x.setRouterSide(lon_driver::DriverDeviceProperties::RS_Far);
    return {&n, &x};
}

}  // namespace tesk::testing
