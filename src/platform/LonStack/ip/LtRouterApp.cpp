#include "platform/LonStack/ip/LtRouterApp.h"

const uint8_t LtRouterApp::kProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01};

LtRouterApp::LtRouterApp(int index, LtLogicalChannel* channel, int flags)
    : LtDeviceStack(channel), _registration(LT_NOT_REGISTERED), _flags(flags) {
    // Two domains and small tables: a router half forwards, it has no variables of its own.
    _registration = registerApplication(index, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 16, "", LtProgramId(kProgramId));
}

LtRouterApp::~LtRouterApp() { shutDown(); }
