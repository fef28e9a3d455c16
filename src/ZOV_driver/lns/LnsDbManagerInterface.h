#pragma once
#include <cstdint>
#include <vector>

#include "ZOV_driver/lns/LnsImportRecords.h"

namespace tesk::json {
class Value;
}

namespace tesk::lon_driver {

// The driver's window on an LNS network database. Everything read leaves through the five
// callbacks, synchronously on the calling thread, except the subsystem and resource-file
// lists. Callers keep the manager for the life of the process and never delete it.
class LnsDbManagerInterface {
public:
    virtual ~LnsDbManagerInterface() = default;

    // A diagnostic dump of the database at trace level; 0.
    virtual int32_t demo() = 0;
    // Appends one new text value per subsystem of the named network (parents first, nested
    // ones as "parent.child"); the values belong to the array that holds out. Null name: none.
    virtual int32_t getSubsystems(const char* networkName, std::vector<json::Value*>& out) = 0;
    // Appends one new text value per resource file that the last import used; out's array
    // owns them.
    virtual int32_t getResourceFiles(std::vector<json::Value*>& out) = 0;
    // Opens the database once: 0 after the first run, -1 when called again.
    virtual int32_t init() = 0;
    // Hands every network to the network callback; the one named (null: none) also gets its
    // channels, devices, routers and subsystem members. 0.
    virtual int32_t getNetworks(const char* networkName) = 0;
    // Each stores the pointer (null allowed) and replaces the one set before.
    virtual void setNetworkCallback(LnsOwnerCallback callback) = 0;
    virtual void setChannelCallback(LnsOwnerCallback callback) = 0;
    virtual void setDeviceCallback(LnsOwnerCallback callback) = 0;
    virtual void setRouterCallback(LnsOwnerCallback callback) = 0;
    // Optional: without it the subsystem members are read but not reported.
    virtual void setUpdateSubsystemCallback(LnsOwnerCallback callback) = 0;
};

}  // namespace tesk::lon_driver
