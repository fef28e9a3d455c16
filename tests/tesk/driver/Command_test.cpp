/*
 * Checks how commands kept by a document are created, changed and sent to the platform. Tests that
 * need a document take one with id 12 from a DriverFixture, change its commands through the table,
 * the wrappers or the command itself, and then read what the router captured. Changes gather on
 * the document until commit() sends the commands that differ from their last known state, while
 * the propagate calls send states as they are. The CmdWrapper tests need no document: they work on
 * a bare Command and compare its fragment.
 */
#include "tesk/driver/Command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/CommandTable.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"

using tesk::driver::CmdTableWrapper;
using tesk::driver::CmdWrapper;
using tesk::driver::Command;
using tesk::driver::CommandTable;
using tesk::schema::fragment::Cmd;
using tesk::testing::DriverFixture;
using tesk::testing::json;
using tesk::testing::TestDocument;
using Lines = std::vector<std::string>;

namespace {

// The id 12 appears again in the expected URLs, such as "/~/cmd/12/state/scan".
const char* kDoc = R"({"meta":{"id":12}})";

// Returns a new object that the tests pass straight to setCmd() and do not delete themselves. A
// text that fails to parse is reported as a non-fatal failure, so the caller still gets an object.
Cmd* cmdOf(const std::string& text) {
    auto* cmd = new Cmd();
    tesk::base::JsonParsingStack stack;
    EXPECT_TRUE(cmd->fromJson(json(text), stack)) << text;
    return cmd;
}

// The sent state without its "lastUpdate", which is the time of sending.
std::string withoutTime(const std::string& body) {
    // The time is checked before it is dropped, so a message sent without one fails here instead
    // of passing the later text comparison.
    tesk::json::Value v = json(body);
    EXPECT_FALSE(v["lastUpdate"].asString().empty()) << "a sent command carries its send time";
    v.removeProperty("lastUpdate");
    return v.stringify(0);
}

// Each case changes the commands of a fresh document, commits once and compares all messages sent.
// A second commit must stay silent, which shows that the first one also updated the state that
// later commits compare with.
TEST(CommandCommit, WhatTheDocumentCommitSendsForItsCommands) {
    const struct {
        const char* name;
        std::function<void(TestDocument&)> act;
        // An empty list means that the commit must send nothing.
        Lines expected;  // "URL state-without-time"
    } cases[] = {
        {"a command created by the table wrapper is sent in state error",
         [](TestDocument& d) { (void)CmdTableWrapper(&d.getCommandTable())["scan"]; },
         {R"(/~/cmd/12/state/scan {"processingState":"error"})"}},
        {"a command received from the platform is not echoed",
         [](TestDocument& d) {
             // A received command is imitated by giving it a ready fragment through setCmd(). That
             // fragment counts as what the platform already knows, so putting the command into the
             // table gives the commit nothing to send.
             auto* c = new Command();
             c->setName("scan");
             c->setMasterDoc(&d);
             c->setCmd(cmdOf(R"({"processingState":"request","lastUpdate":"t"})"));
             d.getCommandTable().setCommand("scan", c);
         },
         {}},
        {"a received command changed afterwards is sent",
         [](TestDocument& d) {
             auto* c = new Command();
             c->setName("scan");
             c->setMasterDoc(&d);
             c->setCmd(cmdOf(R"({"processingState":"request","lastUpdate":"t"})"));
             d.getCommandTable().setCommand("scan", c);
             // Same set-up as the case before, but now the state moves from request to pending.
             // setPending() also sets the progress, hence the "progress":0.0 in the expected body.
             CmdWrapper(c).setPending();
         },
         {R"(/~/cmd/12/state/scan {"processingState":"pending","progress":0.0})"}},
        {"a change undone before the commit is not sent",
         [](TestDocument& d) {
             auto* c = new Command();
             c->setName("scan");
             c->setMasterDoc(&d);
             c->setCmd(cmdOf(R"({"processingState":"request","lastUpdate":"t"})"));
             d.getCommandTable().setCommand("scan", c);
             // The state goes from request to done and back on the fragment itself. The command
             // was opened for change, yet its content ends as it began, and the commit decides by
             // content.
             c->getCmdChangeable()->setProcessingState(Cmd::PS_Done);
             c->getCmdChangeable()->setProcessingState(Cmd::PS_Request);
         },
         {}},
        {"setting the state a command has sends nothing",
         [](TestDocument& d) {
             auto* c = new Command();
             c->setName("scan");
             c->setMasterDoc(&d);
             // Progress is 100 from the start because setDone() also sets it. With another value
             // the fragment would change and the commit would have something to send.
             c->setCmd(cmdOf(R"({"processingState":"done","progress":100,"lastUpdate":"t"})"));
             d.getCommandTable().setCommand("scan", c);
             // The call succeeds although there is nothing to change. The time must stay "t",
             // because a renewed time would count as a difference.
             EXPECT_TRUE(CmdWrapper(c).setDone());
             EXPECT_EQ(c->getCmd()->getLastUpdate(), "t");
         },
         {}},
        {"commands go out in name order",
         [](TestDocument& d) {
             // The names are looked up as b, then a, but expected as a, then b, so the order of
             // creation plays no part.
             CmdTableWrapper commands(&d.getCommandTable());
             (void)commands["b"];
             (void)commands["a"];
         },
         {R"(/~/cmd/12/state/a {"processingState":"error"})", R"(/~/cmd/12/state/b {"processingState":"error"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        TestDocument& d = f.addDocument(kDoc, true);
        c.act(d);
        d.commit();
        Lines sent;
        for (const auto& s : f.router.sent) {
            EXPECT_EQ(s.method, "PUT");
            // The status belongs to the message and not to the command: a command in state error
            // still travels with 200.
            EXPECT_EQ(s.status, 200);
            sent.push_back(s.url + " " + withoutTime(s.body));
        }
        EXPECT_EQ(sent, c.expected);
        // Without this the messages of the first commit would still be listed and the check below
        // would fail.
        f.router.clear();
        d.commit();
        EXPECT_TRUE(f.router.sent.empty()) << "a second commit sends nothing";
    }
}

// Looking up a name with the index operator creates the command when it is missing, whereas
// hasCommand() just asks. Code that only wants to know whether a command exists must use the
// latter, or it adds an error command and marks the document as changed.
TEST(CommandTableWrapper, CreatesMissingCommandsInStateErrorAndMarksTheDocument) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    CmdTableWrapper commands(&d.getCommandTable());
    EXPECT_FALSE(commands.hasCommand("x"));
    CmdWrapper& x = commands["x"];
    EXPECT_TRUE(commands.hasCommand("x"));
    EXPECT_TRUE(x.isError());
    // Creation leaves the time empty. It is filled in by the time the command is sent, as
    // withoutTime() checks for the commit.
    EXPECT_EQ(x.getCmd()->getCmd()->getLastUpdate(), "");
    EXPECT_EQ(x.getCmd()->getMasterDoc(), &d);
    EXPECT_TRUE(d.getCfgChanged());
    // The same wrapper object comes back, so a reference taken earlier still refers to the command
    // after another lookup.
    EXPECT_EQ(&commands["x"], &x);
    EXPECT_EQ(d.getCommandTable().getCommands().size(), 1u) << "a second lookup creates nothing";

    // A wrapper without a table stays usable: a lookup yields a wrapper that holds no command, and
    // deleting does nothing.
    CmdTableWrapper none;
    EXPECT_EQ(none["x"].getCmd(), nullptr);
    EXPECT_FALSE(none.hasCommand("x"));
    none.deleteCommand("x");
}

// Each call in the list must mark the document as changed, even where the table ends up the same,
// as when a missing name is deleted or a present command is merely fetched for change.
TEST(CommandTable, ChangesMarkTheMasterDocument) {
    const struct {
        const char* name;
        std::function<void(CommandTable&)> act;
        // Number of commands left of the single "a" that each case starts with. Setting the object
        // already stored must not remove it, so that case keeps 1.
        size_t remaining;
    } cases[] = {
        {"delete of a missing name", [](CommandTable& t) { t.deleteCommand("none"); }, 1},
        {"delete of a present name", [](CommandTable& t) { t.deleteCommand("a"); }, 0},
        {"set null removes", [](CommandTable& t) { t.setCommand("a", nullptr); }, 0},
        {"set the same object keeps it", [](CommandTable& t) { t.setCommand("a", t.getCommand("a")); }, 1},
        {"replace", [](CommandTable& t) { t.setCommand("a", new Command()); }, 1},
        {"delete all", [](CommandTable& t) { t.deleteAllCommands(); }, 0},
        {"changeable lookup of a present name", [](CommandTable& t) { (void)t.getCommandChangeable("a"); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        TestDocument& d = f.addDocument(kDoc, true);
        d.getCommandTable().setCommand("a", new Command());
        // Storing "a" can set the flag already, so it is cleared here. Otherwise the check after
        // the call would prove nothing about the call.
        d.setCfgChanged(false);
        c.act(d.getCommandTable());
        EXPECT_TRUE(d.getCfgChanged());
        EXPECT_EQ(d.getCommandTable().getCommands().size(), c.remaining);
    }
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    d.setCfgChanged(false);
    EXPECT_EQ(d.getCommandTable().getCommandChangeable("none"), nullptr);
    EXPECT_FALSE(d.getCfgChanged()) << "a changeable lookup that finds nothing changes nothing";
}

// Applies one wrapper call to a parsed fragment and compares the whole result, so a property that
// should have been removed or left alone shows up as well.
TEST(CmdWrapper, StateTransitionsAndTheirSideEffects) {
    const struct {
        const char* name;
        // The time starts as "t", a value that no real time has, so a renewed time can be
        // recognised.
        const char* before;
        std::function<bool(CmdWrapper&)> act;
        const char* after;  // without lastUpdate
        // True where the processing state really changes. Setting the same state, the progress or
        // the result leaves the time as it was.
        bool timeTouched;
    } cases[] = {
        {"done keeps progress 100 and removes the result",
         R"({"processingState":"pending","progress":100,"lastUpdate":"t","result":1})",
         [](CmdWrapper& w) { return w.setDone(); }, R"({"processingState":"done","progress":100.0})", true},
        {"done sets progress 100", R"({"processingState":"pending","progress":40,"lastUpdate":"t"})",
         [](CmdWrapper& w) { return w.setDone(); }, R"({"processingState":"done","progress":100.0})", true},
        {"pending sets progress 0 and removes the result", R"({"processingState":"request","lastUpdate":"t","result":1})",
         [](CmdWrapper& w) { return w.setPending(); }, R"({"processingState":"pending","progress":0.0})", true},
        {"cancel removes progress and result",
         R"({"processingState":"pending","progress":50,"lastUpdate":"t","result":1})",
         [](CmdWrapper& w) { return w.setCancel(); }, R"({"processingState":"cancel"})", true},
        {"error with a text", R"({"processingState":"pending","lastUpdate":"t"})",
         [](CmdWrapper& w) { return w.setError("broken"); },
         R"({"processingState":"error","result":{"error":"broken"}})", true},
        {"error without text removes the result", R"({"processingState":"pending","lastUpdate":"t","result":1})",
         [](CmdWrapper& w) { return w.setError(); }, R"({"processingState":"error"})", true},
        {"the same state changes nothing", R"({"processingState":"request","lastUpdate":"t"})",
         [](CmdWrapper& w) { return w.setRequest(); }, R"({"processingState":"request"})", false},
        {"an empty error text removes the result", R"({"processingState":"done","lastUpdate":"t","result":1})",
         [](CmdWrapper& w) { return w.setResultError(""); }, R"({"processingState":"done"})", false},
        {"progress leaves the time alone", R"({"processingState":"pending","lastUpdate":"t"})",
         [](CmdWrapper& w) { return w.setProgress(42.5); }, R"({"processingState":"pending","progress":42.5})",
         false},
        {"a result is a copy", R"({"processingState":"done","lastUpdate":"t"})",
         [](CmdWrapper& w) { return w.setResult(json(R"({"a":[1]})")); },
         R"({"processingState":"done","result":{"a":[1]}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Command command;
        command.setCmd(cmdOf(c.before));
        CmdWrapper w(&command);
        // Success means that the wrapper had a fragment to work on, not that something changed:
        // setRequest() on a request also returns true.
        EXPECT_TRUE(c.act(w));
        tesk::json::Value v;
        command.getCmd()->toJson(v);
        EXPECT_EQ(v["lastUpdate"].asString() != "t", c.timeTouched);
        v.removeProperty("lastUpdate");
        EXPECT_EQ(v.stringify(0), c.after);
    }
}

TEST(CmdWrapper, WithoutCommandOrFragmentEverythingFails) {
    Command empty;
    // The cast gives both list entries the type Command*. A plain nullptr has a type of its own,
    // and the element type of the list could not be deduced.
    for (Command* command : {static_cast<Command*>(nullptr), &empty}) {
        CmdWrapper w(command);
        // Without a fragment the state reads as PS_Error, yet isError() answers false. The two are
        // therefore not interchangeable for a command that may be empty.
        EXPECT_EQ(w.getCommandState(), Cmd::PS_Error);
        EXPECT_FALSE(w.isError());
        const std::vector<std::function<bool()>> operations = {
            [&] { return w.setRequest(); },       [&] { return w.setPending(); },
            [&] { return w.setDone(); },          [&] { return w.setCancel(); },
            [&] { return w.setError(); },         [&] { return w.setError("x"); },
            [&] { return w.setProgress(1); },     [&] { return w.clearProgress(); },
            [&] { return w.clearResult(); },      [&] { return w.setResultError("x"); },
            [&] { return w.setResult(json("1")); }, [&] { return w.setCommandState(Cmd::PS_Done); },
        };
        for (const auto& operation : operations) EXPECT_FALSE(operation());
    }
}

// The whole state is an object keyed by command name, while a single command goes to its own URL
// with the bare fragment as body.
TEST(CommandPropagation, WholeStateOfAllCommandsAndOne) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    // With no commands in the table the message is still sent, with {} as its body.
    d.propagateWholeCommand();
    CmdTableWrapper commands(&d.getCommandTable());
    // The lookup creates b in state error and setDone() then moves it to done, which adds the
    // progress 100.0 seen in the expected text.
    commands["b"].setDone();
    (void)commands["a"];
    // Fixed times make the complete bodies comparable as text.
    d.getCommandTable().getCommand("a")->getCmdChangeable()->setLastUpdate("t");
    d.getCommandTable().getCommand("b")->getCmdChangeable()->setLastUpdate("t");
    d.propagateWholeCommand();
    d.propagateCommand(*d.getCommandTable().getCommand("a"));
    EXPECT_EQ(f.router.lines(),
              (Lines{"PUT /~/cmd/12/state {}",
                     R"(PUT /~/cmd/12/state {"a":{"processingState":"error","lastUpdate":"t"},)"
                     R"("b":{"processingState":"done","progress":100.0,"lastUpdate":"t"}})",
                     R"(PUT /~/cmd/12/state/a {"processingState":"error","lastUpdate":"t"})"}));
}

TEST(Command, CopyAndMasterLookup) {
    DriverFixture f;
    TestDocument& d = f.addDocument(kDoc, true);
    Command original;
    original.setName("x");
    original.setMasterDoc(&d);
    original.setCmd(cmdOf(R"({"processingState":"pending","lastUpdate":"t"})"));
    (void)original.getCmdChangeable();
    Command copy(original);
    EXPECT_EQ(copy.getName(), "x");
    EXPECT_EQ(copy.getMasterDoc(), &d);
    // The copy owns a fragment of its own with equal content, so changing one command leaves the
    // other alone.
    EXPECT_NE(copy.getCmd(), original.getCmd());
    EXPECT_TRUE(copy.getCmd()->equals(*original.getCmd()));
    // The original was opened for change before copying, but the copy starts out as unchanged.
    EXPECT_FALSE(copy.getCmdChanged());
    EXPECT_EQ(copy.calculateUri("/state/x").toString(), "/~/cmd/12/state/x");

    // The id is read before the documents are cleared, because d refers to a destroyed object
    // afterwards.
    const tesk::base::Unique::RID rid = d.getRID();
    EXPECT_EQ(copy.getMasterDocId(), rid);
    f.documents.clear();
    // The lookup finds no document any more and resets both the pointer and the id, so the copy
    // keeps no dangling reference.
    copy.refreshMasterDoc();
    EXPECT_EQ(copy.getMasterDoc(), nullptr);
    EXPECT_EQ(copy.getMasterDocId(), 0);
}

}  // namespace
