#include "tesk/base/Task.h"

#include <exception>
#include <system_error>

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/TimerPendingRelease.h"

namespace tesk::base {

Task::Task(uint32_t capacityPerPrio) : _queue(MessageQueue::create(capacityPerPrio)) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("Task::Task %p\n", static_cast<void*>(this));
}

Task::~Task() {
    Task::stop();
    delete _queue;
    _queue = nullptr;
}

bool Task::start(const std::string& name) {
    if (!name.empty()) _name = name;
    _queue->setName(_name);
    // A stop that comes before the new thread has run must still join it.
    _stopped.store(false);
    try {
        _thread = std::thread(&Task::run, this);
    } catch (const std::system_error& e) {
        _stopped.store(true);
        Logger::error("[Task::start] cannot start thread for '%s': %s\n", _name.c_str(), e.what());
        return false;
    }
    return true;
}

void Task::stop() {
    _stop.store(true);
    // Only a running loop needs waking; a stopped task's queue may hold an earlier wake-up
    // that nobody takes, and a second one would wait out the full timeout for room.
    if (_queue && _thread.joinable()) {
        // syncResp overtakes everything queued, so a waiting loop wakes at once. A refused
        // wake-up is not reported: the loop still sees the stop flag after its current record.
        (void)_queue->send(StaticMessage::wakeUp(), MessageQueue::msg_timeout_default, MessageQueue::syncResp);
    }
    if (_thread.joinable()) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Task::stop %p WAITING for '%s' to stop\n", static_cast<void*>(this), _name.c_str());
        _thread.join();
    }
    _stop.store(false);
}

const std::string& Task::getCurrentThreadName() { return emptyString; }

void Task::setCurrentThreadName(const std::string&) {}

void Task::init() {}

void Task::process(StaticMessage& record) {
    if (Message* message = record.getDynamicMessage()) process(*message);
}

void Task::processGuarded(StaticMessage& record) {
    // No exception may end the thread: log it and go on with the next record.
    try {
        process(record);
    } catch (const std::exception& e) {
        Logger::error("[Task::run] '%s': exception in process: %s\n", _name.c_str(), e.what());
    } catch (...) {
        Logger::error("[Task::run] '%s': unknown exception in process\n", _name.c_str());
    }
}

void Task::run() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Task::run %p START '%s'\n", static_cast<void*>(this), _name.c_str());
    _stopped.store(false);
    if (!_name.empty()) setCurrentThreadName(_name);
    _queue->setOwnerThread(std::this_thread::get_id());
    try {
        init();
    } catch (const std::exception& e) {
        Logger::error("[Task::run] '%s': exception in init: %s\n", _name.c_str(), e.what());
    } catch (...) {
        Logger::error("[Task::run] '%s': unknown exception in init\n", _name.c_str());
    }

    while (!_stop.load()) {
        StaticMessage* record = _queue->receive(MessageQueue::msg_tiemout_forever, MessageQueue::low);
        if (!record) continue;
        const int32_t timerId = StaticMessage::timerIdOf(record);
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[%p][%s][%d] %s, Name: '%s' start process\n", static_cast<void*>(this), __FILE__,
                          __LINE__, "tesk::base::Task::run", _name.c_str());
        processGuarded(*record);
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[%p][%s][%d] %s, Name: '%s' stop process\n", static_cast<void*>(this), __FILE__,
                          __LINE__, "tesk::base::Task::run", _name.c_str());
        delete record;
        TimerPendingRelease::release(timerId);
    }

    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Task::run %p STOP '%s'\n", static_cast<void*>(this), _name.c_str());
    _stopped.store(true);
}

}  // namespace tesk::base
