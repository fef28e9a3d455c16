// Devices found on the network become documents filled from their own answers through the NI
// started on LON1 (a router's far half on LON2 is reached through its near half); service pins
// and ISI DRUM messages create unknown devices when the scanner asks for it; the datapoints of
// the driver's own NVs.
#include <gtest/gtest.h>

#include <string>

#include "../../support/SimDevices.h"
#include "ScanSupport.h"
#include "ZOV_driver/core/DpCfgMessage.h"
#include "ZOV_driver/core/IsiDrumMessage.h"
#include "ZOV_driver/core/ServicePinMessage.h"
#include "ZOV_driver/device/DriverDp.h"
#include "platform/LonStack/LtXcvrId.h"
#include "tesk/driver/Dp.h"
#include "tesk/schema/Device.h"
#include "tesk/schema/fragment/DeviceFb.h"
#include "tesk/base/JsonParsingStack.h"

namespace tesk::lon_driver {
namespace {

using testing::hexId;
using testing::ScanWorld;

// The IDs differ only in the last byte. The first two are the halves of one router. The fourth is
// not put on the network by the fixture, so a document made for it has to do without answers.
const uint8_t kRouterId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x71};
const uint8_t kFarId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x72};
const uint8_t kPlainId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x73};
const uint8_t kOtherId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x74};
const uint8_t kRouterProgramId[8] = {0x80, 0x00, 0x01, 0x01, 0x01, 0x00, 0x04, 0x01};
const uint8_t kPlainProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};

// Wraps the eight raw bytes, so a table row can pass a plain array where the driver wants a
// program ID.
base::ProgId progId(const uint8_t* bytes) {
    base::ProgId id;
    id.set(bytes);
    return id;
}

// Gives a string property as it is and anything else as its JSON text, so numbers can be compared
// as text too. A missing property becomes "(none)", which lets a table expect absence with the
// same comparison as a value.
std::string metaText(const DriverDevice& device, const char* name) {
    json::Value meta;
    device.getCfg()->getMeta().toJson(meta);
    const json::Value* v = meta.findProperty(name);
    return v == nullptr ? "(none)" : v->isString() ? v->asString() : v->stringify(0);
}

// Each test gets a plain device and the near half of a router on the default interface, with the
// router's far half on LON2. The member w is built before the constructor body runs, so the
// devices join a world that already exists. Values that tests tell apart differ on purpose: the
// plain device has subnet 4 and version 17, the far half subnet 9 and version 33.
struct Created : ::testing::Test {
    Created() {
        LtSimDevice plain = ScanWorld::simDevice(kPlainId, kPlainProgramId, 0x42, 4, 7);
        // The far half below gets the same channel id 2. Tests expect it back as "channelId" and,
        // without the management service, as the key by which the channel is found.
        plain.config.setChannelId(2);
        const uint8_t location[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
        (void)plain.config.fromLonTalk(location, 2, 6);
        // The configuration is patched at byte offsets: the location takes bytes 2 to 7, and the
        // 16 bytes of communication parameters follow directly at 8, so neither write touches the
        // other.
        uint8_t params[16];
        // Index 4 chooses the parameter set; readTransceiverId must later arrive at the same 4
        // from the bytes stored in the device.
        EXPECT_EQ(LT_NO_ERROR, LtXcvrId::getCommParams(4, params));
        (void)plain.config.fromLonTalk(params, 8, 16);
        plain.status.setVersionNumber(17);
        EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, plain));
        LtSimDevice nearHalf = ScanWorld::simDevice(kRouterId, kRouterProgramId, 0x42, 4, 1);
        nearHalf.routerType = 0;
        // The halves name each other, near to far here and far to near below. The driver learns
        // the far half's ID from the near half, so clearing this field makes the router look as if
        // it had no far side.
        nearHalf.farSide = LtUniqueId(kFarId);
        (void)nearHalf.config.fromLonTalk(params, 8, 16);
        LtSimDevice farHalf = ScanWorld::simDevice(kFarId, kRouterProgramId, 0x42, 9, 1);
        farHalf.routerType = 0;
        farHalf.farSide = LtUniqueId(kRouterId);
        farHalf.config.setChannelId(2);
        farHalf.status.setVersionNumber(33);
        EXPECT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, nearHalf));
        // The interface comes before the far half, which is put on it by name.
        EXPECT_TRUE(LtSimNetwork::addInterface("LON2"));
        EXPECT_TRUE(LtSimNetwork::addDevice("LON2", farHalf));
    }
    // Alters a device that is already on the network. The change lasts until it is overwritten, so
    // loops either set the field anew in each case or put it back at the end.
    template <class F>
    static void change(const uint8_t* id, F f) {
        testing::changeSimDevice(LtUniqueId(id), f);
    }
    ScanWorld w;
    LonDriver& driver() { return *w.s.f.driver; }
};

