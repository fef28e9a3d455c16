#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "platform/LonStack/LtAddressConfiguration.h"
#include "platform/LonStack/LtConfigData.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtProgramId.h"
#include "platform/LonStack/LtSimMemory.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/LtUniqueId.h"

// What a device of the simulated LON network is and holds: identity, tables, node state, a
// 64 KB memory (held once written), network-variable values, and how it behaves (mute, slow,
// refusing codes). A value record: LtSimNetwork copies it in and out. Fresh records are
// unconfigured, with two unused domain entries, 15 unbound address entries and no network
// variables.
struct LtSimDevice {
    enum : int { MEMORY_SIZE = LtSimMemory::SIZE };
    // Messages kept in `received` unless told otherwise: a device on a network that runs for
    // hours must not keep every one.
    static constexpr size_t DEFAULT_RECEIVED_LIMIT = 4096;

    // Explicit (application) messages reach this handler: return true and fill the response
    // code and data to answer a request; false gives no answer. Runs on the network's thread.
    using AppHandler = std::function<bool(int code, const std::vector<uint8_t>& data, int& responseCode,
                                          std::vector<uint8_t>& response)>;

    LtSimDevice();
    // A device with that Neuron ID and program id and `nvCount` input variables of `nvLength`
    // bytes each.
    LtSimDevice(const LtUniqueId& id, const LtProgramId& programId, int nvCount = 0, int nvLength = 2);

    LtUniqueId uniqueId;
    LtProgramId programId;
    int modelNumber;
    int nodeState;       // LT_STATE_UNCONFIGURED, LT_STATE_APPLICATIONLESS or LT_STATE_CONFIGURED
    bool offline;        // application offline (reported as bit 3 of the node state)
    bool readWriteProtect;
    LtDomainConfiguration domains[2];
    std::vector<LtAddressConfiguration> addresses;
    std::vector<LtNetworkVariableConfiguration> nvConfigs;  // one per NV index
    std::vector<LtNetworkVariableConfiguration> aliases;
    std::vector<std::vector<uint8_t>> nvValues;           // current value per NV index
    LtConfigData config;
    LtStatus status;                 // counters and reset cause (the node state is filled in)
    std::vector<uint8_t> selfId;     // self-identification data (Query SI)
    LtSimMemory memory;              // absolute addresses 0 to 0xFFFF (mode 7: paragraph p at p x 16)
    uint8_t fullVersion[5];          // answer of Query Full Version
    uint8_t encodedBuffers[5];       // encoded buffer sizes of the read-only data (bytes 24 to 28)
    int nmVersion;                   // 1: no expanded commands; 2 or more: they work
    int nmCapabilities;
    bool selected;                   // Respond to Query is on
    int routerType;                  // -1: not a router, else LtRouterType
    int routerMode;
    uint8_t routerTables[2][2][32];  // [domain index][0 subnets, 1 groups]
    LtUniqueId farSide;              // router: the Neuron ID of the far half (zero: none)

    // Behaviour.
    bool mute;                       // answers and acknowledges nothing
    int responseDelayMs;             // answers and acknowledgements come this much later
    std::set<int> rejectedCodes;     // these request codes get a failure response
    AppHandler appHandler;

    // What the device was asked to do.
    struct Received {
        int code;
        std::vector<uint8_t> data;
        int service;         // LtServiceType
        bool authenticated;
    };
    // The latest messages the device took, oldest first. A vector: empty, it holds no memory
    // (a deque holds a block from the start), and most devices keep none.
    std::vector<Received> received;
    size_t receivedLimit;            // how many of them are kept, older ones go; 0: none
    int winkCount;
    int resetCount;
    int checksumCount;

    // The node is in state configured.
    bool isConfigured() const { return (nodeState & 0x07) == 4; }
    // The node state as Query Status reports it (offline adds bit 3).
    int reportedState() const { return nodeState | (offline && isConfigured() ? 0x08 : 0); }
};
