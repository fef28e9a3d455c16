#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "platform/LonStack/LtDeviceStack.h"

// The base of an application node that runs on its own thread: it is both the node
// (LtDeviceStack) and its callbacks (LtApplication). The application thread starts when the
// node registers or ends its definition and runs runApplication; stopApp ends it. Call stopApp
// in the derived destructor, before the derived part goes.
class LtaBase : public LtDeviceStack, public LtApplication {
public:
    // `priority`, `stackSize` and the two counts are carried (they tune a real kernel's task).
    LtaBase(const char* name, int priority, int stackSize, LtLogicalChannel* channel, int count1, int count2);
    ~LtaBase() override;

    const std::string& getName() const { return _name; }

    // The application thread's loop: until appShutdown, eventWait then processApplicationEvents.
    virtual void runApplication();
    // True once stopApp began.
    bool appShutdown() const;
    // Waits for an application event or shutdown (at most `ms`, -1: no limit).
    void eventWait(int ms = -1);
    // Ends the application thread and waits for it (not when called on it), then shuts the node
    // down. Safe to call twice. It waits for a callback that runs: do not hold a lock that the
    // callbacks take while calling it.
    void stopApp();
    // Resets the node (state and tables kept, reset cause "software"): the reset callback
    // follows on the application thread. Called from within that callback (a derived reset passing on to this
    // one) it does nothing more.
    void reset() override;

    // The application's thread runs (for tests).
    bool appThreadRunning() const;

protected:
    void definitionStep() override;

private:
    void startApp();

    std::string _name;
    std::thread _thread;
    std::atomic<bool> _shutdown;
    std::atomic<bool> _started;
};
