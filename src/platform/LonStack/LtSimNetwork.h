#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/LonStack/LtSimDevice.h"

// The simulated LON network behind the stack's LON channels: named interfaces (the one named
// DEFAULT_INTERFACE is there from the start), each a segment with devices on it. Devices answer
// the network-management and diagnostic requests of ISO/IEC 14908-1 and network-variable
// messages as real nodes would; applications of the stack on channels of one interface reach
// each other too. Everything runs in the process on one thread of the network; answers are
// deterministic. Safe to use from any thread.
class LtSimNetwork {
public:
    static constexpr const char* DEFAULT_INTERFACE = "LON1";
    // The in-process IP-852 segment that every started IP channel (LtIpLogicalChannel) joins,
    // made by the first one; LON channels do not open it. Its sockets only claim address and
    // port: the LonTalk traffic of its nodes stays in the process.
    static constexpr const char* IP852_INTERFACE = "IP852";

    // Back to the start: only the default interface, no devices, no interface faults, time
    // scale 1, no scripted configuration-server checks. Channels that are open keep their
    // interface object but it is no longer part of the network.
    static void reset();

    // Adds an interface; false when the name is empty or taken.
    static bool addInterface(const std::string& name);
    // Removes an interface with its devices; open channels on it stop carrying traffic and their
    // links report themselves closed. False when unknown.
    static bool removeInterface(const std::string& name);
    static bool hasInterface(const std::string& name);
    static std::vector<std::string> getInterfaces();
    // Faults of an interface: opening fails (LT_LINK_FAILURE), the self test fails, or another
    // program holds it (registration gives LT_PORT_CONFLICT). False when unknown.
    static bool setInterfaceFaults(const std::string& name, bool openFails, bool selfTestFails, bool busy);

    // Adds a device to an interface; false when the interface is unknown or the Neuron ID is
    // invalid or already on the network.
    static bool addDevice(const std::string& interfaceName, const LtSimDevice& device);
    static bool removeDevice(const LtUniqueId& id);
    // Copies the device's current record; false when unknown.
    static bool getDevice(const LtUniqueId& id, LtSimDevice& device);
    // Replaces the device's record (found by its Neuron ID); false when unknown. A record got
    // with getDevice and set again undoes what the network did to the device in between: while
    // the network runs, change a device with changeDevice.
    static bool setDevice(const LtSimDevice& device);
    // Runs change on the device's record in place, under the network's lock, so that nothing the
    // network does comes between what change reads and what it writes. change must not call
    // LtSimNetwork. False when the device is unknown (change is not run).
    static bool changeDevice(const LtUniqueId& id, const std::function<void(LtSimDevice& device)>& change);

    // The device sends its service-pin message (a broadcast with code 0x7F, its Neuron ID and
    // program id) on its interface.
    static bool pressServicePin(const LtUniqueId& id);
    // The device propagates its variable `index` (the value is stored first; an empty value
    // propagates the one it holds): an update by selector to the address-table entry of the
    // variable's configuration. False when the device or the index is unknown or the variable
    // is not bound.
    static bool propagateNv(const LtUniqueId& id, int index, const std::vector<uint8_t>& value);
    // Waits until the network's thread has handled everything due now (for tests).
    static void drain();
    // Holds the network's thread until resume: what is sent meanwhile stays off the wire (for
    // tests of messages in flight). hold waits until the thread has stopped.
    static void hold();
    static void resume();
    // Every delay the network posts (transaction timers, retries, answer delays) is divided
    // by divisor (1 or more; smaller values count as 1), so that tests run long exchanges
    // quickly. Applies to what is posted from now on.
    static void setTimeScale(int divisor);
    // The configuration-server checks of the IP channel on address:port (host order) report
    // status with the server reportedAddress:reportedPort from now on, whatever they hear
    // (the registration is still sent); status -1 ends the script. Statuses the stand-in's
    // own check never gives (2, 4, 5, ...) come only from here. reset ends every script.
    static void scriptConfigServerCheck(uint32_t address, uint16_t port, int status, uint32_t reportedAddress,
                                        uint16_t reportedPort);
};