// Runs createDevice over combinations of answering or mute, with or without management service,
// and direct or far side, then compares the document with what the simulated device holds.
TEST_F(Created, TheDocumentTakesWhatTheDeviceAnswers) {
    enum Reach { DIRECT, FAR_SIDE };
    const struct {
        const char* name;
        bool answers;
        bool managementService;
        Reach reach;
        const char* subnet;
        const char* firmware;
        const char* location;
        const char* channelId;
        // With the management service only a direct device that answers gets the NI's channel.
        // Without it the channel id decides: the far half sits on LON2, but its id 2 still leads
        // to the channel of LON1.
        bool onLon1Channel;
    } cases[] = {
        {"answers, management service: channel of the NI", true, true, DIRECT, "4", "17", "102030405060", "2", true},
        {"answers, no management service: channel by its id", true, false, DIRECT, "4", "17", "102030405060", "2", true},
        {"mute, management service: nothing read, no channel", false, true, DIRECT, "(none)", "(none)", "(none)",
         "(none)", false},
        {"far side, management service: no channel", true, true, FAR_SIDE, "9", "33", "000000000000", "2", false},
        {"far side, no management service: channel by its id", true, false, FAR_SIDE, "9", "33", "000000000000", "2",
         true},
    };
    for (const auto& c : cases) {
        LonDriverTestAccess::setManagementService(driver(), c.managementService);
        // A far half is created under its own ID while the last argument of createDevice names the
        // near half; for a direct device both are the same ID.
        const uint8_t* target = c.reach == DIRECT ? kPlainId : kFarId;
        change(target, [&](LtSimDevice& d) { d.mute = !c.answers; });
        DriverDevice device;
        driver().createDevice(NeuronId(target), progId(c.reach == DIRECT ? kPlainProgramId : kRouterProgramId), device,
                              NeuronId(c.reach == DIRECT ? kPlainId : kRouterId));
        ASSERT_NE(device.getCfg(), nullptr) << c.name;
        json::Value meta;
        device.getCfg()->getMeta().toJson(meta);
        const json::Value* address = meta.findProperty("address");
        const json::Value* d0 = address != nullptr ? address->findProperty("domain")->findProperty("0") : nullptr;
        // Accepts a null object, so a document without an address or domain entry yields "(none)"
        // for the field and the mute case needs no branch of its own.
        auto member = [](const json::Value* object, const char* name) {
            const json::Value* v = object != nullptr ? object->findProperty(name) : nullptr;
            return v == nullptr ? std::string("(none)") : v->isString() ? v->asString() : v->stringify(0);
        };
        EXPECT_EQ(c.subnet, member(d0, "subnet")) << c.name;
        EXPECT_EQ(c.answers ? "42" : "(none)", member(d0, "domainId")) << c.name;
        EXPECT_EQ(c.firmware, member(address, "firmwareVersion")) << c.name;
        EXPECT_EQ(c.channelId, member(address, "channelId")) << c.name;
        EXPECT_EQ(c.location, metaText(device, "location")) << c.name;
        EXPECT_EQ(hexId(target), metaText(device, "uniqueId")) << c.name;
        EXPECT_EQ(hexId(target), metaText(device, "label")) << c.name;
        EXPECT_EQ(c.reach == DIRECT ? "/~/type/dev/LON" : "/~/type/dev/LON/RouterLt", device.getType()) << c.name;
        // The mute case expects this value too, so it cannot depend on an answer.
        EXPECT_EQ("TP_FT-10", metaText(device, "hardwareSubType")) << c.name << ": from the program id";
        EXPECT_EQ(c.answers, device.hasStatus("configured", true)) << c.name;
        // Only a bound is checked because all cases share one driver and each creation takes the
        // next lower handle.
        EXPECT_LE(device.getHandle(), -200) << c.name << ": a handle whatever answered";
        std::string link;
        // The return value tells whether the link exists at all; its text is compared only when a
        // channel is expected.
        EXPECT_EQ(c.onLon1Channel, driver::Document::getLinkFromObject(device.getCfg(), "channel", link)) << c.name;
        if (c.onLon1Channel) {
            EXPECT_EQ(w.lon->getUri().toString(), link) << c.name;
        }
        // Unmutes the device, since the next case may use it again.
        change(target, [&](LtSimDevice& d) { d.mute = false; });
    }
}

