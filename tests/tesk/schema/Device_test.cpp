/*
 * Checks the device document: the members of its meta block, the address variants, the credentials
 * and TCP/IP fragments, and the optional map of function blocks. Most cases read JSON into a
 * device that already holds all meta members, then compare the whole written text, so leftovers
 * and resets both show. Members differ in how they treat missing or mistyped input, and the tables
 * set those rules down one by one. Assignment and reading also differ, for example in what happens
 * to credentials the source lacks. The last test runs a template file through the same path.
 */
#include "tesk/schema/Device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "Fixtures_testutil.h"
#include "tesk/schema/fragment/deviceaddress/Basic.h"
#include "tesk/schema/fragment/deviceaddress/Extended.h"
#include "tesk/schema/fragment/deviceaddress/Object.h"
#include "tesk/util/JsonUtils.h"

using fixture::parse;
using fixture::read;
using tesk::json::Value;
using tesk::schema::Device;
using tesk::schema::fragment::Credentials;
using tesk::schema::fragment::DeviceAddress;
using tesk::schema::fragment::DeviceFb;
namespace deviceaddress = tesk::schema::fragment::deviceaddress;
using Meta = tesk::schema::Device::Meta;

namespace {

// Envelope members without braces, so that both fullMeta and withMeta can put further members
// behind them.
const std::string commonMeta = R"("id":8,"type":"/~/type/dev","tag":{},"status":{},"link":{},"lastUpdate":"")";

// Every member present, in the order the block writes them.
const std::string fullMeta =
    "{" + commonMeta +
    R"(,"enabled":false,"handle":5,"interface":"LON1","interfaceSpeed":"9600","hardwareType":"FTT",)"
    R"("hardwareSubType":"FT-5000","hardwareId":"hw","programId":"9FFFFF0501840460","uniqueId":"04A1B2C3D4E5",)"
    R"("replacementId":"04A1B2C3D4E6","serialNumber":"S1","modelName":"M1","location":"L1","endian":"little",)"
    R"("address":{"subnet":3,"domain":[]},"credentials":{"user":"u","password":true},)"
    R"("tcpIp":{"ethernetBandwidth":"100","address":[]},"maxDynamicFb":2,"maxDynamicDp":16})";

// Takes member text that is empty or starts with a comma, and wraps it as a complete device
// document.
std::string withMeta(const std::string& members) { return R"({"meta":{)" + commonMeta + members + "}}"; }

// Returns a device with each member of fullMeta set; a failed read is reported through EXPECT,
// since ASSERT can't be used in a function that returns a value.
Device fullDevice() {
    Device device;
    EXPECT_TRUE(read(device, parse(R"({"meta":)" + fullMeta + "}")));
    return device;
}

TEST(Device, MetaWritesUniqueIdBeforeReplacementIdAndSerialNumber) {
    Meta meta;
    // Read in another order: the block's own order decides the output.
    const std::string shuffled =
        "{" + commonMeta +
        R"(,"maxDynamicDp":16,"serialNumber":"S1","replacementId":"04A1B2C3D4E6","uniqueId":"04A1B2C3D4E5",)"
        R"("tcpIp":{"ethernetBandwidth":"100","address":[]},"credentials":{"user":"u","password":true},)"
        R"("address":{"subnet":3,"domain":[]},"endian":"little","location":"L1","modelName":"M1",)"
        R"("programId":"9FFFFF0501840460","hardwareId":"hw","hardwareSubType":"FT-5000","hardwareType":"FTT",)"
        R"("interfaceSpeed":"9600","interface":"LON1","handle":5,"enabled":false,"maxDynamicFb":2})";
    ASSERT_TRUE(read(meta, parse(shuffled)));
    // The input order differs from the order in fullMeta, so equal texts show that writing doesn't
    // depend on the order of reading.
    EXPECT_EQ(meta.stringify(), fullMeta);

    // Handle, programId, uniqueId and endian are written even when never set; the other members of
    // the block are left out until they have a value.
    EXPECT_EQ(Meta().stringify(), R"({"id":-1,"type":"","tag":{},"status":{},"link":{},"lastUpdate":"",)"
                                  R"("handle":-1,"programId":"","uniqueId":"","endian":"big"})");
}

TEST(Device, FullDocumentCopiesAndCompares) {
    const Device device = fullDevice();
    std::unique_ptr<tesk::base::JsonSchema> clone(device.clone());
    EXPECT_TRUE(clone->equals(device));
    EXPECT_EQ(clone->stringify(), R"({"meta":)" + fullMeta + "}");
    const Device& cloned = static_cast<const Device&>(*clone);
    EXPECT_NE(cloned.getMeta().getAddress(), device.getMeta().getAddress()) << "fragments are copied, not shared";
    const DeviceAddress& address = *cloned.getMeta().getAddress();
    // Copying through the base class must keep the variant, so the clone's address has to be the
    // object form again.
    EXPECT_EQ(typeid(address), typeid(deviceaddress::Object));

    // Each function changes one member of a full block to something fullMeta doesn't hold, for
    // example handle 5 to 6. Credentials and setup are edited through their pointers, which shows
    // that fragments are compared by content. The address is replaced by another variant, so its
    // class has to count too.
    const struct {
        const char* name;
        void (*change)(Meta&);
    } changes[] = {
        {"enabled", [](Meta& m) { m.clearEnabled(); }},
        {"handle", [](Meta& m) { m.setHandle(6); }},
        {"uniqueId", [](Meta& m) { m.setUniqueId("x"); }},
        {"serialNumber", [](Meta& m) { m.clearSerialNumber(); }},
        {"endian", [](Meta& m) { m.setEndian(Meta::ENDIAN_Big); }},
        {"address", [](Meta& m) { m.setAddress(new deviceaddress::Basic()); }},
        {"credentials", [](Meta& m) { m.getCredentials()->setUser("v"); }},
        {"tcpIp", [](Meta& m) { m.getTcpIp()->setEthernetBandwidth(tesk::schema::fragment::TcpIpSetup::EB_10); }},
        {"maxDynamicDp", [](Meta& m) { m.setMaxDynamicDp(17); }},
    };
    for (const auto& c : changes) {
        // A new copy for each row keeps the changes apart; the unequal result can then come from
        // that row's member alone.
        Device changed(device);
        c.change(changed.getMeta());
        EXPECT_FALSE(changed.equals(device)) << c.name;
    }
}

// The JSON kind of "address" chooses the variant; the present address goes first, whatever
// the member holds.
TEST(Device, AddressVariantFollowsTheJsonKind) {
    // An integer gives the basic form, an array the extended one and an object the object form.
    // The number 5.0 isn't an integer and is refused, whereas null removes the address without an
    // error. In the last row the kind is accepted and the content refused, so the new object stays
    // in place although the read fails.
    const struct {
        const char* member;
        const std::type_info* variant;  // null: no address
        const char* error;              // null when the read succeeds
    } cases[] = {
        {"5", &typeid(deviceaddress::Basic), nullptr},
        {"[1,2]", &typeid(deviceaddress::Extended), nullptr},
        {R"({"subnet":1})", &typeid(deviceaddress::Object), nullptr},
        {"null", nullptr, nullptr},
        {R"("5")", nullptr, "/meta/address : unsupported type: string"},
        {"5.0", nullptr, "/meta/address : unsupported type: number"},
        {"true", nullptr, "/meta/address : unsupported type: boolean"},
        {R"({"a":null})", &typeid(deviceaddress::Object), " : (no explicit fault message)"},
    };
    for (const auto& c : cases) {
        // Starts with an address in the object form, so a null pointer afterwards proves that the
        // old address was removed.
        Device device = fullDevice();
        std::string error;
        const bool ok = read(device, parse(withMeta(std::string(R"(,"address":)") + c.member)), &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.member;
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error) << c.member;
        }
        const DeviceAddress* address = device.getMeta().getAddress();
        if (c.variant == nullptr) {
            EXPECT_EQ(address, nullptr) << c.member;
        } else {
            // Ends the test before the next line, where typeid applied to a null pointer's target
            // would throw.
            ASSERT_NE(address, nullptr) << c.member;
            EXPECT_EQ(typeid(*address), *c.variant) << c.member;
        }
    }

