#pragma once
#include "ZOV_driver/lon/DomainId.h"
#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/ProgId.h"

namespace tesk::lon_driver {

// An ISI DRUM message: the sender and the domain it announced (program id left empty).
class IsiDrumMessage : public LonDriverMessage {
public:
    IsiDrumMessage(const NeuronId& sender, const DomainId& domain)
        : LonDriverMessage(K_IsiDrum), sender(sender), domain(domain) {}

    NeuronId sender;
    base::ProgId programId;
    DomainId domain;
};

}  // namespace tesk::lon_driver