// The first two documents take -200 and -201. The second ID belongs to no device of the fixture
// and still uses up a handle.
TEST_F(Created, HandlesCountDownFromMinus200AndAreKeptWithoutHostNode) {
    DriverDevice first;
    DriverDevice second;
    driver().createDevice(NeuronId(kPlainId), progId(kPlainProgramId), first, NeuronId(kPlainId));
    driver().createDevice(NeuronId(kOtherId), progId(kPlainProgramId), second, NeuronId(kOtherId));
    EXPECT_EQ(-200, first.getHandle());
    EXPECT_EQ(-201, second.getHandle());

    (void)w.ni->stop();
    // The plain device is still on the network with its location set, so "(none)" below shows that
    // nothing was read once the NI had stopped. Unique ID and subtype remain because they come
    // from the arguments.
    DriverDevice without;
    driver().createDevice(NeuronId(kPlainId), progId(kPlainProgramId), without, NeuronId(kPlainId));
    EXPECT_EQ(-202, without.getHandle());
    EXPECT_EQ(hexId(kPlainId), metaText(without, "uniqueId"));
    EXPECT_EQ("TP_FT-10", metaText(without, "hardwareSubType"));
    EXPECT_EQ("(none)", metaText(without, "location"));
    EXPECT_FALSE(without.hasStatus("configured", true));
}

// The stored parameters are compared with the known sets: the fixture's bytes give 4, bytes that
// fit no set give -1.
TEST_F(Created, TheTransceiverIsTheOneOfTheDevicesParameters) {
    uint8_t odd[16] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(4, driver().readTransceiverId(NeuronId(kPlainId), false)) << "match";
    change(kPlainId, [&](LtSimDevice& d) { (void)d.config.fromLonTalk(odd, 8, 16); });
    EXPECT_EQ(-1, driver().readTransceiverId(NeuronId(kPlainId), false)) << "no match";
    // The odd parameters are still in place, so -1 alone would not tell the two reasons apart. The
    // emptied receive log does: with a zero ID the device must get no message.
    change(kPlainId, [](LtSimDevice& d) { d.received.clear(); });
    EXPECT_EQ(-1, driver().readTransceiverId(NeuronId(), false)) << "zero Neuron ID";
    // Delivers whatever is still queued, otherwise a late message could be missed by the check.
    LtSimNetwork::drain();
    EXPECT_TRUE(testing::simDevice(LtUniqueId(kPlainId)).received.empty()) << "no traffic";
}

