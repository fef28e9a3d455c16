#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/Buffer.h"

namespace tesk::lon_driver {

// Request (bus interface -> low-level task) and result (low-level task -> driver) of one
// datapoint read or write. Results carry the transaction id, success and data and, for
// datapoints of the driver's own host node, the host Neuron ID, NV index and the flags.
class DpDataMessage : public LonDriverMessage {
public:
    explicit DpDataMessage(int64_t dpId = 0) : LonDriverMessage(K_DpData), dpId(dpId) {}
    // A result.
    DpDataMessage(int32_t transactionId, bool success, const unsigned char* bytes, unsigned length)
        : LonDriverMessage(K_DpData), transactionId(transactionId), success(success) {
        if (bytes != nullptr && length > 0) data = base::Buffer(bytes, length);
    }

    // How a write reaches the device's network variable.
    enum NvUpdateMode : int32_t { UM_Selector = 0, UM_ExtendedIndex = 1, UM_Index = 2, UM_SelectorUnknown = 3 };

    int64_t dpId = 0;
    int32_t transactionId = 0;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    int32_t deviceId = -1;
    NeuronId neuronId;
    int32_t subnet = 0;
    int32_t node = 0;
    uint16_t selector = 0;
    int32_t nvIndex = -1;
    bool local = false;
    int32_t hostHandle = -1;
    bool routerDevice = false;
    bool routerFarSide = false;
    bool write = false;
    bool readRequested = false;
    base::Buffer data;
    int32_t direction = 3;
    bool success = false;
    int32_t nvUpdateMode = UM_Selector;
};

}  // namespace tesk::lon_driver
