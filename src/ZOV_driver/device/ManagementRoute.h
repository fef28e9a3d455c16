#pragma once
#include <cstdint>

#include "ZOV_driver/lon/NeuronId.h"

class LtDomainConfiguration;
class LtStatus;

namespace tesk::lon_driver {

class HostNI;

// Where a device's network-management request goes, copied out of the documents on the driver
// thread so that any thread holding the host network interface can send it: the first hop (the
// device itself, or for a router's far half its near half with the far-side flag), and for a
// router-class device the one repeat through its other half with the far-side flag. A hop goes
// by Neuron ID when the device's own Neuron ID is valid, else by subnet and node. A value type.
struct ManagementRoute {
    struct Hop {
        bool present = false;
        bool byNeuronId = false;
        NeuronId id;
        int32_t subnet = 0;
        int32_t node = 0;
        bool farSide = false;
    };

    Hop first;
    Hop repeat;
    int32_t timerMs = 512;
    int32_t retries = 5;

    // No hop at all: the far half of a router without its near half, and no other half.
    [[nodiscard]] bool hasTarget() const { return first.present || repeat.present; }

    // Each request runs on the first hop and, when that is missing or fails, once on the repeat
    // hop (wink never repeats). The caller holds the stack lock through its CMutexLock for as
    // long as it uses ni. True when a hop answered.
    bool queryStatus(HostNI& ni, LtStatus& status) const;
    bool clearStatus(HostNI& ni) const;
    bool queryDomain(HostNI& ni, int32_t index, LtDomainConfiguration& entry) const;
    bool wink(HostNI& ni) const;
};

}  // namespace tesk::lon_driver