// createRouterFarDevice is given only the near half's ID and must find the far half from it. On
// failure it returns false and leaves the passed device without a configuration.
TEST_F(Created, ARoutersFarSideIsReadThroughItsNearSide) {
    const struct {
        const char* name;
        bool nearHasFarSide;
        bool farRefuses;
        bool created;
    } cases[] = {
        {"both reads answered", true, false, true},
        {"the far side refuses its reads", true, true, false},
        {"the near side has no far side", false, false, false},
    };
    for (const auto& c : cases) {
        // Both fields are written in every case, so the refusal of the second case does not carry
        // over into the third.
        change(kRouterId, [&](LtSimDevice& d) { d.farSide = c.nearHasFarSide ? LtUniqueId(kFarId) : LtUniqueId(); });
        change(kFarId, [&](LtSimDevice& d) { d.rejectedCodes = c.farRefuses ? std::set<int>{0x6D} : std::set<int>{}; });
        DriverDevice far;
        EXPECT_EQ(c.created, driver().createRouterFarDevice(NeuronId(kRouterId), "/~/77", far)) << c.name;
        if (!c.created) {
            EXPECT_EQ(nullptr, far.getCfg()) << c.name << ": the device is untouched";
            continue;
        }
        EXPECT_EQ(hexId(kFarId), metaText(far, "uniqueId"));
        EXPECT_EQ(DriverDeviceProperties::RS_Far, far.getRouterSide());
        // The near half has subnet 4, so 9 can only have come from the far half itself.
        EXPECT_EQ(9, far.getSubnet());
        std::string link;
        EXPECT_TRUE(driver::Document::getLinkFromObject(far.getCfg(), "router", link));
        // The link is the text handed in by the caller, taken over unchanged.
        EXPECT_EQ("/~/77", link);
        EXPECT_EQ("TP_FT-10", metaText(far, "hardwareSubType")) << "the near side's transceiver read through the far side";
    }
}

// The scan's preparation looks for the far side of every router document that has none.
TEST_F(Created, AnExternalRoutersFarSideIsReportedToTheScanner) {
    // Starts with a comma because it is pasted directly behind the closing brace of the link
    // object.
    const std::string router = R"(,"programId":"80:00:01:01:01:00:04:01")";
    const struct {
        const char* name;
        int nearChannelId;
        const char* farChannelId;
    } cases[] = {
        {"other channel ids", 7, "2"},
        {"the near side's channel id", 2, "-1"},
    };
    // The near half exists as a document without a "router" link, which is what makes the scan
    // look for its far side.
    DriverDevice& nearDoc = w.s.addDevice(R"({"type":"/~/type/dev/LON/RouterLt","label":"R","uniqueId":")" +
                                          hexId(kRouterId) + R"(","link":{)" + testing::channelLink(*w.lon) + "}" +
                                          router + "," + testing::domainAddress(4, 1) + "}");
    for (const auto& c : cases) {
        // The far half always answers channel id 2. Against 7 it is kept as "2"; against an equal
        // 2 the found device shows "-1" instead.
        nearDoc.setChannelId(c.nearChannelId);
        // The first scan leaves this link behind. With it still there the near side would count as
        // complete and the second case would find nothing new.
        nearDoc.getCfgChangeable()->getMeta().getLink().erase("router");
        w.startScan();
        const json::Value* far = w.foundDevice(hexId(kFarId));
        ASSERT_NE(far, nullptr) << c.name;
        const json::Value& meta = *far->findProperty("meta");
        EXPECT_EQ(c.farChannelId, meta.findProperty("address")->findProperty("channelId")->stringify(0)) << c.name;
        EXPECT_EQ("R", meta.findProperty("label")->asString()) << c.name << ": the near side's label";
        std::string nearLink;
        EXPECT_TRUE(driver::Document::getLinkFromObject(nearDoc.getCfg(), "router", nearLink));
        // The link runs both ways: the near document points to the handle of the found device, and
        // the found device points to the URI of the near document.
        EXPECT_EQ("/~/" + meta.findProperty("handle")->stringify(0), nearLink) << c.name;
        const json::Value* farLink = meta.findProperty("link")->findProperty("router");
        ASSERT_NE(farLink, nullptr) << c.name;
        EXPECT_EQ(nearDoc.getUri().toString(), farLink->asString()) << c.name;
        EXPECT_EQ(DriverDeviceProperties::RS_Near, nearDoc.getRouterSide());
        w.stopScan();
    }
}

