#include "tesk/driver/app/DiffQuotient.h"

#include <gtest/gtest.h>

#include <string>

#include "../DpTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Dp.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::driver::app {

// The block's previous sample, open for tests (the clock cannot be steered).
class DiffQuotientTestAccess {
public:
    static uint64_t& prevTime(DiffQuotient& block) { return block._prevTime; }
    static double prevValue(const DiffQuotient& block) { return block._prevValue; }
    static int64_t outputRID(const DiffQuotient& block) { return block._outputRID; }
    static int64_t inputLastUpdate(const DiffQuotient& block) { return block._inputLastUpdate; }
};

namespace {

using base::Logger;
using testing::BusFixture;
using testing::CountingFb;
using testing::json;
using util::DateTimeUtils;
using Access = DiffQuotientTestAccess;

const std::string s_type = "/~/type/fb/tesk/common/diffQuotient";
const std::string s_virtual = R"({"cfg":{"direction":"in","dynamicType":"virtual"}})";

std::string isoMsAgo(int64_t ms) {
    timespec wall;
    DateTimeUtils::nowRealTime(wall);
    return DateTimeUtils::toIsoTimeString(DateTimeUtils::msToTimespec(DateTimeUtils::toMs(wall) - ms), true);
}

// A block of the common type with the given datapoint fragments (JSON members of "dp").
struct Fixture {
    explicit Fixture(const std::string& dps = "\"input\":" + s_virtual + ",\"diffQuotient\":" + s_virtual) {
        Fb& fb = f.addFb("dq", R"({"meta":{"type":")" + s_type + R"(","label":"dq"},"dp":{)" + dps + "}}");
        block = dynamic_cast<DiffQuotient*>(&fb);
        EXPECT_NE(block, nullptr);
        f.pump();
    }

    // The input's value changes as a write from the platform would change it; the queue is
    // then worked off, so a quotient has reached the output.
    void change(const json::Value& value) {
        Dp* input = block->getDpByName("input");
        ASSERT_NE(input, nullptr);
        input->datChangeable()->setValue(new json::Value(value));
        input->afterUpdateDat(false);
        f.pump();
    }
    // The previous change as if it had happened ms ago.
    void backdate(uint64_t ms) { Access::prevTime(*block) = DateTimeUtils::getTimestampInMs() - ms; }
    const json::Value& output() const { return block->getDpByName("diffQuotient")->getCurrentValue(); }

