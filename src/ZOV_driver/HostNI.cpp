/*
 * Holds the one registered network-interface node and the do-nothing versions of its requests.
 * Registration, lookup and destruction go through the process-wide stack lock, and a lookup leaves
 * that lock in the caller's guard, so another thread cannot unregister the node while it is in
 * use. A derived node overrides the requests it can really send.
 */
#include "ZOV_driver/HostNI.h"

#include <atomic>

#include "ZOV_driver/CMutex.h"
#include "ZOV_driver/CMutexLock.h"
#include "platform/LonStack/LtMsgOut.h"

namespace tesk::lon_driver {

namespace {
// Written under the stack lock; read under it by getInstance.
HostNI* g_instance = nullptr;
}  // namespace

HostNI::Callbacks HostNI::callbacks;

HostNI::~HostNI() {
    lon_ltip_config_server::CMutex* mutex = &lon_ltip_config_server::lonStackMutex();
    lon_ltip_config_server::CMutexLock guard(mutex);
    // Destroying a node that was already replaced must leave its successor registered.
    if (g_instance == this) g_instance = nullptr;
}

HostNI* HostNI::getInstance(lon_ltip_config_server::CMutexLock& guard) {
    lon_ltip_config_server::CMutex* mutex = &lon_ltip_config_server::lonStackMutex();
    // The lock is taken before the pointer is read and stays with the guard after the return, so
    // the caller must keep the guard for as long as it uses the node.
    guard.lock(mutex);
    return g_instance;
}

void HostNI::registerInstance(HostNI* node) {
    lon_ltip_config_server::CMutex* mutex = &lon_ltip_config_server::lonStackMutex();
    lon_ltip_config_server::CMutexLock guard(mutex);
    g_instance = node;
}

// The base node reaches no network: every request reports "not sent".
bool HostNI::fetchNv(int32_t, const NeuronId&, int32_t, int32_t, int32_t) { return false; }
bool HostNI::fetchNv(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return false; }
bool HostNI::queryNvConfig(const NeuronId&, int32_t, int32_t, int32_t, int32_t&) { return false; }
bool HostNI::queryNvConfig(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t&) { return false; }
bool HostNI::updateNvBySelector(int32_t, const NeuronId&, int32_t, const base::Buffer&, int32_t, int32_t) {
    return false;
}
bool HostNI::updateNvBySelector(int32_t, int32_t, int32_t, int32_t, const base::Buffer&, int32_t, int32_t) {
    return false;
}
bool HostNI::updateNvByIndex(int32_t, const NeuronId&, const base::Buffer&, int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool HostNI::updateNvByIndex(int32_t, int32_t, int32_t, const base::Buffer&, int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool HostNI::SendRtrTableQuery(const NeuronId&, int32_t, int32_t, const RouterTableSelector&, bool, uint8_t[8]) {
    return false;
}
bool HostNI::SendRtrTableUpdate(const NeuronId&, int32_t, int32_t, const RouterTableSelector&, bool,
                                const uint8_t[8]) {
    return false;
}
bool HostNI::setRouterMode(const NeuronId&, int32_t, int32_t, int32_t, bool) { return false; }
LtMsgOut* HostNI::allocateMessage() { return nullptr; }
bool HostNI::sendExplicit(LtMsgOut* message, int32_t) {
    // The call took the message over, so it is freed here although nothing is sent.
    delete message;
    return false;
}

}  // namespace tesk::lon_driver
