// The driver's local network interface and its LON scanner block, made by the driver's own
// factories and read back from the documents.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include "../../support/LogCapture.h"
#include "CoreTestSupport.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriver.h"
#include "ZOV_driver/cfgsrv/CfgSrvDriverChannel.h"
#include "ZOV_driver/cfgsrv/LonIpScanner.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/ExplicitMessagingFB.h"
#include "ZOV_driver/device/LonNI.h"
#include "ZOV_driver/device/LonScanner.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/driver/app/ScannerApp.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/Host.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::lon_driver {
namespace {

// A UDP port of 127.0.0.1 that is free now.
uint16_t freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed structure leaves the port at 0, which asks the system to choose a free one when
    // the socket is bound.
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    // The length goes in as the buffer size, and getsockname() then fills in the port that was
    // chosen. The socket is closed before returning so that the caller can bind the port itself.
    socklen_t l = sizeof s;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &l);
    ::close(fd);
    return ntohs(s.sin_port);
}

using testing::CoreFixture;

// These are datapoint names, from which optionDps() builds the block's datapoints.
const char* const kOptions[] = {"unconfiguredOnly", "zeroLengthDomain",  "ownDomain",
                                "ISIDRUMDomain",    "createFromISIDRUM", "createFromServicePin"};

// Wraps the text as the device's meta object and returns a new document that the caller has to
// take over. A parse error is recorded with EXPECT, as ASSERT cannot be used in a function that
// returns a value, so a document comes back even then.
schema::Device* deviceCfg(const std::string& metaJson) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    EXPECT_TRUE(cfg->fromJson(testing::json(R"({"meta":)" + metaJson + "}"), stack)) << stack.getErrorString();
    return cfg;
}

struct LocalNi : ::testing::Test {
    LocalNi() {
        std::string id;
        // The call's return value already is the key for getChannel(); the local id only serves as
        // the output argument.
        channel = dynamic_cast<DriverChannel*>(f.driver->getChannel(f.driver->createDriverChannel(id, "IP-70", 0, "", "", "")));
    }
    // A device of the driver's own factory, registered; the caller does not own it.
    DriverDevice& add(const std::string& metaJson) {
        // The document is used twice: the factory reads the type to choose the class, then
        // setCfg() gives the same document to the device. Configuration and driver are set before
        // addDevice(), whose empty result would mean that registering failed.
        schema::Device* cfg = deviceCfg(metaJson);
        auto* device = dynamic_cast<DriverDevice*>(f.driver->createDevice(cfg));
        device->setCfg(cfg, true);
        device->setDriver(f.driver.get());
        EXPECT_FALSE(f.driver->addDevice(device).empty());
        return *device;
    }
    // The niface link is what makes the device the local interface, and the channel link ties it
    // to the fixture's channel.
    DriverDevice& addNi() {
        return add(R"({"type":"/~/type/dev/LON/NI/local.json","label":"LON NI","link":{"niface":"/~/30","channel":")" +
                   channel->getUri().toString() + R"("}})");
    }
    // A block of that type named "scanner" with the datapoints given (no values).
    static driver::Fb* addBlock(DriverDevice& device, const std::string& type, const std::string& dps = "") {
        // The block is returned as the base type, so that tests can cast it and see which class
        // was made for the block type.
        schema::fragment::DeviceFb fragment;
        base::JsonParsingStack stack;
        EXPECT_TRUE(fragment.fromJson(testing::json(R"({"meta":{"type":")" + type + R"(","label":"scanner"},"dp":{)" +
                                                    dps + "}}"),
                                      stack))
            << stack.getErrorString();
        return device.addFb("scanner", &fragment);
    }
    static std::string optionDps() {
        // Each option gets an empty dat object, meaning a datapoint without a value. The comma is
        // left out only before the first name; the progress entry can start with one because the
        // options come before it.
        std::string dps;
        for (const char* name : kOptions) dps += std::string(dps.empty() ? "" : ",") + "\"" + name + R"(":{"cfg":{},"dat":{}})";
        return dps + R"(,"progress":{"cfg":{},"dat":{}})";
    }

    CoreFixture f;
    DriverChannel* channel = nullptr;
};

