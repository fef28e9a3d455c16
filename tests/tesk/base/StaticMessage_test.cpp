/*
 * Checks the record that travels through a message queue, which carries an owned heap message, a
 * timer event or a clock change. Records of each kind are built and read back through the
 * accessors, which return null for a kind the record does not hold. CountedMessage::live shows who
 * deletes a message: the record's destructor, or the caller once releaseDynamicMessage has handed
 * it over. The last test covers the texts of the queue priorities.
 */
#include "tesk/base/StaticMessage.h"

#include <gtest/gtest.h>

#include <memory>

#include "QueueTestSupport.h"
#include "tesk/base/MessageQueue.h"

namespace tesk::base {
namespace {

using testing::CountedMessage;

// `make` is a plain function pointer, which works because the lambdas in the table capture
// nothing; the record is built when the loop calls it.
struct KindCase {
    const char* name;
    std::unique_ptr<StaticMessage> (*make)();
    StaticMessage::Type type;
};

TEST(StaticMessage, EachRecordAnswersOnlyToItsOwnAccessor) {
    const KindCase cases[] = {
        {"message", [] { return std::make_unique<StaticMessage>(new CountedMessage(1)); }, StaticMessage::ST_Dynamic},
        {"timer", [] { return std::make_unique<StaticMessage>(TimerEvent(7, 99)); }, StaticMessage::ST_TimerEvent},
        {"clock", [] { return std::make_unique<StaticMessage>(TimeChanged(-5)); }, StaticMessage::ST_TimeChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = c.make();
        // The const reference selects the const accessors, which must agree with the others.
        const StaticMessage& constRecord = *record;
        EXPECT_EQ(record->getType(), c.type);
        EXPECT_EQ(record->getDynamicMessage() != nullptr, c.type == StaticMessage::ST_Dynamic);
        EXPECT_EQ(constRecord.getDynamicMessage() != nullptr, c.type == StaticMessage::ST_Dynamic);
        EXPECT_EQ(record->getTimerEvent() != nullptr, c.type == StaticMessage::ST_TimerEvent);
        EXPECT_EQ(constRecord.getTimerEvent() != nullptr, c.type == StaticMessage::ST_TimerEvent);
        EXPECT_EQ(record->getTimeChanged() != nullptr, c.type == StaticMessage::ST_TimeChanged);
        EXPECT_EQ(record->getCustomMessage(), nullptr);
    }
    // The records ended with their loop rounds, so 0 means the dynamic one deleted its message.
    EXPECT_EQ(CountedMessage::live, 0);
}

TEST(StaticMessage, PayloadsKeepTheirValues) {
    // The timestamp does not fit into 32 bits, so a narrowing on the way would show.
    StaticMessage timer(TimerEvent(7, 1234567890123LL));
    EXPECT_EQ(timer.getTimerEvent()->timerId, 7);
    EXPECT_EQ(timer.getTimerEvent()->timestamp, 1234567890123LL);
    EXPECT_EQ(StaticMessage::timerIdOf(&timer), 7);

    StaticMessage clock(TimeChanged(-86400000LL));
    EXPECT_EQ(clock.getTimeChanged()->delta, -86400000LL);
    // -1 stands for "no timer", both for a record of another kind and for a null pointer; a
    // default TimerEvent has the same id.
    EXPECT_EQ(StaticMessage::timerIdOf(&clock), -1);
    EXPECT_EQ(StaticMessage::timerIdOf(nullptr), -1);

    const TimerEvent none;
    EXPECT_EQ(none.timerId, -1);
    EXPECT_EQ(none.timestamp, 0);
}

TEST(StaticMessage, ReleasedMessageOutlivesTheRecordAndIsHandedOutOnce) {
    auto* message = new CountedMessage(3);
    {
        StaticMessage record(message);
        EXPECT_EQ(record.releaseDynamicMessage(), message);
        EXPECT_EQ(record.releaseDynamicMessage(), nullptr);
        EXPECT_EQ(record.getDynamicMessage(), nullptr);
    }
    // The record is gone but its message still lives, so the test now owns it and must delete it.
    EXPECT_EQ(CountedMessage::live, 1);
    delete message;

    StaticMessage timer(TimerEvent(4, 5));
    // Releasing from a record of another kind gives null and leaves its payload intact.
    EXPECT_EQ(timer.releaseDynamicMessage(), nullptr);
    ASSERT_NE(timer.getTimerEvent(), nullptr);
    EXPECT_EQ(timer.getTimerEvent()->timerId, 4);
}

TEST(StaticMessage, RecordDeletesItsMessageAndWakeUpHoldsNone) {
    { StaticMessage record(new CountedMessage); }
    EXPECT_EQ(CountedMessage::live, 0);

    std::unique_ptr<StaticMessage> wakeUp(StaticMessage::wakeUp());
    // The type alone does not promise a message: a wake-up is ST_Dynamic with a null pointer, so
    // readers have to check the pointer.
    EXPECT_EQ(wakeUp->getType(), StaticMessage::ST_Dynamic);
    EXPECT_EQ(wakeUp->getDynamicMessage(), nullptr);
}

TEST(MessageQueuePrio, TextsAreProcessWideConstants) {
    const struct {
        int prio;
        const char* text;
    } cases[] = {{0, "prio low"},   {1, "prio normal"},   {2, "prio high"},       {3, "prio timer"},
                 {4, "prio syncResp"}, {5, "prio not defined"}, {-1, "prio not defined"}};
    for (const auto& c : cases) {
        const auto prio = static_cast<MessageQueue::MessagePrio>(c.prio);
        EXPECT_EQ(MessageQueue::toString(prio), c.text) << c.prio;
        // Comparing addresses shows that both calls return a reference to the same string, not to
        // a temporary.
        EXPECT_EQ(&MessageQueue::toString(prio), &MessageQueue::toString(prio));
    }
}

}  // namespace
}  // namespace tesk::base
