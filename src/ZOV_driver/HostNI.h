#pragma once
#include <cstdint>

#include "ZOV_driver/NeuronId.h"

class LtMsgIn;
class LtMsgOut;
class LtRespIn;

namespace tesk::base {
class Buffer;
}
namespace tesk::lon_ltip_config_server {
class CMutexLock;
}

namespace tesk::lon_driver {

// The driver's host network-interface node, through which network-management requests and
// network-variable access reach other devices. This is the interface the driver core calls:
// the node itself (built on the stack's device stack) derives from it and registers itself;
// until one is registered getInstance gives null and every request fails. Each request returns
// true when it was sent; answers come through the callback slots.
class HostNI {
public:
    // Where the stack's threads report; filled once by the low-level task before any traffic.
    struct Callbacks {
        void (*externalData)(int32_t transactionId, const uint8_t* data, int32_t length, bool success,
                             bool update) = nullptr;
        void (*externalUpdateFail)(int32_t transactionId) = nullptr;
        // The sender's Neuron ID followed by its program id.
        void (*servicePinReceived)(const NeuronId& receiver, const uint8_t* data, int32_t length) = nullptr;
        void (*isiDrumReceived)(const uint8_t* data, int32_t length) = nullptr;
        void (*explicitMessageArrives)(const LtMsgIn& message) = nullptr;
        void (*explicitResponseArrives)(int32_t transactionId, bool success, const LtRespIn* response) = nullptr;
        void (*fileTransferMsgArrives)(const LtMsgIn& message) = nullptr;
        void (*fileTransferMsgComplete)(bool success) = nullptr;
        void (*fileTransferResend)(int32_t packet) = nullptr;
    };
    static Callbacks callbacks;

    // Which 8-byte quarter of which router forwarding table.
    struct RouterTableSelector {
        int32_t domain = 0;
        uint8_t groupTable = 0;
        uint8_t flag = 0;
        int32_t quarter = 0;
    };

    HostNI() = default;
    HostNI(const HostNI&) = delete;
    HostNI& operator=(const HostNI&) = delete;
    virtual ~HostNI();

    // Takes the process-wide stack lock into guard (held until the guard ends) and returns the
    // registered node, null when none. The node is not owned by the caller.
    static HostNI* getInstance(lon_ltip_config_server::CMutexLock& guard);
    // The node registers itself when it is ready and unregisters (null) before it goes.
    static void registerInstance(HostNI* node);

    virtual bool fetchNv(int32_t transactionId, const NeuronId& target, int32_t nvIndex, int32_t timer,
                         int32_t retries);
    virtual bool fetchNv(int32_t transactionId, int32_t subnet, int32_t node, int32_t nvIndex, int32_t timer,
                         int32_t retries);
    // The selector of the device's NV into selector.
    virtual bool queryNvConfig(const NeuronId& target, int32_t nvIndex, int32_t timer, int32_t retries,
                               int32_t& selector);
    virtual bool queryNvConfig(int32_t subnet, int32_t node, int32_t nvIndex, int32_t timer, int32_t retries,
                               int32_t& selector);
    virtual bool updateNvBySelector(int32_t transactionId, const NeuronId& target, int32_t selector,
                                    const base::Buffer& data, int32_t timer, int32_t retries);
    virtual bool updateNvBySelector(int32_t transactionId, int32_t subnet, int32_t node, int32_t selector,
                                    const base::Buffer& data, int32_t timer, int32_t retries);
    // mode 1 extended, 2 normal.
    virtual bool updateNvByIndex(int32_t transactionId, const NeuronId& target, const base::Buffer& data,
                                 int32_t nvIndex, int32_t timer, int32_t retries, int32_t mode);
    virtual bool updateNvByIndex(int32_t transactionId, int32_t subnet, int32_t node, const base::Buffer& data,
                                 int32_t nvIndex, int32_t timer, int32_t retries, int32_t mode);
    // One 8-byte segment of a router table.
    virtual bool SendRtrTableQuery(const NeuronId& router, int32_t timer, int32_t retries,
                                   const RouterTableSelector& selector, bool farSide, uint8_t segment[8]);
    virtual bool SendRtrTableUpdate(const NeuronId& router, int32_t timer, int32_t retries,
                                    const RouterTableSelector& selector, bool farSide, const uint8_t segment[8]);
    virtual bool setRouterMode(const NeuronId& router, int32_t timer, int32_t retries, int32_t mode, bool farSide);
    // A new outgoing message of the stack for callers that build their own, null when none.
    virtual LtMsgOut* allocateMessage();
    // Sends without waiting and takes the message over; the completion comes through
    // callbacks.explicitResponseArrives with context.
    virtual bool sendExplicit(LtMsgOut* message, int32_t context);
};

}  // namespace tesk::lon_driver
