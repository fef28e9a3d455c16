#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "tesk/base/Task.h"

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_driver {

class AddressConfigTable;
class DeviceApplicationStateMessage;
class DeviceCommissionMessage;
class DeviceQueryBindingMessage;
class DeviceQueryStatusMessage;
class DeviceSendBindingMessage;
class HostNI;
class NeuronId;
class NvConfigTable;
class RouterCommissionMessage;

// The task "CommissionTask": runs the devices' commissioning, binding, application and status
// requests one after another through the host network interface, holding the LON stack lock
// per step, and answers the driver queue with result messages.
class DeviceCommissionTask : public base::Task {
public:
    DeviceCommissionTask() : base::Task(10000) {}
    ~DeviceCommissionTask() override;

    // The queue of the result messages (not owned).
    static void setDriverQueue(base::MessageQueue* queue) { s_driverQueue.store(queue); }
    static base::MessageQueue* getDriverQueue() { return s_driverQueue.load(); }

    // Sends a result to the driver queue, which owns it from then on; deleted without a queue.
    static void postResult(base::Message* message);

    // Runs the application download of the image at path; returns the download's code.
    static int32_t download(const NeuronId& neuronId, const std::string& path, int32_t timer, int32_t retries,
                            bool authenticated);

protected:
    void process(base::Message& message) override;

private:
    static bool commissionDevice(const DeviceCommissionMessage& request, int32_t& nodeState, std::string& text);
    static bool commissionRouter(RouterCommissionMessage& request, int32_t& nearState, int32_t& farState,
                                 std::string& text);
    static bool commissionRouterSide(RouterCommissionMessage& request, int32_t side, int32_t& state,
                                     std::string& text);
    static bool installRouterDomain(const RouterCommissionMessage& request, int32_t side);
    static bool writeRouterTables(RouterCommissionMessage& request, int32_t side);
    static bool queryBindings(const DeviceQueryBindingMessage& request, NvConfigTable& nvTable,
                              AddressConfigTable& addressTable);
    static bool readAddressTable(const DeviceQueryBindingMessage& request, int32_t count,
                                 AddressConfigTable& table);
    static bool readNvConfigTable(const DeviceQueryBindingMessage& request, NvConfigTable& table);
    static void setApplicationState(const DeviceApplicationStateMessage& request);
    static bool sendBindingTables(const DeviceSendBindingMessage& request, std::string& text);
    static void queryStatus(const DeviceQueryStatusMessage& request);

    static std::atomic<base::MessageQueue*> s_driverQueue;
};

}  // namespace tesk::lon_driver
