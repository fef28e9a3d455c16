#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "tesk/base/Buffer.h"
#include "tesk/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Channel.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"

namespace tesk::driver {

// Reaches the datapoint's timers and private state for tests.
class DpTestAccess {
public:
    static base::TimerProxy& timer(Dp& dp, const std::string& which);
    static void fire(Dp& dp, const std::string& which) { dp.onTimer(timer(dp, which)); }
    static const json::Value* lastPropagated(const Dp& dp) { return dp._lastPropagatedValue.get(); }
    static const std::set<std::string>& requestedValueTypes(const Dp& dp) { return dp._requestedValueTypes; }
    static timespec& lastReceiveTime(Dp& dp) { return dp._lastReceiveTime; }
    static timespec& lastPropagationTime(Dp& dp) { return dp._lastPropagationTime; }
    static long firstPollRate(const Dp& dp) { return dp.getFirstPollRate(); }
    static void checkPollRate(Dp& dp, bool force, bool first) { dp.checkPollRate(force, first); }
    static bool withinThreshold(const Dp& dp) { return dp.checkPropagationThreshold(); }
    static void setPendingAction(Dp& dp, Dp::PendingAction action) { dp._pendingAction = action; }
};

}  // namespace tesk::driver

namespace tesk::testing {

// A block that notes the hooks it hears (datapoint names).
class CountingFb : public driver::Fb {
public:
    void onDpDatUpdate(const std::string& dpId, driver::Dp&) override { datUpdates.push_back(dpId); }
    void onDpCfgUpdate(const std::string& dpId, driver::Dp&) override { cfgUpdates.push_back(dpId); }
    bool onRestDp(const std::string& name, driver::RestRequest&) override {
        restDps.push_back(name);
        return takeRest;
    }
    std::vector<std::string> datUpdates;
    std::vector<std::string> cfgUpdates;
    std::vector<std::string> restDps;
    bool takeRest = true;
};

// A datapoint that notes the old configurations it inherits from (their labels).
class CountingDp : public driver::Dp {
public:
    void inheritProperties(const schema::fragment::DeviceDp& old) override {
        const std::string* label = old.getCfg().getLabel();
        inherited.push_back(label != nullptr ? *label : "-");
    }
    std::vector<std::string> inherited;
};

// A bus that records its calls ("read temp", "write temp 21") and answers as told. Value
// types it converts: "/~/type/test/u16" (an integer in two big-endian bytes), "/~/type/test/u16le"
// (decoding only, little-endian),
// "/~/type/test/pair" (bytes a, b <-> {"a": a, "b": b}) and "/~/type/test/warn" (one byte,
// with "extra" set to "warn").
class FakeBus : public driver::BusInterface {
public:
    bool writeDp(driver::Dp& dp, const json::Value& value) override;
    bool readDp(driver::Dp& dp) override;
    bool rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType, const driver::Dp& dp,
                   json::Value* extra) override;
    bool jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType,
                   const driver::Dp& dp) override;
    bool willCall_continueCalls() override { return callsContinue; }

    std::vector<std::string> calls;
    // Calls refused before the next one is taken.
    int refuse = 0;
    // Taken calls are answered at once on the driver thread, as the base interface does.
    bool answerAtOnce = false;
    bool callsContinue = false;
    // Runs inside every taken read, after it was noted.
    std::function<void(driver::Dp&)> onRead;
};

// A driver that is never started, with a capturing router, the HiLoPrio strategy over a
// FakeBus, a channel "/~/3" and a device "/~/5" on it (label "dev").
struct BusFixture {
    explicit BusFixture(driver::Driver::DriverInterfaceMode mode = driver::Driver::DIM_Default);
    ~BusFixture();

    // A function block of the device made from a DeviceFb fragment in JSON (its datapoints
    // come to life with it).
    driver::Fb& addFb(const std::string& id, const std::string& fragmentJson);
    // A block "fb" holding one datapoint "dp" with the given cfg (and dat) JSON.
    driver::Dp& addDp(const std::string& cfgJson, const std::string& datJson = "{}");
    // Processes what lies in the driver's queue, as the loop would; the number of records.
    int pump();
    void setInitialized();

    CapturingRouter router;
    std::unique_ptr<driver::Driver> driver;
    FakeBus* bus = nullptr;
    driver::BusCommunicationStrategy_HiLoPrio* strategy = nullptr;
    driver::Channel* channel = nullptr;
    driver::Device* device = nullptr;
};

// A value fragment read from JSON text.
schema::fragment::dp::Dat datOf(const std::string& jsonText);

}  // namespace tesk::testing
