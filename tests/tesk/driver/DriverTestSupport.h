#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tesk/base/MessageRouter.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/TDocument.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Object.h"

namespace tesk::testing {

// What a capturing router saw of one RestRequest.
struct Sent {
    std::string method;  // "PUT", "DELETE"
    std::string url;
    std::string body;  // compact JSON; empty without body
    bool persist = true;
    int32_t status = 0;
    int64_t reqId = -1;
    std::string error;
    int64_t msgId = -1;
};

// A router that records every RestRequest it receives (and counts other messages), then
// deletes the message. With refuse set it takes nothing and answers false.
class CapturingRouter : public base::MessageRouter {
public:
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override;
    int64_t getMessageCount() override { return static_cast<int64_t>(sent.size()) + others; }

    // "PUT /~/12/meta {...}" per request, for compact expectations.
    std::vector<std::string> lines() const;
    // Forgets what was recorded.
    void clear() {
        sent.clear();
        others = 0;
    }

    std::vector<Sent> sent;
    int others = 0;
    bool refuse = false;
    int32_t lastTimeout = -1;
    base::MessageQueue::MessagePrio lastPrio = base::MessageQueue::low;
};

// A plain document of the envelope class, with the protected operations opened for tests and
// the hooks counted.
class TestDocument : public driver::TDocument<schema::Object> {
public:
    void keysUpdated() override {}
    void onAuthenticate(const base::Credentials& credentials) override;
    void onCredentialsUpdate() override { ++credentialsUpdates; }
    void onCredentialsDelete() override { ++credentialsDeletes; }
    void onStatusChanged() override { ++statusChanges; }
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema& object) override;
    void stripCfgForCompare(schema::Object& cfg) override;

    using Document::inheritLinkProperties;
    using Document::propagateStatus;
    using Document::propagateWholeExtension;
    using Document::propagateWholeMeta;
    using Document::propagateWholeStatus;

    int credentialsUpdates = 0;
    int credentialsDeletes = 0;
    int statusChanges = 0;
    std::vector<std::string> authenticated;  // "user/password/client" per onAuthenticate
    std::vector<std::string> relatedUpdates;  // linkPath per onRelatedObjectUpdate
    bool ignoreLabel = false;                 // stripCfgForCompare drops the label
};

// A driver that is never started, with a capturing router, and a test document registered
// under "/~/12" with the given configuration.
struct DriverFixture {
    explicit DriverFixture(driver::Driver::DriverInterfaceMode mode = driver::Driver::DIM_Default);
    ~DriverFixture();

    // A document of id 12 at "/~/12", label "one", owned by the fixture. resetOrigin as
    // Document::setCfg.
    TestDocument& addDocument(const std::string& cfgJson, bool resetOrigin);
    // Sets the driver-initialised flag (through the "driverInited" path's effect), then
    // forgets what the router saw.
    void setInitialized();

    CapturingRouter router;
    std::unique_ptr<driver::Driver> driver;
    std::vector<std::unique_ptr<TestDocument>> documents;
};

// The driver's full (or delta) subscription list, open for tests.
driver::Driver::SubscriptionList& subscriptionsOf(driver::Driver& driver, bool full);
// Sets the driver-initialised flag through the driver's own sequence.
void markInitialized(driver::Driver& driver);
// The driver's REST client sends through its router, without starting the driver (init).
void enableRestClient(driver::Driver& driver);
// The driver's events-per-second timer, open for tests.
const base::Timer& eventsPerSecondTimerOf(const driver::Driver& driver);

// The JSON value of a text; fails the test when it does not parse.
json::Value json(const std::string& text);
// A schema::Object read from JSON text; the caller owns it.
schema::Object* object(const std::string& text);

}  // namespace tesk::testing