TEST_F(LocalNi, TheFactoryMakesANetworkInterfaceOnlyForLocalNiTypes) {
    const struct {
        const char* name;
        const char* type;
        bool ni;
    } cases[] = {
        {"local NI", "/~/type/dev/LON/NI/local.json", true},
        {"other NI kind", "/~/type/dev/LON/NI/remote.json", false},
        {"suffix inside the type", "/~/type/dev/LON/NI/local.json/x", false},
        {"plain device", "/~/type/dev/LON", false},
    };
    for (const auto& c : cases) {
        // The test keeps ownership of this document, since setCfg() is not called here. It is
        // declared before the device and is therefore destroyed after it.
        std::unique_ptr<schema::Device> cfg(deviceCfg(std::string(R"({"type":")") + c.type + "\"}"));
        std::string log;
        std::unique_ptr<driver::Device> device;
        // Creation happens inside the capture, so the constructor's log line can be checked as
        // well: it must appear for the local type and for none of the others.
        log = testing::logOf(base::Logger::DEBUG, [&] { device.reset(f.driver->createDevice(cfg.get())); });
        ASSERT_NE(dynamic_cast<DriverDevice*>(device.get()), nullptr) << c.name;
        EXPECT_EQ(dynamic_cast<LonNI*>(device.get()) != nullptr, c.ni) << c.name;
        EXPECT_EQ(device->isNetworkInterface(), c.ni) << c.name;
        EXPECT_EQ(log.find("[LonNI::LonNI] CTOR") != std::string::npos, c.ni) << c.name;
    }
    // The factory has to accept a null configuration, and without a type it must not choose LonNI.
    std::unique_ptr<driver::Device> none(f.driver->createDevice(nullptr));
    EXPECT_EQ(dynamic_cast<LonNI*>(none.get()), nullptr);
}

TEST_F(LocalNi, TheNiRecordsItselfAsTheDriversLocalNiUntilItIsDeleted) {
    // A network-interface device without interface link is not the local one.
    DriverDevice& unlinked = add(R"({"type":"/~/type/dev/LON/NI/local.json"})");
    // The type alone makes it a LonNI, but without a niface link it does not register itself with
    // the driver.
    EXPECT_EQ(f.driver->getLocalNI(), nullptr);
    EXPECT_FALSE(unlinked.isLocalNi());

    DriverDevice& ni = addNi();
    EXPECT_EQ(f.driver->getLocalNI(), &ni);
    // The cast converts to the NetworkInterface base, so that both sides compare as the same
    // pointer type.
    EXPECT_EQ(channel->getNetworkInterface(), dynamic_cast<driver::NetworkInterface*>(&ni))
        << "the channel reaches its scanners through it";
    // Deleting the device must clear both references to it, the driver's and the channel's; ni
    // must not be used after this.
    f.driver->deleteDevice(&ni);
    EXPECT_EQ(f.driver->getLocalNI(), nullptr);
    EXPECT_EQ(channel->getNetworkInterface(), nullptr);
}