    Meta meta;
    std::string error;
    EXPECT_FALSE(read(meta, parse(R"({"address":"x"})"), &error));
    // The path starts at the value the read was called on, so "/meta" is missing when the block is
    // read directly.
    EXPECT_EQ(error, "/address : unsupported type: string") << "read as a block of its own";
}

TEST(Device, InterfaceSpeedTexts) {
    // A known text gives its number, and any other text counts as present with the value -1:
    // "14400" is thus written back as "default". The integer 9600 isn't a text, so the member
    // becomes absent and its value 0.
    const struct {
        const char* member;
        bool present;
        int32_t value;
        const char* written;  // the member as written; null: not written
    } cases[] = {
        {R"("9600")", true, 9600, R"("9600")"},     {R"("300")", true, 300, R"("300")"},
        {R"("38400")", true, 38400, R"("38400")"},  {R"("14400")", true, -1, R"("default")"},
        {R"("default")", true, -1, R"("default")"}, {"9600", false, 0, nullptr},
        {"null", false, 0, nullptr},
    };
    for (const auto& c : cases) {
        Meta meta;
        // Sets another speed beforehand, so that an absent member at the end is the work of the
        // read and not merely the initial state.
        meta.setInterfaceSpeed(Meta::IS_4800);
        ASSERT_TRUE(read(meta, parse(std::string(R"({"interfaceSpeed":)") + c.member + "}"))) << c.member;
        EXPECT_EQ(meta.hasInterfaceSpeed(), c.present) << c.member;
        EXPECT_EQ(meta.getInterfaceSpeed(), c.value) << c.member;
        Value written;
        meta.toJson(written);
        // Looks the member up in the written object, where a null pointer means that it was left
        // out.
        const Value* speed = written.findProperty("interfaceSpeed");
        if (c.written == nullptr) {
            EXPECT_EQ(speed, nullptr) << c.member;
        } else {
            ASSERT_NE(speed, nullptr) << c.member;
            EXPECT_EQ(speed->stringify(), c.written) << c.member;
        }
    }
}