TEST_F(Created, WithoutLonScannerNoFarSideIsLookedFor) {
    (void)w.ni->deleteFb("scanner");
    DriverDevice& nearDoc = w.s.addDevice(R"({"type":"/~/type/dev/LON/RouterLt","label":"R","uniqueId":")" +
                                          hexId(kRouterId) + R"(","programId":"80:00:01:01:01:00:04:01",)" +
                                          testing::domainAddress(4, 1) + "}");
    // Forgets traffic from setting up the document, so that only messages caused by the call below
    // are counted.
    change(kRouterId, [](LtSimDevice& d) { d.received.clear(); });
    driver().addExternalRouterFarSide(nearDoc);
    LtSimNetwork::drain();
    EXPECT_TRUE(testing::simDevice(LtUniqueId(kRouterId)).received.empty());
    std::string link;
    EXPECT_FALSE(driver::Document::getLinkFromObject(nearDoc.getCfg(), "router", link));
}

// The options stay set from case to case, so the ISI DRUM case without its option runs while
// createFromServicePin is still true. That shows the two options act independently.
TEST_F(Created, ServicePinsAndIsiDrumCreateOnlyWhenTheScannerAsks) {
    const struct {
        const char* name;
        bool servicePin;
        bool option;
    } cases[] = {
        {"service pin without createFromServicePin", true, false},
        {"service pin with createFromServicePin", true, true},
        {"ISI DRUM without createFromISIDRUM", false, false},
        {"ISI DRUM with createFromISIDRUM", false, true},
    };
    for (const auto& c : cases) {
        w.scanner->setDpValueObj(c.servicePin ? "createFromServicePin" : "createFromISIDRUM", new json::Value(c.option),
                                 nullptr, false);
        // Empties the result of the previous case; a device left in it would pass for a new one.
        w.scanner->setDpValueObj("found", new json::Value(json::JT_Object), nullptr, false);
        // The scanner takes over the datapoint values here, so the call must follow the change of
        // the option and precede the message.
        w.scanner->loadOptions();
        if (c.servicePin) {
            ServicePinMessage m(w.ni->getNeuronId(), NeuronId(kPlainId), progId(kPlainProgramId));
            LonDriverTestAccess::process(driver(), m);
        } else {
            IsiDrumMessage m(NeuronId(kPlainId), DomainId("42"));
            m.programId = progId(kPlainProgramId);
            LonDriverTestAccess::process(driver(), m);
            // The domain is remembered in both ISI DRUM cases, whether or not a device is created.
            EXPECT_EQ("42", driver().getLastIsiDrumDomain().toString()) << c.name;
        }
        const json::Value* found = w.foundDevice(hexId(kPlainId));
        EXPECT_EQ(c.option, found != nullptr) << c.name;
        if (found != nullptr) {
            EXPECT_EQ("42", found->findProperty("meta")->findProperty("address")->findProperty("domain")->findProperty(
                                "0")->findProperty("domainId")->asString())
                << c.name << ": filled from the device's answers";
        }
    }
}

// Entries are keyed by a running number from 1. After 300 messages the newest 256 remain, keys 45
// to 300, so 44 is the last one dropped.
TEST_F(Created, ServicePinMessagesKeepsTheNewest256Senders) {
    w.scanner->setDpValueObj("servicePinMessages", new json::Value(json::JT_Object), nullptr, false);
    uint8_t sender[6] = {0x00, 0xD0, 0x72, 0x00, 0x00, 0x00};
    for (int i = 0; i < 300; ++i) {
        // The counter is spread over two bytes because 300 senders do not fit into one. The last,
        // 299, is 0x012B and gives the ID ending in 012B under key 300.
        sender[4] = static_cast<uint8_t>(i >> 8);
        sender[5] = static_cast<uint8_t>(i);
        ServicePinMessage m(w.ni->getNeuronId(), NeuronId(sender), progId(kPlainProgramId));
        LonDriverTestAccess::process(driver(), m);
    }
    const json::Value* list = w.scanner->getDpValueObj("servicePinMessages");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(256u, list->getPropertyMap().size());
    EXPECT_EQ(nullptr, list->findProperty("44")) << "the oldest went";
    ASSERT_NE(nullptr, list->findProperty("300"));
    EXPECT_EQ("00D07200012B", list->findProperty("300")->findProperty("uniqueId")->asString());
}