TEST_F(LocalNi, BlocksGetTheirLonClassesByTypeOnTheNiOnly) {
    DriverDevice& ni = addNi();
    // This device has the same niface link as the NI, so only its device type can explain a
    // different result.
    DriverDevice& plain = add(R"({"type":"/~/type/dev/LON","link":{"niface":"/~/30"}})");
    // The table is held by reference and thus shows the block added later. Casting to a reference
    // throws if the device is not a LonNI.
    auto& table = dynamic_cast<LonNI&>(ni).getScannerAppTable();

    driver::Fb* scanner = addBlock(ni, "/~/type/fb/LON/scanner");
    ASSERT_NE(dynamic_cast<LonScanner*>(scanner), nullptr);
    EXPECT_EQ(table.at("/~/type/fb/LON/scanner"), scanner) << "the NI holds it in its scanner table";
    EXPECT_EQ(dynamic_cast<LonScanner*>(addBlock(plain, "/~/type/fb/LON/scanner")), nullptr) << "not on other devices";

    // The configuration-server scanner owns the served channel, here on 127.0.0.1 and a free
    // port.
    schema::Host host;
    host.getMeta().setAddress("127.0.0.1");
    // The address is delivered before the block is added, so that it is known when the served
    // channel is set up.
    f.driver->getCfgSrvDriver()->onRelatedObjectUpdate("meta/host", "host", host);
    // addBlock() uses the key "scanner" each time, so a second interface keeps this block apart
    // from the LonScanner above.
    DriverDevice& second = addNi();
    driver::Fb* cfgSrv = addBlock(second, "/~/type/fb/LON/configServerScanner",
                                  R"("cfgSrvPort":{"cfg":{},"dat":{"value":)" + std::to_string(freeUdpPort()) + "}}");
    auto* ipScanner = dynamic_cast<lon_ltip_config_server::LonIpScanner*>(cfgSrv);
    ASSERT_NE(ipScanner, nullptr);
    EXPECT_NE(ipScanner->getChannel(), nullptr);
    EXPECT_EQ(dynamic_cast<LonScanner*>(cfgSrv), nullptr);
    EXPECT_EQ(dynamic_cast<lon_ltip_config_server::LonIpScanner*>(addBlock(plain, "/~/type/fb/LON/configServerScanner")),
              nullptr)
        << "not on other devices";

    DriverDevice& third = add(R"({"type":"/~/type/dev/LON","link":{"niface":"/~/30"}})");
    // Explicit messaging is not tied to the network interface: the block gets its class on a plain
    // device too.
    EXPECT_NE(dynamic_cast<ExplicitMessagingFB*>(addBlock(third, "/~/type/fb/LON/explicitMessaging")), nullptr);
}

TEST_F(LocalNi, OptionsAreReadFromTheirDatapointsAndNonBooleansRewritten) {
    DriverDevice& ni = addNi();
    auto* scanner = dynamic_cast<LonScanner*>(addBlock(ni, LonScanner::type, optionDps()));
    ASSERT_NE(scanner, nullptr);
    // Values are compared as JSON text, which keeps types apart, since a boolean prints as true
    // and a string with quotes around it. A missing value gives (none).
    auto value = [&](const char* name) {
        const json::Value* v = scanner->getDpValueObj(name);
        return v != nullptr ? v->stringify(0) : std::string("(none)");
    };

    // The datapoints have no values yet, so this call writes the defaults into them: true for the
    // two domain options zeroLengthDomain and ownDomain, false for the other four.
    scanner->loadOptions();
    EXPECT_EQ(value("unconfiguredOnly"), "false");
    EXPECT_EQ(value("zeroLengthDomain"), "true");
    EXPECT_EQ(value("ownDomain"), "true");
    EXPECT_EQ(value("ISIDRUMDomain"), "false");
    EXPECT_EQ(value("createFromISIDRUM"), "false");
    EXPECT_EQ(value("createFromServicePin"), "false");

    scanner->setDpValueObj("ownDomain", new json::Value(false), nullptr, false);
    scanner->setDpValueObj("createFromServicePin", new json::Value(true), nullptr, false);
    scanner->setDpValueObj("zeroLengthDomain", new json::Value("yes"), nullptr, false);
    // The number 1 is chosen against a default of false: if numbers were converted to booleans,
    // the option would come out true.
    scanner->setDpValueObj("unconfiguredOnly", new json::Value(1), nullptr, false);
    // The new values are picked up by loading again, which keeps real booleans and replaces
    // anything else.
    scanner->loadOptions();
    EXPECT_FALSE(scanner->isOwnDomain()) << "a false datapoint holds for the scan";
    EXPECT_TRUE(scanner->isCreateFromServicePin());
    EXPECT_TRUE(scanner->isZeroLengthDomain());
    EXPECT_FALSE(scanner->isUnconfiguredOnly());
    EXPECT_EQ(value("zeroLengthDomain"), "true") << "a text is replaced by the default";
    EXPECT_EQ(value("unconfiguredOnly"), "false") << "so is a number";
    EXPECT_EQ(value("ownDomain"), "false");

    // A missing option datapoint leaves the default and writes nothing.
    auto* bare = dynamic_cast<LonScanner*>(addBlock(addNi(), LonScanner::type));
    ASSERT_NE(bare, nullptr);
    // This block was made without any datapoints, so there is nothing to read and nothing to
    // correct.
    bare->loadOptions();
    EXPECT_TRUE(bare->isOwnDomain());
    EXPECT_EQ(bare->getDpValueObj("ownDomain"), nullptr);
}

