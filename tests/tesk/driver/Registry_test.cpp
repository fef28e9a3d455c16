/*
 * Checks how the driver registers, renames, finds and deletes its documents, how it stores
 * commands, and how it keeps key tables up to date. Registry tests mostly build a document with
 * doc(), hand it to a fixture's driver and compare lookups, hook counts and the messages caught by
 * the router. The driver owns what it is given, so destruction is observed through flags that
 * outlive the documents. Key tests instead use a KeyedDriver, often over a FakeKeyDB, keep their
 * objects themselves and check the order of database calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/IdPool.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {
namespace {

using base::Logger;
using base::Uri;
using schema::fragment::Cmd;
using testing::cfgOf;
using testing::countOf;
using testing::DriverFixture;
using testing::FakeKeyDB;
using testing::KeyedDriver;
using testing::logOf;
using testing::Registry;
using testing::TestChannel;
using testing::TestDevice;
using testing::TestNetwork;
using testing::TestWebService;
using Lines = std::vector<std::string>;

// A counted document of class T with configuration JSON (of class T::Cfg) and, unless uri is
// empty, that URL.
template <class T>
T* doc(const std::string& cfgJson, const std::string& uri = std::string()) {
    // The document belongs to the caller until it is passed to one of the driver's add calls,
    // which take it over.
    T* d = new T();
    d->setCfg(cfgOf<typename T::Cfg>(cfgJson), true);
    // With no URL and an id of -1, the document gets a temporary id when it is registered.
    if (!uri.empty()) d->setUri(Uri(uri));
    return d;
}

std::string meta(int id, const std::string& type, const std::string& label = "l") {
    // The arguments are pasted in without escaping, so they must not contain quotes or
    // backslashes. For example, meta(12, "t") gives {"meta":{"id":12,"type":"t","label":"l"}}.
    return R"({"meta":{"id":)" + std::to_string(id) + R"(,"type":")" + type + R"(","label":")" + label + "\"}}";
}

const std::string kChannelType = "/~/type/channel/x";

TEST(IdPool, HandsOutFreeIdsRoundRobinAndReportsFull) {
    // The range is 2 to 4, and 1 is the answer when nothing is free. That value must lie outside
    // the range, or a full pool would look like a free id.
    IdPool pool(2, 4, 1, 2);
    EXPECT_EQ(pool.nextFree(), 2);
    pool.markInUse(2);
    EXPECT_EQ(pool.nextFree(), 3);
    pool.markInUse(3);
    EXPECT_EQ(pool.nextFree(), 4);
    pool.markInUse(4);
    EXPECT_EQ(pool.nextFree(), 1) << "a full pool answers its none value";
    EXPECT_TRUE(pool.release(3));
    EXPECT_FALSE(pool.release(3));
    EXPECT_EQ(pool.nextFree(), 3) << "the search wraps to the lowest id and skips ids in use";
    // The ids 2 and 4 are in use at this point. The 3 just handed out was not marked, so it does
    // not count, and 1 and 5 lie outside the range, which leaves a count of 2.
    pool.markInUse(1);
    pool.markInUse(5);
    EXPECT_EQ(pool.usedCount(), 2u) << "ids outside the range are never in use";
}

TEST(Registry, TemporaryIdsThenTheRealIdFromThePlatform) {
    DriverFixture f;
    Driver& d = *f.driver;
    // An id of -1 means that there is none yet, so temporary ids count down from -2.
    auto* first = doc<TestChannel>(meta(-1, kChannelType));
    auto* second = doc<TestChannel>(meta(-1, kChannelType));
    EXPECT_EQ(Registry::addInternalChannel(d, first), "-2");
    EXPECT_EQ(Registry::addInternalChannel(d, second), "-3");
    EXPECT_EQ(first->getUri().toString(), "/~/-2");
    EXPECT_EQ(first->getId(), -2);

    // One id change is logged twice, once in general and once for the channel, so each line is
    // expected exactly once.
    std::string log = logOf(Logger::DEBUG, [&] { EXPECT_TRUE(d.processIdChange(57, *first)); });
    EXPECT_EQ(countOf(log, "[Driver::processIdChange] Change ID: -2 , New ID: 57\n"), 1);
    EXPECT_EQ(countOf(log, "[Driver::processIdChange] Change channel ID: -2 , New ID: 57\n"), 1);
    // The lookup table, the URL, the configured id, the document type and the set of used ids have
    // to move together. If one still held -2, the channel would be reachable under one id and
    // known under another.
    EXPECT_EQ(d.getChannel("57"), first);
    EXPECT_EQ(d.getChannel("-2"), nullptr);
    EXPECT_EQ(first->getUri().toString(), "/~/57");
    EXPECT_EQ(first->getId(), 57);
    EXPECT_EQ(d.getImpl()->getDocType("57"), DT_Channel);
    EXPECT_EQ(d.getImpl()->getDocType("-2"), DT_invalid);
    EXPECT_FALSE(d.getImpl()->isIdInUse(-2));
    EXPECT_TRUE(d.getImpl()->isIdInUse(-3));
    EXPECT_TRUE(d.getImpl()->isIdInUse(57));
    // The old id stays on record with its successor, although -2 itself is free again.
    EXPECT_EQ(d.getImpl()->getIdChanges().at(-2), 57);

    // The first channel already holds 57. Accepting it for the second would leave two documents
    // under one id, so the call is refused and the second stays under -3.
    EXPECT_FALSE(d.processIdChange(57, *second)) << "an id the driver knows already is refused";
    EXPECT_FALSE(d.processIdChange(-3, *second)) << "the same id is no change";
    EXPECT_EQ(d.getChannel("-3"), second);
}

TEST(Registry, AnObjectTheDriverCreatesIsSentWholeAndCreatedAtOnce) {
    struct Case {
        const char* name;
        Driver::DriverInterfaceMode mode;
        std::string uri;  // empty: none, so a temporary id
        Lines sent;
        int created;
        Lines nextCommit;
    };
    // The sent text is compared as a whole, so the order of the fields matters here as well as
    // their values. The id -2 is the first temporary id of a new driver.
    const std::string common = R"("id":-2,"type":"/~/type/channel/x","label":"l","tag":{},"status":{},"link":{},)"
                               R"("lastUpdate":"","handle":-1,)";
    // A document without a URL is new to the platform, so it is sent and its create hook runs. In
    // mode 1 before initialisation the hook still runs, but nothing is sent. A URL with an id
    // marks a document that the platform knows already, so there is neither a message nor a hook
    // call.
    const Case cases[] = {
        // afterCreate runs after the whole document left: the hardware type it writes follows.
        {"temporary id", Driver::DIM_Default, "", {"PUT /~/-2 {\"meta\":{" + common + R"("mode":"repeatingDisabled"}})"},
         1, {"PUT /~/-2/meta {" + common + R"("hardwareType":"Unknown","mode":"repeatingDisabled"})"}},
        {"temporary id, mode 1 before initialisation", Driver::DIM_Oribel, "", {}, 1, {}},
        {"the platform's id", Driver::DIM_Default, "/~/12", {}, 0, {}},
    };
    for (const Case& c : cases) {
        DriverFixture f(c.mode);
        // The configured id has to fit the URL: 12 goes with "/~/12", while -1 leaves the choice
        // to the driver.
        auto* channel = doc<TestChannel>(meta(c.uri.empty() ? -1 : 12, kChannelType), c.uri);
        const std::string id = f.driver->addChannel(channel);
        EXPECT_EQ(f.router.lines(), c.sent) << c.name;
        EXPECT_EQ(channel->hooks.created, c.created) << c.name;
        // Clearing the router here separates what the add call sent from what the commit sends.
        f.router.clear();
        f.driver->commit();
        EXPECT_EQ(f.router.lines(), c.nextCommit) << c.name;
        EXPECT_TRUE(f.driver->getImpl()->isIdInUse(f.driver->getChannel(id)->getId())) << c.name;
    }
}

TEST(Registry, RegistrationKeepsOneObjectPerId) {
    DriverFixture f;
    Driver& d = *f.driver;
    bool firstGone = false;
    auto* first = doc<TestChannel>(meta(12, kChannelType), "/~/12");
    first->hooks.destroyed = &firstGone;
    EXPECT_EQ(Registry::addInternalChannel(d, first), "12");
    // Adding the same pointer again must not count as a replacement. Otherwise the driver would
    // delete the object and keep a dangling pointer to it.
    EXPECT_EQ(Registry::addInternalChannel(d, first), "12") << "the same object again";
    EXPECT_FALSE(firstGone);
    EXPECT_EQ(d.getChannels().size(), 1u);

    // The id is the same but the object is new, so the driver deletes the old one. Pointers to the
    // first channel are invalid from here on.
    auto* second = doc<TestChannel>(meta(12, kChannelType), "/~/12");
    EXPECT_EQ(Registry::addInternalChannel(d, second), "12");
    EXPECT_TRUE(firstGone) << "another object under a taken id replaces the first";
    EXPECT_EQ(d.getChannel("12"), second);

    bool bareGone = false;
    auto* bare = new TestChannel();
    bare->hooks.destroyed = &bareGone;
    // The empty id reports the failure. The object is deleted even so, so the caller must not use
    // or free it after a failed add.
    EXPECT_EQ(d.addChannel(bare), "");
    EXPECT_TRUE(bareGone) << "an object without configuration cannot be registered";
    EXPECT_EQ(d.addNetwork(nullptr), "") << "the base factory attaches no configuration";

    // Only -1 asks for a new id. Another negative id is kept, even without a URL.
    auto* kept = doc<TestChannel>(meta(-5, kChannelType));
    EXPECT_EQ(Registry::addInternalChannel(d, kept), "-5") << "a temporary id of its own stays";
}

TEST(Registry, DeviceFactoryAndChannelBinding) {
    DriverFixture f;
    Driver& d = *f.driver;
    struct Case {
        const char* type;  // null: no configuration
        bool networkInterface;
    };
    // The configured type decides which class the factory creates. Without a configuration it
    // still returns a device, a plain one, so the result can be used without a null check here.
    const Case cases[] = {{"/~/type/dev/tesk/NI/local.json", true}, {"/~/type/dev/tesk/x", false}, {nullptr, false}};
    for (const Case& c : cases) {
        std::unique_ptr<schema::Device> cfg(c.type != nullptr ? cfgOf<schema::Device>(meta(1, c.type)) : nullptr);
        // The device is declared after the configuration and so is destroyed first. The
        // configuration it was created from therefore outlives it.
        std::unique_ptr<Device> device(d.createDevice(cfg.get()));
        EXPECT_EQ(device->isNetworkInterface(), c.networkInterface) << (c.type ? c.type : "null");
    }

    // The channel has to be registered before the devices, because the link is resolved while a
    // device is being added.
    auto* channel = doc<TestChannel>(meta(12, kChannelType), "/~/12");
    (void)d.addChannel(channel);
    // The two devices differ in their link: channel 12 is registered and 99 is not. A link that
    // leads nowhere leaves the device without a channel but does not stop its registration.
    auto* bound = doc<TestDevice>(R"({"meta":{"id":20,"type":"/~/type/dev/x","link":{"channel":"/~/12"}}})", "/~/20");
    auto* unbound = doc<TestDevice>(R"({"meta":{"id":21,"type":"/~/type/dev/x","link":{"channel":"/~/99"}}})", "/~/21");
    EXPECT_EQ(d.addDevice(bound), "20");
    EXPECT_EQ(d.addDevice(unbound), "21");
    EXPECT_EQ(bound->getChannel(), channel);
    EXPECT_EQ(unbound->getChannel(), nullptr);
    EXPECT_EQ(d.getDevice(20), bound);
    // The id segment alone selects the device, so a URL that points to something inside device 21
    // finds it too.
    EXPECT_EQ(d.getDevice(Uri("/~/21/fb/x")), unbound);
}

TEST(Registry, GetDocumentByCanonicalId) {
    DriverFixture f;
    Driver& d = *f.driver;
    // The driver gets id 1, so it can be looked up like its documents.
    d.setCfg(cfgOf<schema::Driver>(meta(1, "/~/type/driver/x")), true);
    (void)Registry::addInternalChannel(d, doc<TestChannel>(meta(12, kChannelType), "/~/12"));
    (void)Registry::addInternalNetwork(d, doc<TestNetwork>(meta(13, "/~/type/network"), "/~/13"));
    (void)Registry::addWebService(d, doc<TestWebService>(meta(14, "/~/type/ws"), "/~/14"));
    (void)Registry::addInternalDevice(d, doc<TestDevice>(meta(15, "/~/type/dev/x"), "/~/15"));
    struct Case {
        const char* id;
        const Document* publicForm;
        const Document* privateForm;
    };
    // The public lookup finds the driver by its id, channels and devices. The private one also
    // finds networks and web services, and takes an empty id as the driver. The text must be the
    // id's exact form, so "012" and "12x" do not find 12.
    const Case cases[] = {
        {"", nullptr, &d},
        {"1", &d, &d},
        {"12", d.getChannel("12"), d.getChannel("12")},
        {"13", nullptr, d.getNetwork("13")},
        {"14", nullptr, d.getWebService("14")},
        {"15", d.getDevice("15"), d.getDevice("15")},
        {"012", nullptr, nullptr},
        {"12x", nullptr, nullptr},
        {"99", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The cast to const is what selects the public overload. On a plain Driver the private one
        // would be chosen first and the code would not compile.
        EXPECT_EQ(static_cast<const Driver&>(d).getDocument(c.id), c.publicForm) << "'" << c.id << "'";
        EXPECT_EQ(Registry::getDocumentPrivate(d, c.id), c.privateForm) << "'" << c.id << "'";
    }
}

TEST(Registry, DeletionSendsItsNoticeAndFreesTheId) {
    {
        DriverFixture f;
        Driver& d = *f.driver;
        bool gone = false;
        auto* channel = doc<TestChannel>(meta(12, kChannelType), "/~/12");
        channel->hooks.destroyed = &gone;
        (void)d.addChannel(channel);
        // This channel lives on the stack and was not registered. Were the driver to delete it
        // anyway, the program would free memory that did not come from new.
        TestChannel stranger;
        d.deleteChannel(&stranger);
        EXPECT_EQ(f.router.lines(), Lines{}) << "an object the registry does not hold is left alone";
        d.deleteChannel(channel);
        EXPECT_TRUE(gone);
        // The notice goes out during the delete call itself, with no commit needed. The lookup
        // entry and the id are released with it.
        EXPECT_EQ(f.router.lines(), Lines{"DELETE /~/12"});
        EXPECT_EQ(f.router.sent[0].status, 200);
        EXPECT_EQ(d.getChannel("12"), nullptr);
        EXPECT_FALSE(d.getImpl()->isIdInUse(12));
    }
    struct Case {
        Driver::DriverInterfaceMode mode;
        Lines sent;
    };
    // The log line is written in both modes, but the message goes out in mode 1 only. It names the
    // device's meta URL, unlike a channel's notice, which names the channel itself.
    for (const Case& c : {Case{Driver::DIM_Default, {}}, Case{Driver::DIM_Oribel, {"DELETE /~/15/meta"}}}) {
        DriverFixture f(c.mode);
        auto* device = doc<TestDevice>(meta(15, "/~/type/dev/x"), "/~/15");
        (void)f.driver->addDevice(device);
        const std::string log = logOf(Logger::INFO, [&] { f.driver->deleteDevice(device); });
        EXPECT_EQ(countOf(log, "Driver::deleteDevice - sendRestResponse(\"/~/15/meta\", 200)\n"), 1);
        EXPECT_EQ(f.router.lines(), c.sent) << c.mode;
        if (!c.sent.empty()) {
            EXPECT_EQ(f.router.sent[0].status, 200);
            EXPECT_TRUE(f.router.sent[0].persist);
        }
        EXPECT_EQ(f.driver->getDevice("15"), nullptr);
    }
}

TEST(Registry, TheDriverDeletesEveryDocumentItStillHolds) {
    // The flags are declared outside the block because the documents write to them while the
    // driver is being destroyed.
    bool gone[4] = {false, false, false, false};
    {
        DriverFixture f;
        auto* c = doc<TestChannel>(meta(12, kChannelType), "/~/12");
        auto* n = doc<TestNetwork>(meta(13, "/~/type/network"), "/~/13");
        auto* w = doc<TestWebService>(meta(14, "/~/type/ws"), "/~/14");
        // The device is linked to the channel, so the teardown also covers two documents that are
        // connected to each other.
        auto* v = doc<TestDevice>(R"({"meta":{"id":15,"type":"/~/type/dev/x","link":{"channel":"/~/12"}}})", "/~/15");
        c->hooks.destroyed = &gone[0];
        n->hooks.destroyed = &gone[1];
        w->hooks.destroyed = &gone[2];
        v->hooks.destroyed = &gone[3];
        (void)f.driver->addChannel(c);
        (void)f.driver->addNetwork(n);
        (void)f.driver->addWebService(w);
        (void)f.driver->addDevice(v);
    }
    for (bool g : gone) EXPECT_TRUE(g);
}

TEST(Registry, DefaultAndUriIds) {
    DriverFixture f;
    struct Case {
        const char* name;
        int before;
        bool fromUri;  // setIdFromUri("/~/12"), else setDefaultId("12")
        int after;
    };
    // A default fills in a missing id, so -1 becomes 12 but 7 stays. An id from a URL takes
    // precedence and turns 7 into 12.
    const Case cases[] = {
        {"default for no id", -1, false, 12},
        {"default keeps an id", 7, false, 7},
        {"the URI's id", 7, true, 12},
    };
    for (const Case& c : cases) {
        std::unique_ptr<schema::Object> cfg(testing::object(meta(c.before, "/~/type/x")));
        // The URL has a further segment after the id, which shows that the id is picked out of a
        // longer path.
        if (c.fromUri)
            Registry::setIdFromUri(*f.driver, Uri("/~/12/meta"), cfg.get());
        else
            Registry::setDefaultId(*f.driver, "12", cfg.get());
        EXPECT_EQ(cfg->getMeta().getId(), c.after) << c.name;
    }
}

// ---- commands ----------------------------------------------------------------------------

Cmd* fragment(const std::string& jsonText) {
    // The caller receives a new fragment to pass to addCommand or to hold in a smart pointer. A
    // parse error marks the test as failed but does not stop it, so a fragment is still returned.
    auto* cmd = new Cmd();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cmd->fromJson(testing::json(jsonText), stack)) << stack.getErrorString();
    return cmd;
}

TEST(Registry, AddCommandStoresAReceivedStateCommand) {
    {
        DriverFixture f;
        auto* channel = doc<TestChannel>(meta(12, kChannelType), "/~/12");
        (void)f.driver->addChannel(channel);
        Registry::addCommand(*f.driver, "c", fragment(R"({"processingState":"pending","lastUpdate":"t"})"), *channel);
        // The second command has the same name and so replaces the first. The hook is given the
        // earlier one, which yields "c<-old".
        Registry::addCommand(*f.driver, "c", fragment(R"({"processingState":"pending","lastUpdate":"t"})"), *channel);
        EXPECT_EQ(channel->hooks.commandUpdates, (Lines{"c", "c<-old"}));
        // The URL is made of the id of the document that owns the command and the command's name,
        // here 12 and "c".
        const Command* c = f.driver->getCommand(Uri("/~/cmd/12/state/c"));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getCmd()->getProcessingState(), Cmd::PS_Request) << "pending before initialisation";
        EXPECT_EQ(f.driver->getCommand(Uri("/~/cmd/12/state/x")), nullptr);
        // Registering the channel may have sent messages of its own. They are dropped so that the
        // count of 1 covers the command alone.
        f.router.clear();
        f.driver->commit();
        ASSERT_EQ(f.router.sent.size(), 1u) << "the changed state goes back";
        EXPECT_EQ(f.router.sent[0].url, "/~/cmd/12/state/c");
    }
    {
        DriverFixture f(Driver::DIM_Oribel);
        // This has to come before the command is added. An initialised driver keeps "pending" as
        // it is, whereas before initialisation it becomes a request, as in the block above.
        Registry::setInitialized(*f.driver);
        auto* channel = doc<TestChannel>(meta(12, kChannelType), "/~/12");
        (void)f.driver->addChannel(channel);
        f.router.clear();
        Registry::addCommand(*f.driver, "c", fragment(R"({"processingState":"pending"})"), *channel);
        ASSERT_EQ(f.router.sent.size(), 1u) << "mode 1 sends it back at once";
        EXPECT_EQ(f.router.sent[0].url, "/~/cmd/12/state/c");
        EXPECT_NE(f.router.sent[0].body.find("\"pending\""), std::string::npos);
    }
}

TEST(Registry, GetDocAnswersWithTheConfiguration) {
    DriverFixture f;
    (void)f.driver->addChannel(doc<TestChannel>(meta(12, kChannelType), "/~/12"));
    struct Case {
        const char* args;
        bool result;
    };
    // The id may be a number or text. A boolean, an unknown id or a missing one leaves the command
    // without a result.
    const Case cases[] = {
        {R"({"id":12})", true}, {R"({"id":"12"})", true}, {R"({"id":true})", false},
        {R"({"id":"99"})", false}, {R"({})", false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Cmd> cmd(fragment(std::string(R"({"processingState":"request","arg":)") + c.args + "}"));
        Registry::getDoc(*f.driver, *cmd);
        // This check has to stop the test when it fails, because the result is dereferenced next.
        ASSERT_EQ(cmd->hasResult(), c.result) << c.args;
        if (c.result) {
            EXPECT_EQ((*cmd->getResult())["meta"]["id"].asInt32(), 12) << c.args;
        }
    }
}

// ---- keys --------------------------------------------------------------------------------

TEST(KeyMaintenance, PreparationReportsWhatIsMissing) {
    struct Case {
        const char* name;
        bool db;
        int keyCount;
        int ownerKind;
        bool cfg;
        int expected;
    };
    // Each of the first five rows breaks one condition and expects its own code. Negative codes
    // say what is missing, 0 means there is nothing to maintain, and 1 means the keys were
    // handled. Owner kind 1 is the driver, while 5 does not fit a channel.
    const Case cases[] = {
        {"no key database", false, 1, 1, true, -10},
        {"no configuration", true, 1, 1, false, -20},
        {"no keys", true, 0, 1, true, 0},
        {"no owner kind", true, 1, 0, true, -30},
        {"owner kind of another type", true, 1, 5, true, -40},
        {"owned by the driver", true, 1, 1, true, 1},
    };
    for (const Case& c : cases) {
        // A new database for each row keeps entries and calls of one case out of the next. It is
        // declared before the driver, so it outlives the driver that points to it.
        FakeKeyDB db;
        db.keyCount[KeyAccess::KT_Channel] = c.keyCount;
        db.ownerKind[KeyAccess::KT_Channel] = c.ownerKind;
        KeyedDriver d(c.db ? &db : nullptr);
        TestChannel channel;
        channel.setDriver(&d);
        if (c.cfg) channel.setCfg(cfgOf<schema::Channel>(meta(12, kChannelType)), true);
        EXPECT_EQ(d.getImpl()->handleKeysUpdate(channel), c.expected) << c.name;
    }

    FakeKeyDB db;
    db.keyCount[KeyAccess::KT_Device] = 1;
    // Devices are keyed under their channel here, so the channel must be set before an owner can
    // be found.
    db.ownerKind[KeyAccess::KT_Device] = AbstractKeyDB::OK_Channel;
    KeyedDriver d(&db);
    TestDevice device;
    device.setDriver(&d);
    device.setCfg(cfgOf<schema::Device>(meta(15, "/~/type/dev/x")), true);
    EXPECT_EQ(d.getImpl()->handleKeysUpdate(device), -40) << "a device without channel";
    TestChannel channel;
    device.setChannel(&channel);
    EXPECT_EQ(d.getImpl()->handleKeysUpdate(device), 1);
    // The list holds one remove and one insert although there were two updates. The attempt that
    // ended with -40 did not touch the database.
    EXPECT_EQ(db.calls, (Lines{"remove", "insert"}));
    const std::string log = logOf(Logger::DEBUG, [&] {
        KeyedDriver none(nullptr);
        TestChannel c;
        c.setDriver(&none);
        EXPECT_EQ(none.getImpl()->handleKeysDelete(c), -10);
    });
    EXPECT_NE(log.find("] rc=-10\n"), std::string::npos) << log;
}

TEST(KeyMaintenance, AnUpdatedObjectTakesItsKeysFromTheirHolders) {
    FakeKeyDB db;
    // Two keys are in use, the label at index 0 and the description at index 1. The owner kind
    // stays at the driver, so the three channels share one owner and their equal values collide.
    db.keyCount[KeyAccess::KT_Channel] = 2;
    KeyedDriver d(&db);
    auto make = [&](const std::string& cfg) {
        auto* c = new TestChannel();
        c->setDriver(&d);
        c->setCfg(cfgOf<schema::Channel>(cfg), true);
        return std::unique_ptr<TestChannel>(c);
    };
    // Channel a holds "x" as its label and b holds "y" as its description. Channel c claims both,
    // so one update has to take keys from two different holders.
    auto a = make(R"({"meta":{"id":1,"type":"t","label":"x"}})");
    auto b = make(R"({"meta":{"id":2,"type":"t","description":"y"}})");
    auto c = make(R"({"meta":{"id":3,"type":"t","label":"x","description":"y"}})");
    (void)d.getImpl()->handleKeysUpdate(*a);
    (void)d.getImpl()->handleKeysUpdate(*b);
    db.calls.clear();

    (void)d.getImpl()->handleKeysUpdate(*c);
    // The object's old entries go first, then each contested key is taken over, and the insert
    // comes last. The former holders are told once each that their keys are no longer valid, and
    // the new holder is not.
    EXPECT_EQ(db.calls, (Lines{"remove", "takeOver 0", "takeOver 1", "insert"}));
    EXPECT_EQ(a->hooks.invalidated, 1);
    EXPECT_EQ(b->hooks.invalidated, 1);
    EXPECT_EQ(c->hooks.invalidated, 0);

    // Both lookups now find c itself, so there is nothing to take over or rewrite.
    db.calls.clear();
    (void)d.getImpl()->handleKeysUpdate(*c);
    EXPECT_EQ(db.calls, Lines{}) << "an object that holds its keys changes nothing";

    // Without a label or description there is nothing to insert, but the remove still runs in case
    // the object had keys before.
    auto keyless = make(R"({"meta":{"id":4,"type":"t"}})");
    (void)d.getImpl()->handleKeysUpdate(*keyless);
    EXPECT_EQ(db.calls, Lines{"remove"}) << "an object without key values leaves the tables";
    db.calls.clear();
    (void)d.getImpl()->handleKeysDelete(*c);
    EXPECT_EQ(db.calls, Lines{"remove"});
}

TEST(KeyMaintenance, TheDriverIsAskedForItsKeyDatabaseOncePerType) {
    // The override counts how often it is asked and answers null, which shows that a missing
    // database is remembered as well.
    struct CountingDriver : Driver {
        AbstractKeyDB* getKeyDB() override {
            ++asked;
            return nullptr;
        }
        int asked = 0;
    } d;
    TestChannel channel;
    TestNetwork network;
    // The loop makes six calls for two types, channel and network. The answer is kept per type and
    // shared by later calls, so two questions are enough.
    for (int i = 0; i < 3; ++i) {
        (void)d.getImpl()->handleKeysUpdate(channel);
        (void)d.getImpl()->handleKeysDelete(network);
    }
    EXPECT_EQ(d.asked, 2);
}

TEST(AbstractKeyDB, ToStringListsTheKeyCountOfEveryType) {
    FakeKeyDB db;
    // Giving each slot its index plus one makes a mixed-up slot visible in the text. Web services
    // are printed second but show 6, because their slot is 5.
    for (int i = 0; i < 6; ++i) db.keyCount[i] = i + 1;
    EXPECT_EQ(db.toString(1),
              "KeyDB:\n    Network: 1\n    WebService: 6\n    Channel: 2\n    Device:  3\n    Fb:      4\n"
              "    Dp:      5\n");
}

}  // namespace
}  // namespace tesk::driver
