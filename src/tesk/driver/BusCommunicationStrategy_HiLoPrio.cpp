/*
 * Queues bus reads and writes by RID and hands them to the bus interface one at a time. writeToBus
 * and readFromBus build an element, addQueueElement merges it with what is queued, and
 * processQueues runs drain, which stops at the first refusal until continueCalls. _pendingReads,
 * _pendingLoWrites and _pendingWrites mirror the two lists, so a change to a list must be matched
 * there, normally through removeHi or removeLo. An element stays in its list during its bus call,
 * and that call may itself queue or remove elements.
 */
#include "tesk/driver/BusCommunicationStrategy_HiLoPrio.h"

#include "tesk/base/Logger.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::driver {

using base::Logger;
using util::DateTimeUtils;

// ---- queue element -----------------------------------------------------------------------

BusCommunicationStrategy_HiLoPrio::QueueElement::QueueElement(int64_t rid, bool write, bool low, int32_t limit)
    : RID(rid), isWrite(write), lowPrio(low), timeLimit(limit) {}

// The copy gets a value object of its own but keeps the serial, so drain would take both for the
// same element.
BusCommunicationStrategy_HiLoPrio::QueueElement::QueueElement(const QueueElement& other)
    : RID(other.RID), isWrite(other.isWrite), lowPrio(other.lowPrio), timeLimit(other.timeLimit),
      queuedAt(other.queuedAt),
      value(other.value ? std::make_shared<const json::Value>(*other.value) : nullptr), serial(other.serial) {}

BusCommunicationStrategy_HiLoPrio::QueueElement& BusCommunicationStrategy_HiLoPrio::QueueElement::operator=(
    const QueueElement& other) {
    // The right side is a temporary, so this picks the move assignment and does not recurse. The
    // copy is complete before anything here changes: if copying throws, this element is as it was.
    if (this != &other) *this = QueueElement(other);
    return *this;
}

BusCommunicationStrategy_HiLoPrio::QueueElement::~QueueElement() = default;

// ---- strategy ----------------------------------------------------------------------------

BusCommunicationStrategy_HiLoPrio::~BusCommunicationStrategy_HiLoPrio() = default;

void BusCommunicationStrategy_HiLoPrio::init() {}

size_t BusCommunicationStrategy_HiLoPrio::getQueuedWriteCount() const {
    // Counted from the lists, so a write whose bus call is still running is included: drain takes
    // it out only after the call.
    size_t count = 0;
    for (const ElementList* list : {&_hiList, &_loList})
        for (const QueueElement& element : *list)
            if (element.isWrite) ++count;
    return count;
}

void BusCommunicationStrategy_HiLoPrio::writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value) {
    QueueElement element(dp.getRID(), true, lowPrio, timeLimit);
    // The time limit runs from here, so waiting behind other elements or through a pause uses it
    // up.
    DateTimeUtils::now(element.queuedAt);
    // The element can outlive the caller's value, hence a copy.
    element.value = std::make_shared<const json::Value>(value);
    addQueueElement(element);
}

void BusCommunicationStrategy_HiLoPrio::readFromBus(Dp& dp, bool lowPrio) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[BusCommunicationStrategy_HiLoPrio::readFromBus][%lld][%s] %s\n",
                      static_cast<long long>(dp.getRID()), lowPrio ? "Lo" : "Hi", dp.getReadableName().c_str());
    // With -1 the expiry test is skipped, so a read can wait for any time and queuedAt stays
    // unset.
    QueueElement element(dp.getRID(), false, lowPrio, -1);
    addQueueElement(element);
}

