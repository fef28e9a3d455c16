/*
 * Implements a tagged record whose _type, fixed at construction, decides which member of the
 * _payload union may be read. The accessors test it and answer null on a mismatch. Only a message
 * pointer is owned; the other payloads are held by value.
 */
#include "tesk/base/StaticMessage.h"

#include "tesk/base/BlockPool.h"

namespace tesk::base {

void* StaticMessage::operator new(std::size_t size) { return BlockPool::allocate(size); }

void StaticMessage::operator delete(void* record, std::size_t size) noexcept { BlockPool::release(record, size); }

StaticMessage::StaticMessage(Message* message) : _type(ST_Dynamic) { _payload.message = message; }

StaticMessage::StaticMessage(const TimerEvent& event) : _type(ST_TimerEvent) { _payload.timer = event; }

StaticMessage::StaticMessage(const TimeChanged& change) : _type(ST_TimeChanged) {
    _payload.change = change;
}

// The type is tested first because in other records the same bytes hold an event or other data,
// not a pointer.
StaticMessage::~StaticMessage() {
    if (_type == ST_Dynamic && _payload.message) {
        delete _payload.message;
        _payload.message = nullptr;
    }
}

// Null is ambiguous here: another type, a wake-up record or a message already released. getType
// tells the first apart.
Message* StaticMessage::getDynamicMessage() { return _type == ST_Dynamic ? _payload.message : nullptr; }
const Message* StaticMessage::getDynamicMessage() const {
    return _type == ST_Dynamic ? _payload.message : nullptr;
}
TimerEvent* StaticMessage::getTimerEvent() { return _type == ST_TimerEvent ? &_payload.timer : nullptr; }
const TimerEvent* StaticMessage::getTimerEvent() const {
    return _type == ST_TimerEvent ? &_payload.timer : nullptr;
}
TimeChanged* StaticMessage::getTimeChanged() {
    return _type == ST_TimeChanged ? &_payload.change : nullptr;
}
const TimeChanged* StaticMessage::getTimeChanged() const {
    return _type == ST_TimeChanged ? &_payload.change : nullptr;
}
StaticMessage::Custom* StaticMessage::getCustomMessage() {
    return _type == ST_Custom ? &_payload.custom : nullptr;
}
const StaticMessage::Custom* StaticMessage::getCustomMessage() const {
    return _type == ST_Custom ? &_payload.custom : nullptr;
}

Message* StaticMessage::releaseDynamicMessage() {
    if (_type != ST_Dynamic) return nullptr;
    Message* message = _payload.message;
    // Clearing the pointer keeps the destructor from deleting the caller's message; a second call
    // returns null.
    _payload.message = nullptr;
    return message;
}

}  // namespace tesk::base
