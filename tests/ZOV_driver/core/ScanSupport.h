#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "StackFixture.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/device/LonScanner.h"
#include "platform/LonStack/LtSimNetwork.h"

namespace tesk::testing {

// The NI started on LON1 in the network's domain 42 (subnet 1, node 120) with its LON scanner
// block, the network document, short scan timing; devices of the simulated network are added
// by the tests. The scan runs step by step from the test thread (the driver is not started).
struct ScanWorld {
    // networkDomain: the network document's domain ("" none); options: more driver options.
    explicit ScanWorld(const std::string& networkDomain = "42",
                       const std::map<std::string, std::string>& options = {});

    // A device of the simulated network on LON1: configured in the one-byte domain (0 none:
    // unconfigured), with subnet and node.
    static LtSimDevice simDevice(const uint8_t* id, const uint8_t* programId, int domain, int subnet, int node);
    // The scan as the platform starts it: the scanner's "scan" datapoint becomes true.
    void startScan();
    void stopScan();
    // Scan steps until the scan is over or maxSteps ran; the steps run.
    int runScan(int maxSteps = 2000);
    // The detected documents in "found", by identifier.
    json::Value found() const;
    // The document of a detected device; null when it is not in "found".
    const json::Value* foundDevice(const std::string& identifier) const;
    // The host NI's domain entry 0 as hex text ("-" when it is not in use).
    static std::string hostDomain(int index = 0);
    // The host NI's domain entry 0 takes the domain (hex text; empty: zero-length) and keeps its
    // subnet and node.
    static void setHostDomain(const std::string& hex);

    StackFixture s;
    lon_driver::DriverChannel* lon = nullptr;
    lon_driver::DriverDevice* ni = nullptr;
    lon_driver::LonScanner* scanner = nullptr;
    lon_driver::DriverNetwork* network = nullptr;
    // The scanner's "progress" after each step of runScan.
    std::vector<json::Value> progressLog;
};

std::string hexId(const uint8_t* id);

}  // namespace tesk::testing