// Sends the driver one configuration message per NV and checks type, value, label and block of the
// datapoint that appears on the NI.
TEST_F(Created, AnOwnNvBecomesADatapointOfItsBlock) {
    // Loads the type definitions by which index 105 becomes SNVT_temp_p; index 4000 has none and
    // falls back to raw hex.
    w.s.f.useTypes(std::string(TESK_TEST_DIR) + "/../../varkind/res/driver/LON/varkind");
    DriverDevice& ni = *w.ni;
    schema::fragment::DeviceFb block;
    base::JsonParsingStack stack;
    ASSERT_TRUE(block.fromJson(testing::json(R"({"meta":{"label":"Block[3]","handle":3}})"), stack));
    ASSERT_NE(nullptr, ni.addFb("3", &block));
    // A name without a block number, such as "x" or "nvoTemp", needs a block to go to. The virtual
    // one is added only if the NI has none that takes such names.
    if (ni.getFbForDpName("x") == nullptr) {
        schema::fragment::DeviceFb virtualBlock;
        ASSERT_TRUE(virtualBlock.fromJson(testing::json(R"({"meta":{"handle":-2}})"), stack));
        ASSERT_NE(nullptr, ni.addFb("virtual", &virtualBlock));
    }
    const struct {
        const char* name;
        const char* nvName;
        int snvt;
        bool plain;
        const char* valueType;
        bool hasValue;
        const char* label;
        // Follows the plain flag in these cases: 1 where it is true, 2 where it is false.
        int dynamicType;
    } cases[] = {
        {"known type: its value type and a zero value", "nvoTemp", 105, true,
         "/~/type/value/LON/0000000000000000-0/SNVT_temp_p", true, "nvoTemp", 1},
        {"unknown type index: raw hex, no value", "nvoOdd", 4000, false, "/~/type/value/rawHex", false, "nvoOdd", 2},
        {"name with _3: block 3, its bracket number simplifies the name", "nvoLamp_3", 105, true,
         "/~/type/value/LON/0000000000000000-0/SNVT_temp_p", true, "(simplified)", 1},
    };
    int index = 40;
    for (const auto& c : cases) {
        DpCfgMessage m;
        m.add = true;
        m.name = c.nvName;
        m.typeName = "T";
        m.length = 2;
        m.snvtIndex = c.snvt;
        // Counts up before use, giving 41, 42 and 43. The distinct indexes let the lookup below
        // find the datapoint of this very case.
        m.nvIndex = ++index;
        m.plain = c.plain;
        m.direction = 2;
        // Names the NI itself as host, so the datapoint is created on the driver's own device,
        // where it is looked up afterwards.
        m.hostNeuronId = ni.getNeuronId();
        LonDriverTestAccess::process(driver(), m);
        std::string key;
        auto* dp = dynamic_cast<DriverDp*>(ni.getDpByNvIndex(index, key));
        ASSERT_NE(dp, nullptr) << c.name;
        EXPECT_EQ(c.valueType, dp->getValueType()) << c.name;
        EXPECT_EQ(c.hasValue, !dp->getCurrentValue().isNull()) << c.name;
        if (c.hasValue) {
            EXPECT_EQ(0.0, dp->getCurrentValue().asDouble()) << c.name;
        }
        EXPECT_EQ(c.dynamicType, static_cast<int>(dp->getCfg()->getCfg().getDynamicType())) << c.name;
        EXPECT_EQ(2, dp->getCfg()->getCfg().getLength()) << c.name;
        const std::string* label = dp->getCfg()->getCfg().getLabel();
        ASSERT_NE(label, nullptr) << c.name;
        // "(simplified)" is a marker in the table and not an expected label. For nvoLamp_3 the
        // test asks only that the datapoint sits in block "3" and that its label is no longer the
        // full NV name.
        if (std::string(c.label) == "(simplified)") {
            EXPECT_EQ("3", ni.getFbId(*dp->getFb())) << c.name;
            EXPECT_NE(c.nvName, *label) << c.name;
        } else {
            EXPECT_EQ(c.label, *label) << c.name;
        }
    }
}

}  // namespace
}  // namespace tesk::lon_driver
