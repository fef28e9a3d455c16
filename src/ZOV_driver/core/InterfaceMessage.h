#pragma once
#include <memory>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"

class LtLtLogicalChannel;

namespace tesk::lon_driver {

// A self test of one interface channel: the driver's request to the interface check task and
// the task's answer. The shared channel outlives a removal of its table entry while a test runs.
class InterfaceMessage : public LonDriverMessage {
public:
    InterfaceMessage(std::shared_ptr<LtLtLogicalChannel> channel, const std::string& name, bool result)
        : LonDriverMessage(K_Interface), channel(std::move(channel)), name(name), result(result) {}

    std::shared_ptr<LtLtLogicalChannel> channel;
    std::string name;
    bool result;
};

}  // namespace tesk::lon_driver
