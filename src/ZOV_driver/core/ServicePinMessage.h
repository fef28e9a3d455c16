#pragma once
#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/ProgId.h"

namespace tesk::lon_driver {

// A service pin message that the driver's own interface node received from a device.
class ServicePinMessage : public LonDriverMessage {
public:
    ServicePinMessage(const NeuronId& receiver, const NeuronId& sender, const base::ProgId& programId)
        : LonDriverMessage(K_ServicePin), receiver(receiver), sender(sender), programId(programId) {}

    NeuronId receiver;
    NeuronId sender;
    base::ProgId programId;
    DomainId domain;
    bool flag = false;
};

}  // namespace tesk::lon_driver
