#include "platform/LonStack/ip/LtRouterApp.h"

#include "platform/LonStack/impl/StackCore.h"

const uint8_t LtRouterApp::kProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01};

LtRouterApp::LtRouterApp(int index, LtLogicalChannel* channel, int flags)
    : LtDeviceStack(channel), _registration(LT_NOT_REGISTERED), _flags(flags) {
    // A half has no application thread: its few callbacks (online, offline) run at once.
    setDirectCallbackMode(true);
    // Two domains and small tables: a router half forwards, it has no variables of its own.
    _registration = registerApplication(index, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 16, "", LtProgramId(kProgramId));
    setRouterType(LT_CONFIGURED_ROUTER);
}

LtRouterApp::~LtRouterApp() {
    setPartner(nullptr);
    shutDown();
}

void LtRouterApp::setPartner(LtRouterApp* partner) {
    _partner = partner;
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->partner = partner != nullptr ? partner->_core : std::weak_ptr<lonstack::impl::StackCore>();
}

uint64_t LtRouterApp::getForwardCount() const { return _core->forwarded.load(); }
