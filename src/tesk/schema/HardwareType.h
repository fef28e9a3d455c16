#pragma once
#include <cstdint>

namespace tesk::schema {

// The kind of hardware or channel a device, driver or interface sits on. It travels in JSON
// as its text (HardwareTypeUtil).
enum HardwareType : int32_t {
    HT_Virtual = 0,
    HT_Pending = 1,
    HT_Unknown = 2,
    HT_Device = 3,
    HT_Ethernet = 4,
    HT_Backbone = 5,
    HT_RS232 = 6,
    HT_RS485 = 7,
    HT_EVDO = 8,
    HT_WiFi = 9,
    HT_FTT = 10,
    HT_PLA = 11,
    HT_PLC = 12,
    HT_TP_XF78 = 13,
    HT_TP_XF1250 = 14,
    HT_TP_RS485 = 15,
    HT_RF10 = 16,
    HT_Bluetooth = 17,
    HT_LevelConverter = 18,
    HT_Custom = 19,
    HT_RF = 20,
    HT_IR = 21,
    HT_FO = 22,
    HT_PL = 23
};

}  // namespace tesk::schema
