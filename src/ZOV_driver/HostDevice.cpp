/*
 * Keeps the process-wide table from handle to live host node: construction enters a node,
 * destruction takes it out, and findInstance looks it up, each under the same lock. The base read
 * and write answer false without touching anything.
 */
#include "ZOV_driver/HostDevice.h"

#include <map>
#include <mutex>

namespace tesk::lon_driver {

namespace {
// Nodes are made on the driver thread and looked up by the low-level task.
std::mutex g_lock;
std::map<int32_t, HostDevice*>& registry() {
    static std::map<int32_t, HostDevice*> nodes;
    return nodes;
}
}  // namespace

HostDevice::Callbacks HostDevice::callbacks;

HostDevice::HostDevice(int32_t handle) : _handle(handle) {
    std::lock_guard<std::mutex> lock(g_lock);
    registry()[handle] = this;
}

HostDevice::~HostDevice() {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = registry().find(_handle);
    // A later node may have taken over the handle, so the entry is erased only while it still
    // points here.
    if (it != registry().end() && it->second == this) registry().erase(it);
}

HostDevice* HostDevice::findInstance(int32_t handle) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = registry().find(handle);
    return it != registry().end() ? it->second : nullptr;
}

bool HostDevice::readNv(int32_t) { return false; }
bool HostDevice::writeNv(int32_t, const base::Buffer&) { return false; }

}  // namespace tesk::lon_driver
