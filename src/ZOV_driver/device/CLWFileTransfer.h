#pragma once
#include <cstdint>

class LtMsgIn;

namespace tesk::lon_driver {

// The driver's file-transfer object; the low-level task feeds it the stack's file-transfer
// packets. The transfer protocol of the host node fills these operations; this base takes the
// packets and does nothing with them.
class CLWFileTransfer {
public:
    CLWFileTransfer() = default;
    CLWFileTransfer(const CLWFileTransfer&) = delete;
    CLWFileTransfer& operator=(const CLWFileTransfer&) = delete;
    virtual ~CLWFileTransfer();

    virtual void HandleMsgArrives(const LtMsgIn& message);
    virtual void HandleMsgComplete(bool success);
    virtual void setResendPosition(int32_t packet);
};

}  // namespace tesk::lon_driver
