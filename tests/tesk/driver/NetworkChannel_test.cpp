/*
 * Exercises networks, channels and web services together with the driver that owns them: hardware
 * type and path lookup, scan reports, binding and unbinding, key upkeep, command display and
 * commit. Most tests build a new DriverFixture for each case, register documents read from short
 * JSON texts and then call the life cycle hooks by hand. Documents refer to each other by URIs
 * such as "/~/12", so the id in the JSON, the URI set on the document and the link of its partner
 * have to agree. Results are read from the documents, from captured log text, from the fake key
 * database or from the messages the router caught.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RegistryTestSupport.h"
#include "support/LogCapture.h"
#include "tesk/driver/Command.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/NetworkInterface.h"
#include "tesk/driver/NetworkInterfaceDevice.h"
#include "tesk/driver/RelatedObjectTable.h"
#include "tesk/schema/Iface.h"
#include "tesk/schema/Niface.h"
#include "tesk/schema/fragment/Cmd.h"

namespace tesk::driver {
namespace {

using base::Logger;
using base::Uri;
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

// Creates a document with configuration and URI set, but not yet known to any driver. Every caller
// registers the returned pointer with a driver and does not free it itself. The URI must fit the
// id in the JSON, since links use it.
template <class T>
T* doc(const std::string& cfgJson, const std::string& uri) {
    T* d = new T();
    d->setCfg(cfgOf<typename T::Cfg>(cfgJson), true);
    d->setUri(Uri(uri));
    return d;
}

// A cached platform document of class S read from JSON.
template <class S>
void cache(Driver& d, const std::string& url, const std::string& jsonText) {
    // The parsed object is freed when this function returns, so what the tests later read from the
    // cache cannot be this object.
    std::unique_ptr<S> object(cfgOf<S>(jsonText));
    d.getRelatedObjectTable()->updateCache(url, object.get());
}

// The argument is spliced in right behind the label, so it must be empty or begin with a comma.
// For example ,"hardwareType":"FTT" yields
// {"meta":{"id":12,"type":"/~/type/channel/x","label":"ch","hardwareType":"FTT"}}.
std::string channelJson(const std::string& metaMembers) {
    return R"({"meta":{"id":12,"type":"/~/type/channel/x","label":"ch")" + metaMembers + "}}";
}

// The cases show the order of sources: a type in the linked interface document beats the channel's
// own, a network interface document means Ethernet when the interface names no type, then comes
// the channel's own type, and "Unknown" is the last resort. The result is written into the
// channel's own meta data.
TEST(Channel, HardwareTypeFromItsLinkedDocuments) {
    const std::string ifaceRs232 = R"({"meta":{"id":40,"type":"/~/type/iface","hardwareType":"RS-232"}})";
    const std::string ifacePlain = R"({"meta":{"id":40,"type":"/~/type/iface"}})";
    const std::string niface = R"({"meta":{"id":41,"type":"/~/type/niface"}})";
    struct Case {
        const char* name;
        std::string links;  // meta members after the label
        const std::string* iface;
        bool withNiface;
        const char* hardwareType;
        // The wording depends on the earlier value: "setting" when the channel had no type,
        // "changing" with old and new value when it differs, and no line when the type stays as it
        // was.
        const char* infoLine;  // null: none
    };
    // The interface linked here is cached without a hardware type, so the search has to go on to
    // the network interface document.
    const std::string both = R"(,"link":{"iface":"/~/40","niface":"/~/41"})";
    const Case cases[] = {
        {"interface document", R"(,"link":{"iface":"/~/40"})", &ifaceRs232, false, "RS-232",
         "[ChannelImpl::addHardwareType] setting hardwareType RS-232\n"},
        {"interface document wins over its own", R"(,"hardwareType":"FTT","link":{"iface":"/~/40"})", &ifaceRs232,
         false, "RS-232", "[ChannelImpl::addHardwareType] changing hardwareType FTT -> RS-232\n"},
        {"network interface document", both, &ifacePlain, true, "Ethernet",
         "[ChannelImpl::addHardwareType] setting hardwareType Ethernet\n"},
        {"its own", R"(,"hardwareType":"FTT")", nullptr, false, "FTT", nullptr},
        {"none", "", nullptr, false, "Unknown", "[ChannelImpl::addHardwareType] setting hardwareType Unknown\n"},
        {"link to a document not cached", R"(,"link":{"iface":"/~/40"})", nullptr, false, "Unknown",
         "[ChannelImpl::addHardwareType] setting hardwareType Unknown\n"},
    };
    // A new fixture for each case keeps cached documents apart; otherwise the "not cached" case
    // would find the interface cached by an earlier one.
    for (const Case& c : cases) {
        DriverFixture f;
        if (c.iface != nullptr) cache<schema::Iface>(*f.driver, "/~/40", *c.iface);
        if (c.withNiface) cache<schema::Niface>(*f.driver, "/~/41", niface);
        auto* channel = doc<TestChannel>(channelJson(c.links), "/~/12");
        (void)Registry::addInternalChannel(*f.driver, channel);
        // The channel is registered first, because the lookup goes through the related object
        // table of its driver. Only afterCreate runs inside the capture, so the counted line stems
        // from it alone.
        const std::string log = logOf(Logger::INFO, [&] { channel->afterCreate(); });
        const std::string* type = channel->getCfg()->getMeta().getHardwareType();
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(*type, c.hardwareType) << c.name;
        if (c.infoLine != nullptr) {
            EXPECT_EQ(countOf(log, c.infoLine), 1) << c.name << ": " << log;
        } else {
            EXPECT_EQ(countOf(log, "addHardwareType"), 0) << c.name << ": " << log;
        }
        // By now the type found at creation is in the configuration, so an update finds the same
        // value again and must not report it a second time.
        channel->beforeUpdate();
        EXPECT_EQ(countOf(logOf(Logger::INFO, [&] { channel->afterUpdate(); }), "addHardwareType"), 0)
            << c.name << ": an update that changes nothing logs nothing";
    }
}

// The path is read from the cached interface document that the channel links to, and an empty path
// keeps the interface device from going online. An interface marked offline counts as having no
// path: "/dev/ttyS0" with offline true gives "".
TEST(Channel, InterfaceHardwarePathDecidesWhetherItsInterfaceDeviceMayGoOnline) {
    struct Case {
        const char* name;
        const char* ifaceMeta;  // null: nothing cached
        const char* path;
    };
    const Case cases[] = {
        {"path", R"("hardwarePath":"/dev/ttyS0")", "/dev/ttyS0"},
        {"offline", R"("hardwarePath":"/dev/ttyS0","status":{"offline":true})", ""},
        {"no path", R"("hardwareType":"RS-485")", ""},
        {"not cached", nullptr, ""},
    };
    for (const Case& c : cases) {
        DriverFixture f;
        if (c.ifaceMeta != nullptr)
            cache<schema::Iface>(*f.driver, "/~/40",
                                 std::string(R"({"meta":{"id":40,"type":"/~/type/iface",)") + c.ifaceMeta + "}}");
        auto* channel = doc<TestChannel>(channelJson(R"(,"link":{"iface":"/~/40"})"), "/~/12");
        (void)Registry::addInternalChannel(*f.driver, channel);
        // Registered after the channel, since its link "/~/12" is to lead to that channel. Adding
        // it is also what makes it the channel's network interface; the test does not set it by
        // hand.
        auto* device = new NetworkInterfaceDevice();
        device->setCfg(cfgOf<schema::Device>(R"({"meta":{"id":20,"type":"/~/type/dev/x/NI/local.json",)"
                                             R"("link":{"channel":"/~/12"}}})"),
                       true);
        device->setUri(Uri("/~/20"));
        (void)f.driver->addDevice(device);
        EXPECT_EQ(channel->getIfaceHardwarePath(), c.path) << c.name;
        // The expectation is derived from the path column: true for "/dev/ttyS0", false for the
        // three cases whose expected path is the empty string.
        EXPECT_EQ(device->canTryGoOnline(), *c.path != '\0') << c.name;
        EXPECT_EQ(channel->getNetworkInterface(), device) << "an interface device serves its channel";
    }
    // The check depends on the hardware type in the interface's meta data; an interface without
    // one is not RS485.
    schema::Iface rs485;
    rs485.getMeta().setHardwareType(schema::HT_RS485);
    EXPECT_TRUE(Channel::isRS485(rs485));
    EXPECT_FALSE(Channel::isRS485(schema::Iface()));
}

// A named type must match an entry exactly. The empty type works as "the only one there is": it
// gives the scanner when the table holds one entry, and null when it holds none or two, as the
// choice would be ambiguous.
TEST(NetworkInterface, ScannerByType) {
    // The two integers merely lend distinct addresses, which are cast to scanner pointers and
    // compared. No scanner exists behind them, so nothing in this test may call through these
    // pointers.
    int a = 0;
    int b = 0;
    auto* scannerA = reinterpret_cast<app::ScannerApp*>(&a);
    auto* scannerB = reinterpret_cast<app::ScannerApp*>(&b);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, app::ScannerApp*>> table;
        std::string type;
        app::ScannerApp* expected;
    };
    const Case cases[] = {
        {"empty table", {}, "", nullptr},
        {"empty type, one scanner", {{"a", scannerA}}, "", scannerA},
        {"by type", {{"a", scannerA}}, "a", scannerA},
        {"other type", {{"a", scannerA}}, "b", nullptr},
        {"empty type, two scanners", {{"a", scannerA}, {"b", scannerB}}, "", nullptr},
        {"by type of two", {{"a", scannerA}, {"b", scannerB}}, "b", scannerB},
    };
    for (const Case& c : cases) {
        // A plain device on the stack, without driver or channel, is enough, because the lookup
        // needs nothing but its scanner table.
        NetworkInterfaceDevice device;
        for (const auto& entry : c.table) Registry::setScannerApp(device, entry.first, entry.second);
        EXPECT_EQ(device.getScanner(c.type), c.expected) << c.name;
        EXPECT_TRUE(device.isNetworkInterface());
    }
}

// Scan reports can reach a channel that has no interface, or an interface that has no scanner. The
// first case writes one debug line for each report, the second drops the reports without such a
// line, and neither leaves the channel scanning.
TEST(Channel, ScanReportsWithoutAScannerEndQuietly) {
    struct Case {
        const char* name;
        bool withInterface;
        const char* line;  // at debug, null: nothing logged
    };
    const Case cases[] = {{"no network interface", false, "[Channel::deviceDetected] no NI available\n"},
                          {"network interface without scanner", true, nullptr}};
    for (const Case& c : cases) {
        DriverFixture f;
        auto* channel = doc<TestChannel>(channelJson(""), "/~/12");
        (void)Registry::addInternalChannel(*f.driver, channel);
        // Declared after the fixture, so it is destroyed before the channel that may point to it.
        // The channel therefore has to be detached at the end of the loop body.
        NetworkInterfaceDevice interfaceDevice;
        if (c.withInterface) channel->setNetworkInterface(&interfaceDevice);
        const std::string log = logOf(Logger::DEBUG, [&] {
            // The detected document must end somewhere: ASan reports it otherwise.
            channel->deviceDetected("n1", new schema::Device(), ScanAPI::_emptyScannerType);
            channel->webServiceDetected("w1", new schema::WebService(), ScanAPI::_emptyScannerType);
            channel->setScanProgress(40, nullptr, "t");
            channel->scanComplete("t");
            channel->scanError("lost", "t");
        });
        EXPECT_FALSE(channel->isScanning("t")) << c.name;
        if (c.line != nullptr) {
            EXPECT_EQ(countOf(log, c.line), 1) << c.name;
            // The progress value passed in above, 40, must turn up in the message as a percentage.
            EXPECT_EQ(countOf(log, "[Channel::setScanProgress] no NI available. 40%\n"), 1) << log;
            EXPECT_EQ(countOf(log, "[Channel::scanComplete] no NI available\n"), 1);
            EXPECT_EQ(countOf(log, "[Channel::scanError] no NI available. lost\n"), 1);
        } else {
            EXPECT_EQ(countOf(log, "no NI available"), 0) << c.name;
        }
        // Without this the channel would hold a pointer to the stack device while the fixture is
        // torn down.
        channel->setNetworkInterface(nullptr);
    }
}

// A deleted channel must not stay behind as a dangling pointer in the objects bound to it. The
// device is bound through the link in its JSON, the web service through afterCreate and the
// channel's type.
TEST(Channel, DeletingAChannelUnbindsItsDevicesAndWebServices) {
    DriverFixture f;
    Driver& d = *f.driver;
    auto* tesk = doc<TestChannel>(R"({"meta":{"id":12,"type":"/~/type/channel/tesk"}})", "/~/12");
    (void)d.addChannel(tesk);
    auto* device = doc<TestDevice>(R"({"meta":{"id":20,"type":"/~/type/dev/x","link":{"channel":"/~/12"}}})", "/~/20");
    (void)d.addDevice(device);
    auto* webService = doc<TestWebService>(R"({"meta":{"id":30,"type":"/~/type/ws"}})", "/~/30");
    (void)Registry::addWebService(d, webService);
    // The web service's JSON has no channel link. This hook searches the driver's channels and
    // binds it, so the channel must be registered before.
    webService->afterCreate();
    ASSERT_EQ(device->getChannel(), tesk);
    ASSERT_EQ(webService->getChannel(), tesk);
    // Clears the flag, so that finding it set later can only be the work of deleting the channel.
    device->setCfgChanged(false);

    d.deleteChannel(tesk);
    EXPECT_EQ(device->getChannel(), nullptr);
    EXPECT_EQ(device->getChannelLink(), "");
    // The link entry itself remains in the meta data with an empty value instead of being erased.
    // Code that only looks for the key would still believe the device is linked.
    EXPECT_TRUE(device->getMeta()->getLink().find("channel") != device->getMeta()->getLink().end());
    EXPECT_TRUE(device->getCfgChanged());
    EXPECT_EQ(webService->getChannel(), nullptr) << "a web service must not keep a deleted channel";
}

// The reverse of deleting a channel: here the device goes first, and the channel must forget its
// pointer to it, since the device is freed.
TEST(Channel, AnInterfaceDeviceThatGoesLeavesItsChannelWithout) {
    DriverFixture f;
    auto* channel = doc<TestChannel>(channelJson(""), "/~/12");
    (void)f.driver->addChannel(channel);
    auto* device = new NetworkInterfaceDevice();
    device->setCfg(cfgOf<schema::Device>(R"({"meta":{"id":20,"type":"/~/type/dev/x/NI/local.json",)"
                                         R"("link":{"channel":"/~/12"}}})"),
                   true);
    device->setUri(Uri("/~/20"));
    (void)f.driver->addDevice(device);
    ASSERT_EQ(channel->getNetworkInterface(), device);
    f.driver->deleteDevice(device);
    EXPECT_EQ(channel->getNetworkInterface(), nullptr);
}

// Only channels of the web service's own type qualify, and among several the last one wins. With
// 12 and 30 of that type and 20 of another, the web service ends up at 30.
TEST(WebService, BindsTheLastOwnChannelAndReportsWhenThereIsNone) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> channels;  // id, type
        bool initialised;
        const char* bound;       // id of the bound channel, null: none
        // The message appears only when the driver is initialised. Before that a missing channel
        // is no finding, so the third case expects 0 lines although it has no channel at all.
        int noChannelLines;      // "no channel found" lines at creation
    };
    const std::string own = WebService::teskChannelType;
    const Case cases[] = {
        {"last own channel", {{"12", own}, {"20", "/~/type/channel/x"}, {"30", own}}, true, "30", 0},
        {"none, initialised", {{"20", "/~/type/channel/x"}}, true, nullptr, 1},
        {"none, not initialised", {}, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        DriverFixture f;
        // Must come before afterCreate, which decides by this state whether a missing channel is
        // logged.
        if (c.initialised) Registry::setInitialized(*f.driver);
        for (const auto& ch : c.channels)
            (void)f.driver->addChannel(doc<TestChannel>(
                R"({"meta":{"id":)" + ch.first + R"(,"type":")" + ch.second + "\"}}", "/~/" + ch.first));
        auto* webService = doc<TestWebService>(R"({"meta":{"id":40,"type":"/~/type/ws"}})", "/~/40");
        (void)Registry::addWebService(*f.driver, webService);
        const std::string log = logOf(Logger::DEBUG, [&] { webService->afterCreate(); });
        // The expected pointer is looked up by id in the same driver, so the test compares channel
        // objects and not just their ids.
        EXPECT_EQ(webService->getChannel(), c.bound != nullptr ? f.driver->getChannel(c.bound) : nullptr) << c.name;
        EXPECT_EQ(countOf(log, "[WebServiceImpl::addToScannerExisting] no channel found \n"), c.noChannelLines)
            << c.name;
        // Leaving the scanner's list needs no initialised driver.
        const std::string removed = logOf(Logger::DEBUG, [&] { f.driver->deleteWebService(webService); });
        EXPECT_EQ(countOf(removed, "[WebServiceImpl::removeFromScannerExisting] no channel found \n"),
                  c.bound != nullptr ? 0 : 1)
            << c.name;
    }
}

// Sends each document type through creation, update, an explicit keysUpdated and deletion, and
// compares the calls that reach the key database.
TEST(Documents, LifeCycleKeepsTheKeyDatabaseInStep) {
    struct Case {
        const char* name;
        KeyAccess::TypeIndex type;
    };
    for (const Case& c : {Case{"network", KeyAccess::KT_Network}, Case{"channel", KeyAccess::KT_Channel},
                          Case{"web service", KeyAccess::KT_WebService}}) {
        // The database and the router are declared before the driver that holds pointers to them,
        // so both are still there when the driver is destroyed.
        FakeKeyDB db;
        // Gives a key to the type under test only.
        db.keyCount[c.type] = 1;
        testing::CapturingRouter router;
        KeyedDriver d(&db);
        d.setMessageRouter(&router);
        const std::string cfg = R"({"meta":{"id":12,"type":"t","label":"k"}})";
        // The three branches run the same steps but cannot share code directly, because the
        // registration and deletion methods are named differently for each type.
        switch (c.type) {
            case KeyAccess::KT_Network: {
                auto* n = doc<TestNetwork>(cfg, "/~/12");
                (void)Registry::addInternalNetwork(d, n);
                n->afterCreate();
                n->beforeUpdate();
                n->afterUpdate();
                n->keysUpdated();
                d.deleteNetwork(n);
                break;
            }
            case KeyAccess::KT_Channel: {
                auto* ch = doc<TestChannel>(cfg, "/~/12");
                (void)Registry::addInternalChannel(d, ch);
                ch->afterCreate();
                ch->beforeUpdate();
                ch->afterUpdate();
                ch->keysUpdated();
                d.deleteChannel(ch);
                break;
            }
            // Stands for the web service, the one remaining type in the list above.
            default: {
                auto* w = doc<TestWebService>(cfg, "/~/12");
                (void)Registry::addWebService(d, w);
                w->afterCreate();
                w->beforeUpdate();
                w->afterUpdate();
                w->keysUpdated();
                d.deleteWebService(w);
                break;
            }
        }
        // Created: entered; updated twice while holding its key: nothing; deleted: removed.
        EXPECT_EQ(db.calls, (Lines{"remove", "insert", "remove"})) << c.name;
        EXPECT_TRUE(db.entries.empty()) << c.name;
    }
}

// Commands entered before the driver is initialised are reported to the update hook once
// initialisation is done. The tables are filled first and the driver is initialised afterwards;
// the other way round the hook would meet empty tables.
TEST(Documents, CommandsAreShownOnceWhenTheDriverIsInitialised) {
    DriverFixture f;
    auto* channel = doc<TestChannel>(channelJson(""), "/~/12");
    auto* network = doc<TestNetwork>(R"({"meta":{"id":13,"type":"/~/type/network"}})", "/~/13");
    auto* webService = doc<TestWebService>(R"({"meta":{"id":14,"type":"/~/type/ws"}})", "/~/14");
    (void)f.driver->addChannel(channel);
    (void)f.driver->addNetwork(network);
    (void)Registry::addWebService(*f.driver, webService);
    for (Document* d : std::initializer_list<Document*>{channel, network, webService}) {
        // The command goes to the document's table as a raw pointer and is not freed here.
        auto* command = new Command();
        command->setName("c");
        command->setCmd(new schema::fragment::Cmd());
        d->getCommandTable().setCommand("c", command);
    }
    // This single call is expected to reach the channel: one line states the number of commands,
    // and a second names the one command in it.
    const std::string log = logOf(Logger::DEBUG, [&] { Registry::setInitialized(*f.driver); });
    EXPECT_EQ(channel->hooks.commandUpdates, Lines{"c"}) << "the driver's initialisation reaches every channel";
    EXPECT_EQ(countOf(log, "[Channel::handleDriverInited] cmdMap.size=1\n"), 1);
    EXPECT_EQ(countOf(log, "[Channel::handleDriverInited] -> c\n"), 1);
    // For the network and the web service the hook is called by hand, and each must then have
    // reported its command exactly once.
    network->handleDriverInited();
    webService->handleDriverInited();
    EXPECT_EQ(network->hooks.commandUpdates, Lines{"c"});
    EXPECT_EQ(webService->hooks.commandUpdates, Lines{"c"});
}

// A commit sends only what has changed since the previous one, part by part. It goes by kind, not
// by order of registration: the channel was added first, yet the network's message comes first.
TEST(Documents, TheDriverCommitsItsNetworksChannelsAndWebServices) {
    DriverFixture f;
    auto* channel = doc<TestChannel>(channelJson(""), "/~/12");
    auto* network = doc<TestNetwork>(R"({"meta":{"id":13,"type":"/~/type/network"}})", "/~/13");
    auto* webService = doc<TestWebService>(R"({"meta":{"id":14,"type":"/~/type/ws"}})", "/~/14");
    (void)f.driver->addChannel(channel);
    (void)f.driver->addNetwork(network);
    (void)f.driver->addWebService(webService);
    // Flushes whatever registration left to be sent. Together with clearing the router this makes
    // sure that the messages counted below come from the label change alone.
    f.driver->commit();
    f.router.clear();
    // The label belongs to the meta part, so each document should send just its "/meta" URL and no
    // other part.
    for (Document* d : std::initializer_list<Document*>{channel, network, webService})
        d->getMetaChangeable()->setLabel("new");
    f.driver->commit();
    std::vector<std::string> urls;
    for (const testing::Sent& s : f.router.sent) urls.push_back(s.url);
    EXPECT_EQ(urls, (Lines{"/~/13/meta", "/~/12/meta", "/~/14/meta"}));
}

}  // namespace
}  // namespace tesk::driver
