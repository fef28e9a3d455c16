/*
 * Runs a node's application on a thread of its own. The definition step starts the thread, which
 * waits for events and processes them in turn until stopApp raises the shutdown flag. A reset only
 * updates the node's state and queues an event.
 */
#include "platform/LonStack/LtaBase.h"

#include "platform/LonStack/impl/StackCore.h"

LtaBase::LtaBase(const char* name, int /*priority*/, int /*stackSize*/, LtLogicalChannel* channel, int /*count1*/,
                 int /*count2*/)
    : LtDeviceStack(channel), _name(name != nullptr ? name : ""), _shutdown(false), _started(false) {}

LtaBase::~LtaBase() { stopApp(); }

void LtaBase::definitionStep() { startApp(); }

void LtaBase::startApp() {
    bool expected = false;
    // The exchange lets one caller through, so a second start cannot assign to a running
    // std::thread, which would terminate the program.
    if (_shutdown.load() || !_started.compare_exchange_strong(expected, true)) {
        return;
    }
    _thread = std::thread([this] { runApplication(); });
}

void LtaBase::runApplication() {
    while (!appShutdown()) {
        eventWait();
        // Checked again because the wait also ends when stopApp wakes it.
        if (!appShutdown()) {
            processApplicationEvents();
        }
    }
}

bool LtaBase::appShutdown() const { return _shutdown.load(); }

void LtaBase::eventWait(int ms) { waitForEvents(ms); }

void LtaBase::stopApp() {
    // Set before the wake-up, so that the woken loop sees the flag and leaves.
    _shutdown.store(true);
    wakeEvents();
    // A thread cannot join itself, so a call made on the application thread detaches it instead.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) {
        _thread.join();
    } else if (_thread.joinable()) {
        _thread.detach();
    }
    shutDown();
}

void LtaBase::reset() {
    if (lonstack::impl::inResetCallback()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        _core->node.status.setResetCause(LtStatus::RESET_SOFTWARE);
        ++_core->node.resetCount;
    }
    lonstack::impl::AppEvent e;
    e.kind = lonstack::impl::AppEvent::RESET;
    _core->push(std::move(e));
}

bool LtaBase::appThreadRunning() const { return _started.load() && !_shutdown.load(); }
