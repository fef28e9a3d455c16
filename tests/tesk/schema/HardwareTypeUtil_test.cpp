/*
 * Checks the conversion between hardware type numbers and their texts. One test walks a table of
 * the pairs 0 to 23 in both directions, and the other feeds in texts and numbers that lie outside
 * that table.
 */
#include "tesk/schema/HardwareTypeUtil.h"

#include <gtest/gtest.h>

#include <string>

using tesk::schema::HardwareType;
using tesk::schema::HardwareTypeUtil;

namespace {

TEST(HardwareTypeUtil, EveryTextConvertsBothWays) {
    const struct {
        int value;
        const char* text;
    } table[] = {
        {0, "Virtual"}, {1, "Pending"}, {2, "Unknown"}, {3, "Device"},
        {4, "Ethernet"}, {5, "Backbone"}, {6, "RS-232"}, {7, "RS-485"},
        {8, "EV-DO"}, {9, "WiFi"}, {10, "FTT"}, {11, "PLA"},
        {12, "PLC"}, {13, "TP-XF78"}, {14, "TP-XF1250"}, {15, "TP-RS485"},
        {16, "RF-10"}, {17, "Bluetooth"}, {18, "LevelConverter"}, {19, "Custom"},
        {20, "RF"}, {21, "IR"}, {22, "FO"}, {23, "PL"},
    };
    for (const auto& e : table) {
        EXPECT_EQ(HardwareTypeUtil::toHardwareType(e.text), e.value) << e.text;
        EXPECT_EQ(HardwareTypeUtil::toString(static_cast<HardwareType>(e.value)), e.text) << e.value;
    }
}

TEST(HardwareTypeUtil, TextsOutsideTheTableAreUnknownAndValuesOutsideHaveNoText) {
    // Matching is exact: case, blanks and the hyphen count, so "rs-485" and "RS485" both end as
    // HT_Unknown.
    for (const char* text : {"rs-485", " RS-485", "RS-485 ", "RS485", "", "virtual"})
        EXPECT_EQ(HardwareTypeUtil::toHardwareType(text), tesk::schema::HT_Unknown) << '"' << text << '"';
    // 24 is the first number past the last row of the table, 23.
    for (int value : {24, -1, 1000})
        EXPECT_EQ(HardwareTypeUtil::toString(static_cast<HardwareType>(value)), "") << value;
}

}  // namespace
