#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "platform/LonStack/LtRespIn.h"

namespace tesk::lon_driver {

// The end of an explicit-messaging transaction, with a copy of its response when there is one.
class ExplicitLonResponse : public LonDriverMessage {
public:
    ExplicitLonResponse(int32_t transactionId, bool success, const LtRespIn* response)
        : LonDriverMessage(K_ExplicitLonResponse), transactionId(transactionId), success(success),
          hasResponse(response != nullptr) {
        if (response != nullptr) this->response = *response;
    }

    int32_t transactionId;
    bool success;
    bool hasResponse;
    LtRespIn response;
};

}  // namespace tesk::lon_driver
