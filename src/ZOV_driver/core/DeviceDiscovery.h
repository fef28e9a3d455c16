#pragma once
#include <cstdint>

#include "ZOV_driver/lon/NeuronId.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/ProgId.h"

namespace tesk::lon_driver {

class HostNI;

// What a device found on the network answers to the reads that fill its document
// (LonDriver::createDevice): made on a service task, applied on the driver thread.
struct DeviceReads {
    bool ni = false;  // the reads went out: a host network interface was there
    bool subnetAnswered = false;
    int32_t subnet = -1;
    bool domainRead = false;
    LtDomainConfiguration domain;
    bool channelRead = false;
    uint8_t channel[2] = {};
    bool statusRead = false;
    LtStatus status;
    bool locationRead = false;
    uint8_t location[6] = {};
};

// What the near side of a router tells of its far side, and the far side's own reads through it.
struct FarSideReads {
    bool read = false;  // the far side's Neuron ID and program id were read
    NeuronId id;
    base::ProgId programId;
    DeviceReads device;
    int32_t transceiver = -1;
};

// The reads, with the host network interface under the caller's take of the stack lock. The
// device id is reached directly when it equals reference, else through the router whose near
// side is reference; allowStateChanges as for getSubnetChannelId.
void readDevice(HostNI& ni, const NeuronId& id, const NeuronId& reference, bool allowStateChanges, DeviceReads& out);
void readFarSide(HostNI& ni, const NeuronId& nearId, FarSideReads& out);
// The transceiver whose communication parameters the device reports; -1 when unknown or for an
// invalid Neuron ID (then nothing is sent).
int32_t readTransceiverOf(HostNI& ni, const NeuronId& id, bool farSide);
// The program id's device-class bytes are a router's.
bool isRouterProgramId(const base::ProgId& programId);

}  // namespace tesk::lon_driver