TEST_F(LocalNi, CreationIsAllowedForAnEmptyOrTheNetworksDomainAsTheOptionsSay) {
    std::string networkId;
    f.driver->createDriverNetwork(networkId);
    auto* network = f.driver->getNetwork(networkId);
    ASSERT_NE(network, nullptr);
    // The driver's domain becomes 4A, which is the one the "own" device below matches and 4B does
    // not.
    f.driver->setDomain(DomainId("4A"));
    DriverDevice& ni = addNi();
    auto* scanner = dynamic_cast<LonScanner*>(addBlock(ni, LonScanner::type, optionDps()));
    ASSERT_NE(scanner, nullptr);

    const char* const empty = R"({"type":"/~/type/dev/LON"})";
    // An entry of length 0 has to count as no domain, exactly like a device without any address.
    const char* const emptyEntry = R"({"address":{"domain":{"0":{"domainId":"","domainLength":0}}}})";
    const char* const own = R"({"address":{"domain":{"0":{"domainId":"4A","domainLength":1}}}})";
    const char* const other = R"({"address":{"domain":{"0":{"domainId":"4B","domainLength":1}}}})";
    // Each option admits one kind of device and neither widens the other: with ownDomain off, 4A
    // is denied even if empty domains are allowed, and 4B is denied with both on.
    const struct {
        const char* name;
        bool zeroLength;
        bool ownDomain;
        const char* device;
        bool allowed;
    } cases[] = {
        {"defaults, no domain", true, true, empty, true},
        {"defaults, empty entry", true, true, emptyEntry, true},
        {"defaults, own domain", true, true, own, true},
        {"defaults, other domain", true, true, other, false},
        {"no empty domains, empty", false, true, empty, false},
        {"no empty domains, own", false, true, own, true},
        {"no own domain, own", true, false, own, false},
        {"no own domain, empty", true, false, emptyEntry, true},
        {"neither, own", false, false, own, false},
    };
    for (const auto& c : cases) {
        scanner->setDpValueObj("zeroLengthDomain", new json::Value(c.zeroLength), nullptr, false);
        scanner->setDpValueObj("ownDomain", new json::Value(c.ownDomain), nullptr, false);
        // One scanner serves all rows, so both options are written and loaded again before each
        // question.
        scanner->loadOptions();
        const std::unique_ptr<schema::Device> device(deviceCfg(c.device));
        EXPECT_EQ(scanner->createAllowed("key", *device),
                  c.allowed ? driver::app::ScannerApp::AC_Allowed : driver::app::ScannerApp::AC_Denied)
            << c.name;
    }
}

