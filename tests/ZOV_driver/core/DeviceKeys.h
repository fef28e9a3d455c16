#pragma once
// Reading a LON device's statuses and writing its address keys in tests.
#include <gtest/gtest.h>

#include <string>

#include "CoreTestSupport.h"
#include "ZOV_driver/device/DriverDevice.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/SchemaUtil.h"

namespace tesk::testing {

inline bool has(const lon_driver::DriverDevice& d, const std::string& status) {
    return d.getCfg() != nullptr && util::SchemaUtil::isStatus(d.getCfg()->getMeta().getStatus(), status, true);
}

// The address key as JSON text.
inline void setKey(lon_driver::DriverDevice& d, const std::string& key, const std::string& jsonText) {
    auto* address = dynamic_cast<schema::fragment::deviceaddress::Object*>(d.getCfgChangeable()->getMeta().getAddress());
    ASSERT_NE(nullptr, address);
    address->getValue()[key] = json(jsonText);
}

}  // namespace tesk::testing
