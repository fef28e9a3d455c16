#pragma once
#include <atomic>
#include <cstdint>

#include "tesk/base/Task.h"

class LtMsgIn;
class LtRespIn;

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_driver {

class DpDataMessage;
class LonDriver;
class LonDriverMessage;
class NeuronId;

// The task "LowLevelTask": performs the datapoint reads and writes on the LON side so that
// the driver thread never waits for the network. It takes one DpDataMessage per operation;
// the stack's threads report through the static callbacks, which only copy what they get into
// a message for the driver's queue.
class LonLowLevelTask : public base::Task {
public:
    LonLowLevelTask();
    ~LonLowLevelTask() override;

    // Stores the driver's queue and the driver (neither owned), fills the callback slots of the
    // host nodes and installs the stack's report callback. Once, before the task starts.
    static void registerCallbacks(base::MessageQueue* driverQueue, LonDriver* driver);
    // Forgets the queue and the driver: later callbacks drop their messages.
    static void unregisterCallbacks();

    // The callbacks (stack threads).
    static void dpDataCallback(int32_t transactionId, bool success, const uint8_t* data, int32_t length);
    static void ExternalDataCallback(int32_t transactionId, const uint8_t* data, int32_t length, bool success,
                                     bool update);
    static void ExternalUpdateFailCallback(int32_t transactionId);
    static void InternalReadDataCallback(const NeuronId& host, int32_t nvIndex, const uint8_t* data, int32_t length,
                                         bool success, bool readRequested);
    static void InternalWriteDataCallback(const NeuronId& host, int32_t nvIndex, const uint8_t* data, int32_t length,
                                          bool success);
    static void InternalAddDpCallback(const NeuronId& host, const char* name, const char* typeName, int32_t length,
                                      bool output, int32_t snvtIndex, int32_t nvIndex, uint32_t attributes);
    static void InternalDeleteDpCallback(const NeuronId& host, int32_t nvIndex);
    static void ServicePinReceivedCallback(const NeuronId& receiver, const uint8_t* data, int32_t length);
    static void IsiDrumReceivedCallback(const uint8_t* data, int32_t length);
    static void ExplicitMessageArrivesCallback(const LtMsgIn& message);
    static void ExplicitResponseArrivesCallback(int32_t transactionId, bool success, const LtRespIn* response);
    static void FTPregionReceivedCallback(const NeuronId& host, int32_t fileIndex, int32_t offset, int32_t length,
                                          const uint8_t* data);
    static void fileTransferMsgArrivesCallback(const LtMsgIn& message);
    static void fileTransferMsgCompleteCallback(bool success);
    static void fileTransferResendCallback(int32_t packet);
    static void reportCallback(const char* text);

    // One request; the task's loop calls it on the task's thread (tests call it directly).
    void process(base::Message& message) override;


private:
    void onReadDp(DpDataMessage& message);
    void onWriteDp(DpDataMessage& message);
    void onReadDpRouter(DpDataMessage& message);
    void onWriteDpRouter(DpDataMessage& message);

    // To the driver's queue (10000 ms, normal); deleted when there is none.
    static void post(LonDriverMessage* message);

    static std::atomic<base::MessageQueue*> s_driverQueue;
    static std::atomic<LonDriver*> s_driver;
};

}  // namespace tesk::lon_driver
