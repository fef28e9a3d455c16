#pragma once
#include <cstdint>

#include "ZOV_driver/core/DevicePolls.h"
#include "tesk/driver/BusInterface.h"

namespace tesk::lon_driver {

class DpDataMessage;
class DriverDevice;
class DriverDp;
class LonDriver;

// The LON driver's bus: reads and writes of datapoints become DpDataMessage requests for the
// low-level task (answered later through the driver's messages), values convert through the
// driver's type manager. Reads of remote devices keep to DevicePolls: one out per device, and
// the devices that do not answer within their share. Driver thread only.
class DriverBusInterface : public driver::BusInterface {
public:
    DriverBusInterface();
    ~DriverBusInterface() override;

    [[nodiscard]] bool writeDp(driver::Dp& dp, const json::Value& value) override;
    [[nodiscard]] bool readDp(driver::Dp& dp) override;
    [[nodiscard]] bool rawToJson(json::Value& out, const base::Buffer& raw, const std::string& valueType,
                                 const driver::Dp& dp, json::Value* extra) override;
    [[nodiscard]] bool jsonToRaw(base::Buffer& out, const json::Value& value, const std::string& valueType,
                                 const driver::Dp& dp) override;
    [[nodiscard]] bool checkJsonValue(const json::Value& value, const std::string& valueType,
                                      const driver::Dp& dp) override;

    // The datapoint transaction ended (answered: it succeeded): the reads that waited for it
    // are asked for again.
    void transactionEnded(int32_t transactionId, bool answered);

private:
    // The low-level task's queue holds a message already.
    static bool isLowLevelTaskBusy(LonDriver& driver);
    // Fills and queues the request; records the transaction, which it returns. Takes over message.
    static int32_t sendRequest(LonDriver& driver, DriverDevice& device, DriverDp& dp, DpDataMessage* message);

    DevicePolls _polls;
};

}  // namespace tesk::lon_driver