// Moves the element into a list when it is kept, so the caller must not rely on its content
// afterwards. An element that is merged away goes without a callback.
void BusCommunicationStrategy_HiLoPrio::addQueueElement(QueueElement& element) {
    const int64_t rid = element.RID;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[BusCommunicationStrategy_HiLoPrio::addQueueElement][%s][%s] RID=%lld timeLimit=%ld\n",
                      element.lowPrio ? "LO" : "HI", element.isWrite ? "write" : "read", static_cast<long long>(rid),
                      static_cast<long>(element.timeLimit));
    element.serial = _nextSerial++;
    if (!element.lowPrio && element.isWrite) {
        // At most one low write per RID is queued, so the search ends at the first match. With a
        // low write of 1 waiting, a high write of 2 removes it and only 2 reaches the bus.
        if (_pendingLoWrites.count(rid) != 0) {
            for (auto it = _loList.begin(); it != _loList.end(); ++it) {
                if (it->RID == rid && it->isWrite) {
                    removeLo(*it);
                    _loList.erase(it);
                    break;
                }
            }
            _pendingLoWrites.erase(rid);
        }
        removeReadsForRID(rid);
        writesInc(rid);
        _hiList.push_back(std::move(element));
    } else if (!element.lowPrio) {
        // Stays true for a first read or one found in the low list; a read already in the high
        // list makes the new one superfluous.
        bool queue = true;
        if (_pendingReads.count(rid) != 0) {
            queue = false;
            for (auto it = _loList.begin(); it != _loList.end(); ++it) {
                if (it->RID == rid && !it->isWrite) {
                    // The read moves up to the high list.
                    _loList.erase(it);
                    queue = true;
                    break;
                }
            }
        }
        // For a read that moves up, the RID is still in _pendingReads and the insert changes
        // nothing; that is why the erase above does without removeLo.
        if (queue) {
            _pendingReads.insert(rid);
            _hiList.push_back(std::move(element));
        }
    } else if (element.isWrite) {
        // The write already queued is the one written.
        if (!writesHas(rid)) {
            // The count blocks further low writes of this RID; the mark in _pendingLoWrites lets a
            // later high write find this one and replace it.
            writesInc(rid);
            _pendingLoWrites.insert(rid);
            removeReadsForRID(rid);
            _loList.push_back(std::move(element));
        }
    } else if (_pendingReads.count(rid) == 0) {
        // A read is queued even while a write of the same datapoint waits; only a write that comes
        // after the read cancels it.
        _pendingReads.insert(rid);
        _loList.push_back(std::move(element));
    }
    processQueues();
}

void BusCommunicationStrategy_HiLoPrio::processQueues() {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[BusCommunicationStrategy_HiLoPrio::processQueues] HI[%ld] LO=[%ld]\n",
                      static_cast<long>(_hiList.size()), static_cast<long>(_loList.size()));
    // During a pause new elements just gather in the lists, merged as usual, until continueCalls
    // clears the flag.
    if (_waitingForContinue || _processing) return;
    _processing = true;
    try {
        drain();
    } catch (...) {
        // Left set, the flag would make every later run return at once and the queue would stand
        // still.
        _processing = false;
        throw;
    }
    _processing = false;
}

void BusCommunicationStrategy_HiLoPrio::drain() {
    for (;;) {
        while (!_hiList.empty()) {
            // Copied before the call, because the reference dangles if the call erases the
            // element. If serial 7 is removed and 8 is now in front, the numbers differ and 8
            // stays for the next round.
            const uint64_t serial = _hiList.front().serial;
            if (!executeQueueElement(_hiList.front())) return;
            // The call may have removed the element (a read finished at once cancels its own).
            if (!_hiList.empty() && _hiList.front().serial == serial) {
                removeHi(_hiList.front());
                _hiList.pop_front();
            }
        }
        if (_loList.empty()) return;
        const uint64_t serial = _loList.front().serial;
        // A refused low element stays at the front of its list; after the pause it is tried again,
        // but behind the high elements queued by then.
        if (!executeQueueElement(_loList.front())) {
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("[BusCommunicationStrategy_HiLoPrio::processQueues] NOT execuded with success\n");
            return;
        }
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[BusCommunicationStrategy_HiLoPrio::processQueues] execuded with success\n");
        if (!_loList.empty() && _loList.front().serial == serial) {
            removeLo(_loList.front());
            _loList.pop_front();
        }
    }
}

// True only tells drain to drop the element: an expired one, or one without datapoint or bus
// interface, ends here without a callback.
bool BusCommunicationStrategy_HiLoPrio::executeQueueElement(QueueElement& element) {
    // The limit is in milliseconds, isExpired takes seconds: 1500 becomes 1.5.
    if (element.timeLimit > 0 && DateTimeUtils::isExpired(element.queuedAt, element.timeLimit / 1000.0f)) return true;
    // Looked up at each try, since the datapoint may have gone while the element waited; an object
    // that is not a Dp gives null as well.
    Dp* dp = dynamic_cast<Dp*>(base::Unique::find(element.RID));
    BusInterface* bus = getBusInterface();
    if (dp == nullptr || bus == nullptr) return true;
    bool taken;
    if (element.isWrite) {
        // The call may remove the element: the value stays alive for it.
        const std::shared_ptr<const json::Value> value = element.value;
        taken = bus->writeDp(*dp, value ? *value : json::Value::nullValue);
    } else {
        taken = bus->readDp(*dp);
    }
    if (taken) return true;
    waitForContinue();
    return false;
}

