#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace tesk::base {
class MessageQueue;
}
namespace tesk::json {
class Value;
}

namespace tesk::driver {

// The entry points through which the bus side (a plug-in's own threads, and function-block
// apps) reports results to the driver. Callable from any thread: each call only makes a
// bus-callback message and posts it to the driver's queue without waiting, at high priority;
// the driver thread then finds the datapoint by its RID. A report made while no driver queue
// is set, or that the queue cannot take, is lost without notice.
class BusCallbacks {
public:
    BusCallbacks() = delete;

    // The driver's queue, set by the driver's init and cleared when the driver ends; null
    // before.
    static std::atomic<base::MessageQueue*> g_driverMessageQueue;

    // The bus can take calls again (the RID is not read).
    static void continueCalls(int64_t rid);
    // The outcome of a read; the message takes over value (may be null), also when nothing is
    // posted.
    static void valueReceived(int64_t rid, bool success, json::Value* value, bool invalid);
    // The same with the value type the value is given in (copied).
    static void typedValueReceived(int64_t rid, bool success, json::Value* value, const std::string& valueType,
                                   bool invalid);
    // The outcome of a write.
    static void writeAcknowledge(int64_t rid, bool success);
    static base::MessageQueue* GetDriverMessageQueue();
};

}  // namespace tesk::driver
