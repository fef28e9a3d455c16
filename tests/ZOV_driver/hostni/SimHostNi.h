#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtSimNetwork.h"

namespace tesk::testing {

// The driver's host network interface on the stand-in's default interface, configured as
// subnet 1 node 126 of domain 42 and registered, so that every HostNI::getInstance finds it.
class SimHostNi {
public:
    static constexpr uint8_t kDomainId[1] = {0x42};

    explicit SimHostNi(int32_t completionWaitMs = 3000) {
        static const uint8_t programId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        if (channel->getStartError() != 0) return;
        ni = std::make_unique<lon_driver::HostNI>(1, channel.get(), programId);
        if (ni->getRegistrationResult() != LT_NO_ERROR) return;
        if (ni->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126)) !=
                LT_NO_ERROR ||
            ni->goConfigured() != LT_NO_ERROR)
            return;
        ni->setCompletionWaitMs(completionWaitMs);
        ready = true;
    }
    // The node goes before its channel.
    ~SimHostNi() {
        ni.reset();
        channel.reset();
    }
    SimHostNi(const SimHostNi&) = delete;
    SimHostNi& operator=(const SimHostNi&) = delete;

    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<lon_driver::HostNI> ni;
    bool ready = false;
};

// An NV configuration entry as a device holds it: both of its byte forms.
inline std::vector<uint8_t> wireOf(const LtNetworkVariableConfiguration& e) {
    uint8_t b[16] = {};
    const int plain = e.toLonTalk(b, 1);
    const int expanded = e.toLonTalk(b + plain, 2);
    return std::vector<uint8_t>(b, b + plain + expanded);
}

}  // namespace tesk::testing
