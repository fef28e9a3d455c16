// Tables as three devices report them (NV configuration and address entries of any bytes), and
// selectors of any value, drive the driver's binding report and the recalculation of all
// bindings: whatever the tables hold, no binding comes from an entry that points nowhere and
// nothing is read outside a table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZOV_driver/core/DriverBusInterface.h"
#include "ZOV_driver/core/LonDriver.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Fb.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceDp.h"

namespace tesk::driver {
// Marks the driver initialised, as its loop does after "driverInited".
class DriverTestAccess {
public:
    static void markInitialised(Driver& d) { d._driverInited = true; }
};
}  // namespace tesk::driver

namespace {

using tesk::lon_driver::DriverDevice;
using tesk::lon_driver::DriverDp;
using tesk::lon_driver::LonDriver;

// Cursor over the fuzz input, which it does not own. Past the end next() yields 0 and pos stays at
// size, so every later choice still gets a value and left() cannot wrap below zero.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t next() { return pos < size ? data[pos++] : 0; }
    size_t left() const { return size - pos; }
};

// Built on the first input and never deleted, so the same driver serves every later input.
// Whatever one input changes stays in it, which is why the entry function resets the pools, blocks
// and tables before it uses them.
LonDriver& theDriver() {
    static LonDriver* driver = [] {
        tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
        auto* d = new LonDriver(0);
        d->setBusInterface(new tesk::lon_driver::DriverBusInterface());
        d->SetManagementService(true);
        tesk::driver::DriverTestAccess::markInitialised(*d);
        return d;
    }();
    return *driver;
}

tesk::json::Value jsonOf(const std::string& text) {
    tesk::json::Value v;
    (void)tesk::json::Converter().convertToJson(text, v);
    return v;
}

// Builds and registers device n. For n = 0 the label is d0, the uniqueId 00D071000001 and the
// handle 50. The uniqueId keeps its 12 hex digits only while n + 1 is a single digit, so n must
// stay below 9.
DriverDevice* makeDevice(LonDriver& driver, int n) {
    auto* cfg = new tesk::schema::Device();
    tesk::base::JsonParsingStack stack;
    const std::string meta = R"({"meta":{"type":"/~/type/dev/LON/x","label":"d)" + std::to_string(n) +
                             R"(","uniqueId":"00D07100000)" + std::to_string(n + 1) + R"(","handle":)" +
                             std::to_string(n + 50) + "}}";
    (void)cfg->fromJson(jsonOf(meta), stack);
    auto* device = dynamic_cast<DriverDevice*>(driver.createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(&driver);
    // An empty result means the driver did not take the device. The caller then leaves it out, and
    // the configuration is loaded only for a registered device.
    if (driver.addDevice(device).empty()) return nullptr;
    device->loadFromCfg();
    return device;
}

// Three devices made once; each input gives them new addresses, tables and datapoints.
const std::vector<DriverDevice*>& theDevices(LonDriver& driver) {
    // Runs once, with the driver of the first call. A device that could not be registered is
    // missing from the list, so callers must use its size and not assume three.
    static const std::vector<DriverDevice*> devices = [&driver] {
        std::vector<DriverDevice*> made;
        for (int n = 0; n < 3; ++n)
            if (DriverDevice* d = makeDevice(driver, n)) made.push_back(d);
        return made;
    }();
    return devices;
}

}  // namespace

