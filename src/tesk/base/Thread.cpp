#include "tesk/base/Thread.h"

#include <system_error>

#include "tesk/base/Task.h"

namespace tesk::base {

Thread::~Thread() {
    // Safety net only: joining here waits for a run whose derived object is already gone.
    join();
}

bool Thread::start(const std::string& name) {
    if (_started) return true;
    if (!name.empty()) _name = name;
    try {
        _thread = std::thread([this] {
            Task::setCurrentThreadName(_name);
            run();
        });
    } catch (const std::system_error&) {
        return false;
    }
    _started = true;
    return true;
}

void Thread::join() {
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

}  // namespace tesk::base
