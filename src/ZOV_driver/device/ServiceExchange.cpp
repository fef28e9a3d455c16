/*
 * Carries one service command through its network requests and back to its device. run works from
 * the copied request fields and fills in the outcome; apply later lets the device complete the
 * command from it and sends the response.
 */
#include "ZOV_driver/device/ServiceExchange.h"

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Driver.h"

namespace tesk::lon_driver {

using base::Logger;

ServiceExchange::~ServiceExchange() = default;

void ServiceExchange::run(HostNI* ni) {
    // The checks run in this order and the first that fails sets the outcome, so nothing is sent
    // without an interface, an address and a target.
    if (ni == nullptr) {
        outcome = SO_NoInterface;
        return;
    }
    if (!addressable) {
        outcome = SO_NotAddressable;
        return;
    }
    if (!route.hasTarget()) {
        outcome = SO_NoTarget;
        return;
    }
    bool ok = false;
    switch (exchange) {
        case SX_QueryStatus:
            ok = route.queryStatus(*ni, status);
            // The domain read has its own flag: an answered status with a failed read still ends
            // as SO_Answered, with domainRead false.
            if (domainOverNetwork && (domainStep == DS_TakeOver || (domainStep == DS_Check && ok)))
                domainRead = route.queryDomain(*ni, 0, domain);
            break;
        case SX_ClearStatus: ok = route.clearStatus(*ni); break;
        case SX_QueryDomain: ok = route.queryDomain(*ni, 0, domain); break;
        case SX_Wink: ok = route.wink(*ni); break;
    }
    outcome = ok ? SO_Answered : SO_Failed;
}

std::unique_ptr<LonExchange> ServiceExchange::apply(base::Unique& owner) {
    auto* device = dynamic_cast<DriverDevice*>(&owner);
    if (device == nullptr || !command) return nullptr;
    command->refreshMasterDoc();
    device->completeServiceExchange(*command, *this);
    if (driver::Driver* driver = device->getDriver()) (void)driver->sendServiceCommandResponse(*command);
    // Null tells the scheduler that the step is over, so the owner's next step can start.
    return nullptr;
}

void ServiceExchange::dropped() {
    if (command && Logger::isEnabled(Logger::INFO))
        Logger::info("[ServiceExchange::dropped] '%s' of '%s': the device is gone, no answer\n",
                     command->getName().c_str(), device.c_str());
}

}  // namespace tesk::lon_driver
