#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZOV_driver/device/ManagementRoute.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/Message.h"
#include "tesk/driver/Command.h"

namespace tesk::lon_driver {

// A service command's LON exchange on its way to the service task and back to the driver:
// a copy of the command (name, fragment, the device it belongs to), where its requests go, and
// what came back. The service task fills the outcome and posts a new message with the same
// content to the driver queue; the driver answers the command from it. The message owns its
// command copy, which only the driver thread reads.
class ServiceExchangeMessage : public base::Message {
public:
    enum Exchange : int32_t { SX_QueryStatus, SX_ClearStatus, SX_QueryDomain, SX_Wink };
    // What the status query reads of the domain afterwards: nothing, the standalone check
    // (after an answer only) or the managed take-over (whatever the status did).
    enum DomainStep : int32_t { DS_None, DS_Check, DS_TakeOver };
    enum Outcome : int32_t { SO_NotRun, SO_NoInterface, SO_NotAddressable, SO_NoTarget, SO_Failed, SO_Answered };

    ServiceExchangeMessage() = default;
    ServiceExchangeMessage(ServiceExchangeMessage&&) = default;
    ServiceExchangeMessage& operator=(ServiceExchangeMessage&&) = default;
    ~ServiceExchangeMessage() override;

    // ---- the request ------------------------------------------------------------------
    Exchange exchange = SX_QueryStatus;
    std::unique_ptr<driver::Command> command;
    // A valid Neuron ID, or subnet and node both 1 or more.
    bool addressable = false;
    ManagementRoute route;
    DomainStep domainStep = DS_None;
    // The domain comes from the network (false: the driver thread reads it, or it fails).
    bool domainOverNetwork = false;

    // ---- the outcome ------------------------------------------------------------------
    Outcome outcome = SO_NotRun;
    LtStatus status;
    bool domainRead = false;
    LtDomainConfiguration domain;

    // Runs the exchange through the host network interface under the stack lock, on the
    // calling thread, and fills the outcome.
    void run();
};

}  // namespace tesk::lon_driver
