#pragma once
#include <cstdint>

namespace tesk::lon_driver {

class DriverDevice;
class HostNI;
class NeuronId;

// The status query in the flex domain (0x56, by Neuron ID, 1024 ms and 3 retries) by which the
// driver learns the subnet a device answers from. When the answer is a failure and state
// changes are allowed, a node state with bit 2 set calls for a second query (0x51) between a
// change to unconfigured and one back to configured. Runs with the host network interface
// under the caller's take of the stack lock. True when the device answered; subnet is then
// the answer's source subnet.
bool querySubnetOfDevice(HostNI& ni, const NeuronId& id, bool allowStateChanges, int32_t& subnet);
// The subnet channel id of such an answer: a subnet 0 stands for the local network
// interface's (localNi, null when none); -1 without an answer or a usable subnet.
int32_t subnetChannelIdOf(bool answered, int32_t subnet, const DriverDevice* localNi);

}  // namespace tesk::lon_driver
