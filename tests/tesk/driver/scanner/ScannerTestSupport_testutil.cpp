/*
 * Sets up a driver that is never started and lets a test stand in for the platform. Outward
 * messages end in RecordingRouter, which keeps their text and frees them. Inward, a written value
 * or an answer passes through the driver's queue, which pump empties on the test's own thread,
 * while a confirmation calls the driver's PUT handling directly. The constructor's order matters:
 * router, request table, channel, then the device that links to the channel and holds the scanner.
 */
#include "ScannerTestSupport.h"

#include <gtest/gtest.h>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/NetworkInterfaceDevice.h"
#include "tesk/driver/PendingRestRequestHandler.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Channel.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::driver {

// Opens what the driver's init and its "driverInited" command would do.
class DriverTestAccess {
public:
    static void setDriverInited(Driver& driver) { driver.setDriverInited(); }
    // The table is built with the driver's router, so the router must be set before this call. The
    // old REST client is deleted and its pointer cleared along with the old table.
    static void installPendingRequests(Driver& driver) {
        delete driver._pendingRequests;
        driver._pendingRequests = new PendingRestRequestHandler(driver.getMessageRouter());
        delete driver._restClient;
        driver._restClient = nullptr;
    }
    static void putDevice(Driver& driver, RestRequest& request) { driver.processRestPutDevice(request); }
};

}  // namespace tesk::driver

