#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ZOV_driver/device/LonExchange.h"
#include "ZOV_driver/device/ManagementRoute.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/driver/Command.h"

namespace tesk::lon_driver {

// A service command's LON exchange: a copy of the command (name, fragment, the device it
// belongs to), where its requests go, and what came back. The device answers the command from
// it on the driver thread, once, when the exchange is back. The exchange owns its command copy,
// which only the driver thread reads.
class ServiceExchange : public LonExchange {
public:
    enum Exchange : int32_t { SX_QueryStatus, SX_ClearStatus, SX_QueryDomain, SX_Wink };
    // What the status query reads of the domain afterwards: nothing, the standalone check
    // (after an answer only) or the managed take-over (whatever the status did).
    enum DomainStep : int32_t { DS_None, DS_Check, DS_TakeOver };
    enum Outcome : int32_t { SO_NotRun, SO_NoInterface, SO_NotAddressable, SO_NoTarget, SO_Failed, SO_Answered };

    ServiceExchange() = default;
    ~ServiceExchange() override;

    // ---- the request ------------------------------------------------------------------
    Exchange exchange = SX_QueryStatus;
    std::unique_ptr<driver::Command> command;
    // The device's name for the log, should it go before the answer.
    std::string device;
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

    // The requests through the host network interface; fills the outcome.
    void run(HostNI* ni) override;
    // The device answers its command from the outcome.
    std::unique_ptr<LonExchange> apply(base::Unique& owner) override;
    // The device went meanwhile, while the exchange was out or before it started: the command
    // stays unanswered (logged).
    void dropped() override;
};

}  // namespace tesk::lon_driver
