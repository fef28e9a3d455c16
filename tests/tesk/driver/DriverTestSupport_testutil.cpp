/*
 * Builds a driver wired to a recording router, so that tests can compare what it sends as plain
 * text. DriverTestAccess reaches the driver's private members, and the free functions at the end
 * forward to it. The fixture sets the router when it is built, addDocument then attaches documents
 * to that driver, and requests that reach the router end up in its sent list, which lines() turns
 * into strings.
 */
#include "DriverTestSupport.h"

#include <gtest/gtest.h>

#include "tesk/base/Credentials.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/PendingRestRequestHandler.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Converter.h"

namespace tesk::driver {

// Reaches the driver's private state for tests.
class DriverTestAccess {
public:
    static void setDriverInited(Driver& driver) { driver.setDriverInited(); }
    static Driver::SubscriptionList& subscriptions(Driver& driver, bool full) {
        return full ? driver._fullSubscriptions : driver._deltaSubscriptions;
    }
    static const base::Timer& eventsPerSecondTimer(const Driver& driver) { return driver._eventsPerSecondTimer; }
    // Set the router before this call, because the new handler is given the one the driver holds
    // at this moment. The client object is overwritten in place, so pointers to it stay valid.
    static void enableRestClient(Driver& driver) {
        delete driver._pendingRequests;
        driver._pendingRequests = new PendingRestRequestHandler(driver.getMessageRouter());
        *driver.getRestClient() = RestClient(driver._pendingRequests);
    }
};

}  // namespace tesk::driver

namespace tesk::testing {

bool CapturingRouter::send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) {
    // Ownership is taken before refuse is looked at, so a refused message is deleted too, and the
    // caller must not use it after either result.
    std::unique_ptr<base::Message> owned(message);
    lastTimeout = timeoutMs;
    lastPrio = prio;
    if (refuse) return false;
    if (auto* request = dynamic_cast<driver::RestRequest*>(message)) {
        Sent s;
        s.method = request->getMethodAsString();
        s.url = request->getUri().toString();
        if (request->hasBody()) s.body = request->getBody().stringify(0);
        s.persist = request->getPersistDB();
        s.status = request->getHttpStatus();
        s.reqId = request->getReqId();
        s.error = request->getError();
        s.msgId = request->getMsgId();
        sent.push_back(s);
    } else {
        ++others;
    }
    return true;
}

std::vector<std::string> CapturingRouter::lines() const {
    std::vector<std::string> out;
    // The space before the body is added only when there is one, so a request without a body gives
    // "DELETE /~/12" with nothing trailing.
    for (const Sent& s : sent) out.push_back(s.method + " " + s.url + (s.body.empty() ? "" : " " + s.body));
    return out;
}

void TestDocument::onAuthenticate(const base::Credentials& c) {
    authenticated.push_back(c.getUser() + "/" + c.getPassword() + "/" + c.getClientName());
}

void TestDocument::onRelatedObjectUpdate(const std::string& linkPath, const std::string&, const base::JsonSchema&) {
    relatedUpdates.push_back(linkPath);
}

void TestDocument::stripCfgForCompare(schema::Object& cfg) {
    if (ignoreLabel) cfg.getMeta().clearLabel();
}

DriverFixture::DriverFixture(driver::Driver::DriverInterfaceMode mode) : driver(new driver::Driver()) {
    driver->setMessageRouter(&router);
    driver->setInterfaceMode(mode);
}

// Documents go first because each was given a pointer to the driver. The router is the first
// member declared, so it outlives both.
DriverFixture::~DriverFixture() {
    documents.clear();
    driver.reset();
}

// The returned reference survives later calls, since the vector holds pointers and only those move
// when it grows. Driver and URI are set first, so setCfg works on a document that is already
// attached.
TestDocument& DriverFixture::addDocument(const std::string& cfgJson, bool resetOrigin) {
    documents.emplace_back(new TestDocument());
    TestDocument& d = *documents.back();
    d.setDriver(driver.get());
    d.setUri(base::Uri("/~/12"));
    d.setCfg(object(cfgJson), resetOrigin);
    return d;
}

void DriverFixture::setInitialized() {
    driver::DriverTestAccess::setDriverInited(*driver);
    // In mode 1 the initialisation reports the about document; the tests look at what follows.
    router.clear();
}

driver::Driver::SubscriptionList& subscriptionsOf(driver::Driver& driver, bool full) {
    return driver::DriverTestAccess::subscriptions(driver, full);
}

void markInitialized(driver::Driver& driver) { driver::DriverTestAccess::setDriverInited(driver); }

void enableRestClient(driver::Driver& driver) { driver::DriverTestAccess::enableRestClient(driver); }

const base::Timer& eventsPerSecondTimerOf(const driver::Driver& driver) {
    return driver::DriverTestAccess::eventsPerSecondTimer(driver);
}

// A failed parse marks the test as failed but does not stop it, and the caller still gets a value
// back.
json::Value json(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

// The pointer is never null: text that cannot be read fails the test, yet the object is still
// returned.
schema::Object* object(const std::string& text) {
    auto* o = new schema::Object();
    base::JsonParsingStack stack;
    EXPECT_TRUE(o->fromJson(json(text), stack)) << text << ": " << stack.getErrorString();
    return o;
}

}  // namespace tesk::testing
