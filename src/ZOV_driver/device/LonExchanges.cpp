/*
 * Keeps a queue of steps per owner and runs their exchanges on service tasks, or on the calling
 * thread when there are none. queue starts a step or parks it in the owner's entry in _owners;
 * proceed files the exchange it returns under its priority, and pump hands that to an idle task.
 * The reply enters through complete, finish applies it, and proceed either files a follow-up
 * exchange or lets the owner's next step start. An entry in _owners marks the owner as occupied,
 * so it must stay until its last step is over.
 */
#include "ZOV_driver/device/LonExchanges.h"

#include <algorithm>
#include <exception>
#include <new>

#include "ZOV_driver/device/DeviceServiceTask.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"

namespace tesk::lon_driver {

using base::Logger;

LonExchange::~LonExchange() = default;

namespace {

// A step's start or an exchange's apply that throws ends its step; the owner goes on.
template <class F>
std::unique_ptr<LonExchange> guarded(const char* what, F f) {
    try {
        return f();
    } catch (const std::exception& e) {
        Logger::error("[LonExchanges] %s failed: %s\n", what, e.what());
    } catch (...) {
        Logger::error("[LonExchanges] %s failed\n", what);
    }
    // Null also means that a step is over, so a throw and a normal end take the same path in the
    // callers.
    return nullptr;
}

}  // namespace

LonExchanges::LonExchanges() = default;

LonExchanges::~LonExchanges() { stop(); }

bool LonExchanges::start(int count, base::MessageQueue* replyQueue) {
    // complete compares this number with the one stamped on a message, so outcomes from before
    // this start no longer match.
    ++_epoch;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<DeviceServiceTask> task(new (std::nothrow) DeviceServiceTask());
        if (!task) break;
        task->setReplyQueue(replyQueue);
        // A partial start is kept: if the third of four tasks fails, two run and the result is
        // true.
        if (!task->start("ServiceTask")) break;
        _tasks.push_back(std::move(task));
        // Runs parallel to _tasks; the shared index travels in the message and tells complete
        // which task came free.
        _taskBusy.push_back(false);
    }
    if (_tasks.empty()) Logger::error("[LonExchanges::start] ServiceTask not started: exchanges run on the driver thread\n");
    return !_tasks.empty();
}

void LonExchanges::stop() {
    // Two loops, because a stop can last as long as a running exchange: every task has given up
    // the reply queue before the first wait.
    for (auto& task : _tasks) task->setReplyQueue(nullptr);
    for (auto& task : _tasks) task->stop();
    _tasks.clear();
    _taskBusy.clear();
    // Waiting steps are discarded here without their dropped callback; forget is where that is
    // called.
    _owners.clear();
    _toStart.clear();
    for (auto& ready : _ready) ready.clear();
    _out = 0;
    // An outcome already in the reply queue still carries the old number, so complete turns it
    // away.
    ++_epoch;
}

std::size_t LonExchanges::getOutstanding() const {
    std::size_t count = _out;
    for (const auto& ready : _ready) count += ready.size();
    return count;
}

void LonExchanges::runExchange(LonExchange& exchange) {
    // The guard must outlive run, which uses the interface under this lock. The pointer is passed
    // on unchecked, so an exchange has to handle null itself, as ServiceExchange::run does.
    lon_ltip_config_server::CMutexLock guard;
    exchange.run(HostNI::getInstance(guard));
}

void LonExchanges::runHere(base::Unique& owner, const LonStepStart& start) {
    std::unique_ptr<LonExchange> exchange = guarded("step", [&] { return start(owner); });
    while (exchange) {
        runExchange(*exchange);
        // apply finishes on the old exchange before the assignment destroys it. A null result,
        // also after a throw, ends the loop.
        exchange = guarded("outcome", [&] { return exchange->apply(owner); });
    }
}

void LonExchanges::queue(base::Unique& owner, Kind kind, LonExchange::Priority priority, LonStepStart start,
                         LonStepDropped dropped) {
    const base::Unique::RID rid = owner.getRID();
    // Mostly nothing is out: the owner then starts without a look-up.
    auto it = _owners.empty() ? _owners.end() : _owners.find(rid);
    if (it != _owners.end()) {
        // Just the waiting steps are compared, so a step may be queued again while one of its kind
        // runs. A duplicate is discarded with neither of its callbacks called.
        if (kind != K_Each)
            for (const Step& step : it->second.waiting)
                if (step.kind == kind) return;
        it->second.waiting.push_back(Step{kind, priority, std::move(start), std::move(dropped)});
        return;
    }
    // During its first start an owner has no entry in _owners yet. Creating one here tells the
    // outer call that more work is waiting.
    if (!_starting.empty() && std::find(_starting.begin(), _starting.end(), rid) != _starting.end()) {
        _owners[rid].waiting.push_back(Step{kind, priority, std::move(start), std::move(dropped)});
        return;
    }
    // An owner with nothing out starts at once: a step that needs no network is over on return,
    // and leaves nothing behind.
    _starting.push_back(rid);
    std::unique_ptr<LonExchange> exchange = guarded("step", [&] { return start(owner); });
    // guarded lets no exception out and nested starts pop their own entry, so the last element is
    // this owner again.
    _starting.pop_back();
    // Without an exchange the owner is finished, unless its start queued another step; that entry
    // must go through proceed or it would wait forever.
    if (!exchange && (_owners.empty() || _owners.count(rid) == 0)) return;
    (void)_owners[rid];
    proceed(rid, priority, std::move(exchange));
    pump();
}

