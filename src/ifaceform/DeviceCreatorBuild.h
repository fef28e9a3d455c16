#pragma once
// Internal to the device builder: the state of one build.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ifaceform/CIfaceFormer.h"
#include "ifaceform/DeviceCreator.h"
#include "tesk/base/ProgId.h"
#include "tesk/schema/Device.h"

namespace tesk::ifaceform {

struct DeviceCreator::Build {
    Build(CIfaceFormer& former, schema::Device& device, bool keepNames)
        : former(former), device(device), keepNames(keepNames) {}

    CIfaceFormer& former;
    schema::Device& device;
    base::ProgId programId;
    bool keepNames;
    int32_t fbCount = 0;
    schema::fragment::DeviceFb* virtualFb = nullptr;
    // NV elements that get datapoints, per NV in file order, and their sum.
    std::vector<uint32_t> elementCounts;
    int64_t nvElements = 0;
    int32_t datapoints = 0;
    bool datapointLimitLogged = false;
    bool blockLimitLogged = false;
    // The first datapoint of each handle: its block and key.
    std::map<int32_t, std::pair<schema::fragment::DeviceFb*, std::string>> handles;
    // The first block of each handle, once the blocks are all made.
    std::map<int32_t, schema::fragment::DeviceFb*> blocks;
    bool blocksIndexed = false;
    // Per block and programmatic name: the suffix numbers below this one are taken.
    std::map<std::pair<const schema::fragment::DeviceFb*, std::string>, int32_t> nextSuffix;
};

}  // namespace tesk::ifaceform
