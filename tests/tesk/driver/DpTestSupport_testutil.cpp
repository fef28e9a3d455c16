/*
 * Sets up a driver that is never started, around a bus that records its calls, so that tests
 * decide when anything happens. BusFixture wires router, strategy, bus, channel and device
 * together, and addFb and addDp then grow blocks and datapoints from JSON through the driver's own
 * factories, which hand out counting objects. Records posted to the driver's queue wait there
 * until pump passes them to the driver's process method. FakeBus can answer inside the very call
 * that asks, and it converts values for a few test types.
 */
#include "DpTestSupport.h"

#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/BusCallbacks.h"

namespace tesk::driver {

// A name other than the three tested here, a misspelt one included, yields the poll rate timer.
base::TimerProxy& DpTestAccess::timer(Dp& dp, const std::string& which) {
    if (which == "heartbeat") return dp._heartbeatTimer;
    if (which == "throttle") return dp._throttleTimer;
    if (which == "maxReceive") return dp._maxReceiveTimer;
    return dp._pollRateTimer;
}

}  // namespace tesk::driver

namespace tesk::testing {

namespace {
const std::string s_u16 = "/~/type/test/u16";
const std::string s_pair = "/~/type/test/pair";
const std::string s_warn = "/~/type/test/warn";
const std::string s_u16le = "/~/type/test/u16le";

// Opens the record dispatch of the driver loop; its blocks and datapoints count their hooks.
class PumpDriver : public driver::Driver {
public:
    using driver::Driver::process;
    // Tests cast the blocks and datapoints of this driver down with static_cast, which holds only
    // while both factories return the counting classes.
    driver::Fb* createFb(driver::Device&, const std::string&, const schema::fragment::DeviceFb*) override {
        return new CountingFb();
    }
    driver::Dp* createDp(driver::Fb&, const std::string&, const schema::fragment::DeviceDp*) override {
        return new CountingDp();
    }
};

// The name is the id under which the block knows the datapoint, not its label. Without a block the
// call is recorded with "?".
std::string nameOf(const driver::Dp& dp) { return dp.getFb() != nullptr ? dp.getFb()->getDpId(dp) : "?"; }
}  // namespace

bool FakeBus::writeDp(driver::Dp& dp, const json::Value& value) {
    // Reads and writes share this counter. With refuse = 2 the next two calls are recorded as
    // refused and the third is taken.
    if (refuse > 0) {
        --refuse;
        calls.push_back("refused write " + nameOf(dp));
        return false;
    }
    calls.push_back("write " + nameOf(dp) + " " + value.stringify(0));
    // The acknowledge runs inside this call, so the datapoint has handled it before the caller
    // sees the result.
    if (answerAtOnce) dp.busWriteAcknowledge(true);
    return true;
}

bool FakeBus::readDp(driver::Dp& dp) {
    if (refuse > 0) {
        --refuse;
        calls.push_back("refused read " + nameOf(dp));
        return false;
    }
    calls.push_back("read " + nameOf(dp));
    // The hook comes before the immediate answer, so it sees the datapoint as it was when the read
    // was taken.
    if (onRead) onRead(dp);
    if (answerAtOnce) dp.busValueReceived(true, nullptr, false, nullptr);
    return true;
}

bool FakeBus::rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType, const driver::Dp&,
                        json::Value* extra) {
    // The length must match exactly. Bytes 0x00 0xD7 give 215; an unknown type or another length
    // returns false and leaves the output as it was.
    if (valueType == s_u16 && raw.getSize() == 2) {
        out = json::Value(static_cast<int>(raw[0]) << 8 | raw[1]);
        return true;
    }
    if (valueType == s_u16le && raw.getSize() == 2) {
        out = json::Value(static_cast<int>(raw[1]) << 8 | raw[0]);
        return true;
    }
    if (valueType == s_pair && raw.getSize() == 2) {
        out = json::Value(json::JT_Object);
        out["a"] = static_cast<int>(raw[0]);
        out["b"] = static_cast<int>(raw[1]);
        return true;
    }
    if (valueType == s_warn && raw.getSize() == 1) {
        out = json::Value(static_cast<int>(raw[0]));
        if (extra != nullptr) *extra = json::Value("warn");
        return true;
    }
    return false;
}

