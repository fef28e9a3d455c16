/*
 * Follows REST requests from the client through the pending table to the router, and the answers
 * back to the handler that waits for them. A request is entered under its message id, an answer
 * with the same id takes the entry out, and the handler, if it still exists, is called once. The
 * tests concentrate on the awkward moments: an id already in use, a failed send, a handler that
 * sends again while it is being answered, and handlers or tables that die early. Handlers are
 * passed as plain pointers and stay the property of the test.
 */
#include "tesk/driver/PendingRestRequestHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/OutboundRestMsg.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/RestResponseHandler.h"

using tesk::base::Logger;
using tesk::driver::OutboundRestMsg;
using tesk::driver::PendingRestRequestHandler;
using tesk::driver::RestClient;
using tesk::driver::RestRequest;
using tesk::driver::RestResponseHandler;
using tesk::testing::CapturingRouter;
using tesk::testing::countOf;
using tesk::testing::logOf;

namespace {

// Notes the URL of every answer it is given, under its own name.
class NotingHandler : public RestResponseHandler {
public:
    NotingHandler(std::vector<std::string>& log, std::string name) : _log(log), _name(std::move(name)) {}
    void handleMsg(RestRequest& response) override { _log.push_back(_name + " " + response.getUri().toString()); }

private:
    std::vector<std::string>& _log;
    std::string _name;
};

// Builds the request for a send. The caller does not free it, as it is given away with the call.
// The default id -1 stands for "none", so the client picks one itself.
RestRequest* get(const std::string& url, int64_t msgId = -1) {
    auto* r = new RestRequest();
    r->setMethod(RestRequest::GET);
    r->setUri(tesk::base::Uri(url));
    r->setMsgId(msgId);
    return r;
}

// An incoming request with a message id, as the platform's answer arrives.
std::unique_ptr<RestRequest> answer(int64_t msgId, const std::string& url) {
    std::unique_ptr<RestRequest> r(new RestRequest());
    r->setMethod(RestRequest::PUT);
    if (!url.empty()) r->setUri(tesk::base::Uri(url));
    r->setMsgId(msgId);
    return r;
}

// The order of the members matters: the table takes the address of the router and the client that
// of the table, so each must be constructed after the one it uses. Handlers that write to log are
// declared after this object and so die before it.
struct Pending {
    CapturingRouter router;
    PendingRestRequestHandler table{&router};
    RestClient client{&table};
    std::vector<std::string> log;
};

// The result tells the caller whether an answer can be expected: an id when the request went out,
// otherwise -1, be it for a null request, an id that is still pending or a missing table.
TEST(RestClient, SendGivesTheMessageIdOrMinusOne) {
    Pending p;
    NotingHandler h(p.log, "h");

    const int64_t generated = p.client.send(get("/~/type/a"), &h);
    EXPECT_GE(generated, 0) << "a request without message id gets a fresh one";
    EXPECT_EQ(p.client.send(get("/~/type/b", 900001), &h), 900001) << "a given id is kept";
    EXPECT_EQ(p.client.send(nullptr, &h), -1);
    // Id 900001 still waits for its answer from the send above. Accepting it twice would make the
    // answer ambiguous, so the second request is refused with an error and the first entry stays.
    std::string log = logOf(Logger::ERROR, [&] { EXPECT_EQ(p.client.send(get("/~/type/c", 900001), &h), -1); });
    EXPECT_EQ(countOf(log, "[PendingRestRequestHandler::processRequest] pending msgId=900001"), 1) << log;
    EXPECT_EQ(p.router.lines(), (std::vector<std::string>{"GET /~/type/a", "GET /~/type/b"}))
        << "a refused request is not sent";
    // One entry for the generated id and one for 900001; the null request and the refused
    // duplicate have left nothing behind.
    EXPECT_EQ(p.table.getTable().size(), 2u);

    // Without a table nothing can be sent.
    RestClient lonely(nullptr);
    EXPECT_EQ(lonely.send(get("/~/type/d"), &h), -1);
}

// A send that the router refuses returns -1 but keeps its entry, without anyone to call. An answer
// under that id still counts as processed, and taking it removes the entry and frees the id.
TEST(RestClient, AFailedSendLeavesAnEntryThatSwallowsTheAnswer) {
    Pending p;
    NotingHandler h(p.log, "h");
    p.router.refuse = true;
    EXPECT_EQ(p.client.send(get("/~/type/a", 900100), &h), -1);
    p.router.refuse = false;

    EXPECT_TRUE(p.table.processResponse(*answer(900100, "/~/x")));
    EXPECT_TRUE(p.log.empty()) << "nobody waits for an answer to what never left";
    EXPECT_TRUE(p.table.getTable().empty());
    EXPECT_EQ(p.client.send(get("/~/type/a", 900100), &h), 900100) << "the id can be used again";
}

// Each answer reaches the handler of its own message id, once; other ids find nothing.
TEST(PendingRestRequestHandler, AnswersAreMatchedByMessageIdOnce) {
    Pending p;
    NotingHandler first(p.log, "first");
    NotingHandler second(p.log, "second");
    const int64_t a = p.client.send(get("/~/type/a"), &first);
    const int64_t b = p.client.send(get("/~/type/b"), &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    (void)p.client.send(get("/~/type/c"), nullptr);  // waits without a handler

    // Answered in the opposite order of sending, which shows that the match goes by id and not by
    // position.
    EXPECT_TRUE(p.table.processResponse(*answer(b, "/~/12")));
    EXPECT_TRUE(p.table.processResponse(*answer(a, "")));
    EXPECT_FALSE(p.table.processResponse(*answer(a, "/~/12"))) << "answered already";
    EXPECT_FALSE(p.table.processResponse(*answer(-1, "/~/12")));
    // The second answer was built with an empty URL, hence the entry "first " that ends in a
    // blank.
    EXPECT_EQ(p.log, (std::vector<std::string>{"second /~/12", "first "}));
    // What remains is the request sent without a handler, which was never answered.
    EXPECT_EQ(p.table.getTable().size(), 1u);
}

// A handler may send its next request from inside handleMsg, even under the same id.
class Resender : public RestResponseHandler {
public:
    explicit Resender(RestClient& client) : _client(client) {}
    void handleMsg(RestRequest& response) override {
        ++answers;
        // Sends again on the first answer only; without that condition each answer would trigger
        // another request. It reuses the id just answered.
        if (answers == 1) resent = _client.send(get("/~/type/again", response.getMsgId()), this);
    }
    int answers = 0;
    // Starts at -2 so that "never sent" can be told from -1, the result of a failed send.
    int64_t resent = -2;

private:
    RestClient& _client;
};

// The entry has to leave the table before the handler is called. If it were still there, the new
// request under the same id would be refused as pending, and resent would be -1 instead of the id.
TEST(PendingRestRequestHandler, AHandlerCanSendAgainWhileItIsAnswered) {
    Pending p;
    Resender h(p.client);
    const int64_t id = p.client.send(get("/~/type/a"), &h);
    EXPECT_TRUE(p.table.processResponse(*answer(id, "")));
    EXPECT_EQ(h.resent, id);
    EXPECT_TRUE(p.table.processResponse(*answer(id, "")));
    EXPECT_EQ(h.answers, 2);
    EXPECT_TRUE(p.table.getTable().empty());
}

// Handlers belong to apps that may go away before their answers come; the table must never
// call one that is gone, and either side may be destroyed first.
TEST(PendingRestRequestHandler, AHandlerThatDiesIsNeverCalled) {
    Pending p;
    auto dying = std::make_unique<NotingHandler>(p.log, "dying");
    NotingHandler living(p.log, "living");
    const int64_t a = p.client.send(get("/~/type/a"), dying.get());
    // The same handler waits for two answers. The first arrives while it lives, the second after
    // its death, so its name may appear in the log only once.
    const int64_t b = p.client.send(get("/~/type/b"), dying.get());
    const int64_t c = p.client.send(get("/~/type/c"), &living);
    EXPECT_TRUE(p.table.processResponse(*answer(a, "")));
    dying.reset();

    EXPECT_TRUE(p.table.processResponse(*answer(b, ""))) << "the answer is still taken";
    EXPECT_TRUE(p.table.processResponse(*answer(c, "")));
    EXPECT_EQ(p.log, (std::vector<std::string>{"dying ", "living "}));

    // The table goes first: a handler that outlives it leaves it alone when it dies.
    auto table = std::make_unique<PendingRestRequestHandler>(&p.router);
    auto late = std::make_unique<NotingHandler>(p.log, "late");
    RestClient client(table.get());
    (void)client.send(get("/~/type/d"), late.get());
    // The request is still unanswered when the table goes, so the handler was waiting in it.
    // Destroying the handler afterwards must not reach back into the freed table.
    table.reset();
    late.reset();
}

// The message owns its request until releaseRequest is called; from then on the caller has to
// delete it.
TEST(OutboundRestMsg, DeletesTheRequestItStillHolds) {
    // Counts destructions in a variable outside the object, so the count can still be read after
    // the request is gone.
    struct Counted : RestRequest {
        explicit Counted(int& n) : deletions(n) {}
        ~Counted() override { ++deletions; }
        int& deletions;
    };
    int deletions = 0;
    { OutboundRestMsg holding(new Counted(deletions), nullptr); }
    EXPECT_EQ(deletions, 1);
    Counted* kept = nullptr;
    {
        OutboundRestMsg released(new Counted(deletions), nullptr);
        // The cast back is valid because the message was given a Counted one line earlier.
        kept = static_cast<Counted*>(released.releaseRequest());
    }
    // Still 1: leaving the block destroyed the message but not the request it had given up. The
    // explicit delete then brings the count to 2.
    EXPECT_EQ(deletions, 1);
    delete kept;
    EXPECT_EQ(deletions, 2);
}

}  // namespace
