/*
 * Checks who owns the request inside a database message, which handler a message leads to and
 * which router a report leaves through. The ownership tests run for both message types that carry
 * a request and count deletions, so a request that is leaked or deleted too early shows as a wrong
 * number. The database tests do not start the task: they call process() or its functions directly,
 * so the effects can be checked as soon as the call returns. Results are read from capturing
 * routers, from the fake's call list or from the captured log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "../connector/TransportFakes.h"
#include "DatabaseFakes.h"

namespace tesk::database {
namespace {

using driver::RestRequest;
using testing::CountedRequest;
using testing::FakeDatabase;
using testing::RecordingHandler;

// The two messages that carry a request own it the same way.
template <class Msg>
std::unique_ptr<Msg> holding(RestRequest* request);
// PersistMsg needs a flag besides the request; it is fixed at true because the carrier tests look
// only at ownership.
template <>
std::unique_ptr<PersistMsg> holding<PersistMsg>(RestRequest* request) {
    return std::make_unique<PersistMsg>(request, true);
}
template <>
std::unique_ptr<DelegateOutMsg> holding<DelegateOutMsg>(RestRequest* request) {
    return std::make_unique<DelegateOutMsg>(request);
}

template <class Msg>
class RequestCarrierTest : public ::testing::Test {};
using Carriers = ::testing::Types<PersistMsg, DelegateOutMsg>;
TYPED_TEST_SUITE(RequestCarrierTest, Carriers);

// Copies would both delete the one request: only moving is allowed.
TYPED_TEST(RequestCarrierTest, CannotBeCopied) {
    // These are checked while compiling, once per carrier type, so a carrier that becomes
    // copyable, or whose move may throw, stops the build rather than failing a test run.
    static_assert(!std::is_copy_constructible_v<TypeParam>);
    static_assert(!std::is_copy_assignable_v<TypeParam>);
    static_assert(std::is_nothrow_move_constructible_v<TypeParam>);
    static_assert(std::is_nothrow_move_assignable_v<TypeParam>);
}

TYPED_TEST(RequestCarrierTest, DeletesTheRequestItStillHolds) {
    std::atomic<int> deletions{0};
    // The message is a temporary and reset() deletes it with the request still inside, so the one
    // deletion can only come from the message's destructor.
    holding<TypeParam>(new CountedRequest(deletions)).reset();
    EXPECT_EQ(1, deletions.load());
}

TYPED_TEST(RequestCarrierTest, ReleasedRequestBelongsToTheCaller) {
    std::atomic<int> deletions{0};
    auto* request = new CountedRequest(deletions);
    auto message = holding<TypeParam>(request);
    std::unique_ptr<RestRequest> released(message->releasePayload());
    EXPECT_EQ(request, released.get());
    EXPECT_EQ(nullptr, message->getRequest());
    // A second release gives null, so two callers can't both end up owning the same request.
    EXPECT_EQ(nullptr, message->releasePayload());
    message.reset();
    // The message is gone by now but the count is still 0: after the release only the caller's
    // pointer deletes the request.
    EXPECT_EQ(0, deletions.load());
    released.reset();
    EXPECT_EQ(1, deletions.load());
}

TYPED_TEST(RequestCarrierTest, MovingHandsTheRequestOn) {
    std::atomic<int> deletions{0};
    auto* first = new CountedRequest(deletions);
    auto source = holding<TypeParam>(first);

    auto moved = std::make_unique<TypeParam>(std::move(*source));
    EXPECT_EQ(first, moved->getRequest());
    EXPECT_EQ(nullptr, source->getRequest());

    // Assigning over a message that holds a request deletes that one.
    auto target = holding<TypeParam>(new CountedRequest(deletions));
    *target = std::move(*moved);
    // The one deletion so far is the request the target held before; first has changed hands twice
    // and is still alive.
    EXPECT_EQ(1, deletions.load());
    EXPECT_EQ(first, target->getRequest());
    EXPECT_EQ(nullptr, moved->getRequest());

    // Both sides of the next assignment are the same object. A move that deleted its old request
    // before taking the new one would destroy first here.
    TypeParam& same = *target;
    *target = std::move(same);  // a self-move keeps the request
    EXPECT_EQ(first, target->getRequest());

    source.reset();
    moved.reset();
    // The emptied source and moved delete nothing, so the count stays at 1. The target then
    // deletes first, which makes 2: one deletion for each of the two requests.
    EXPECT_EQ(1, deletions.load());
    target.reset();
    EXPECT_EQ(2, deletions.load());
}

TEST(PersistMsgTest, MoveKeepsThePersistFlag) {
    for (const bool persist : {true, false}) {
        PersistMsg source(new RestRequest(), persist);
        PersistMsg moved(std::move(source));
        EXPECT_EQ(persist, moved.getPersist());
        // Starts with the opposite flag, so the expected value can only come from the assignment.
        // The null request also shows that a message without one can be assigned to.
        PersistMsg assigned(nullptr, !persist);
        assigned = std::move(moved);
        EXPECT_EQ(persist, assigned.getPersist());
    }
}

// The database task executes command messages on itself and ignores every other message.
TEST(DatabaseTest, ExecutesCommandMessagesOnly) {
    struct Case {
        const char* name;
        std::unique_ptr<base::Message> message;
        std::vector<std::string> calls;
    };
    // An empty call list means that the message must reach none of the handlers. The persist cases
    // run without an init, so there is no out router and the request stays in its message.
    Case cases[] = {
        {"init", std::make_unique<InitDatabaseMsg>("/db/", nullptr), {"init /db/"}},
        {"close", std::make_unique<CloseDatabaseMsg>(), {"close"}},
        {"persistOn", std::make_unique<PersistMsg>(new RestRequest(), true), {"persist on"}},
        {"persistOff", std::make_unique<PersistMsg>(new RestRequest(), false), {"persist off"}},
        {"published", std::make_unique<PublishedMsg>(42), {"published 42"}},
        {"transportDown", std::make_unique<TransportStateMsg>(false), {"transport down"}},
        {"reportIsNoCommand", std::make_unique<DatabaseInitedMsg>(), {}},
        {"delegateOutIsNoCommand", std::make_unique<DelegateOutMsg>(new RestRequest()), {}},
        {"bareRequest", std::make_unique<RestRequest>(), {}},
    };
    // Ignoring a message must not log an error either. The init and close cases have no router for
    // their reports and so cause warnings, which this check lets pass because it searches for
    // ERROR alone.
    const std::string log = testing::logOf(base::Logger::ERROR, [&] {
        for (Case& c : cases) {
            // A new database for each case keeps the calls of one case out of the next one's list.
            FakeDatabase database;
            database.process(*c.message);
            EXPECT_EQ(c.calls, database.calls()) << c.name;
        }
    });
    EXPECT_EQ(std::string::npos, log.find("ERROR")) << log;
}

TEST(DatabaseTest, InitTakesDirectoryAndOutRouterFromTheMessage) {
    testing::CapturingRouter outRouter;
    FakeDatabase database;
    EXPECT_EQ("", database.getDbDir());
    EXPECT_EQ(nullptr, database.getOutRouter());
    InitDatabaseMsg message("/var/db/", &outRouter);

    const std::string log = testing::logOf(base::Logger::DEBUG, [&] { database.process(message); });

    EXPECT_EQ("/var/db/", database.getDbDir());
    EXPECT_EQ(&outRouter, database.getOutRouter());
    char expected[128];
    // The router address is compared as text, so the expected line is built with the same %p
    // conversion of a void pointer.
    std::snprintf(expected, sizeof expected, "[Database::onInitDatabase] rtr=%p  cbDir='/var/db/'\n",
                  static_cast<void*>(&outRouter));
    EXPECT_NE(std::string::npos, log.find(expected)) << log;
}

// The started report goes through the task's own router (to the driver), the closed report
// through the out router; each is dropped with a warning when its router is missing.
TEST(DatabaseTest, ReportsLeaveThroughTheirOwnRouter) {
    // A null warning marks a case whose report is delivered; in those cases exactly one of toOwn
    // and toOut is true and the log has to be empty.
    struct Case {
        const char* name;
        bool inited;  // else closed
        bool ownRouter;
        bool outRouter;
        bool toOwn;
        bool toOut;
        const char* warning;
    };
    const Case cases[] = {
        {"initedToOwnRouter", true, true, true, true, false, nullptr},
        {"initedWithoutOwnRouter", true, false, true, false, false, "Database: nowhere to send DatabaseInited\n"},
        {"closedToOutRouter", false, true, true, false, true, nullptr},
        {"closedWithoutOutRouter", false, true, false, false, false, "Database: nowhere to send DatabaseClosed\n"},
    };
    for (const Case& c : cases) {
        // The routers are declared before the database and so outlive it; it holds plain pointers
        // to them until its destructor has run.
        testing::CapturingRouter own, out;
        FakeDatabase database;
        if (c.ownRouter) database.setMessageRouter(&own);
        if (c.outRouter) {
            InitDatabaseMsg init("/db/", &out);
            // The qualified call runs only the base handler, which stores the out router. The
            // fake's override would also send an inited report, and the own router would then hold
            // one message too many.
            database.Database::onInitDatabase(init);
        }
        const std::string log = testing::logOf(base::Logger::WARN, [&] {
            if (c.inited) database.sendDatabaseInited();
            else database.sendDatabaseClosed();
        });
        // Both sizes are asserted, so a report that took the wrong road is caught too, and a
        // missing one ends the test before entry(0) would throw on an empty list.
        ASSERT_EQ(c.toOwn ? 1u : 0u, own.size()) << c.name;
        ASSERT_EQ(c.toOut ? 1u : 0u, out.size()) << c.name;
        // When neither router should get the report this refers to out, but it is used only inside
        // the delivered branch.
        testing::CapturingRouter& target = c.toOwn ? own : out;
        if (c.toOwn || c.toOut) {
            if (c.inited) EXPECT_NE(nullptr, target.at<DatabaseInitedMsg>(0)) << c.name;
            else EXPECT_NE(nullptr, target.at<DatabaseClosedMsg>(0)) << c.name;
            EXPECT_EQ(base::MessageQueue::msg_timeout_default, target.entry(0).timeoutMs) << c.name;
            EXPECT_EQ(base::MessageQueue::normal, target.entry(0).prio) << c.name;
            EXPECT_EQ("", log) << c.name;
        } else {
            EXPECT_NE(std::string::npos, log.find(c.warning)) << c.name << ": " << log;
        }
    }
}

TEST(DatabaseReportMsgTest, ExecuteReachesTheHandlerOperation) {
    struct Case {
        const char* name;
        std::unique_ptr<DatabaseReportMsg> message;
        const char* call;
    };
    Case cases[] = {
        {"inited", std::make_unique<DatabaseInitedMsg>(), "inited"},
        {"closed", std::make_unique<DatabaseClosedMsg>(), "closed"},
        {"delegateOut", std::make_unique<DelegateOutMsg>(new RestRequest()), "delegateOut"},
        {"delegateOutWithoutRequest", std::make_unique<DelegateOutMsg>(nullptr), "delegateOut empty"},
    };
    // Each message picks its handler operation itself, through the common base type. A new handler
    // per case means the list must hold exactly that one call, so a second operation being reached
    // would fail as well.
    for (Case& c : cases) {
        RecordingHandler handler;
        c.message->execute(handler);
        EXPECT_EQ(std::vector<std::string>{c.call}, handler.calls) << c.name;
    }
}

}  // namespace
}  // namespace tesk::database
