// Description files of the LNS object-server stand-in: the bytes are loaded, and when they load,
// the database manager reads them as an import does (init, the import of "North" with callbacks
// that keep every record, the subsystem list and the resource files, the dump).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZOV_driver/lns/LnsDbManager.h"
#include "platform/LnsObjectServer/LnsPlatform.h"
#include "platform/LnsObjectServer/LnsSimControl.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"

namespace {

using namespace tesk::lon_driver;

std::vector<std::string> records;

int32_t keepNetwork(void*, const void* r) {
    records.push_back(static_cast<const NetworkParameter*>(r)->_name);
    return static_cast<int32_t>(records.size());
}
int32_t keepChannel(void*, const void* r) {
    records.push_back(static_cast<const ChannelParameter*>(r)->_name);
    return static_cast<int32_t>(records.size());
}
int32_t keepDevice(void*, const void* r) {
    const auto& d = *static_cast<const DeviceParameter*>(r);
    records.push_back(d._name + d._neuronId + d._template + d._eid + d._type);
    return 0;
}
int32_t keepRouter(void*, const void* r) {
    const auto& d = *static_cast<const RouterParameter*>(r);
    records.push_back(d._name + d._neuronId + d._farNeuronId);
    return 0;
}
int32_t keepMember(void*, const void* r) {
    records.push_back(static_cast<const UpdateSubsystemParameter*>(r)->_path);
    return 0;
}

void drop(std::vector<tesk::json::Value*>& values) {
    for (tesk::json::Value* v : values) delete v;
    values.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tesk::base::Logger::_logLevel.store(-1);
    lns::Platform platform;
    if (!lns::SimControl::loadDescription(platform, std::string(reinterpret_cast<const char*>(data), size))) return 0;
    records.clear();
    LnsDbManager manager(platform);
    manager.setNetworkCallback(&keepNetwork);
    manager.setChannelCallback(&keepChannel);
    manager.setDeviceCallback(&keepDevice);
    manager.setRouterCallback(&keepRouter);
    manager.setUpdateSubsystemCallback(&keepMember);
    (void)manager.init();
    (void)manager.getNetworks("North");
    std::vector<tesk::json::Value*> values;
    (void)manager.getSubsystems("North", values);
    drop(values);
    (void)manager.getResourceFiles(values);
    drop(values);
    (void)manager.demo();
    return 0;
}
