#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ZOV_driver/device/LonExchange.h"

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_driver {

class DeviceServiceTask;
class LonExchangeMessage;

// The driver thread's side of the LON exchanges: the steps of each document (device or channel)
// one after another in the order they were queued, at most one of them out at a time, and the
// exchanges of all documents on a few service tasks, so that no answer is ever awaited on the
// driver thread and a document that does not answer holds up only its own steps. A step starts
// on the driver thread at its owner's turn (at once when the owner has nothing out); its
// exchange goes to a free service task, the highest priority first; the outcome comes back
// through the reply queue (complete) and is applied on the driver thread, which may go on with
// the next exchange of the same step. An owner that is gone when its outcome comes back (a
// device deleted meanwhile) loses the outcome and every step it still had queued.
// Without running service tasks (not started, or stopped) every exchange runs on the driver
// thread, at the owner's turn, as before there were any.
// Driver thread only, but for the service tasks it starts.
class LonExchanges {
public:
    // Steps of a kind that are queued once: a step of the same kind of the same owner that still
    // waits for its turn stands for both. K_Each steps are all queued.
    enum Kind : int32_t {
        K_Each = 0,
        K_RouterType,
        K_ChannelId,
        K_Location,
        K_Domain,
        K_TryOnline,
        K_CommandPass,
        K_Version,
        K_InstallDomain,
        K_FarSide,
        K_ScanPrepare,
        K_ScanCycle,
    };
    // The service tasks of a driver: enough that a few mute devices do not hold up the others,
    // few enough that their waiting requests leave the stack's outgoing buffers to the
    // datapoint traffic.
    static constexpr int defaultTaskCount = 4;

    LonExchanges();
    LonExchanges(const LonExchanges&) = delete;
    LonExchanges& operator=(const LonExchanges&) = delete;
    // Stops the service tasks.
    ~LonExchanges();

    // Starts count service tasks ("ServiceTask") that post every outcome to replyQueue (not
    // owned; it must outlive stop). False when none started (logged): the exchanges then run on
    // the driver thread.
    bool start(int count, base::MessageQueue* replyQueue);
    // Ends the service tasks, each after the exchange it runs (a wait the host network
    // interface's destruction cuts short), and forgets every step and exchange still queued or
    // out. From then on exchanges run on the calling thread.
    void stop();
    [[nodiscard]] bool hasServiceTasks() const { return !_tasks.empty(); }

    // Queues a step of owner with the priority of its exchanges; dropped is called once when the
    // owner goes before the step started.
    void queue(base::Unique& owner, Kind kind, LonExchange::Priority priority, LonStepStart start,
               LonStepDropped dropped = nullptr);
    // An exchange is back from its service task: its outcome is applied (the message gives the
    // exchange up).
    void complete(LonExchangeMessage& message);

    // owner has a step out or waiting.
    [[nodiscard]] bool isBusy(base::Unique::RID owner) const { return _owners.count(owner) != 0; }
    // Exchanges on a service task or waiting for a free one.
    [[nodiscard]] std::size_t getOutstanding() const;

    // Runs a step on the calling thread, every exchange of it included: where there is no
    // scheduler (a device of a driver that is no LON driver of this kind).
    static void runHere(base::Unique& owner, const LonStepStart& start);
    // One exchange on the calling thread: the host network interface under the stack lock.
    static void runExchange(LonExchange& exchange);

private:
    struct Step {
        Kind kind;
        LonExchange::Priority priority;
        LonStepStart start;
        LonStepDropped dropped;
    };
    struct Owner {
        std::deque<Step> waiting;  // behind the one that runs
    };

    // Starts what can start and hands out what can go; re-entrant calls only add work.
    void pump();
    // The next waiting step of the owner, or the owner's end when it has none.
    void startNext(base::Unique::RID owner);
    // The step that ran is over (next null) or goes on with next.
    void proceed(base::Unique::RID owner, LonExchange::Priority priority, std::unique_ptr<LonExchange> next);
    // The owner went: its waiting steps are dropped.
    void forget(base::Unique::RID owner);
    void finish(std::unique_ptr<LonExchange> done);

    std::vector<std::unique_ptr<DeviceServiceTask>> _tasks;
    std::vector<bool> _taskBusy;
    // Owners with a step that runs (an exchange out, waiting for a task, or being applied).
    std::unordered_map<base::Unique::RID, Owner> _owners;
    std::deque<base::Unique::RID> _toStart;
    std::deque<std::unique_ptr<LonExchange>> _ready[LonExchange::priorityCount];
    // Owners whose step is starting now (nested starts of other owners stack up): a step an
    // owner queues during its own start waits behind it.
    std::vector<base::Unique::RID> _starting;
    std::size_t _out = 0;
    // Counts the starts of the service tasks: outcomes of tasks stopped since are dropped.
    uint32_t _epoch = 0;
    bool _pumping = false;
};

}  // namespace tesk::lon_driver
