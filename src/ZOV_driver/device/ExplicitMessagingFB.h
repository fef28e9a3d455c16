#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "tesk/driver/Fb.h"

class LtMsgIn;
class LtRespIn;

namespace tesk::lon_driver {

class ExplicitMessagingTask;

// The function block "/~/type/fb/LON/explicitMessaging": a written UCPTmsgOut datapoint becomes
// an explicit message sent by the block's own task; incoming explicit messages and the answers
// to the block's requests are reported on its UCPTmsgIn and UCPTresponse datapoints. The block
// owns its task. Driver thread, except the task.
class ExplicitMessagingFB : public driver::Fb {
public:
    static const std::string kMsgOutType;
    static const std::string kMsgInType;
    static const std::string kResponseType;
    static constexpr unsigned kMsgOutSize = 255;
    static constexpr unsigned kMsgInSize = 241;
    static constexpr unsigned kResponseSize = 243;

    ExplicitMessagingFB();
    ~ExplicitMessagingFB() override;

    // Starts the task, then the framework's creation; neither without a driver.
    void afterCreate() override;
    // A written UCPTmsgOut value goes to the task as a 255-byte record.
    void onDpDatUpdate(const std::string& dpId, driver::Dp& dp) override;

    // Reports the message on every UCPTmsgIn datapoint.
    void updateMsgIn(const LtMsgIn& message);
    // Reports the end of the request with context on every UCPTresponse datapoint.
    void updateResponse(int32_t context, bool completed, const LtRespIn* response);

    // The 241-byte incoming record of a message.
    static void convertMsgIn(const LtMsgIn& message, uint8_t* record);
    // The 243-byte response record (response may be null).
    static void convertResponse(const LtRespIn* response, int32_t context, bool completed, uint8_t* record);

    ExplicitMessagingTask* getTask() const { return _task.get(); }

private:
    void report(const std::string& valueType, const uint8_t* record, unsigned size, const char* what);

    std::unique_ptr<ExplicitMessagingTask> _task;
};

}  // namespace tesk::lon_driver
