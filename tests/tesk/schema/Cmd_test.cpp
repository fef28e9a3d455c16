/*
 * Checks the command fragment by itself, then the command document that keeps such fragments by
 * name under "state". Most cases start from busy(), a command read from a text with all its
 * members present, and compare the whole written text to show what a read kept, replaced or
 * dropped. A read changes members one after another without rollback, so the failing cases also
 * fix the half-changed result. The equality tests capture the log as well, since comparing two
 * commands that differ in nothing but their results writes a trace. The document tests embed the
 * same busy text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Fixtures_testutil.h"
#include "support/LogCapture.h"
#include "tesk/schema/Command.h"
#include "tesk/schema/Object.h"
#include "tesk/schema/fragment/Cmd.h"

using tesk::testing::logOf;
using fixture::parse;
using fixture::read;
using tesk::base::JsonSchema;
using tesk::base::Logger;
using tesk::json::Value;
using tesk::schema::Command;
using tesk::schema::Object;
using tesk::schema::fragment::Cmd;

namespace {

// The members stand in the order the command writes them and progress is spelt 10.0, so the text
// read and the text written can be compared directly.
const std::string busyText =
    R"({"processingState":"pending","progress":10.0,"lastUpdate":"t1","arg":{"a":1},"result":{"r":1}})";

// Uses EXPECT because the ASSERT macros return without a value and so can't be used in a function
// that returns one. After a failed read the test is marked failed and goes on with the command as
// it is.
Cmd busy() {
    Cmd cmd;
    EXPECT_TRUE(read(cmd, parse(busyText)));
    return cmd;
}

TEST(Cmd, DefaultWritesStateAndLastUpdateOnly) {
    // Progress, arg and result are left out while unset; the state and lastUpdate are written even
    // with their default values.
    EXPECT_EQ(Cmd().stringify(), R"({"processingState":"request","lastUpdate":""})");
}

TEST(Cmd, FullCommandRoundTrips) {
    const Cmd cmd = busy();
    EXPECT_EQ(cmd.getProcessingState(), Cmd::PS_Pending);
    EXPECT_EQ(cmd.stringify(), busyText);
    std::unique_ptr<JsonSchema> clone(cmd.clone());
    // clone() returns a base pointer, so the cast is what proves that the class was kept.
    ASSERT_NE(dynamic_cast<Cmd*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->equals(cmd));
    EXPECT_EQ(clone->stringify(), busyText);
}

TEST(Cmd, StateTexts) {
    const struct {
        const char* text;
        Cmd::ProcessingState state;
    } cases[] = {
        {"request", Cmd::PS_Request}, {"pending", Cmd::PS_Pending}, {"cancel", Cmd::PS_Cancel},
        {"done", Cmd::PS_Done},       {"error", Cmd::PS_Error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cmd::toProcessingState(c.text), c.state) << c.text;
        EXPECT_EQ(Cmd::toString(c.state), c.text) << c.text;
    }
    // Matching is case-sensitive, and a text outside the table becomes the request state instead
    // of an error. The other direction has no such fallback: the state value 9 gives an empty
    // text.
    EXPECT_EQ(Cmd::toProcessingState("DONE"), Cmd::PS_Request);
    EXPECT_EQ(Cmd::toProcessingState(""), Cmd::PS_Request);
    EXPECT_EQ(Cmd::toString(static_cast<Cmd::ProcessingState>(9)), "");
}

// Reads into a command that holds busyText: what each member's rule keeps, changes or refuses.
TEST(Cmd, ReadsByMemberRule) {
    // The path in front of the colon is empty in these cases, so the error doesn't tell which
    // member was rejected.
    const char* const noMessage = " : (no explicit fault message)";
    // A missing member follows its own rule: progress and result are dropped, while state,
    // lastUpdate and arg stay. The failing rows reveal the reading order. With lastUpdate 5,
    // progress is already gone but result is still there; with a null argument, the args are
    // emptied too, and result remains because it comes last. In the final row the state has
    // already become done when progress is refused, so 10.0 survives beside the new state.
    const struct {
        const char* name;
        const char* source;
        bool ok;
        const char* written;
    } cases[] = {
        {"empty_keeps_state_lastUpdate_args_drops_progress_and_result", "{}", true,
         R"({"processingState":"pending","lastUpdate":"t1","arg":{"a":1}})"},
        {"progress_above_100_is_clamped", R"({"processingState":"done","progress":150})", true,
         R"({"processingState":"done","progress":100.0,"lastUpdate":"t1","arg":{"a":1}})"},
        {"progress_below_0_is_clamped", R"({"progress":-5})", true,
         R"({"processingState":"pending","progress":0.0,"lastUpdate":"t1","arg":{"a":1}})"},
        {"progress_in_range_is_kept", R"({"progress":42.5})", true,
         R"({"processingState":"pending","progress":42.5,"lastUpdate":"t1","arg":{"a":1}})"},
        {"progress_null_is_absent", R"({"progress":null})", true,
         R"({"processingState":"pending","lastUpdate":"t1","arg":{"a":1}})"},
        {"state_text_in_capitals_reads_request", R"({"processingState":"DONE"})", true,
         R"({"processingState":"request","lastUpdate":"t1","arg":{"a":1}})"},
        {"result_null_is_a_present_result", R"({"result":null})", true,
         R"({"processingState":"pending","lastUpdate":"t1","arg":{"a":1},"result":null})"},
        {"result_of_any_kind", R"({"result":[1,"x"]})", true,
         R"({"processingState":"pending","lastUpdate":"t1","arg":{"a":1},"result":[1,"x"]})"},
        {"args_replaced_in_their_order", R"({"arg":{"rate":5,"dp":"x"}})", true,
         R"({"processingState":"pending","lastUpdate":"t1","arg":{"rate":5,"dp":"x"}})"},
        {"empty_arg_object_empties_the_args", R"({"arg":{}})", true,
         R"({"processingState":"pending","lastUpdate":"t1"})"},
        {"state_as_number_fails", R"({"processingState":3})", false, busyText.c_str()},
        {"progress_as_text_fails", R"({"progress":"50"})", false, busyText.c_str()},
        {"lastUpdate_as_number_fails", R"({"lastUpdate":5})", false,
         R"({"processingState":"pending","lastUpdate":"t1","arg":{"a":1},"result":{"r":1}})"},
        {"null_argument_fails", R"({"arg":{"rate":null}})", false,
         R"({"processingState":"pending","lastUpdate":"t1","result":{"r":1}})"},
        {"no_rollback_before_the_rejected_member", R"({"processingState":"done","progress":true})", false,
         R"({"processingState":"done","progress":10.0,"lastUpdate":"t1","arg":{"a":1},"result":{"r":1}})"},
    };
    for (const auto& c : cases) {
        // A new busy command for each row, so the changes left by a failed read can't reach the
        // next one.
        Cmd cmd = busy();
        std::string error;
        EXPECT_EQ(read(cmd, parse(c.source), &error), c.ok) << c.name;
        // The error text is compared for failing rows alone; a successful read makes no promise
        // here about the string.
        if (!c.ok) {
            EXPECT_EQ(error, noMessage) << c.name;
        }
        EXPECT_EQ(cmd.stringify(), c.written) << c.name;
    }
}

TEST(Cmd, AccessorsStoreAsGiven) {
    Cmd cmd;
    // The setter doesn't clamp: 250.0 is stored and written unchanged, whereas a read limits 150
    // to 100.0.
    cmd.setProgress(250.0);
    EXPECT_TRUE(cmd.hasProgress());
    EXPECT_EQ(cmd.getProgress(), 250.0);
    EXPECT_EQ(cmd.stringify(), R"({"processingState":"request","progress":250.0,"lastUpdate":""})");
    cmd.clearProgress();
    EXPECT_FALSE(cmd.hasProgress());
    // Presence and value are cleared together, so the getter gives 0.0 and not the earlier 250.0.
    EXPECT_EQ(cmd.getProgress(), 0.0);

    EXPECT_FALSE(cmd.hasArg());
    cmd.getArg()["deviceId"] = Value(7);
    EXPECT_TRUE(cmd.hasArg());

    cmd.setResult(new Value("taken"));
    // The reference form is used while a result is already present, and its text must replace
    // "taken".
    cmd.setResult(Value("copied into it"));
    ASSERT_TRUE(cmd.hasResult());
    EXPECT_EQ(cmd.getResult()->asString(), "copied into it");
    // A null pointer removes the result, so the member disappears from the text. This differs from
    // setting a Value that holds JSON null, which counts as a present result.
    cmd.setResult(nullptr);
    EXPECT_FALSE(cmd.hasResult());
    EXPECT_EQ(cmd.stringify(), R"({"processingState":"request","lastUpdate":"","arg":{"deviceId":7}})");
}

TEST(Cmd, EqualityAndAssignCoverEveryMember) {
    // Each row changes one member of a busy command. An absent result and a result holding null
    // have rows of their own because equality must tell both from {"r":1}.
    const struct {
        const char* name;
        void (*change)(Cmd&);
    } cases[] = {
        {"state", [](Cmd& c) { c.setProcessingState(Cmd::PS_Done); }},
        {"progress_presence", [](Cmd& c) { c.clearProgress(); }},
        {"progress_value", [](Cmd& c) { c.setProgress(11.0); }},
        {"lastUpdate", [](Cmd& c) { c.setLastUpdate("t2"); }},
        {"arg", [](Cmd& c) { c.getArg()["a"] = Value(2); }},
        {"result_absent", [](Cmd& c) { c.clearResult(); }},
        {"result_null", [](Cmd& c) { c.setResult(Value()); }},
    };
    for (const auto& c : cases) {
        Cmd original = busy(), changed = busy();
        c.change(changed);
        EXPECT_FALSE(original.equals(changed)) << c.name;
        // Compared in both directions, since a member present on one side alone could be missed
        // when only the other side's members are looked at.
        EXPECT_FALSE(changed.equals(original)) << c.name;
        // Assignment has to carry over absence as well as values: after the progress_presence
        // change, the target must lose its own 10.0.
        original = changed;
        EXPECT_TRUE(original.equals(changed)) << c.name;
        EXPECT_EQ(original.stringify(), changed.stringify()) << c.name;
    }

    Cmd nan = busy();
    nan.setProgress(std::nan(""));
    // NaN is unequal to itself by the floating-point rules, so even an exact copy differs. The
    // next check can hold only if identity is decided before the members are compared.
    EXPECT_FALSE(nan.equals(Cmd(nan))) << "a NaN progress never equals";
    EXPECT_TRUE(nan.equals(nan)) << "but an object equals itself";

    Cmd target = busy();
    // assign accepts any schema object, but an Object is no Cmd, so the target must keep all it
    // had.
    target.assign(Object());
    EXPECT_TRUE(target.equals(busy())) << "assign from another class copies nothing";
}

TEST(Cmd, CopiesAreDeep) {
    const Cmd original = busy();
    Cmd copy(original);
    // The result is reached through a pointer, so a copy that shared it would let the change below
    // show up in the original's text.
    copy.getArg()["a"] = Value(99);
    (*copy.getResult())["r"] = Value(99);
    EXPECT_EQ(original.stringify(), busyText);
}

TEST(Cmd, DifferentResultsAreTracedRedacted) {
    // Both commands agree in all but the result set next, which is the condition for the trace.
    Cmd a = busy(), b = busy();
    b.setResult(parse(R"({"user":"u","password":"hunter2"})"));
    std::string log = logOf(Logger::TRACE, [&] { EXPECT_FALSE(a.equals(b)); });
    EXPECT_NE(log.find("[Cmd::equals]---------------\n1:{\"r\":1}\n2:{\"user\":\"u\",\"password\":\"***\"}\n"
                       "---------------------\n"),
              std::string::npos)
        << log;
    // Searches the whole captured log, so the password text may not appear outside the traced
    // block either.
    EXPECT_EQ(log.find("hunter2"), std::string::npos);

    b.clearResult();
    log = logOf(Logger::TRACE, [&] { EXPECT_FALSE(a.equals(b)); });
    EXPECT_NE(log.find("1:{\"r\":1}\n2:\n"), std::string::npos) << "an absent result is the empty text: " << log;

    // Now lastUpdate differs in addition to the result. The commands are still unequal, but the
    // trace must stay away.
    b.setLastUpdate("other");
    log = logOf(Logger::TRACE, [&] { EXPECT_FALSE(a.equals(b)); });
    EXPECT_EQ(log.find("[Cmd::equals]"), std::string::npos) << "only when the results are all that differs";
    // Makes the results the sole difference again, so the missing trace in the next check is due
    // to the DEBUG level alone.
    b.setLastUpdate(a.getLastUpdate());
    log = logOf(Logger::DEBUG, [&] { EXPECT_FALSE(a.equals(b)); });
    EXPECT_EQ(log.find("[Cmd::equals]"), std::string::npos) << "not below trace level";
}

// ---- the command document -----------------------------------------------------------------

const std::string commandText =
    R"({"meta":{"id":4,"type":"/~/type/cmd","tag":{},"status":{},"link":{},"lastUpdate":""},)"
    R"("state":{"reset":{"processingState":"done","lastUpdate":"t"},"scan":)" +
    busyText + "}}";

Command command() {
    Command doc;
    EXPECT_TRUE(read(doc, parse(commandText)));
    return doc;
}

TEST(Command, WithoutStatesWritesOnlyTheEnvelope) {
    Command doc;
    EXPECT_EQ(doc.stringify(), R"({"meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":""}})");
    // addExtension() makes the block that was absent before; it is written after the meta block,
    // and the text "1" stays a text.
    doc.addExtension()["x"] = "1";
    EXPECT_EQ(doc.stringify(),
              R"({"meta":{"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":""},"extension":{"x":"1"}})");
}

TEST(Command, RoundTripsWithItsStates) {
    const Command doc = command();
    EXPECT_EQ(doc.stringify(), commandText);
    ASSERT_EQ(doc.getState().size(), 2u);
    EXPECT_EQ(doc.getState().find("reset")->second->getProcessingState(), Cmd::PS_Done);
    std::unique_ptr<JsonSchema> clone(doc.clone());
    ASSERT_NE(dynamic_cast<Command*>(clone.get()), nullptr);
    EXPECT_EQ(clone->stringify(), commandText);
    EXPECT_TRUE(clone->equals(doc));
}

TEST(Command, ReadsStates) {
    // A missing or null state leaves the map alone, while an object replaces it entirely: after
    // {"new":{}} neither "reset" nor "scan" remains. When an entry is rejected, the old states are
    // already gone and the "bad" entry stays with its default values. The first row also shows
    // that a meta block with nothing but an id keeps its stored type.
    const struct {
        const char* name;
        const char* source;
        bool ok;
        std::string written;
    } cases[] = {
        {"no_state_keeps_the_states", R"({"meta":{"id":4}})", true, commandText},
        {"null_state_keeps_the_states", R"({"state":null})", true, commandText},
        {"state_replaces_the_states", R"({"state":{"new":{}}})", true,
         R"({"meta":{"id":4,"type":"/~/type/cmd","tag":{},"status":{},"link":{},"lastUpdate":""},)"
         R"("state":{"new":{"processingState":"request","lastUpdate":""}}})"},
        {"rejected_state_fails", R"({"state":{"bad":{"progress":"x"}}})", false,
         R"({"meta":{"id":4,"type":"/~/type/cmd","tag":{},"status":{},"link":{},"lastUpdate":""},)"
         R"("state":{"bad":{"processingState":"request","lastUpdate":""}}})"},
    };
    for (const auto& c : cases) {
        Command doc = command();
        std::string error;
        EXPECT_EQ(read(doc, parse(c.source), &error), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(error, " : (no explicit fault message)") << c.name;
        }
        EXPECT_EQ(doc.stringify(), c.written) << c.name;
    }
}

TEST(Command, AssignAndEqualityFollowTheStates) {
    const Command doc = command();
    Command other;
    EXPECT_FALSE(other.equals(doc));
    other = doc;
    EXPECT_TRUE(other.equals(doc));
    // Changes the progress of "scan" from 10.0 to 50.0 in the copy. The text of doc is checked
    // afterwards, because shared state objects would change there too.
    other.getState().find("scan")->second->setProgress(50.0);
    EXPECT_FALSE(other.equals(doc)) << "the states are deep copies";
    EXPECT_EQ(doc.stringify(), commandText);

    Object plain;
    // plain receives the envelope members of doc, so the comparison below must fail on the class
    // and the states, not on the envelope.
    plain.assign(doc);
    EXPECT_FALSE(doc.equals(plain)) << "a plain envelope is no command";
    Command emptied = command();
    // The other command is a temporary without states, so this covers assigning an empty map over
    // two existing entries.
    emptied.assign(Command());
    EXPECT_TRUE(emptied.getState().empty()) << "the states become the other's, also when it has none";
}

}  // namespace
