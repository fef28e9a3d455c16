/*
 * Carries the outcome of one request for both halves of a router, each with a state of its own; a
 * state or error the sender leaves out becomes -1 or empty.
 */
#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

// Result of a router commission request of the commission task.
class RouterCommissionResultMessage : public LonDriverMessage {
public:
    RouterCommissionResultMessage(bool result, const NeuronId& neuronId, int32_t nearState = -1, int32_t farState = -1,
                                  const std::string& error = std::string())
        : LonDriverMessage(K_RouterCommissionResult), result(result), neuronId(neuronId), nearState(nearState),
          farState(farState), error(error) {}

    bool result;
    NeuronId neuronId;
    // The constructor sets this member in every case, so the -1 in effect is its argument's
    // default.
    int32_t nearState = -1;
    int32_t farState = -1;
    std::string error;
};

}  // namespace tesk::lon_driver
