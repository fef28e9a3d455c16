#pragma once
#include <string>
#include <thread>

namespace tesk::base {

// Plain thread base (the timer thread derives from it): start runs the virtual run on a new
// thread. A derived class ends its run and calls join before it is destroyed.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // Starts run on a new thread, named by a non-empty name. True when the thread runs or was
    // already started; false when the platform could not start one.
    [[nodiscard]] bool start(const std::string& name);

    const std::string& getName() const { return _name; }
    bool isStarted() const { return _started; }

protected:
    virtual void run() = 0;
    // Waits for run to end; does nothing when no thread is left to join.
    void join();

private:
    std::string _name;
    std::thread _thread;
    bool _started = false;
};

}  // namespace tesk::base