// Kept as it is: any text but "big" reads as little-endian, a missing member as big.
TEST(Device, EndianTextsOtherThanBigReadAsLittle) {
    // The comparison with "big" is case-sensitive, so "Big" reads as little. A value that isn't a
    // text, such as 2 or null, is treated like a missing member and gives big.
    const struct {
        const char* member;
        Meta::E_Endian endian;
    } cases[] = {
        {R"("big")", Meta::ENDIAN_Big},       {R"("little")", Meta::ENDIAN_Little}, {R"("Big")", Meta::ENDIAN_Little},
        {R"("middle")", Meta::ENDIAN_Little}, {R"("")", Meta::ENDIAN_Little},       {"2", Meta::ENDIAN_Big},
        {"null", Meta::ENDIAN_Big},
    };
    for (const auto& c : cases) {
        Meta meta;
        // Little is set first, so each big result must come from the read.
        meta.setEndian(Meta::ENDIAN_Little);
        ASSERT_TRUE(read(meta, parse(std::string(R"({"endian":)") + c.member + "}"))) << c.member;
        EXPECT_EQ(meta.getEndian(), c.endian) << c.member;
    }
    Meta meta;
    ASSERT_TRUE(read(meta, parse("{}")));
    EXPECT_NE(meta.stringify().find(R"("endian":"big")"), std::string::npos);
}

// Kept as it is: three absent members of a new block store values (enabled true,
// interfaceSpeed -1, hardwareType Unknown) that a block read from the same JSON does not.
TEST(Device, NewMetaDiffersFromOneReadFromTheSameJson) {
    const Meta fresh;
    Value written;
    // None of the three members is written by a new block, so the read below can only treat them
    // as missing.
    fresh.toJson(written);
    Meta readBack;
    ASSERT_TRUE(read(readBack, written));
    EXPECT_EQ(readBack.stringify(), fresh.stringify()) << "the JSON forms agree";
    EXPECT_FALSE(readBack.equals(fresh));
    EXPECT_TRUE(fresh.getEnabled());
    EXPECT_FALSE(readBack.getEnabled());
    EXPECT_EQ(fresh.getInterfaceSpeed(), Meta::IS_Default);
    // The same 0 as after any read without a usable speed; it isn't one of the stored defaults,
    // where -1 stands for the default speed.
    EXPECT_EQ(readBack.getInterfaceSpeed(), 0);
    EXPECT_EQ(fresh.getHardwareType(), tesk::schema::HT_Unknown);
    EXPECT_EQ(readBack.getHardwareType(), tesk::schema::HT_Virtual);
}

