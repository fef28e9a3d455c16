#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

// Progress and end of an application download; on completion the status is the error text
// (empty on success).
class DeviceApplicationDownloadStatusMessage : public LonDriverMessage {
public:
    DeviceApplicationDownloadStatusMessage(const NeuronId& neuronId, int32_t value1, int32_t value2, int32_t percent,
                                           bool done, const std::string& status = std::string())
        : LonDriverMessage(K_DeviceApplicationDownloadStatus), neuronId(neuronId), value1(value1), value2(value2),
          progress(static_cast<double>(percent)), done(done), status(status) {}

    NeuronId neuronId;
    int32_t value1;
    int32_t value2;
    double progress;
    bool done;
    std::string status;
};

}  // namespace tesk::lon_driver
