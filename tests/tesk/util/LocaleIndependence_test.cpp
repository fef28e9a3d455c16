/*
 * Checks that number and time text keeps its decimal point while the process runs under a German
 * locale. The fixture switches the C and C++ global locales before each test and puts the old ones
 * back after it, because both are state of the whole process.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

#include "tesk/util/DateTimeUtils.h"
#include "tesk/util/StringUtils.h"

using tesk::util::DateTimeUtils;
using tesk::util::StringUtils;

namespace {

// Switches the C and the C++ global locale to German (decimal comma) for one test.
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string, because a later setlocale call may overwrite the text the returned
        // pointer refers to.
        _oldC = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 missing: run scripts/setup.sh";
        _oldCpp = std::locale::global(std::locale("de_DE.UTF-8"));
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5") << "the locale does not change number text, so this test proves nothing";
    }
    // The C locale comes last, since setting a named C++ global locale also sets the C one. This
    // runs even if SetUp failed early; _oldCpp then still holds the global locale from its
    // construction.
    void TearDown() override {
        std::locale::global(_oldCpp);
        std::setlocale(LC_ALL, _oldC.c_str());
    }

private:
    std::string _oldC;
    std::locale _oldCpp;
};

}  // namespace

TEST_F(GermanLocale, NumberTextIsUnchanged) {
    EXPECT_EQ(StringUtils::toString(1.5), "1.5");
    EXPECT_EQ(StringUtils::toString(-1234567.25), "-1234567.25");
    EXPECT_EQ(StringUtils::toString(1e20), "1e+20");
    EXPECT_EQ(StringUtils::toString(1234567), "1234567");
    EXPECT_EQ(StringUtils::toString(int64_t{-9876543210}), "-9876543210");

    EXPECT_EQ(StringUtils::toDouble("1.5"), 1.5);
    EXPECT_EQ(StringUtils::toDouble("1,5"), 1.0) << "a comma is no decimal point";
    double d = 0;
    EXPECT_TRUE(StringUtils::toDouble("0.33333333333333", d));
    EXPECT_EQ(d, 0.33333333333333);
    int i = 0;
    EXPECT_TRUE(StringUtils::toInt32("-42", i));
    EXPECT_EQ(i, -42);
    EXPECT_TRUE(StringUtils::isPositive("YES"));
}

TEST_F(GermanLocale, TimeTextIsUnchanged) {
    timespec ts;
    ts.tv_sec = 1646903891;
    // 42000000 nanoseconds are 42 milliseconds, so the fraction needs its leading zero: .042.
    ts.tv_nsec = 42000000;
    EXPECT_EQ(DateTimeUtils::toIsoTimeString(ts, true), "2022-03-10T09:18:11.042Z");
    timespec back = DateTimeUtils::fromIsoTimeString("2022-03-10T09:18:11.042Z");
    EXPECT_EQ(back.tv_sec, 1646903891);
    EXPECT_EQ(back.tv_nsec, 42000000);
}