// Each source's meta read into a device that holds fullMeta.
TEST(Device, MetaReadsByMemberRule) {
    // What the block writes after its members were reset. The two limits are kept apart because a
    // missing or mistyped limit keeps its old value, here 2 and 16.
    const std::string defaults = R"(,"handle":-1,"programId":"","uniqueId":"","endian":"big")";
    const std::string limits = R"(,"maxDynamicFb":2,"maxDynamicDp":16)";
    // The strings "3" and 3.0 are no integers, so the limits stay, but 0 and -1 are taken as
    // given. Unlike a number, an unlisted text for hardwareType leaves the member present as
    // Unknown. New credentials start from defaults, so the password turns false when the source
    // names just a user. If the user is refused, the setup still has its old bandwidth "100",
    // because it is read after the credentials. An element 5 in the address list gives a default
    // address.
    const struct {
        const char* name;
        std::string source;
        const char* error;  // null when the read succeeds
        std::string written;
    } cases[] = {
        {"missing_members_reset_and_limits_kept", withMeta(""), nullptr, withMeta(defaults + limits)},
        {"members_of_another_kind_reset",
         withMeta(R"(,"enabled":1,"handle":"5","interface":5,"hardwareType":6,"programId":5,"uniqueId":[],)"
                  R"("maxDynamicFb":"3","maxDynamicDp":3.0)"),
         nullptr, withMeta(defaults + limits)},
        {"hardware_type_outside_the_table", withMeta(R"(,"hardwareType":"ftt")"), nullptr,
         withMeta(R"(,"handle":-1,"hardwareType":"Unknown","programId":"","uniqueId":"","endian":"big")" + limits)},
        {"new_credentials_and_setup_replace",
         withMeta(R"(,"credentials":{"user":"w"},"tcpIp":{"address":[{"ipV":6}]})"), nullptr,
         withMeta(defaults + R"(,"credentials":{"user":"w","password":false},"tcpIp":{"ethernetBandwidth":"Auto",)"
                             R"("address":[{"usage":"","address":"","ipV":6,"netMask":"","configMode":"DHCP"}]})" +
                  limits)},
        {"credentials_failure_names_the_member", withMeta(R"(,"credentials":{"user":5},"tcpIp":{})"),
         "/meta/credentials/user : user must be string",
         withMeta(defaults + R"(,"credentials":{"user":"","password":false},"tcpIp":{"ethernetBandwidth":"100",)"
                             R"("address":[]})" + limits)},
        {"tcpIp_elements_of_any_kind_are_addresses", withMeta(R"(,"tcpIp":{"address":[{}, 5]})"), nullptr,
         withMeta(defaults + R"(,"tcpIp":{"ethernetBandwidth":"Auto","address":[)"
                             R"({"usage":"","address":"","ipV":4,"netMask":"","configMode":"DHCP"},)"
                             R"({"usage":"","address":"","ipV":4,"netMask":"","configMode":"DHCP"}]})" + limits)},
        {"limits_taken_as_integers", withMeta(R"(,"maxDynamicFb":0,"maxDynamicDp":-1)"), nullptr,
         withMeta(defaults + R"(,"maxDynamicFb":0,"maxDynamicDp":-1)")},
    };
    for (const auto& c : cases) {
        // A full device for each row, since the expected texts depend on the limits and the setup
        // it holds.
        Device device = fullDevice();
        std::string error;
        EXPECT_EQ(read(device, parse(c.source), &error), c.error == nullptr) << c.name;
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error) << c.name;
        }
        EXPECT_EQ(device.stringify(), c.written) << c.name;
    }
}

TEST(Device, AssignKeepsCredentialsTheOtherLacks) {
    Device target = fullDevice();
    Device other;
    ASSERT_TRUE(read(other, parse(withMeta(R"(,"handle":1)"))));
    // other has no credentials, address or setup. Assignment keeps the target's credentials but
    // drops the other two, whereas reading the same JSON would drop the credentials as well.
    target = other;
    ASSERT_NE(target.getMeta().getCredentials(), nullptr);
    EXPECT_EQ(target.getMeta().getCredentials()->getUser(), "u");
    EXPECT_EQ(target.getMeta().getAddress(), nullptr) << "address and setup follow the other";
    EXPECT_EQ(target.getMeta().getTcpIp(), nullptr);
    EXPECT_FALSE(target.getMeta().hasSerialNumber());
    EXPECT_EQ(target.getMeta().getHandle(), 1);

    target.getMeta().clear();
    EXPECT_FALSE(target.getMeta().hasCredentials()) << "clear drops the credentials as well";
    // The block must equal a new one, so its stored values have to return to their initial state
    // and not just become absent.
    EXPECT_TRUE(target.getMeta().equals(Meta()));

    Credentials credentials;
    credentials.setUser("c");
    credentials.setClientName("client");
    Meta meta;
    // The reference form leaves the caller's object with the caller; the pointer form further down
    // stores the object it is given, which the test therefore must not delete.
    meta.setCredentials(credentials);
    EXPECT_EQ(meta.getCredentials()->getUser(), "c");
    auto* owned = new Credentials();
    meta.setCredentials(owned);
    EXPECT_EQ(meta.getCredentials(), owned) << "the block takes ownership";
}

