#pragma once
#include <cstdint>

#include "tesk/base/Message.h"

namespace tesk::lon_driver {

// The base of the messages between the plug-in's tasks: receivers test the class, then switch
// on the kind. Whoever holds a message last deletes it (the receiving task after processing,
// or a sender that has no queue to send to).
class LonDriverMessage : public base::Message {
public:
    enum Kind : int32_t {
        K_DpData = 1,
        K_DpCfg = 2,
        K_DpCfgChange = 3,
        K_DpFailUpdate = 4,
        K_FTPreceived = 5,
        K_DevChange = 6,  // reserved, no record
        K_DevDelete = 7,
        K_ServerChange = 8,  // ServerChangeMessage
        K_Reserved9 = 9,
        K_Interface = 10,
        K_SysLog = 11,
        K_ServicePin = 12,
        K_IsiDrum = 13,
        K_ExplicitLonMessage = 14,
        K_ExplicitLonMsgOut = 15,
        K_ExplicitLonResponse = 16,
        K_DeviceCommission = 17,
        K_RouterCommission = 18,
        K_DeviceQueryBinding = 19,
        K_DeviceSendBinding = 20,
        K_DeviceCommissionResult = 21,
        K_RouterCommissionResult = 22,
        K_DeviceSendBindingResult = 23,
        K_DeviceApplicationDownload = 24,
        K_DeviceApplicationDownloadStatus = 25,
        K_DeviceQueryResult = 26,
        K_DeviceApplicationState = 27,
        K_DeviceApplicationStateResult = 28,
        K_DeviceQueryStatus = 29,
        K_DeviceQueryStatusResult = 30,
        K_DciConnector = 31,  // reserved, no record
        K_FileTransferResult = 32
    };

    explicit LonDriverMessage(int32_t kind) : kind(kind) {}
    ~LonDriverMessage() override;

    int32_t kind;
};

}  // namespace tesk::lon_driver
