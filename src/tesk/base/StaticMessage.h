#pragma once
#include <cstddef>
#include <cstdint>

#include "tesk/base/Message.h"
#include "tesk/base/TimeChanged.h"
#include "tesk/base/TimerEvent.h"

namespace tesk::base {

// One entry of a task's queue: a message, a timer event, a clock change or a custom payload.
// Records are heap objects: the sender creates one with new, the queue owns it from the moment
// it is handed over, and the receiving task deletes it after processing.
//
// The wake-up record is an ST_Dynamic record holding a null message (see wakeUp()); it is
// stored, counted and received like any other record and processed as nothing.
class StaticMessage {
public:
    enum Type : int32_t { ST_Dynamic = 0, ST_TimerEvent = 1, ST_TimeChanged = 2, ST_Custom = 3 };

    struct Custom {
        alignas(8) unsigned char data[16];
    };

    // Takes ownership of the message (which may be null).
    explicit StaticMessage(Message* message);
    explicit StaticMessage(const TimerEvent& event);
    explicit StaticMessage(const TimeChanged& change);
    // Deletes the message of an ST_Dynamic record unless it was released.
    ~StaticMessage();

    StaticMessage(const StaticMessage&) = delete;
    StaticMessage& operator=(const StaticMessage&) = delete;

    // Records are recycled: sends and deletes cost no trip to the global allocator.
    static void* operator new(std::size_t size);
    static void operator delete(void* record, std::size_t size) noexcept;

    // A new wake-up record (ST_Dynamic, no message); the caller owns it.
    static StaticMessage* wakeUp() { return new StaticMessage(static_cast<Message*>(nullptr)); }

    Type getType() const { return _type; }

    // Each accessor answers null unless the record is of its type.
    Message* getDynamicMessage();
    const Message* getDynamicMessage() const;
    TimerEvent* getTimerEvent();
    const TimerEvent* getTimerEvent() const;
    TimeChanged* getTimeChanged();
    const TimeChanged* getTimeChanged() const;
    Custom* getCustomMessage();
    const Custom* getCustomMessage() const;

    // Hands the message of an ST_Dynamic record to the caller, who then owns it; the record
    // deletes nothing afterwards. Null for other types (nothing changes then).
    [[nodiscard]] Message* releaseDynamicMessage();

    // The timer id of an ST_TimerEvent record, -1 for every other record (null included).
    static int32_t timerIdOf(const StaticMessage* record) {
        return (record && record->_type == ST_TimerEvent) ? record->_payload.timer.timerId : -1;
    }

private:
    Type _type;
    union Payload {
        Message* message;
        TimerEvent timer;
        TimeChanged change;
        Custom custom;
        Payload() : custom{} {}
    } _payload;
};

}  // namespace tesk::base
