/*
 * Drives a driver with REST requests for documents it does not manage itself and checks who hears
 * of them, what is cached and what goes out. RelatedDriver opens up the REST entry points and
 * carries the router that records outgoing messages. A Follower subscribes to its links while it
 * is being constructed and writes what it hears into a list owned by the test, so the driver and
 * that list have to be declared before it. Many tests clear the router or the list after their
 * setup, so that the expectations cover just the step under test. The last tests cover platform
 * subscriptions, shared by several subscribers, and links that follow a changed id.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "DriverTestSupport.h"
#include "RegistryTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/driver/SubscriptionRequest.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Driver.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/Service.h"

namespace tesk::driver {
namespace {

using testing::request;
using Lines = std::vector<std::string>;

// A router that notes subscription messages as "subscribeFull /~/x" beside what a capturing
// router records.
class SubscriptionRouter : public testing::CapturingRouter {
public:
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override {
        // Noting a subscription does not replace forwarding it: the message still goes to the
        // base, whose result is returned, so it also appears in the ordinary record.
        if (auto* s = dynamic_cast<SubscriptionRequest*>(message))
            subscriptions.push_back(s->getMethodAsString() + " " + s->getUrl());
        return CapturingRouter::send(message, timeoutMs, prio);
    }
    Lines subscriptions;
};

// The driver's own document is id 1; what reaches the plug-in's hooks for unrelated objects
// is recorded.
class RelatedDriver : public Driver {
public:
    using Driver::processRestDelete;
    using Driver::processRestGetRelatedObject;
    using Driver::processRestPut;

    // The router member is already constructed when the body runs, so its address can be handed to
    // the base here. The id 1 given to the meta, the URI and the type record has to be the same in
    // all three places.
    explicit RelatedDriver(DriverInterfaceMode mode = DIM_Default) {
        setMessageRouter(&router);
        setInterfaceMode(mode);
        auto* cfg = new schema::Driver();
        cfg->getMeta().setId(1);
        setDriver(this);
        setUri(base::Uri("/~/1"));
        setCfg(cfg, true);
        getImpl()->addDocType("1", DT_Driver);
    }
    // Reached when no follower has subscribed to the URL; an update that finds a follower leaves
    // this list empty.
    void onUnrelatedObjectUpdate(const base::Uri& uri, const base::JsonSchema&) override {
        unrelated.push_back("update " + uri.toString());
    }
    void onUnrelatedObjectDelete(const base::Uri& uri) override { unrelated.push_back("delete " + uri.toString()); }

    SubscriptionRouter router;
    Lines unrelated;
};

// A document that follows its meta links; what it hears is recorded in a shared list.
class Follower : public TDocument<schema::Object> {
public:
    // The links argument is raw JSON text spliced into the document: {"host":"/~/7"} becomes
    // {"meta":{"link":{"host":"/~/7"}}}.
    Follower(RelatedDriver& d, const std::string& name, const std::string& links, Lines& heard)
        : _name(name), _heard(heard) {
        setDriver(&d);
        setCfg(testing::object(R"({"meta":{"link":)" + links + "}}"), true);
        // Subscribes to the links, so the driver and the configuration must be set first. A cached
        // target is announced during this call, which is why the name and the list are set in the
        // initialiser list; the overrides below are already in effect in the class's own
        // constructor body.
        afterCreate();
    }
    void keysUpdated() override {}
    void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                               const base::JsonSchema&) override {
        // The type is appended when there is one: a plain link gives "a update meta/link/svc", a
        // typed one "a update meta/link/svc/meta/host host".
        _heard.push_back(_name + " update " + linkPath + (linkType.empty() ? "" : " " + linkType));
    }
    void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType) override {
        _heard.push_back(_name + " delete " + linkPath + (linkType.empty() ? "" : " " + linkType));
    }

private:
    std::string _name;
    // A reference, so that several followers can write to one list and the order among them shows.
    Lines& _heard;
};

// Carries no id on purpose, so that an id found in the cached copy must have been taken from the
// URL.
const char* const kHost7 = R"({"meta":{"type":"/~/type/host","label":"h7"}})";

TEST(RelatedObjects, APlatformDocumentReachesEveryFollowerAndIsCached) {
    for (auto mode : {Driver::DIM_Default, Driver::DIM_Oribel}) {
        SCOPED_TRACE(mode);
        RelatedDriver d(mode);
        testing::markInitialized(d);
        Lines heard;
        // Created before a, so that the expected order, b then a, differs from the order of the
        // names.
        Follower b(d, "b", R"({"host":"/~/7"})", heard);
        // The second link points to a document that is not put here, so it must add nothing to the
        // list.
        Follower a(d, "a", R"({"host":"/~/7","other":"/~/8"})", heard);
        d.router.clear();
        auto r = request(RestRequest::PUT, "/~/7", kHost7);
        d.processRestPut(*r);
        EXPECT_EQ(heard, (Lines{"b update meta/link/host", "a update meta/link/host"})) << "in key (RID) order";
        ASSERT_EQ(d.getRelatedObjectCache().count("/~/7"), 1u);
        json::Value cached;
        d.getRelatedObjectCache().at("/~/7")->toJson(cached);
        EXPECT_EQ(cached["meta"]["id"].asInt32(), 7) << "the id comes from the URL";
        if (mode == Driver::DIM_Oribel) {
            ASSERT_EQ(d.router.lines().size(), 1u);
            // With position 0, rfind can match at the start of the string alone, so this is a
            // prefix test. The trailing comma in the prefix shows that further members follow,
            // which are not compared.
            EXPECT_EQ(d.router.lines()[0].rfind(R"(PUT /~/7/meta {"id":7,"type":"/~/type/host","label":"h7",)", 0), 0u)
                << d.router.lines()[0];
        } else {
            EXPECT_TRUE(d.router.sent.empty());
        }
        EXPECT_TRUE(d.unrelated.empty());
    }
}

// The reverse order of the test before: the document arrives first, and the follower's
// construction alone, without a second PUT, triggers the update.
TEST(RelatedObjects, AFollowerThatSubscribesLaterHearsTheCachedCopyAtOnce) {
    RelatedDriver d;
    auto r = request(RestRequest::PUT, "/~/7", kHost7);
    d.processRestPut(*r);
    EXPECT_EQ(d.unrelated, (Lines{"update /~/7"})) << "nobody followed it yet";
    Lines heard;
    Follower a(d, "a", R"({"host":"/~/7"})", heard);
    EXPECT_EQ(heard, (Lines{"a update meta/link/host"}));
}

// Three grounds for being managed: a recorded id, a device type in the body, and the driver's own
// id. In the first case the body claims to be a host, yet the recorded device id decides.
TEST(RelatedObjects, ManagedDocumentsAreNeitherCachedNorAnnounced) {
    const struct {
        const char* name;
        const char* url;
        const char* body;
        bool recordDevice;
    } cases[] = {
        {"a device id the driver knows", "/~/12", R"({"meta":{"type":"/~/type/host"}})", true},
        {"a device document of an unknown id", "/~/13", R"({"meta":{"type":"/~/type/dev/LON/x"}})", false},
        {"the driver's own document", "/~/1", R"({"meta":{"type":"/~/type/driver"}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelatedDriver d;
        if (c.recordDevice) d.getImpl()->addDocType("12", DT_Device);
        // Whether the PUT throws is left open, as thrownBy's result is dropped; what counts is
        // that neither the cache nor the hook saw the document.
        auto r = request(RestRequest::PUT, c.url, c.body);
        (void)testing::thrownBy([&] { d.processRestPut(*r); });
        EXPECT_TRUE(d.getRelatedObjectCache().empty());
        EXPECT_TRUE(d.unrelated.empty());
    }
}

TEST(RelatedObjects, ADocumentOfAnotherKindUnderARelatedUrlIsRefused) {
    RelatedDriver d(Driver::DIM_Oribel);
    auto host = request(RestRequest::PUT, "/~/7", kHost7);
    d.processRestPut(*host);
    d.getImpl()->addDocType("7", DT_Device);
    // Id 7 is now cached as a host and recorded as a device. Clearing here makes the one message
    // counted below the answer to the conflicting PUT.
    d.router.clear();
    auto device = request(RestRequest::PUT, "/~/7", R"({"meta":{"type":"/~/type/dev/LON/x"}})");
    // The refusal shows twice: as an exception to the caller and as a message with status 400.
    EXPECT_EQ(testing::thrownBy([&] { d.processRestPut(*device); }), "Object has already different type");
    ASSERT_EQ(d.router.sent.size(), 1u);
    EXPECT_EQ(d.router.sent[0].status, 400);
}

TEST(RelatedObjects, DeleteDropsTheCachedDocumentAndTellsItsFollowers) {
    RelatedDriver d(Driver::DIM_Oribel);
    Lines heard;
    Follower a(d, "a", R"({"host":"/~/7"})", heard);
    auto put = request(RestRequest::PUT, "/~/7", kHost7);
    d.processRestPut(*put);
    heard.clear();
    d.router.clear();
    // The document was put as /~/7 and is deleted through its meta URL, which must find the same
    // cache entry.
    auto del = request(RestRequest::DELETE, "/~/7/meta");
    d.processRestDelete(*del);
    EXPECT_EQ(heard, (Lines{"a delete meta/link/host"}));
    EXPECT_TRUE(d.getRelatedObjectCache().empty());
    EXPECT_EQ(d.router.lines(), (Lines{"DELETE /~/7/meta"})) << "answered 200 in interface mode 1";

    // Id 9 is neither cached nor followed, so its delete goes to the hook. The exact comparison
    // also proves that the delete of 7, which had a follower, did not.
    auto unknown = request(RestRequest::DELETE, "/~/9");
    d.processRestDelete(*unknown);
    EXPECT_EQ(d.unrelated, (Lines{"delete /~/9"}));
}

// The follower links to service 9, which names host 40. The derived subscription joins both steps
// into one path, meta/link/svc plus /meta/host, and carries the type "host".
TEST(RelatedObjects, AServicesHostBecomesRelatedToTheServicesFollowers) {
    RelatedDriver d;
    Lines heard;
    Follower a(d, "a", R"({"svc":"/~/9"})", heard);
    auto host = request(RestRequest::PUT, "/~/40", R"({"meta":{"type":"/~/type/host"}})");
    d.processRestPut(*host);
    auto service = request(RestRequest::PUT, "/~/9", R"({"meta":{"type":"/~/type/service","host":"/~/40"}})");
    // While this PUT is handled the host subscription is made, and the cached host is announced
    // before the service itself. Had the host not been put first, there would be no copy to
    // announce at that point.
    d.processRestPut(*service);
    EXPECT_EQ(heard, (Lines{"a update meta/link/svc/meta/host host", "a update meta/link/svc"}))
        << "the host, already cached, is heard of as the subscription is made";
    const auto& subscriptions = d.getRelatedObjectTable()->getSubscriptions();
    // The key is the follower's RID, the path and the link type, and the value is the target's
    // URL; at() throws if the entry is missing.
    EXPECT_EQ(subscriptions.at(RelatedObjectKey{a.getRID(), "meta/link/svc/meta/host", "host"}), "/~/40");

    // A later update of the follower's links keeps the typed subscription.
    a.beforeUpdate();
    // The configuration is not touched between the two calls. The typed subscription does not
    // appear among the follower's own links, so rebuilding from those links alone would lose it.
    a.afterUpdate();
    EXPECT_EQ(subscriptions.count(RelatedObjectKey{a.getRID(), "meta/link/svc/meta/host", "host"}), 1u);
}

TEST(RelatedObjects, GetAnswersACachedDocumentOnlyInMode1OnceInitialised) {
    const struct {
        const char* name;
        Driver::DriverInterfaceMode mode;
        bool initialised;
        const char* url;
        // Prefixes of the expected lines. An empty list also means that the method must return
        // false.
        Lines sent;
    } cases[] = {
        {"the whole document", Driver::DIM_Oribel, true, "/~/7", {R"(PUT /~/7 {"meta":{"id":7,"type":"/~/type/host",)"}},
        {"its meta", Driver::DIM_Oribel, true, "/~/7/meta", {R"(PUT /~/7/meta {"id":7,"type":"/~/type/host",)"}},
        {"a document not cached", Driver::DIM_Oribel, true, "/~/8", {}},
        {"before initialisation", Driver::DIM_Oribel, false, "/~/7", {}},
        {"in mode 0", Driver::DIM_Default, true, "/~/7", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelatedDriver d(c.mode);
        auto put = request(RestRequest::PUT, "/~/7", kHost7);
        // Put before the driver is marked initialised, in either mode, so the cases differ in how
        // the GET is treated and not in how the document arrived.
        d.processRestPut(*put);
        if (c.initialised) testing::markInitialized(d);
        d.router.clear();
        auto get = request(RestRequest::GET, c.url);
        EXPECT_EQ(d.processRestGetRelatedObject(*get), !c.sent.empty());
        const Lines sent = d.router.lines();
        ASSERT_EQ(sent.size(), c.sent.size());
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].rfind(c.sent[i], 0), 0u) << sent[i];
    }
}

TEST(RelatedObjects, ForeignDocumentsAreThePlatformsOwnKinds) {
    RelatedDriver d;
    schema::Driver other;
    // Drivers are told apart by id: 2 is foreign, while 1 equals the id that RelatedDriver gives
    // itself.
    other.getMeta().setId(2);
    schema::Driver own;
    own.getMeta().setId(1);
    const struct {
        const char* name;
        const base::JsonSchema* object;
        bool foreign;
    } cases[] = {
        {"host", new schema::Host(), true},       {"service", new schema::Service(), true},
        {"niface", new schema::Niface(), true},   {"iface", new schema::Iface(), true},
        {"another driver", &other, true},         {"this driver", &own, false},
        {"a device", new schema::Device(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.isForeignDoc(*c.object), c.foreign) << c.name;
        // The table creates the other objects with new, so they are freed here; these two are
        // locals.
        if (c.object != &other && c.object != &own) delete c.object;
    }
}

// Subscribers are tracked per URL: 100 sends the message, 101 joins silently, removing 100 leaves
// 101, and removing 101 sends the unsubscribe.
TEST(RelatedObjects, PlatformSubscriptionsAreSentOncePerUrl) {
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "delta");
        const std::string kind = full ? "Full" : "Delta";
        RelatedDriver d;
        d.subscribe(full, "/~/5", 100);
        d.subscribe(full, "/~/5", 101);
        EXPECT_EQ(d.router.subscriptions, (Lines{"subscribe" + kind + " /~/5"}));
        d.unsubscribe(full, "/~/5", 100);
        // 999 never subscribed, so removing it must not count against 101, which is still there.
        d.unsubscribe(full, "/~/5", 999);
        EXPECT_EQ(d.router.subscriptions.size(), 1u) << "one subscriber is left";
        d.unsubscribe(full, "/~/5", 101);
        EXPECT_EQ(d.router.subscriptions.back(), "unsubscribe" + kind + " /~/5");
        EXPECT_TRUE((full ? d.getListOfFullSubscriptions() : d.getListOfDeltaSubscriptions()).empty());
        // Full and delta subscriptions are kept in separate lists, so the other kind must have
        // stayed empty throughout.
        EXPECT_TRUE((full ? d.getListOfDeltaSubscriptions() : d.getListOfFullSubscriptions()).empty());
    }
}

TEST(RelatedObjects, LinksFollowAnIdChange) {
    RelatedDriver d;
    auto* channel = new testing::TestChannel();
    // Link a points to the network about to be renamed, b to an id renamed earlier, and c to one
    // that does not change.
    channel->setCfg(testing::cfgOf<schema::Channel>(
                        R"({"meta":{"id":5,"type":"/~/type/channel/x","link":{"a":"/~/-2","b":"/~/-3","c":"/~/6"}}})"),
                    true);
    channel->setUri(base::Uri("/~/5"));
    ASSERT_EQ(testing::Registry::addInternalChannel(d, channel), "5");
    auto* network = new testing::TestNetwork();
    network->setCfg(testing::cfgOf<schema::Network>(R"({"meta":{"id":-2,"type":"/~/type/network","link":{"n":"/~/-3"}}})"), true);
    ASSERT_EQ(testing::Registry::addInternalNetwork(d, network), "-2");
    // The platform renamed -3 to 58 earlier; now the network -2 becomes 57.
    d.getImpl()->addIdChange(-3, 58);
    d.router.clear();
    // Takes the new id and the document that still has the old one, here 57 for the network with
    // id -2.
    ASSERT_TRUE(d.processIdChange(57, *network));
    ASSERT_EQ(d.router.sent.size(), 1u) << "the changed link goes out at once, the platform's own id is not echoed";
    EXPECT_EQ(d.router.sent[0].url, "/~/5/meta");
    EXPECT_NE(d.router.sent[0].body.find(R"("a":"/~/57")"), std::string::npos) << d.router.sent[0].body;
    // The channel's document is changed in place as well as sent, so the links are read from it
    // again.
    const auto& links = channel->getCfg()->getMeta().getLink();
    EXPECT_EQ(links.find("a")->second, "/~/57");
    EXPECT_EQ(links.find("b")->second, "/~/-3") << "only the changed document's links are examined for earlier changes";
    EXPECT_EQ(links.find("c")->second, "/~/6");

    EXPECT_EQ(network->getCfg()->getMeta().getLink().find("n")->second, "/~/58")
        << "the changed document's own links take the ids that changed before";
}

}  // namespace
}  // namespace tesk::driver
