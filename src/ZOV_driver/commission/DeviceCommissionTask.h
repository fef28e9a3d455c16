#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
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
// per step, and answers the driver queue with result messages. The requests of the platform's
// commands go first, in their order; the devices' own checks (their binding tables, their own
// status queries) follow in theirs: a device that does not answer makes each of its checks wait
// its time-out, and twenty of them would hold a live device's command for a minute.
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
    // The request is one of the devices' own checks, which wait behind the platform's commands.
    static bool isOwnCheck(const base::Message& request);

protected:
    // One request, carried out now.
    void process(base::Message& message) override;
    // Takes the record's request and every one queued behind it, and carries out the first in
    // order: the others wait in the task, which wakes itself for them.
    void process(base::StaticMessage& record) override;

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

    // Requests taken from the queue: the platform's, then the devices' own checks.
    std::deque<std::unique_ptr<base::Message>> _waiting[2];

    static std::atomic<base::MessageQueue*> s_driverQueue;
};

}  // namespace tesk::lon_driver
