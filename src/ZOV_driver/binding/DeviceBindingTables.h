#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "ZOV_driver/binding/AddressConfigTable.h"
#include "ZOV_driver/binding/NvConfigTable.h"

namespace tesk::lon_driver {

// A device's binding tables as a request carries them to the commissioning task (a copy, so
// the task never touches the device).
struct DeviceBindingTables {
    int32_t addressCount = 0;
    int32_t nvCount = 0;
    int32_t aliasCount = 0;
    int32_t reserved = 0;
    NvConfigTable nvConfigTable;
    AddressConfigTable addressTable;
    std::vector<std::array<uint8_t, 10>> addressRecords;
    std::vector<std::array<uint8_t, 12>> proxyRecords;
};

}  // namespace tesk::lon_driver
