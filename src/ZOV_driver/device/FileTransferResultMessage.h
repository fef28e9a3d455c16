#pragma once
#include "ZOV_driver/device/CLWFileTransfer.h"
#include "ZOV_driver/lon/LonDriverMessage.h"

namespace tesk::lon_driver {

// The end of a CP-file transfer, from the engine's worker to the driver thread.
class FileTransferResultMessage : public LonDriverMessage {
public:
    explicit FileTransferResultMessage(FileTransferResult&& r)
        : LonDriverMessage(K_FileTransferResult), result(std::move(r)) {}

    FileTransferResult result;
};

}  // namespace tesk::lon_driver
