/*
 * Asks one device, addressed by its Neuron ID, for its status and learns the subnet from the
 * source address of the answer, not from the answer's data. querySubnetOfDevice sends the request
 * through the host network interface, waits for the response and reports the raw subnet.
 * subnetChannelIdOf takes such a result, replaces a subnet 0 by that of the local interface and
 * keeps only 1 to 255. In both, -1 stands for an unknown subnet.
 */
#include "ZOV_driver/device/SubnetQuery.h"

#include <string>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtRespIn.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/LtUniqueId.h"
#include "tesk/base/Logger.h"

namespace tesk::lon_driver {

using base::Logger;

// The subnet is set to -1 before anything can fail, so a false return leaves no old value with the
// caller. True means that the device answered, even with a failure code.
bool querySubnetOfDevice(HostNI& ni, const NeuronId& id, bool allowStateChanges, int32_t& subnet) {
    subnet = -1;
    if (!id.isValid()) return false;
    const std::string nid = id.toString();
    const bool debug = Logger::isEnabled(Logger::DEBUG);
    constexpr int32_t timer = 1024;
    constexpr int32_t retries = 3;
    // True here means that a response arrived; its code may still be a failure, which the caller
    // tests with isSuccess. Each call allocates its own message, and a null one counts as no
    // answer.
    auto query = [&](int code, LtRespIn& response) {
        LtMsgOut* out = ni.allocateMessage();
        if (out == nullptr) return false;
        out->getAddress().setUniqueId(0, 0, LtUniqueId(id.getData()), timer, retries);
        out->setServiceType(LT_REQUEST);
        out->setCode(code);
        return ni.sendAndWaitForResponse(out, response);
    };

    if (debug) Logger::debug("[LonDriver::getSubnetChannelId]Send Query Status Flex Domain to %s\n", nid.c_str());
    LtRespIn response;
    if (!query(0x56, response)) return false;
    if (debug)
        Logger::debug("[LonDriver::getSubnetChannelId]Received Query Status Flex Domain from %s with code: %X\n",
                      nid.c_str(), static_cast<unsigned>(response.getCode()));
    // Never filled from the answer: the unconfigure-and-ask-again step below needs a status
    // whose node state has bit 2 set.
    const LtStatus status;
    if (response.isSuccess()) {
        subnet = response.getAddress().getSubnet();
        if (debug) Logger::debug("[LonDriver::getSubnetChannelId]Found Subnet %d for %s\n", subnet, nid.c_str());
    } else if (allowStateChanges && (status.getNodeState() & 0x04) != 0) {
        if (debug) Logger::debug("[LonDriver::getSubnetChannelId]Send State Change to unconfigured to %s\n", nid.c_str());
        (void)ni.changeState(id, timer, retries, 2);
        if (debug) Logger::debug("[LonDriver::getSubnetChannelId]State Change to unconfigured sent to %s\n", nid.c_str());
        if (debug) Logger::debug("[LonDriver::getSubnetChannelId]Send Query Status to %s\n", nid.c_str());
        LtRespIn again;
        if (query(0x51, again)) {
            if (debug)
                Logger::debug("[LonDriver::getSubnetChannelId]Received Query Status from %s with code: %X\n", nid.c_str(),
                              static_cast<unsigned>(again.getCode()));
            if (again.isSuccess()) subnet = again.getAddress().getSubnet();
        }
        if (debug) Logger::debug("[LonDriver::getSubnetChannelId]Send State Change to configured to %s\n", nid.c_str());
        (void)ni.changeState(id, timer, retries, 4);
        if (debug) Logger::debug("[LonDriver::getSubnetChannelId]State Change to configured sent to %s\n", nid.c_str());
    } else {
        // An answer with a failure code still carries its sender's address, so the subnet can be
        // read from it all the same.
        subnet = response.getAddress().getSubnet();
        if (debug)
            Logger::debug("[LonDriver::getSubnetChannelId]Return Subnet %d from received addressfor %s\n", subnet,
                          nid.c_str());
    }
    return true;
}

// With a local interface on subnet 7, an answered 0 becomes 7; without one it stays 0 and gives
// -1. The range test comes after the replacement, so a local interface that is itself on subnet 0
// also gives -1.
int32_t subnetChannelIdOf(bool answered, int32_t subnet, const DriverDevice* localNi) {
    if (!answered) return -1;
    if (subnet == 0 && localNi != nullptr) subnet = localNi->getSubnet();
    // An answer from no subnet at all tells nothing about the device's channel.
    return subnet >= 1 && subnet <= 255 ? subnet : -1;
}

}  // namespace tesk::lon_driver