// The little-endian and the "warn" type have no branch here, so encoding into them fails although
// decoding works.
bool FakeBus::jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType, const driver::Dp&) {
    if (valueType == s_u16 && (value.isInteger() || value.isNumber())) {
        // The fraction is cut off before the range check, so 215.9 becomes 215 and -0.5 passes as
        // 0.
        const int v = static_cast<int>(value.asDouble());
        if (v < 0 || v > 0xFFFF) return false;
        const unsigned char bytes[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xFF)};
        out.setData(bytes, 2);
        return true;
    }
    if (valueType == s_pair && value.isObject()) {
        // Only the low byte of each member is kept, so 256 is written as 0.
        const unsigned char bytes[2] = {static_cast<unsigned char>(value["a"].asInt32()),
                                        static_cast<unsigned char>(value["b"].asInt32())};
        out.setData(bytes, 2);
        return true;
    }
    return false;
}

// The fixture keeps plain pointers to the objects it creates here and itself deletes only the
// driver.
BusFixture::BusFixture(driver::Driver::DriverInterfaceMode mode) : driver(new PumpDriver()) {
    driver->setMessageRouter(&router);
    driver->setInterfaceMode(mode);
    bus = new FakeBus();
    strategy = new driver::BusCommunicationStrategy_HiLoPrio();
    driver->setBusCommunicationStrategy(strategy);
    driver->setBusInterface(bus);
    // This pointer is global, so the fixture built last receives the records; two fixtures alive
    // at once would get in each other's way.
    driver::BusCallbacks::g_driverMessageQueue.store(driver->getMessageQueue());
    channel = new driver::Channel();
    channel->setCfg(cfgOf<schema::Channel>(R"({"meta":{"id":3,"type":"/~/type/channel","label":"ch"}})"), true);
    channel->setUri(base::Uri("/~/3"));
    // The id in the configuration, the last part of the URI and the key returned here must agree.
    EXPECT_EQ(Registry::addInternalChannel(*driver, channel), "3");
    device = new driver::Device();
    device->setCfg(cfgOf<schema::Device>(R"({"meta":{"id":5,"type":"/~/type/dev","label":"dev"}})"), true);
    device->setUri(base::Uri("/~/5"));
    EXPECT_EQ(Registry::addInternalDevice(*driver, device), "5");
    device->setChannel(channel);
    // Cleared last, because tests take an unchanged device as their starting point.
    device->setCfgChanged(false);
}

BusFixture::~BusFixture() {
    // Reports still queued go with the driver; its queue no longer takes any.
    driver.reset();
}

driver::Fb& BusFixture::addFb(const std::string& id, const std::string& fragmentJson) {
    schema::fragment::DeviceFb fragment;
    base::JsonParsingStack stack;
    EXPECT_TRUE(fragment.fromJson(json(fragmentJson), stack)) << fragmentJson << ": " << stack.getErrorString();
    driver::Fb* fb = device->addFb(id, &fragment);
    EXPECT_NE(fb, nullptr);
    // As after the commit that follows a request: the device is sent and counted clean.
    device->Document::getImpl().resetOrigin();
    device->setCfgChanged(false);
    return *fb;
}

// Both texts are pasted in as they stand, so each must be a complete JSON value. The fixed ids
// make the URI "/~/5/fb/fb/dp/dp".
driver::Dp& BusFixture::addDp(const std::string& cfgJson, const std::string& datJson) {
    driver::Fb& fb = addFb("fb", R"({"meta":{"label":"block"},"dp":{"dp":{"cfg":)" + cfgJson + R"(,"dat":)" +
                                     datJson + "}}}");
    driver::Dp* dp = fb.getDpByName("dp");
    EXPECT_NE(dp, nullptr);
    return *dp;
}

int BusFixture::pump() {
    // The cast holds because the constructor always creates a PumpDriver, which is what makes
    // process callable from here.
    auto* loop = static_cast<PumpDriver*>(driver.get());
    int n = 0;
    // Runs until the queue yields nothing, so records posted while another is processed are
    // handled and counted too. Each received record is deleted here.
    while (base::StaticMessage* record = driver->getMessageQueue()->receive(0, base::MessageQueue::low)) {
        loop->process(*record);
        delete record;
        ++n;
    }
    return n;
}

void BusFixture::setInitialized() { Registry::setInitialized(*driver); }

schema::fragment::dp::Dat datOf(const std::string& jsonText) {
    schema::fragment::dp::Dat dat;
    base::JsonParsingStack stack;
    // A text that does not parse marks the test as failed but does not stop it.
    EXPECT_TRUE(dat.fromJson(json(jsonText), stack)) << jsonText;
    return dat;
}

}  // namespace tesk::testing