    BusFixture f;
    DiffQuotient* block = nullptr;
};

TEST(DiffQuotient, TheDeviceCreatesItOnlyForTheCommonType) {
    const struct {
        const char* type;
        bool app;
    } cases[] = {
        {"/~/type/fb/tesk/common/diffQuotient", true},
        {"/~/type/fb/tesk/common/diffQuotientX", false},
        {"/~/type/fb/tesk/common/other", false},
        {"/~/type/fb/tesk/diffQuotient", false},
        {"/~/type/fb/tesk/common/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BusFixture f;
        Fb& fb = f.addFb("b", std::string(R"({"meta":{"type":")") + c.type + R"("}})");
        EXPECT_EQ(dynamic_cast<DiffQuotient*>(&fb) != nullptr, c.app);
        EXPECT_EQ(dynamic_cast<CountingFb*>(&fb) != nullptr, !c.app) << "the plug-in's block otherwise";
    }
}

TEST(DiffQuotient, EachChangeGivesTheRateSinceThePreviousChange) {
    Fixture t;
    EXPECT_EQ(Access::outputRID(*t.block), t.block->getDpByName("diffQuotient")->getRID());
    t.change(10);
    EXPECT_TRUE(t.output().isNull()) << "the first change only records its sample";
    EXPECT_EQ(Access::prevValue(*t.block), 10.0);

    const struct {
        const char* name;
        json::Value value;
        uint64_t afterMs;
        double rate;
    } steps[] = {
        {"rising: 10 -> 16 in 2 s", json::Value(16), 2000, 3.0},
        {"falling: 16 -> 4 in 4 s", json::Value(4.0), 4000, -3.0},
        {"unchanged after 1 s is still sent", json::Value(4), 1000, 0.0},
        {"a boolean counts 1: 4 -> true in 0.5 s", json::Value(true), 500, -6.0},
        {"text counts 0", json::Value("abc"), 1000, -1.0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        t.backdate(s.afterMs);
        t.change(s.value);
        ASSERT_TRUE(t.output().isNumber()) << t.output().stringify(0);
        // The measured time may run a few ms longer than the backdated one.
        EXPECT_NEAR(t.output().asDouble(), s.rate, 0.02);
    }
}

TEST(DiffQuotient, NoQuotientWhenTheClockDidNotAdvanceButTheSampleIsKept) {
    Fixture t;
    t.change(1);
    // A previous change stamped at or after now: no elapsed time.
    Access::prevTime(*t.block) = DateTimeUtils::getTimestampInMs() + 60000;
    t.change(5);
    EXPECT_TRUE(t.output().isNull());
    EXPECT_EQ(Access::prevValue(*t.block), 5.0);
    t.backdate(1000);
    t.change(7);
    EXPECT_NEAR(t.output().asDouble(), 2.0, 0.02) << "measured from the second change";
}

TEST(DiffQuotient, OnlyTheInputDatapointCounts) {
    Fixture t("\"input\":" + s_virtual + ",\"inputs\":" + s_virtual + ",\"Input\":" + s_virtual +
              ",\"diffQuotient\":" + s_virtual);
    t.change(1);
    for (const char* other : {"inputs", "Input", "diffQuotient"}) {
        SCOPED_TRACE(other);
        t.backdate(1000);
        Dp* dp = t.block->getDpByName(other);
        dp->datChangeable()->setValue(new json::Value(100));
        dp->afterUpdateDat(false);
        t.f.pump();
        EXPECT_EQ(Access::prevValue(*t.block), 1.0);
    }
}

TEST(DiffQuotient, WithoutOutputItRecordsSamplesAndAnOutputAddedLaterIsUsed) {
    Fixture t("\"input\":" + s_virtual);
    EXPECT_EQ(Access::outputRID(*t.block), 0);
    t.change(2);
    t.backdate(1000);
    t.change(4);
    EXPECT_EQ(t.f.router.sent.size(), 0u) << "nothing to send to";
    EXPECT_EQ(Access::prevValue(*t.block), 4.0);

    schema::fragment::DeviceDp templ;
    templ.getCfg().setDynamicType(schema::fragment::dp::DriverDpCfgBase::DYNAMIC_Virtual);
    Dp* output = t.block->addDp("diffQuotient", &templ);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(Access::outputRID(*t.block), output->getRID()) << "learnt from the datapoint's creation";
    t.backdate(2000);
    t.change(10);
    EXPECT_NEAR(t.output().asDouble(), 3.0, 0.02) << "from the last recorded sample";
}

TEST(DiffQuotient, TheInputsTimeAtCreationDatesTheFirstChange) {
    const struct {
        const char* name;
        std::string dat;
        bool quotient;
        double rate;
    } cases[] = {
        {"value 4 two seconds ago", R"({"value":4,"lastUpdate":")" + isoMsAgo(2000) + "\"}", true, 3.0},
        {"no lastUpdate", R"({"value":4})", false, 0},
        {"no value", R"({"lastUpdate":")" + isoMsAgo(2000) + "\"}", false, 0},
        {"unreadable lastUpdate", R"({"value":4,"lastUpdate":"yesterday"})", false, 0},
        {"lastUpdate in the future", R"({"value":4,"lastUpdate":")" + isoMsAgo(-60000) + "\"}", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t(R"("input":{"cfg":{"direction":"in","dynamicType":"virtual"},"dat":)" + c.dat +
                  "},\"diffQuotient\":" + s_virtual);
        t.change(10);
        EXPECT_EQ(t.output().isNumber(), c.quotient) << t.output().stringify(0);
        if (c.quotient) {
            EXPECT_NEAR(t.output().asDouble(), c.rate, 0.05) << "measured from the value at creation";
        } else {
            t.backdate(1000);
            t.change(12);
            EXPECT_NEAR(t.output().asDouble(), 2.0, 0.02) << "the second change gives the first quotient";
        }
    }
}

TEST(DiffQuotient, ADeletedOutputIsNoLongerFedAndNothingBreaks) {
    Fixture t;
    t.change(1);
    ASSERT_TRUE(t.block->deleteDp("diffQuotient"));
    t.backdate(1000);
    const std::string log = testing::logOf(Logger::DEBUG, [&] { t.change(3); });
    EXPECT_NE(log.find("[DiffQuotient::onDpDatUpdate] 'input' -> 3"), std::string::npos) << log;
    EXPECT_EQ(Access::prevValue(*t.block), 3.0);
}

}  // namespace
}  // namespace tesk::driver::app