void BusCommunicationStrategy_HiLoPrio::waitForContinue() {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[BusCommunicationStrategy_HiLoPrio::waitForContinue]\n");
    _waitingForContinue = true;
    BusInterface* bus = getBusInterface();
    // The timer is for interfaces that do not promise to call continueCalls themselves; without it
    // nothing would end their pause.
    if ((bus == nullptr || !bus->willCall_continueCalls()) && Driver::_singleton != nullptr)
        Driver::_singleton->startContinueTimer();
}

void BusCommunicationStrategy_HiLoPrio::continueCalls() {
    // Must be cleared before processQueues, which returns at once while it is set. The timer is
    // stopped too, so that it does not fire for a pause the bus has already ended.
    _waitingForContinue = false;
    if (Driver::_singleton != nullptr) Driver::_singleton->stopContinueTimer();
    processQueues();
}

// Updates the bookkeeping only. The caller erases the element afterwards, not before, because the
// reference points into the list.
void BusCommunicationStrategy_HiLoPrio::removeHi(const QueueElement& element) {
    if (element.isWrite)
        writesDec(element.RID);
    else
        _pendingReads.erase(element.RID);
}

void BusCommunicationStrategy_HiLoPrio::removeLo(const QueueElement& element) {
    if (element.isWrite) {
        writesDec(element.RID);
        _pendingLoWrites.erase(element.RID);
    } else {
        _pendingReads.erase(element.RID);
    }
}

// High writes are not merged with each other: two for one RID count 2, and low writes of it are
// dropped until both are gone.
void BusCommunicationStrategy_HiLoPrio::writesInc(int64_t rid) { ++_pendingWrites[rid]; }

void BusCommunicationStrategy_HiLoPrio::writesDec(int64_t rid) {
    auto it = _pendingWrites.find(rid);
    // The entry goes when the count reaches 0, so the map holds just the RIDs with a queued write;
    // an unknown RID changes nothing.
    if (it != _pendingWrites.end() && --it->second <= 0) _pendingWrites.erase(it);
}

bool BusCommunicationStrategy_HiLoPrio::writesHas(int64_t rid) const {
    auto it = _pendingWrites.find(rid);
    return it != _pendingWrites.end() && it->second > 0;
}

void BusCommunicationStrategy_HiLoPrio::removeForRID(int64_t rid) {
    const auto report = [rid](const QueueElement& element, const char* list) {
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[BusCommunicationStrategy_HiLoPrio::removeForRID] %s %s RID=%lld\n", list,
                          element.isWrite ? "write" : "read", static_cast<long long>(rid));
        // The callbacks only post a message, so the lists do not change under the loops below.
        if (element.isWrite)
            BusCallbacks::writeAcknowledge(rid, false);
        else
            BusCallbacks::valueReceived(rid, false, nullptr, false);
    };
    for (auto it = _hiList.begin(); it != _hiList.end();) {
        if (it->RID != rid) {
            ++it;
            continue;
        }
        report(*it, "High");
        removeHi(*it);
        it = _hiList.erase(it);
    }
    for (auto it = _loList.begin(); it != _loList.end();) {
        if (it->RID != rid) {
            ++it;
            continue;
        }
        report(*it, "Low");
        removeLo(*it);
        it = _loList.erase(it);
    }
}

void BusCommunicationStrategy_HiLoPrio::removeReadsForRID(int64_t rid) {
    const bool pending = _pendingReads.count(rid) != 0;
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[BusCommunicationStrategy_HiLoPrio::removeReadsForRID] RID=%lld (reads=%ld)\n",
                      static_cast<long long>(rid), static_cast<long>(pending ? 1 : 0));
    // The set answers without a walk through both lists when no read is queued.
    if (!pending) return;
    for (auto it = _hiList.begin(); it != _hiList.end();) {
        if (it->RID == rid && !it->isWrite) {
            removeHi(*it);
            it = _hiList.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = _loList.begin(); it != _loList.end();) {
        if (it->RID == rid && !it->isWrite) {
            removeLo(*it);
            it = _loList.erase(it);
        } else {
            ++it;
        }
    }
}

// Goes past the queue: nothing is merged, and a refusal is returned to the caller without starting
// a pause.
bool BusCommunicationStrategy_HiLoPrio::readFromBusDirectly(Dp& dp) {
    BusInterface* bus = getBusInterface();
    return bus != nullptr && bus->readDp(dp);
}

bool BusCommunicationStrategy_HiLoPrio::writeToBusDirectly(Dp& dp, const json::Value& value) {
    BusInterface* bus = getBusInterface();
    return bus != nullptr && bus->writeDp(dp, value);
}

}  // namespace tesk::driver
