/*
 * Feeds GET, PUT and DELETE requests to a driver and checks what becomes of its documents:
 * creation, the move to the platform's id, update, refusal and deletion. Each test sets up a
 * HandlerDriver, gives it documents built by doc and typed or bare ids through addDocType, then
 * passes requests to handle. Results are read from the driver's own lookups, from the messages
 * gathered in its router and from the captured error log. Adding documents can itself send
 * messages, so tests that compare messages after adding some clear the router first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/schema/Iface.h"

namespace tesk::driver {
namespace {

using base::Logger;
using base::Uri;
using testing::cfgOf;
using testing::countOf;
using testing::HandlerDriver;
using testing::logOf;
using testing::Registry;
using testing::TestChannel;
using testing::TestDevice;
using Lines = std::vector<std::string>;
constexpr auto GET = RestRequest::GET;
constexpr auto PUT = RestRequest::PUT;
constexpr auto DELETE = RestRequest::DELETE;

// T::Cfg selects the schema class the JSON is read into, so one helper serves channels and
// devices. The caller gets a bare pointer and is expected to hand it to addChannel or addDevice,
// after which the driver deletes it.
template <class T>
T* doc(const std::string& cfgJson, const std::string& uri) {
    T* d = new T();
    d->setCfg(cfgOf<typename T::Cfg>(cfgJson), true);
    d->setUri(Uri(uri));
    return d;
}

// The text in more lands inside meta, right after the type, so it must start with a comma. For
// example typed(2, "/~/type/x", R"(,"label":"a")") gives
// {"meta":{"id":2,"type":"/~/type/x","label":"a"}}. A link passed this way therefore becomes part
// of meta too.
std::string typed(int id, const std::string& type, const std::string& more = "") {
    return R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":")" + type + "\"" + more + "}}";
}

const std::string kChannelType = "/~/type/channel/x";

// What the request logged at error ("Cannot process message: ..." for a refusal).
std::string errorsOf(HandlerDriver& d, RestRequest::Method method, const std::string& url, const char* body) {
    // The request runs inside the capture, so its effects on d remain for later checks. An empty
    // result means that nothing was logged at error.
    return logOf(Logger::ERROR, [&] { d.handle(method, url, body); });
}

TEST(DriverHandlers, TheListAndTheAboutDocumentAnswerOnlyInterfaceModeOneOnceInitialised) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        bool initialised;
        bool answered;
    };
    // The second and third rows each change one condition of the first, which shows that both the
    // mode and the initialised state are needed.
    const Case cases[] = {{"mode 1, initialised", Driver::DIM_Oribel, true, true},
                          {"mode 1, not initialised", Driver::DIM_Oribel, false, false},
                          {"mode 0", Driver::DIM_Default, true, false}};
    for (const Case& c : cases) {
        HandlerDriver d(c.mode);
        d.getAboutObject().setProductName("p");
        // The temporary unique_ptr deletes the Iface at the end of this statement, so updateCache
        // must not hold on to the pointer it gets. The same holds for the cached interface in the
        // last test.
        d.getRelatedObjectTable()->updateCache("/~/40", std::unique_ptr<schema::Iface>(new schema::Iface()).get());
        // 12 goes in before 3 and is expected before 3 in the list. That is the order of adding
        // and also the order of the ids as text, but not their numeric order.
        for (const char* id : {"12", "3"}) (void)d.addChannel(doc<TestChannel>(typed(std::stoi(id), kChannelType), std::string("/~/") + id));
        (void)d.addDevice(doc<TestDevice>(typed(7, "/~/type/dev/x"), "/~/7"));
        if (c.initialised) Registry::setInitialized(d);
        // Drops whatever adding the documents and initialising sent, so that the lines compared
        // below come from the two GETs alone.
        d.router.clear();
        d.handle(GET, "/~/");
        d.handle(GET, "/~/about");
        if (!c.answered) {
            // An unanswered GET leaves no trace at all, not even an error status.
            EXPECT_EQ(d.router.lines(), Lines{}) << c.name;
            continue;
        }
        // Answers to a GET leave as PUTs on the requested URL. The list starts with the related
        // object 40, followed by the channels and then the device.
        EXPECT_EQ(d.router.lines(), (Lines{"PUT /~/ [40,12,3,7]",
                                           R"(PUT /~/about {"version":"","zovVersion":0,"productName":"p"})"}))
            << c.name;
        EXPECT_EQ(d.router.sent[0].status, 200);
    }
}

// The related objects are asked with the full URL including "/meta", and the 404 goes out under
// that same URL rather than under the bare document.
TEST(DriverHandlers, GetOfAnUnknownIdAsksTheRelatedObjectsThenAnswers404) {
    HandlerDriver d(Driver::DIM_Oribel);
    d.handle(GET, "/~/77/meta");
    EXPECT_EQ(d.relatedGets, Lines{"/~/77/meta"});
    EXPECT_EQ(d.router.lines(), Lines{"PUT /~/77/meta"});
    EXPECT_EQ(d.router.sent[0].status, 404);
}

// Neither 7 nor 8 has a registered type, so the driver has to find the type in the body. Id 7
// shows this succeeding from a bare meta block, id 8 shows three ways of failing.
TEST(DriverHandlers, PutOfUndeterminedType) {
    HandlerDriver d(Driver::DIM_Oribel);
    // A meta block alone is taken as the whole document's meta.
    d.handle(PUT, "/~/7/meta", R"({"id":7,"type":"/~/type/channel/x","label":"m"})");
    ASSERT_NE(d.getChannel("7"), nullptr);
    EXPECT_EQ(*d.getChannel("7")->getMeta()->getLabel(), "m");

    d.router.clear();
    // "/~/type/x" names no kind of document the driver knows. The whole document is therefore a
    // bad request (400), whereas the fragment carries no type at all and its document counts as
    // not found (404).
    d.handle(PUT, "/~/8", R"({"meta":{"id":8,"type":"/~/type/x"}})");
    d.handle(PUT, "/~/8/x", R"({"a":1})");
    d.handle(PUT, "/~/8/meta", R"({"id":8,"type":"/~/type/x"})");
    ASSERT_EQ(d.router.sent.size(), 3u);
    EXPECT_EQ(d.router.sent[0].status, 400) << "whole";
    EXPECT_EQ(d.router.sent[1].status, 404) << "fragment";
    EXPECT_EQ(d.router.sent[2].url, "/~/8") << "the meta PUT ends as the whole document's";
    EXPECT_EQ(d.router.sent[2].status, 400);
}

// The driver is itself a document, and the steps build on each other: the first PUT fixes its id
// and driver type, later ones may change the configuration, and a document with a different id is
// ignored.
TEST(DriverHandlers, TheDriverDocument) {
    HandlerDriver d;
    d.handle(PUT, "/~/1", typed(1, "/~/type/driver").c_str());
    EXPECT_EQ(d.getDriverType(), "unknown") << "a type without subtype";
    EXPECT_EQ(d.getImpl()->getDocType("1"), DT_Driver);
    EXPECT_EQ(d.getUri().toString(), "/~/1");

    d.handle(PUT, "/~/1", typed(1, "/~/type/driver/zov/x", R"(,"label":"new")").c_str());
    EXPECT_EQ(*d.getMeta()->getLabel(), "new") << "a later whole PUT of the same id updates it";
    EXPECT_EQ(d.getDriverType(), "unknown") << "only the first PUT sets the driver type";

    d.handle(PUT, "/~/2", typed(2, "/~/type/driver/other", R"(,"label":"other")").c_str());
    EXPECT_EQ(*d.getMeta()->getLabel(), "new") << "another driver's document changes nothing";
    EXPECT_EQ(d.getImpl()->getDocType("2"), DT_invalid);
    // Registering id 2 as a driver by hand makes the fragment reach the driver's PUT handler,
    // which then refuses it because the driver's own id is 1.
    d.getImpl()->addDocType("2", DT_Driver);
    EXPECT_EQ(countOf(errorsOf(d, PUT, "/~/2/meta/label", R"("x")"), "Cannot process message: Cannot process fragment"),
              1);

    d.recordDeleteStatus = true;
    d.router.clear();
    // Deleting the whole driver document has no effect, while deleting an alarm status is passed
    // on. That is why deleteStatus ends up with the second URL alone.
    d.handle(DELETE, "/~/1");
    d.handle(DELETE, "/~/1/meta/status/alarm");
    EXPECT_NE(d.getCfg(), nullptr) << "the driver document is never deleted";
    EXPECT_EQ(d.deleteStatus, Lines{"/~/1/meta/status/alarm"});

    HandlerDriver fresh;
    EXPECT_EQ(countOf(errorsOf(fresh, PUT, "/~/1/meta/label", R"("x")"), "Cannot process fragment"), 0)
        << "without configuration a driver fragment cannot even be typed";
    // The driver type is what follows "/~/type/driver/" in the first accepted document, here
    // "zov/lon".
    fresh.handle(PUT, "/~/1", typed(1, "/~/type/driver/zov/lon").c_str());
    EXPECT_EQ(fresh.getDriverType(), "zov/lon");
}

// A plug-in that gave itself an empty configuration (no meta id) before the platform spoke
// still takes the platform's driver document, and its commands never answer on "/~/cmd//".
TEST(DriverHandlers, APlaceholderConfigurationGivesWayToThePlatformsDocument) {
    const char* ping = R"({"processingState":"request"})";
    struct Case {
        const char* name;
        std::string body;
        std::string driverType;
    };
    // In the second row the body has no id, so the 1 expected from getId can only come from the
    // URL.
    const Case cases[] = {{"with meta id", typed(1, "/~/type/driver/zov/lon"), "zov/lon"},
                          {"without meta id", R"({"meta":{"type":"/~/type/driver/zov/lon"}})", "zov/lon"}};
    for (const Case& c : cases) {
        HandlerDriver d(Driver::DIM_Oribel);
        // An empty schema::Driver gives the driver a configuration without an id. The driver must
        // not take this for its real document, or the PUT below would be ignored as another
        // driver's.
        d.setCfg(new schema::Driver(), true);
        d.router.clear();
        d.handle(PUT, "/~/cmd/-1/service/ping", ping);
        // While no real id is known, the answer repeats the -1 of the command's URL.
        ASSERT_EQ(d.router.sent.size(), 1u) << c.name;
        EXPECT_EQ(d.router.sent[0].url, "/~/cmd/-1/service/ping") << c.name;

        d.handle(PUT, "/~/1", c.body.c_str());
        EXPECT_EQ(d.getId(), 1) << c.name;
        EXPECT_EQ(d.getUri().toString(), "/~/1") << c.name;
        EXPECT_EQ(d.getDriverType(), c.driverType) << c.name;
        EXPECT_EQ(d.getImpl()->getDocType("1"), DT_Driver) << c.name;

        d.router.clear();
        EXPECT_EQ(errorsOf(d, PUT, "/~/cmd/1/service/ping", ping), "") << c.name;
        ASSERT_EQ(d.router.sent.size(), 1u) << c.name;
        EXPECT_EQ(d.router.sent[0].url, "/~/cmd/1/service/ping") << c.name;

        d.handle(PUT, "/~/1", typed(1, "/~/type/driver/zov/lon", R"(,"label":"later")").c_str());
        EXPECT_EQ(*d.getMeta()->getLabel(), "later") << c.name << ": once adopted, later PUTs update it";
    }
}

// The URL carries the temporary id -3 and the body the final id 42. The channel is created under
// -3 and then renamed, which frees -3, takes 42, and records the change -3 to 42 so that the old
// id can still be traced.
TEST(DriverHandlers, PutCreatesUnderTheUrlThenMovesToThePlatformsId) {
    HandlerDriver d;
    d.handle(PUT, "/~/-3", typed(42, kChannelType).c_str());
    Channel* channel = d.getChannel("42");
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(d.getChannel("-3"), nullptr);
    EXPECT_EQ(channel->getUri().toString(), "/~/42");
    EXPECT_FALSE(d.getImpl()->isIdInUse(-3));
    EXPECT_TRUE(d.getImpl()->isIdInUse(42));
    EXPECT_EQ(d.getImpl()->getIdChanges().at(-3), 42);
    EXPECT_EQ(d.getImpl()->getDocType("42"), DT_Channel);
    ASSERT_NE(channel->getCfg()->getMeta().getHardwareType(), nullptr) << "created: afterCreate ran";
    // The commit after the request answers with the meta block under the new id.
    ASSERT_EQ(d.router.sent.size(), 1u);
    EXPECT_EQ(d.router.sent[0].url, "/~/42/meta");

    d.router.clear();
    // This body brings its own hardwareType. The first PUT left it out and afterCreate filled it
    // in, which is a change the platform had to be told about.
    d.handle(PUT, "/~/42", typed(42, kChannelType, R"(,"label":"two","hardwareType":"Unknown")").c_str());
    EXPECT_EQ(d.getChannel("42"), channel) << "updated in place";
    EXPECT_EQ(*channel->getMeta()->getLabel(), "two");
    EXPECT_EQ(d.router.lines(), Lines{}) << "what came from the platform is not echoed";
}

// URL 50 matches no known document, so without the mapping this PUT would create a second channel.
// The 9 passed to handle leads through the mapping to the channel's RID, and the existing object
// moves from -2 to 50.
TEST(DriverHandlers, PostMappingFindsADocumentUnderItsTemporaryId) {
    HandlerDriver d;
    auto* channel = doc<TestChannel>(typed(-1, kChannelType), "");
    // With its URI emptied, the channel gets a temporary one from addChannel. That is "/~/-2", not
    // the -1 written in its meta.
    channel->setUri(Uri());
    (void)d.addChannel(channel);
    ASSERT_EQ(channel->getUri().toString(), "/~/-2");
    d.addPostMapping(9, channel->getRID());
    d.handle(PUT, "/~/50", typed(50, kChannelType).c_str(), 9);
    EXPECT_EQ(d.getChannel("50"), channel);
    EXPECT_EQ(d.getChannel("-2"), nullptr);
    EXPECT_TRUE(d.getPostMapping().empty()) << "the mapping entry is used up";
}

TEST(DriverHandlers, RefusedPutsAreLoggedAndAnswerNothing) {
    struct Case {
        const char* name;
        RestRequest::Method method;
        const char* url;
        std::string body;
        const char* error;
    };
    const Case cases[] = {
        {"fragment of an unknown channel", PUT, "/~/12/meta/label", R"("x")", "Cannot process fragment"},
        {"body of the wrong kind", PUT, "/~/12", R"({"meta":{"id":"twelve","type":"/~/type/channel/x"}})",
         "Doc cannot be converted"},
        {"factory declines", PUT, "/~/13", typed(13, "/~/type/network"), "Doc not accepted by driver"},
        {"fragment of an unknown device", PUT, "/~/14/fb/x", "{}", "Cannot process fragment"},
    };
    for (const Case& c : cases) {
        HandlerDriver d;
        // Registering types for 12 and 14 without adding documents lets the requests reach the
        // channel and device handlers, which then find nothing under the id. Id 13 stays
        // unregistered and gets its type from the body.
        d.getImpl()->addDocType("12", DT_Channel);
        d.getImpl()->addDocType("14", DT_Device);
        d.refuseNetworks = true;
        const std::string log = errorsOf(d, c.method, c.url, c.body.c_str());
        // The closing line break makes the whole message match, so a longer text that merely
        // starts the same way would fail.
        EXPECT_EQ(countOf(log, std::string("Cannot process message: ") + c.error + "\n"), 1) << c.name << ": " << log;
        EXPECT_EQ(d.router.lines(), Lines{}) << c.name;
    }
    HandlerDriver d;
    d.getImpl()->addDocType("14", DT_Device);
    EXPECT_EQ(errorsOf(d, PUT, "/~/14/meta/status/online", "true"), "") << "a status of an unknown device is ignored";

    auto request = std::make_unique<RestRequest>();
    request->setMethod(PUT);
    request->setUri(Uri("/~"));
    try {
        // Called directly because a URI without a document id has no document type, so handle
        // would not route it to the channel handler. The refusal is thrown as a std::string.
        d.processRestPutChannel(*request);
        ADD_FAILURE() << "no document id must be refused";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Unexpected URI");
    }
}

TEST(DriverHandlers, DeviceCreatedByPut) {
    struct Case {
        Driver::DriverInterfaceMode mode;
        Lines sent;  // by the PUT and its commit
    };
    // Both modes create the device in the same way; they differ in whether the commit reports its
    // meta block. Channel 12 has to exist beforehand, or the link in the body would have nothing
    // to bind to.
    for (const Case& c : {Case{Driver::DIM_Default, {}}, Case{Driver::DIM_Oribel, {"PUT /~/20/meta"}}}) {
        HandlerDriver d(c.mode);
        (void)d.addChannel(doc<TestChannel>(typed(12, kChannelType), "/~/12"));
        d.router.clear();
        d.handle(PUT, "/~/20", typed(20, "/~/type/dev/x", R"(,"link":{"channel":"/~/12"})").c_str());
        Device* device = d.getDevice("20");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getChannel(), d.getChannel("12")) << "bound before afterCreate";
        // Collects method and URL alone, since the lines of the router would also contain the
        // body.
        Lines urls;
        for (const testing::Sent& s : d.router.sent) urls.push_back(s.method + " " + s.url);
        EXPECT_EQ(urls, c.sent) << c.mode;
    }
}

// A device found by a scanner waits under a temporary id until the platform confirms it. The PUT
// on -4 with id 60 is that confirmation: the same object is renamed, and its entry in the scanner
// table goes away.
TEST(DriverHandlers, AConfirmedDeviceLeavesTheTableOfScannerCreatedDevices) {
    HandlerDriver d;
    (void)d.addChannel(doc<TestChannel>(typed(12, kChannelType), "/~/12"));
    auto* device = doc<TestDevice>(typed(-4, "/~/type/dev/x", R"(,"link":{"channel":"/~/12"})"), "/~/-4");
    (void)d.addDevice(device);
    d.getImpl()->addScannerCreatedDevice(device, nullptr);
    d.handle(PUT, "/~/-4", typed(60, "/~/type/dev/x", R"(,"link":{"channel":"/~/12"})").c_str());
    EXPECT_EQ(d.getDevice("60"), device);
    EXPECT_TRUE(d.getImpl()->getScannerCreatedDevices().empty());
}

TEST(DriverHandlers, DeleteByMode) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* url;
        bool deleted;
        Lines sent;
    };
    // In mode 1 a DELETE of the meta block removes the whole document and is reported; in mode 0
    // the same URL counts as a fragment and the channel stays. An unknown id in mode 1 is answered
    // with a PUT.
    const Case cases[] = {
        {"whole", Driver::DIM_Default, "/~/12", true, {}},
        {"meta in mode 1", Driver::DIM_Oribel, "/~/12/meta", true, {"DELETE /~/12/meta"}},
        {"meta in mode 0 is a fragment", Driver::DIM_Default, "/~/12/meta", false, {}},
        {"unknown in mode 1", Driver::DIM_Oribel, "/~/99", false, {"PUT /~/99"}},
    };
    for (const Case& c : cases) {
        bool gone = false;  // outlives the driver, which deletes what it still holds
        HandlerDriver d(c.mode);
        auto* channel = doc<TestChannel>(typed(12, kChannelType, R"(,"label":"l","hardwareType":"Unknown")"), "/~/12");
        channel->hooks.destroyed = &gone;
        (void)d.addChannel(channel);
        d.router.clear();
        (void)logOf(Logger::ERROR, [&] { d.handle(DELETE, c.url); });
        // A real deletion shows in three ways: the object is destroyed, the lookup finds nothing
        // and the id becomes free again.
        EXPECT_EQ(gone, c.deleted) << c.name;
        EXPECT_EQ(d.getChannel("12") == nullptr, c.deleted) << c.name;
        EXPECT_EQ(d.router.lines(), c.sent) << c.name;
        if (c.deleted) {
            EXPECT_FALSE(d.getImpl()->isIdInUse(12)) << c.name;
        }
    }
}

// The veto of checkDeletionAllowed has to come before any effect: the device stays registered, its
// deletion hook does not run, and nothing is sent even though mode 1 reports deletions.
TEST(DriverHandlers, ADeviceThatRefusesDeletionStays) {
    struct Keeper : TestDevice {
        bool checkDeletionAllowed() override { return false; }
    };
    HandlerDriver d(Driver::DIM_Oribel);
    auto* device = new Keeper();
    device->setCfg(cfgOf<schema::Device>(typed(20, "/~/type/dev/x")), true);
    device->setUri(Uri("/~/20"));
    (void)d.addDevice(device);
    d.router.clear();
    d.handle(DELETE, "/~/20");
    EXPECT_EQ(d.getDevice("20"), device);
    EXPECT_EQ(d.router.lines(), Lines{});
    EXPECT_EQ(device->hooks.deleted, 0);
}

TEST(DriverHandlers, AnInterfaceWhoseHardwarePathIsTakenRepeatsTheCachedOne) {
    auto iface = [](int id, const char* path) {
        auto* i = new schema::Iface();
        i->getMeta().setId(id);
        if (path != nullptr) i->getMeta().setHardwarePath(path);
        return std::unique_ptr<schema::Iface>(i);
    };
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        const char* cachedPath;
        int newId;
        const char* newPath;
        bool repeated;
    };
    // The first row meets all the conditions: mode 1, a path on both sides, equal paths and
    // different ids. Each later row breaks exactly one of them.
    const Case cases[] = {
        {"same path, other id", Driver::DIM_Oribel, "/dev/ttyS0", 5, "/dev/ttyS0", true},
        {"mode 0", Driver::DIM_Default, "/dev/ttyS0", 5, "/dev/ttyS0", false},
        {"new one without path", Driver::DIM_Oribel, "/dev/ttyS0", 5, nullptr, false},
        {"cached one without path", Driver::DIM_Oribel, nullptr, 5, "/dev/ttyS0", false},
        {"same id", Driver::DIM_Oribel, "/dev/ttyS0", 4, "/dev/ttyS0", false},
        {"other path", Driver::DIM_Oribel, "/dev/ttyS0", 5, "/dev/ttyS1", false},
    };
    for (const Case& c : cases) {
        HandlerDriver d(c.mode);
        d.getRelatedObjectTable()->updateCache("/~/4", iface(4, c.cachedPath).get());
        EXPECT_EQ(Registry::checkDoubleIfaceHardwarePath(d, *iface(c.newId, c.newPath)), c.repeated) << c.name;
        // The document repeated is the cached interface 4, not the new one with id 5, and this
        // happens by a GET to the related objects.
        EXPECT_EQ(d.relatedGets, c.repeated ? Lines{"/~/4/meta"} : Lines{}) << c.name;
    }
}

}  // namespace
}  // namespace tesk::driver
