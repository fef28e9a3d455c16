#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tesk::base {

class Message;
class MessageQueue;
class MessageRouter;
class StaticMessage;

// An active object: one thread, one message queue of its own and a router for what it sends
// outward. The loop receives one record at a time, processes it and deletes it, so a task's
// own state needs no locking; the queue is the only way in.
//
// A derived task overrides init (runs on the task's thread before the first receive) and
// process of a message (the work), and calls stop in its own destructor: the loop must have
// ended before the derived part is destroyed.
class Task {
public:
    // A stopped task with a queue of the given capacity per priority (0: unbounded).
    explicit Task(uint32_t capacityPerPrio = 10000);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    // Stops the task, then deletes the queue with every record still in it.
    virtual ~Task();

    // A non-empty name becomes the task's and its queue's name; then the thread starts running
    // run. Returns at once: true when the thread runs, false (logged) when the platform could
    // not start one. Not to be called again before stop has returned.
    [[nodiscard]] bool start(const std::string& name);

    // Wakes the task with a syncResp wake-up record and waits for its loop to end; records
    // still queued stay in the queue. From any thread but the task's own; the task can be
    // started again afterwards.
    virtual void stop();

    // The task's queue; the task keeps ownership.
    MessageQueue* getMessageQueue() const { return _queue; }
    // The router is not owned.
    MessageRouter* getMessageRouter() const { return _router; }
    void setMessageRouter(MessageRouter* router) { _router = router; }
    std::thread& getThread() { return _thread; }
    const std::string& getName() const { return _name; }

    // Thread names are not recorded in this system: the current name is always empty.
    static const std::string& getCurrentThreadName();
    static void setCurrentThreadName(const std::string& name);

protected:
    // The loop: init, then receive / process / delete until stopped.
    virtual void run();
    virtual void init();
    // The work of one message; the record still owns it and deletes it afterwards. An exception
    // that escapes either process is logged as an error and the loop goes on with the next record.
    virtual void process(Message& message) = 0;
    // Hands the message of an ST_Dynamic record to process(Message&); ignores the wake-up
    // record (no message) and every other record type.
    virtual void process(StaticMessage& record);

private:
    void processGuarded(StaticMessage& record);

    std::string _name;
    MessageRouter* _router = nullptr;
    MessageQueue* _queue;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _stopped{true};
};

}  // namespace tesk::base
