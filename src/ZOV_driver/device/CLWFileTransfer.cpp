#include "ZOV_driver/device/CLWFileTransfer.h"

namespace tesk::lon_driver {

CLWFileTransfer::~CLWFileTransfer() = default;
void CLWFileTransfer::HandleMsgArrives(const LtMsgIn&) {}
void CLWFileTransfer::HandleMsgComplete(bool) {}
void CLWFileTransfer::setResendPosition(int32_t) {}

}  // namespace tesk::lon_driver