TEST(Device, FunctionBlockMap) {
    Device device;
    EXPECT_FALSE(device.hasFb());
    // Through a const device an absent map is answered with the shared empty map, so callers can
    // iterate without first asking whether there is one.
    const Device& constDevice = device;
    EXPECT_EQ(&constDevice.getFb(), &Device::emptyFb);
    EXPECT_EQ(device.stringify().find(R"("fb")"), std::string::npos) << "no map, no member";

    // An absent map and an empty one are two states: from here on the member is written although
    // it has no entries.
    device.addFb();
    EXPECT_NE(device.stringify().find(R"(,"fb":{})"), std::string::npos) << "an empty map is written as {}";

    ASSERT_TRUE(read(device, parse(R"({"fb":{"a":{"meta":{"handle":1}},"b":{}}})")));
    ASSERT_EQ(constDevice.getFb().size(), 2u);
    const Device copy(device);
    EXPECT_TRUE(copy.equals(device));
    // Changes one block in the original. The copy must still report -1, the handle a new block
    // starts with.
    device.getFb()["b"]->getMeta().setHandle(9);
    EXPECT_FALSE(copy.equals(device));
    EXPECT_EQ(copy.getFb().find("b")->second->getMeta().getHandle(), -1) << "the copy owns its own blocks";

    Device without;
    // The map is removed and not merely emptied, so hasFb() must turn false.
    device = without;
    EXPECT_FALSE(device.hasFb()) << "assign deletes a map the other lacks";

    ASSERT_TRUE(read(device, parse(R"({"fb":{"a":{}}})")));
    // Null deletes the existing map here, unlike the state member of a command document, which
    // ignores null.
    ASSERT_TRUE(read(device, parse(R"({"fb":null})")));
    EXPECT_FALSE(device.hasFb());

    std::string error;
    // The null member inside the status of "b" makes the read fail. By then the new label is
    // stored and "a" is complete, and the count of 2 shows that the failing "b" stays in the map
    // too.
    EXPECT_FALSE(read(device, parse(R"({"meta":{"label":"new"},"fb":{"a":{},"b":{"meta":{"status":{"x":null}}}}})"),
                      &error));
    EXPECT_EQ(error, " : (no explicit fault message)");
    EXPECT_EQ(*device.getMeta().getLabel(), "new") << "the meta block is read before the map";
    ASSERT_TRUE(device.hasFb());
    EXPECT_EQ(device.getFb().size(), 2u) << "entries read before the failure stay";
}

// A device template as the converter writes it: reading and writing it gives the same text.
TEST(Device, TemplateFileRoundTrips) {
    Value file;
    // TESK_TEST_DIR must name the directory that holds deviceTemplate.json; without the file the
    // test stops here.
    ASSERT_TRUE(tesk::util::JsonUtils::readJsonFromFile(file, std::string(TESK_TEST_DIR) + "/deviceTemplate.json"));
    Device device;
    ASSERT_TRUE(read(device, file));
    // The texts agree only if the file lists its members in the order the device writes them and
    // spells its values the same way.
    EXPECT_EQ(device.stringify(), file.stringify());

    ASSERT_EQ(device.getFb().size(), 2u);
    const DeviceFb& sensor = *device.getFb().find("sensor")->second;
    EXPECT_EQ(sensor.getDp().size(), 2u);
    EXPECT_EQ(device.getMeta().getHardwareType(), tesk::schema::HT_TP_XF78);
    EXPECT_EQ(device.getMeta().getCredentials()->getUser(), "installer");

    // Goes through a JSON value without text in between. Both devices were filled by reading, so
    // they also agree in what absent members store, where a newly made block would differ.
    Value written;
    device.toJson(written);
    Device again;
    ASSERT_TRUE(read(again, written));
    EXPECT_TRUE(again.equals(device));
}

}  // namespace
