#include "tesk/driver/app/DiffQuotient.h"

#include <gtest/gtest.h>

#include <string>

#include "../DpTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Dp.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::driver::app {

// The block's previous sample, open for tests (the clock cannot be steered: the tests date the
// previous change back and read what time the block took for the next one).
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

int64_t wallMs() {
    timespec wall;
    return DateTimeUtils::toMs(DateTimeUtils::nowRealTime(wall));
}

std::string isoMsAgo(int64_t ms) {
    return DateTimeUtils::toIsoTimeString(DateTimeUtils::msToTimespec(wallMs() - ms), true);
}

// The rate over the milliseconds, as the block computes it.
double rateOver(double step, uint64_t ms) { return step / (static_cast<double>(ms) / 1000.0); }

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
        // The platform's own write is recorded in the origin copy: it is not sent back.
        f.device->applyDatChangesToOrigin(*input);
        input->afterUpdateDat(false);
        f.pump();
    }
    // The previous change as if it had happened ms ago; returns that time.
    uint64_t backdate(uint64_t ms) { return Access::prevTime(*block) = DateTimeUtils::getTimestampInMs() - ms; }
    // The input changes ms after the previous change. Returns the rate the block must give: the
    // step of the value over the time the block itself measured (it keeps the time it took as
    // its previous time), which is at least ms however loaded the machine is.
    double changeAfter(uint64_t ms, const json::Value& value) {
        const double from = Access::prevValue(*block);
        const uint64_t since = backdate(ms);
        change(value);
        const uint64_t measured = Access::prevTime(*block) - since;
        EXPECT_GE(measured, ms);
        return rateOver(Access::prevValue(*block) - from, measured);
    }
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
        double reading;
        uint64_t afterMs;
        double rate;
    } steps[] = {
        {"rising: 10 -> 16 in 2 s", json::Value(16), 16.0, 2000, 3.0},
        {"falling: 16 -> 4 in 4 s", json::Value(4.0), 4.0, 4000, -3.0},
        {"unchanged after 1 s is still sent", json::Value(4), 4.0, 1000, 0.0},
        {"a boolean counts 1: 4 -> true in 0.5 s", json::Value(true), 1.0, 500, -6.0},
        {"text counts 0", json::Value("abc"), 0.0, 1000, -1.0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const double expected = t.changeAfter(s.afterMs, s.value);
        EXPECT_EQ(Access::prevValue(*t.block), s.reading);
        ASSERT_TRUE(t.output().isNumber()) << t.output().stringify(0);
        EXPECT_DOUBLE_EQ(t.output().asDouble(), expected);
        // The time measured is never shorter than the time waited.
        if (s.rate == 0.0) {
            EXPECT_EQ(expected, 0.0);
        } else {
            EXPECT_GT(expected / s.rate, 0.0) << "the sign";
            EXPECT_LE(expected / s.rate, 1.0);
        }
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
    const double expected = t.changeAfter(1000, 7);
    EXPECT_DOUBLE_EQ(t.output().asDouble(), expected) << "measured from the second change";
    EXPECT_LE(expected, 2.0);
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
    const double expected = t.changeAfter(2000, 10);
    EXPECT_DOUBLE_EQ(t.output().asDouble(), expected) << "from the last recorded sample";
    EXPECT_LE(expected, 3.0);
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
        // The block measures on the wall clock from the input's time at creation: it reads the
        // clock between these two readings.
        const int64_t lastUpdate = Access::inputLastUpdate(*t.block);
        const int64_t before = wallMs();
        t.change(10);
        const int64_t after = wallMs();
        EXPECT_EQ(t.output().isNumber(), c.quotient) << t.output().stringify(0);
        if (c.quotient) {
            // The text has whole milliseconds, so the time at creation is exact.
            ASSERT_GT(before - lastUpdate, 0);
            const double rate = t.output().asDouble();
            EXPECT_LE(rate, rateOver(10.0 - 4.0, static_cast<uint64_t>(before - lastUpdate)))
                << "measured from the value at creation";
            EXPECT_GE(rate, rateOver(10.0 - 4.0, static_cast<uint64_t>(after - lastUpdate)));
            EXPECT_LE(rate, c.rate);
        } else {
            const double expected = t.changeAfter(1000, 12);
            EXPECT_DOUBLE_EQ(t.output().asDouble(), expected) << "the second change gives the first quotient";
            EXPECT_LE(expected, 2.0);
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