void LonExchanges::proceed(base::Unique::RID owner, LonExchange::Priority priority, std::unique_ptr<LonExchange> next) {
    if (next) {
        // Stamped here for first and follow-up exchanges alike, since finish reads both back to
        // find the owner and to pass the priority on.
        next->owner = owner;
        next->priority = priority;
        _ready[priority].push_back(std::move(next));
        return;
    }
    startNext(owner);
}

void LonExchanges::startNext(base::Unique::RID owner) {
    auto it = _owners.find(owner);
    if (it == _owners.end()) return;
    // Erasing the entry is what makes isBusy false. Otherwise the owner is just noted, and the
    // loop in pump starts the step, so a long chain of steps does not recurse.
    if (it->second.waiting.empty())
        _owners.erase(it);
    else
        _toStart.push_back(owner);
}

void LonExchanges::forget(base::Unique::RID owner) {
    auto it = _owners.find(owner);
    if (it == _owners.end()) return;
    // The steps are moved out and the entry erased first, because a callback may queue new work
    // and change _owners.
    std::deque<Step> waiting = std::move(it->second.waiting);
    _owners.erase(it);
    for (Step& step : waiting) {
        if (!step.dropped) continue;
        (void)guarded("drop", [&] {
            step.dropped();
            return std::unique_ptr<LonExchange>();
        });
    }
}

void LonExchanges::finish(std::unique_ptr<LonExchange> done) {
    const base::Unique::RID rid = done->owner;
    const LonExchange::Priority priority = done->priority;
    // Looked up by id, as the owner may have been deleted while the exchange was out.
    base::Unique* owner = base::Unique::find(rid);
    if (owner == nullptr) {
        done->dropped();
        forget(rid);
        return;
    }
    std::unique_ptr<LonExchange> next = guarded("outcome", [&] { return done->apply(*owner); });
    done.reset();
    proceed(rid, priority, std::move(next));
}

void LonExchanges::complete(LonExchangeMessage& message) {
    const bool ours = message.epoch == _epoch && message.task >= 0 &&
                      static_cast<std::size_t>(message.task) < _taskBusy.size() && _taskBusy[message.task];
    // A stale or repeated outcome must not touch the counters: after stop _out is 0, and
    // decrementing it would wrap the unsigned value.
    if (!ours) {
        if (message.exchange) message.exchange->dropped();
        return;
    }
    _taskBusy[message.task] = false;
    --_out;
    if (message.exchange) finish(std::move(message.exchange));
    pump();
}

void LonExchanges::pump() {
    // A call from within a start or an apply returns here; the loop already running picks up what
    // was added.
    if (_pumping) return;
    _pumping = true;
    for (;;) {
        // Pending starts go before any hand-out, so that their exchanges compete by priority for
        // the next idle task.
        if (!_toStart.empty()) {
            const base::Unique::RID rid = _toStart.front();
            _toStart.pop_front();
            auto it = _owners.find(rid);
            if (it == _owners.end()) continue;
            if (it->second.waiting.empty()) {
                _owners.erase(it);
                continue;
            }
            base::Unique* owner = base::Unique::find(rid);
            if (owner == nullptr) {
                forget(rid);
                continue;
            }
            // Taken out of the deque before it runs, since its start may queue more steps for the
            // same owner. The entry stays, so those wait their turn.
            Step step = std::move(it->second.waiting.front());
            it->second.waiting.pop_front();
            std::unique_ptr<LonExchange> exchange = guarded("step", [&] { return step.start(*owner); });
            proceed(rid, step.priority, std::move(exchange));
            continue;
        }
        std::deque<std::unique_ptr<LonExchange>>* ready = nullptr;
        // The lowest index wins, and within a list the oldest exchange goes first.
        for (auto& list : _ready)
            if (!list.empty()) {
                ready = &list;
                break;
            }
        if (ready == nullptr) break;
        if (_tasks.empty()) {
            std::unique_ptr<LonExchange> exchange = std::move(ready->front());
            ready->pop_front();
            runExchange(*exchange);
            finish(std::move(exchange));
            continue;
        }
        int32_t task = -1;
        for (std::size_t i = 0; i < _taskBusy.size() && task < 0; ++i)
            if (!_taskBusy[i]) task = static_cast<int32_t>(i);
        // With every task busy the exchanges stay in their lists until complete frees a task and
        // pumps again.
        if (task < 0) break;
        std::unique_ptr<LonExchange> exchange = std::move(ready->front());
        ready->pop_front();
        const base::Unique::RID rid = exchange->owner;
        const LonExchange::Priority priority = exchange->priority;
        // An idle task's queue is empty; the queue owns the message, also when the send fails.
        if (_tasks[task]->getMessageQueue()->send(new LonExchangeMessage(std::move(exchange), task, _epoch),
                                                  base::MessageQueue::msg_timeout_nowait, base::MessageQueue::normal)) {
            _taskBusy[task] = true;
            ++_out;
        } else {
            Logger::error("[LonExchanges::pump] exchange not handed to a service task\n");
            // A failed send ends the step, and the owner moves on to its next waiting one.
            proceed(rid, priority, nullptr);
        }
    }
    _pumping = false;
}

}  // namespace tesk::lon_driver
