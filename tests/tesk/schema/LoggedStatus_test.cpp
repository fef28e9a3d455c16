/*
 * Tests LogStatus, a pair of texts, and LoggedStatus, a map from condition names to such pairs.
 * The two treat missing input differently: a LogStatus keeps the texts it has, while a
 * LoggedStatus empties its map before it reads. The table tests therefore start from filled
 * objects and look at what is left after good and failed reads.
 */
#include "tesk/schema/fragment/LoggedStatus.h"

#include <gtest/gtest.h>

#include <string>

#include "Fixtures_testutil.h"

using fixture::parse;
using fixture::read;
using tesk::schema::fragment::LoggedStatus;
using tesk::schema::fragment::LogStatus;

namespace {

// The error text of a read that failed without recording a path or a message.
const std::string noMessage = " : (no explicit fault message)";

// toFault is read before toNormal and the first failure ends the read. With a bad toFault the
// valid "N1" is therefore never taken, while with a bad toNormal the new "F1" has already replaced
// "F0" and stays.
TEST(LogStatus, ReadsTextsAndKeepsWhatIsMissing) {
    const struct {
        const char* name;
        const char* source;
        bool ok;
        const char* toFault;
        const char* toNormal;
    } cases[] = {
        {"null_keeps_both", R"({"toNormal":null})", true, "F0", "N0"},
        {"only_to_fault_replaces_to_fault", R"({"toFault":"F1"})", true, "F1", "N0"},
        {"both_replaced", R"({"toFault":"F1","toNormal":"N1"})", true, "F1", "N1"},
        {"not_an_object_keeps_both", R"("text")", true, "F0", "N0"},
        {"bad_to_fault_fails_and_keeps_both", R"({"toFault":5,"toNormal":"N1"})", false, "F0", "N0"},
        {"bad_to_normal_fails_after_to_fault_was_taken", R"({"toFault":"F1","toNormal":true})", false, "F1", "N0"},
    };
    for (const auto& c : cases) {
        LogStatus status;
        // Start values that no source contains, so a kept text cannot be mistaken for one that was
        // read.
        status.setToFault("F0");
        status.setToNormal("N0");
        std::string error;
        EXPECT_EQ(read(status, parse(c.source), &error), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(error, noMessage) << c.name;
        }
        EXPECT_EQ(status.getToFault(), c.toFault) << c.name;
        EXPECT_EQ(status.getToNormal(), c.toNormal) << c.name;
    }
}

TEST(LogStatus, AlwaysWritesBothTexts) {
    // Unlike optional members elsewhere, these two texts are written even when empty.
    LogStatus status;
    EXPECT_EQ(status.stringify(), R"({"toFault":"","toNormal":""})");
    status.setToNormal("2024-01-02T03:04:05.006Z");
    EXPECT_EQ(status.stringify(), R"({"toFault":"","toNormal":"2024-01-02T03:04:05.006Z"})");
}

TEST(LoggedStatus, RoundTripKeepsConditionsInOrder) {
    // "offline" comes before "alarm" on purpose: a map sorted by name would write them the other
    // way round and fail the text comparison.
    const std::string text =
        R"({"loggedStatus":{"offline":{"toFault":"T1","toNormal":"T2"},"alarm":{"toFault":"T3","toNormal":""}}})";
    LoggedStatus logged;
    ASSERT_TRUE(read(logged, parse(text)));
    ASSERT_EQ(logged.getLogStatus().size(), 2u);
    EXPECT_EQ(logged.getLogStatus()["alarm"]->getToFault(), "T3");
    EXPECT_EQ(logged.stringify(), text);

    LoggedStatus copy(logged);
    EXPECT_TRUE(copy.equals(logged));
    // Changes the pair behind the map entry, not the map itself, so copied pointers would show up
    // in logged too.
    copy.getLogStatus()["offline"]->setToNormal("T9");
    EXPECT_FALSE(copy.equals(logged)) << "the copy is deep";
    EXPECT_EQ(logged.getLogStatus()["offline"]->getToNormal(), "T2");
    logged = copy;
    EXPECT_TRUE(logged.equals(copy));
}

TEST(LoggedStatus, ReadEmptiesTheMapFirst) {
    // In the failing row the entry "b" is already in the map when its toFault is rejected. It
    // stays there with two empty texts, and the old entry "a" is gone, because the map is emptied
    // before anything is read.
    const struct {
        const char* name;
        const char* source;
        bool ok;
        const char* written;
    } cases[] = {
        {"missing_member", R"({})", true, R"({"loggedStatus":{}})"},
        {"null_member", R"({"loggedStatus":null})", true, R"({"loggedStatus":{}})"},
        {"array_member_has_no_conditions", R"({"loggedStatus":[]})", true, R"({"loggedStatus":{}})"},
        {"new_conditions_replace_old_ones", R"({"loggedStatus":{"b":{"toFault":"x"}}})", true,
         R"({"loggedStatus":{"b":{"toFault":"x","toNormal":""}}})"},
        {"bad_condition_fails_and_stays_empty", R"({"loggedStatus":{"b":{"toFault":5}}})", false,
         R"({"loggedStatus":{"b":{"toFault":"","toNormal":""}}})"},
    };
    for (const auto& c : cases) {
        LoggedStatus logged;
        // The old condition "a" must not appear in any expected output below.
        ASSERT_TRUE(read(logged, parse(R"({"loggedStatus":{"a":{"toFault":"old"}}})")));
        std::string error;
        EXPECT_EQ(read(logged, parse(c.source), &error), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(error, noMessage) << c.name;
        }
        EXPECT_EQ(logged.stringify(), c.written) << c.name;
    }
}

}  // namespace