TEST_F(LocalNi, ProgressClimbsByOneFallsBackPast95AndIsReportedOnItsDatapoint) {
    DriverDevice& ni = addNi();
    auto* scanner = dynamic_cast<LonScanner*>(addBlock(ni, LonScanner::type, optionDps()));
    ASSERT_NE(scanner, nullptr);
    scanner->resetProgress();
    // Progress moves one step per call, and the limit is tested before the step. At 95 it still
    // climbs to 96; the next call finds 96, falls back by 20 to 76 and adds one, giving 77.
    for (int i = 0; i < 96; ++i) scanner->countDetected(1);
    EXPECT_EQ(scanner->getProgress(), 96.0f);
    scanner->countDetected(2);
    EXPECT_EQ(scanner->getProgress(), 77.0f) << "96 drops to 76, then one is added";
    // The count adds the argument while progress ignores it: 96 calls with 1 and one with 2 make
    // 98.
    EXPECT_EQ(scanner->getDetectedCount(), 98);
    // Nineteen steps lead from 77 to 96 again, so the following call repeats the fallback.
    for (int i = 0; i < 19; ++i) scanner->countDetected(1);
    EXPECT_EQ(scanner->getProgress(), 96.0f);
    scanner->countDetected(1);
    EXPECT_EQ(scanner->getProgress(), 77.0f) << "and keeps cycling";

    scanner->reportProgress(false);
    EXPECT_EQ(scanner->getDpValueObj("progress")->stringify(0),
              R"({"duration":0,"status":"pending","asPercentage":77})");
    // A finished scan reports 100 whatever the counter says, here 77.
    scanner->reportProgress(true);
    EXPECT_EQ(scanner->getDpValueObj("progress")->stringify(0), R"({"duration":0,"status":"done","asPercentage":100})");
    scanner->resetProgress();
    EXPECT_EQ(scanner->getProgress(), 0.0f);
    EXPECT_EQ(scanner->getDetectedCount(), 0);
}

TEST_F(LocalNi, ExistingDevicesAreNamedByDocumentIdWithoutConfigServerCompanions) {
    DriverDevice& ni = addNi();
    auto* scanner = dynamic_cast<LonScanner*>(addBlock(ni, LonScanner::type));
    ASSERT_NE(scanner, nullptr);
    DriverDevice& plain = add(R"({"type":"/~/type/dev/LON","handle":77})");
    (void)add(R"({"type":"/~/type/dev/LON/type/dev/configServer"})");
    // The set starts with a foreign id to show that getDeviceIds() replaces the content instead of
    // adding to it.
    std::set<int> ids{12345};
    scanner->getDeviceIds(ids);
    EXPECT_EQ(ids, (std::set<int>{}));  // every document id is still a temporary one

    for (DriverDevice* d : {&ni, &plain}) {
        // The comparison yields 0 for the interface and 1 for the plain device, so they get the
        // ids 500 and 501.
        const int id = 500 + static_cast<int>(d == &plain);
        ASSERT_TRUE(f.driver->processIdChange(id, *d));
    }
    scanner->getDeviceIds(ids);
    EXPECT_EQ(ids, (std::set<int>{500, 501})) << "document ids, not the handle 77";

    // Without a channel the scanner's device has nothing to offer.
    DriverDevice& lone = add(R"({"type":"/~/type/dev/LON/NI/local.json","link":{"niface":"/~/30"}})");
    lone.setChannel(nullptr);  // off the driver's default channel
    auto* loneScanner = dynamic_cast<LonScanner*>(addBlock(lone, LonScanner::type));
    ASSERT_NE(loneScanner, nullptr);
    // The set is filled again so that it can be seen to be cleared even when the scanner gives up
    // early.
    ids = {1};
    const std::string log = testing::logOf(base::Logger::DEBUG, [&] { loneScanner->getDeviceIds(ids); });
    EXPECT_TRUE(ids.empty());
    // The log line shows that the empty result comes from the missing channel and not from a
    // channel without devices.
    EXPECT_NE(log.find("[ScannerApp::getConfiguredDeviceIds] no channel"), std::string::npos);
}

}  // namespace
}  // namespace tesk::lon_driver