// Input bytes are used in a fixed order. With three devices and every block added, 4 bytes per
// device set addresses and sizes (12), then 2 per NV give selectors (24), so the table section
// starts at byte 36. There each device takes 4 bytes of counts and then 10 per entry: version,
// index and 8 raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LonDriver& driver = theDriver();
    Bytes in{data, size};
    // Fresh pools for each input, so that ids taken while an earlier input ran do not change the
    // result of this one.
    driver.getSelectorPool() = tesk::lon_driver::IdPool(100, 12287, -1, 100);
    driver.getGroupIdPool() = tesk::lon_driver::IdPool(1, 255, -1, 1);
    const std::vector<DriverDevice*>& devices = theDevices(driver);
    for (DriverDevice* device : devices) {
        (void)device->deleteFb("blk");
        device->getAddressTable().clear();
        device->getAliasTable().clear();
        device->setSubnet(in.next());
        device->setNodeId(in.next() & 0x7F);
        // The first two sizes range over 0 to 15 and 0 to 7, so empty tables are tried as well;
        // the third is fixed.
        device->setTableSizes(in.next() % 16, in.next() % 8, 4);
    }
    // Four NVs per device: outputs 0 and 2 forward to inputs 1 and 3 of the next device and of
    // their own; selectors from the input.
    for (size_t n = 0; n < devices.size(); ++n) {
        tesk::driver::Fb* fb = devices[n]->addFb("blk", nullptr);
        if (fb == nullptr) continue;
        // The devices form a ring: with three of them, the last one forwards to the first. The
        // target NV may not exist yet, as the path is only text made from the device id; bindings
        // are read after all devices are filled.
        const DriverDevice* next = devices[(n + 1) % devices.size()];
        for (int i = 0; i < 4; ++i) {
            const bool output = i % 2 == 0;
            // Two bytes cut to 14 bits, so 0 to 16383. This also gives selectors above the 12287
            // passed to the selector pool.
            const int selector = (in.next() << 8 | in.next()) & 0x3FFF;
            std::string cfg = R"({"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/value/rawHex","length":2,"handle":)" +
                              std::to_string(i) + R"(,"address":)" + std::to_string(selector) + R"(,"direction":")" +
                              (output ? "out" : "in") + "\"";
            // Each output has two targets: a plain one on the next device, and one on its own
            // device that asks for group addressing. Both kinds of connection thus reach the
            // recalculation.
            if (output)
                cfg += R"(,"forward":{"/dat/value":{"/~/)" + std::to_string(next->getId()) +
                       R"(/fb/blk/dp/nv1/dat/value":true,"/~/)" + std::to_string(devices[n]->getId()) +
                       R"(/fb/blk/dp/nv3/dat/value":{"connection":{"addressType":"group"}}}})";
            cfg += "}}";
            tesk::schema::fragment::DeviceDp templ;
            tesk::base::JsonParsingStack stack;
            if (templ.fromJson(jsonOf(cfg), stack)) (void)fb->addDp("nv" + std::to_string(i), &templ);
        }
    }
    // The tables as read from each device: counts, then NV configuration and address entries.
    for (DriverDevice* device : devices) {
        auto& nvs = device->getQueriedNvConfig();
        auto& addresses = device->getQueriedAddressConfig();
        nvs = tesk::lon_driver::NvConfigTable();
        // The counts are drawn separately from the entries below, whose indexes run from 0 to 15.
        // A table can therefore claim fewer or more entries than it holds, and the driver has to
        // cope with both.
        nvs.nvCount = in.next() % 8;
        nvs.aliasCount = in.next() % 4;
        addresses = tesk::lon_driver::AddressConfigTable();
        addresses.count = in.next() % 8;
        const int entries = in.next() % 12;
        // Stops once the input is used up, since further entries would be made of zeros only. An
        // entry already begun is still filled up with zeros.
        for (int e = 0; e < entries && in.left() > 0; ++e) {
            const int version = (in.next() & 1) + 1;
            const int index = in.next() % 16;
            uint8_t raw[8] = {};
            for (uint8_t& b : raw) b = in.next();
            // Each device gets NVs 0 to 3 above, so an index from 4 on is entered as an alias.
            LtNetworkVariableConfiguration entry(index, index >= 4 ? LtNetworkVariableConfiguration::ALIAS_TYPE
                                                                   : LtNetworkVariableConfiguration::NV_TYPE,
                                                 1);
            if (entry.fromLonTalk(raw, sizeof raw, version)) (void)nvs.set(index, entry);
            LtAddressConfiguration address(index);
            // The address entry is decoded from the last five of the same eight bytes, so one raw
            // block feeds both tables. Each decoder may refuse it independently, and only what
            // decodes is stored.
            if (address.fromLonTalk(raw + 3, 5, 1)) addresses.set(index, address);
        }
    }
    tesk::lon_driver::BindingList bindings;
    // The bindings are read before and after the recalculation, so the report runs both on the
    // tables as queried and on the state the recalculation leaves. No result is compared; the run
    // itself is the test.
    driver.getAllBindings(bindings);
    driver.reCalculateAllBindings();
    driver.getAllBindings(bindings);
    return 0;
}