namespace tesk::testing {

namespace {
const std::string s_dpPrefix = "/fb/scanner/dp/";

class ScanDriver : public driver::Driver {
public:
    using driver::Driver::process;
    driver::Fb* createFb(driver::Device& device, const std::string& name,
                         const schema::fragment::DeviceFb* cfg) override {
        // Lets the driver build the block first, since the resulting class tells whether cfg
        // describes a scanner. A scanner is swapped for a TestScanner; other blocks are passed on
        // as they are.
        driver::Fb* fb = driver::Driver::createFb(device, name, cfg);
        if (dynamic_cast<driver::app::ScannerApp*>(fb) == nullptr) return fb;
        delete fb;
        return new TestScanner();
    }
};

// Returns the object even when the text does not fit: the test is marked as failed but runs on
// with what was read. The caller owns the result.
template <class S>
S* read(const std::string& text) {
    auto* object = new S();
    base::JsonParsingStack stack;
    EXPECT_TRUE(object->fromJson(jsonOf(text), stack)) << text << ": " << stack.getErrorString();
    return object;
}

// The constructor gives each of these an empty "cfg" and "dat", so the block starts with the
// datapoints in place but no values in its document.
const char* const s_dps[] = {"scan",       "executing", "ready",     "error",      "progress",
                             "population", "count",     "found",     "existing",   "blacklist",
                             "autoMember", "automode",  "readsPerSec"};
}  // namespace

bool RecordingRouter::send(base::Message* message, int32_t, base::MessageQueue::MessagePrio) {
    // Takes ownership before anything else, so a refused message is freed too.
    std::unique_ptr<base::Message> owned(message);
    if (refuse) return false;
    if (auto* request = dynamic_cast<driver::RestRequest*>(message)) {
        std::string line = request->getMethodAsString() + " " + request->getUri().toString();
        if (request->hasBody()) line += " " + request->getBody().stringify(0);
        lines.push_back(line);
        // The message is gone after this call, so its id is kept here for a later answer().
        if (request->getMethod() == driver::RestRequest::GET) getIds.push_back(request->getMsgId());
    }
    return true;
}

ScanFixture::ScanFixture(driver::Driver::DriverInterfaceMode mode, bool withChannel) : driver(new ScanDriver()) {
    // Must come before installPendingRequests, which hands this router to the new table.
    driver->setMessageRouter(&router);
    driver->setInterfaceMode(mode);
    driver->setDriverType("test");
    driver::DriverTestAccess::installPendingRequests(*driver);
    channel = new ScanChannel();
    channel->setCfg(read<schema::Channel>(R"({"meta":{"id":3,"type":"/~/type/channel","label":"ch"}})"), true);
    channel->setUri(base::Uri("/~/3"));
    EXPECT_EQ(driver->addChannel(channel), "3");
    ni = new driver::NetworkInterfaceDevice();
    // Without a channel the link is left out of the document altogether; the channel itself is
    // still registered.
    const std::string link = withChannel ? R"(,"link":{"channel":"/~/3"})" : "";
    ni->setCfg(read<schema::Device>(R"({"meta":{"id":5,"type":"/~/type/dev/NI/local.json","label":"ni")" + link + "}}"),
               true);
    ni->setUri(base::Uri("/~/5"));
    EXPECT_EQ(driver->addDevice(ni), "5");
    std::string dps;
    for (const char* name : s_dps) dps += std::string(dps.empty() ? "" : ",") + "\"" + name + "\":{\"cfg\":{},\"dat\":{}}";
    schema::fragment::DeviceFb fragment;
    base::JsonParsingStack stack;
    EXPECT_TRUE(fragment.fromJson(
        jsonOf(R"({"meta":{"type":"/~/type/fb/tesk/scanner","label":"scanner"},"dp":{)" + dps + "}}"), stack));
    // The block is made by ScanDriver::createFb, which is why the cast to TestScanner holds.
    scanner = dynamic_cast<TestScanner*>(ni->addFb("scanner", &fragment));
    EXPECT_NE(scanner, nullptr);
    // Works off what the setup queued; the call to writes() then moves the mark past the lines
    // sent so far, so a test sees only its own.
    pump();
    (void)writes();
}

// The driver holds a plain pointer to the router, so it goes while the router still exists.
ScanFixture::~ScanFixture() { driver.reset(); }

void ScanFixture::write(const std::string& dp, const std::string& jsonValue) {
    driver::Dp* datapoint = scanner->getDpByName(dp);
    ASSERT_NE(datapoint, nullptr) << dp;
    datapoint->datChangeable()->setValue(new json::Value(jsonOf(jsonValue)));
    // What the platform wrote is not sent back to it.
    ni->applyDatChangesToOrigin(*datapoint);
    // This only queues the notice for the app; the pump after it makes the app act on the value
    // before write returns.
    datapoint->afterUpdateDat(false);
    pump();
}

void ScanFixture::pump() {
    auto* loop = static_cast<ScanDriver*>(driver.get());
    // A timeout of 0 returns null on an empty queue instead of waiting. Messages queued while one
    // is processed are handled in the same run.
    while (base::StaticMessage* record = driver->getMessageQueue()->receive(0, base::MessageQueue::low)) {
        loop->process(*record);
        delete record;
    }
}

std::string ScanFixture::value(const std::string& dp) const {
    const json::Value* v = scanner->getDpValueObj(dp);
    return v != nullptr ? v->stringify(0) : "(none)";
}

// _seen marks how far earlier calls have read. "PUT /~/5/fb/scanner/dp/ready/dat {...}" gives
// "ready"; other methods and paths are skipped, and a datapoint written twice appears twice.
std::vector<std::string> ScanFixture::writes() {
    std::vector<std::string> names;
    for (; _seen < router.lines.size(); ++_seen) {
        const std::string& line = router.lines[_seen];
        const std::size_t at = line.find(s_dpPrefix);
        if (line.rfind("PUT ", 0) != 0 || at == std::string::npos) continue;
        const std::size_t from = at + s_dpPrefix.size();
        names.push_back(line.substr(from, line.find('/', from) - from));
    }
    return names;
}

schema::Device* ScanFixture::deviceDoc(const std::string& jsonText) { return read<schema::Device>(jsonText); }

driver::Device& ScanFixture::addDevice(int id, bool tagged) {
    auto* device = new driver::Device();
    const std::string tag = tagged ? R"(,"tag":{"sys":{"autoinstall":true}})" : "";
    device->setCfg(read<schema::Device>(R"({"meta":{"id":)" + std::to_string(id) +
                                        R"(,"type":"/~/type/dev/test","link":{"channel":"/~/3"})" + tag + "}}"),
                   true);
    device->setUri(base::Uri("/~/" + std::to_string(id)));
    EXPECT_EQ(driver->addDevice(device), std::to_string(id));
    return *device;
}

void ScanFixture::answer(int64_t msgId, const char* body) {
    auto* response = new driver::RestRequest();
    response->setMethod(driver::RestRequest::PUT);
    response->setMsgId(msgId);
    // A null body leaves the response without one, which differs from a body holding empty text.
    if (body != nullptr) response->setBody(jsonOf(body));
    // As the in-router delivers it.
    ASSERT_TRUE(driver->getMessageQueue()->send(response, 0, base::MessageQueue::normal));
    pump();
}

void ScanFixture::confirm(driver::Device& device, int id) {
    // Starts from a copy of the present document, so only the id differs. The request still goes
    // to the device's current URI, while the body brings the new id.
    auto* cfg = static_cast<schema::Device*>(device.getCfg()->clone());
    cfg->getMeta().setId(id);
    driver::RestRequest request;
    request.setMethod(driver::RestRequest::PUT);
    request.setUri(device.getUri());
    request.setBodyAsSchemaObj(cfg);
    driver::DriverTestAccess::putDevice(*driver, request);
}

void ScanFixture::setInitialized() { driver::DriverTestAccess::setDriverInited(*driver); }

json::Value jsonOf(const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::Converter().convertToJson(text, v)) << text;
    return v;
}

}  // namespace tesk::testing
