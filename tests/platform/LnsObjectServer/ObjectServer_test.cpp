// The object-server stand-in as its callers see it: the sample description, the objects it
// gives, the loader's refusals, faults, and the platform calls around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/LnsObjectServer/LnsComError.h"
#include "platform/LnsObjectServer/LnsPlatform.h"
#include "platform/LnsObjectServer/LnsSimControl.h"
#include "tesk/json/Converter.h"
#include "tesk/json/Value.h"

namespace lns {
namespace {

using tesk::json::Value;

const std::string samplePath = std::string(TESK_TEST_DIR) + "/../../../scripts/demo/lns-two-networks.json";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Value sample() {
    Value v;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(readFile(samplePath), v));
    return v;
}

// The HRESULT a call raises; 0 when it raises nothing.
template <class F>
int32_t raised(F f) {
    try {
        f();
    } catch (const ComError& error) {
        return error.hresult;
    }
    return 0;
}

std::shared_ptr<ObjectServer> serverOf(Platform& platform) {
    std::shared_ptr<ClassObject> factory;
    EXPECT_EQ(platform.getClassObject(factory), S_Ok);
    std::shared_ptr<ObjectServer> server;
    if (factory) {
        EXPECT_EQ(factory->createInstance(server), S_Ok);
    }
    return server;
}

struct SampleFixture : ::testing::Test {
    SampleFixture() {
        platform.setDescriptionFile(samplePath);
        server = serverOf(platform);
    }
    std::shared_ptr<Network> network(int32_t index) { return server->networks()->item(index); }

    Platform platform;
    std::shared_ptr<ObjectServer> server;
};

TEST_F(SampleFixture, TheSampleIsTheDemoDatabase) {
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(Platform::toNarrow(server->version()), "3.27");
    EXPECT_FALSE(server->isOpen());
    std::shared_ptr<Networks> networks = server->networks();
    ASSERT_EQ(networks->count(), 2);
    EXPECT_EQ(Platform::toNarrow(networks->item(1)->name()), "North");
    EXPECT_EQ(Platform::toNarrow(networks->item(2)->name()), "South");
    for (int32_t bad : {0, 3, -1}) EXPECT_EQ(raised([&] { networks->item(bad); }), DispE_BadIndex) << bad;

    std::shared_ptr<Network> north = network(1);
    EXPECT_EQ(north->handle(), 1);
    std::shared_ptr<System> system = north->systems()->item(Variant::integer(1));
    EXPECT_EQ(Platform::toNarrow(system->domainId()), "A1B2C3");
    EXPECT_EQ(raised([&] { north->systems()->item(Variant::integer(2)); }), DispE_BadIndex);
    std::shared_ptr<Channels> channels = north->channels();
    ASSERT_EQ(channels->count(), 2);
    std::shared_ptr<Channel> hall = channels->item(1);
    EXPECT_EQ(hall->transceiverId(), 4);
    EXPECT_EQ(hall->devices()->count(), 3);
    EXPECT_EQ(Platform::toNarrow(hall->devices()->item(3)->name()), "K\xc3\xbc" "che Licht");
    EXPECT_EQ(Platform::toNarrow(hall->devices()->item(2)->deviceTemplate()->templateText()), "pump.json");
    EXPECT_EQ(hall->devices()->item(1)->deviceTemplate(), nullptr);
    EXPECT_EQ(channels->item(2)->transceiverId(), -1);

    std::shared_ptr<NetworkInterfaces> interfaces = north->networkInterfaces();
    ASSERT_NE(interfaces, nullptr);
    EXPECT_EQ(interfaces->item(1)->deviceHandle(), 1);
    EXPECT_EQ(network(2)->networkInterfaces(), nullptr);
}

TEST_F(SampleFixture, ObjectsAreSharedBetweenTheirCollections) {
    std::shared_ptr<Network> north = network(1);
    std::shared_ptr<Channel> hall = north->channels()->item(1);
    std::shared_ptr<Channel> yard = north->channels()->item(2);
    // The router has a side on both channels: both list it, as one object.
    ASSERT_EQ(hall->routers()->count(), 1);
    ASSERT_EQ(yard->routers()->count(), 1);
    std::shared_ptr<Router> router = hall->routers()->item(1);
    EXPECT_EQ(router.get(), yard->routers()->item(1).get());
    EXPECT_EQ(router->routerClass(), 4);
    EXPECT_EQ(router->sideA()->channel().get(), yard.get());
    EXPECT_EQ(router->sideB()->channel().get(), hall.get());

    std::shared_ptr<Subsystems> top = north->systems()->item(Variant::integer(1))->subsystems();
    ASSERT_EQ(top->count(), 4);
    std::shared_ptr<Subsystem> hallSubsystem = top->item(2);
    EXPECT_EQ(Platform::toNarrow(hallSubsystem->name()), "Hall");
    EXPECT_EQ(hallSubsystem->devices()->item(1).get(), hall->devices()->item(2).get());
    EXPECT_EQ(hallSubsystem->routers()->item(1).get(), router.get());
    EXPECT_EQ(Platform::toNarrow(hallSubsystem->subsystems()->item(1)->name()), "Lights");
    EXPECT_EQ(top->item(4)->devices()->count(), 0);

    // A pointer keeps the database alive after the platform has gone.
    std::shared_ptr<Device> pump = hallSubsystem->devices()->item(1);
    server.reset();
    EXPECT_EQ(Platform::toNarrow(pump->name()), "Pump 1");
}

TEST_F(SampleFixture, LocaleEntriesAreReadEvenAndWrittenOddWithTheirType) {
    std::shared_ptr<Locales> locales = server->locales();
    EXPECT_EQ(raised([&] { locales->item(Variant::text(u"ILON_LOCALES")); }), DispE_BadIndex);
    EXPECT_EQ(raised([&] { locales->item(Variant::i4(5)); }), DispE_BadIndex);
    std::shared_ptr<Locale> english = locales->item(Variant::i4(1));
    EXPECT_EQ(english.get(), locales->item(Variant::text(u"ENGLISH_US")).get());
    EXPECT_EQ(english->get(2).number, 1033);
    EXPECT_EQ(english->get(6).str, u"/");
    EXPECT_EQ(english->get(36).type, Variant::VT_I4);

    english->put(7, Variant::text(u"."));
    EXPECT_EQ(english->get(6).str, u".") << "entries 6 and 7 are one property";
    english->put(37, Variant::i4(7));
    EXPECT_EQ(english->get(36).number, 7);
    const struct {
        int32_t entry;
        Variant value;
        int32_t hresult;
    } cases[] = {
        {7, Variant::i2(1), DispE_TypeMismatch},   {37, Variant::i2(7), DispE_TypeMismatch},
        {3, Variant::i4(1), DispE_TypeMismatch},   {3, Variant::text(u"x"), DispE_TypeMismatch},
        {6, Variant::text(u"x"), DispE_MemberNotFound}, {43, Variant::i2(1), DispE_MemberNotFound},
        {3, Variant::i2(1), S_Ok},
    };
    for (const auto& c : cases) EXPECT_EQ(raised([&] { english->put(c.entry, c.value); }), c.hresult) << c.entry;
    EXPECT_EQ(raised([&] { english->get(3); }), DispE_MemberNotFound);

    std::shared_ptr<Locale> added = locales->add(u"ILON_LOCALES");
    EXPECT_EQ(added.get(), locales->item(Variant::i4(5)).get());
    EXPECT_EQ(raised([&] { locales->add(u"ILON_LOCALES"); }), E_Fail);
    server->setCurrentLocale(added);
    EXPECT_EQ(SimControl::currentLocale(platform), "ILON_LOCALES");
}

TEST_F(SampleFixture, TheCatalogFindsFilesByProgramIdScopeAndKind) {
    std::shared_ptr<ResourceCatalog> catalog;
    ASSERT_EQ(platform.createCatalog(catalog), S_Ok);
    int32_t handle = 0;
    EXPECT_EQ(catalog->open(u"C:\\LnsDemo\\types", 1, handle), 0);
    char16_t name[1024] = {};
    int32_t a = 0;
    int32_t b = 0;
    EXPECT_EQ(catalog->findFile(handle, u"9FFFFF0A00000001", 1, 2, 0, name, 1024, a, b), 0);
    EXPECT_EQ(std::u16string(name), u"STANDARD.FMT");
    EXPECT_NE(catalog->findFile(handle, u"9FFFFF0A00000001", 2, 2, 0, name, 1024, a, b), 0);
    EXPECT_NE(catalog->findFile(handle + 1, u"9FFFFF0A00000001", 1, 2, 0, name, 1024, a, b), 0);
    // A short buffer gets what fits, terminated.
    char16_t shortName[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(catalog->findFile(handle, u"9FFFFF0A00000001", 1, 2, 0, shortName, 4, a, b), 0);
    EXPECT_EQ(std::u16string(shortName), u"STA");
}

// ---- the loader ------------------------------------------------------------------------------

std::string refusalOf(const std::string& text) {
    Platform platform;
    std::string error;
    EXPECT_FALSE(SimControl::loadDescription(platform, text, &error)) << text.substr(0, 300);
    std::shared_ptr<ClassObject> factory;
    EXPECT_EQ(platform.getClassObject(factory), RegDbE_ClassNotReg) << "a refused description is not installed";
    EXPECT_EQ(factory, nullptr);
    return error;
}

// The sample with one change at a JSON path.
std::string sampleWith(const std::function<void(Value&)>& change) {
    Value v = sample();
    change(v);
    return v.stringify();
}

TEST(LnsDescription, RefusalsNameTheJsonPath) {
    const struct {
        const char* name;
        std::function<void(Value&)> change;
        const char* expected;  // the start of the reason
    } cases[] = {
        {"16-bit value", [](Value& v) { v["networks"][0]["channels"][1]["handle"] = Value(70000); },
         "networks[0].channels[1].handle: 70000 is no 16-bit value"},
        {"16-bit node id", [](Value& v) { v["networks"][0]["channels"][0]["devices"][0]["nodeId"] = Value(-32769); },
         "networks[0].channels[0].devices[0].nodeId: -32769"},
        {"duplicate channel", [](Value& v) { v["networks"][0]["channels"][1]["handle"] = Value(1); },
         "networks[0].channels[1].handle: handle 1 twice"},
        {"duplicate device", [](Value& v) { v["networks"][0]["channels"][1]["devices"][0]["handle"] = Value(2); },
         "networks[0].channels[1].devices[0].handle: handle 2 twice"},
        {"unknown side channel", [](Value& v) { v["networks"][0]["routers"][0]["sideA"]["channel"] = Value(9); },
         "networks[0].routers[0].sideA.channel: no channel has handle 9"},
        {"both sides on one", [](Value& v) { v["networks"][0]["routers"][0]["sideA"]["channel"] = Value(1); },
         "networks[0].routers[0]: both sides on channel 1"},
        {"unknown member device",
         [](Value& v) { v["networks"][0]["system"]["subsystems"][1]["subsystems"][0]["devices"][0] = Value(9); },
         "networks[0].system.subsystems[1].subsystems[0].devices[0]: names no device"},
        {"unknown member router",
         [](Value& v) { v["networks"][0]["system"]["subsystems"][1]["routers"][0] = Value(8); },
         "networks[0].system.subsystems[1].routers[0]: names no router"},
        {"unknown fault path",
         [](Value& v) { v["faults"][0]["at"] = Value("networks[0].channels[5].name"); },
         "faults[0].at: 'networks[0].channels[5].name' names no member"},
        {"unknown fault member",
         [](Value& v) { v["faults"][0]["at"] = Value("networks[0].channels[1].colour"); },
         "faults[0].at: 'networks[0].channels[1].colour' names no member"},
        {"long text", [](Value& v) { v["networks"][1]["description"] = Value(std::string(1024, 'x')); },
         "networks[1].description: text longer than 1023"},
        {"wrong type", [](Value& v) { v["networks"][1]["handle"] = Value("2"); }, "networks[1].handle: is no integer"},
        {"locale entry", [](Value& v) { v["objectServer"]["locales"][0]["values"]["3"] = Value(1); },
         "objectServer.locales[0].values.3: is no read entry"},
        {"locale type", [](Value& v) { v["objectServer"]["locales"][0]["values"]["6"] = Value(1); },
         "objectServer.locales[0].values.6: is no text"},
    };
    for (const auto& c : cases) {
        const std::string error = refusalOf(sampleWith(c.change));
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.name << ": " << error;
    }
    // The writer would mend bytes that are no UTF-8: replace them in the text itself.
    std::string raw = readFile(samplePath);
    raw.replace(raw.find("\"South\""), 7, "\"\xff\xfe\"");
    EXPECT_EQ(refusalOf(raw), "networks[1].name: is no UTF-8 text");
    // A text of 1023 units is still taken.
    Platform platform;
    EXPECT_TRUE(SimControl::loadDescription(
        platform, sampleWith([](Value& v) { v["networks"][1]["description"] = Value(std::string(1023, 'x')); })));
}

TEST(LnsDescription, SizeAndNestingAreBounded) {
    std::string deep = "{\"networks\":[{\"name\":\"N\",\"x\":";
    for (int i = 0; i < 70; ++i) deep += "[";
    for (int i = 0; i < 70; ++i) deep += "]";
    deep += "}]}";
    const std::string tooDeep = refusalOf(deep);
    EXPECT_EQ(tooDeep.rfind("networks[0].x[0][0]", 0), 0u) << tooDeep;
    EXPECT_NE(tooDeep.find("nested deeper than 64 levels"), std::string::npos) << tooDeep;
    std::string huge = "{\"installPath\":\"" + std::string(16u * 1024u * 1024u, 'x') + "\"}";
    EXPECT_NE(refusalOf(huge).find("larger than 16 MiB"), std::string::npos);
    for (const char* text : {"", "[]", "{", "{\"networks\":7}", "{\"networks\":[7]}"})
        EXPECT_FALSE(refusalOf(text).empty()) << text;
}

TEST(LnsDescription, AMissingFileIsNotInstalledAndIsReadOnlyAtTheClassRequest) {
    Platform platform;
    std::shared_ptr<ClassObject> factory;
    EXPECT_EQ(platform.getClassObject(factory), RegDbE_ClassNotReg) << "no file named";
    platform.setDescriptionFile("/nonexistent/lns.json");
    EXPECT_EQ(platform.getClassObject(factory), RegDbE_ClassNotReg);
    EXPECT_NE(SimControl::refusal(platform).find("/nonexistent/lns.json"), std::string::npos);
    platform.setDescriptionFile(samplePath);
    EXPECT_EQ(platform.getClassObject(factory), S_Ok);
    EXPECT_EQ(SimControl::refusal(platform), "");
}

// ---- faults ----------------------------------------------------------------------------------

TEST(LnsDescription, FaultsRaiseAtTheirMemberAsOftenAsTold) {
    Platform platform;
    ASSERT_TRUE(SimControl::loadDescription(platform, sampleWith([](Value& v) {
        v["faults"][0]["at"] = Value("networks[0].channels[0].devices[1].template");
        v["faults"][0]["hresult"] = Value(2147500037LL);  // 0x80004005 as written unsigned
        v["faults"][0]["times"] = Value(1);
        v["faults"][1]["at"] = Value("networks.count");
        v["faults"][1]["hresult"] = Value(-2147220991);
        v["faults"][2]["at"] = Value("networks[0].system.subsystems[1].devices");
        v["faults"][2]["hresult"] = Value(-2147220990);
    })));
    std::shared_ptr<ObjectServer> server = serverOf(platform);
    std::shared_ptr<Networks> networks = server->networks();
    EXPECT_EQ(raised([&] { networks->count(); }), -2147220991);
    std::shared_ptr<Network> north = networks->item(1);
    std::shared_ptr<Device> pump = north->channels()->item(1)->devices()->item(2);
    EXPECT_EQ(raised([&] { pump->deviceTemplate(); }), E_Fail);
    EXPECT_EQ(raised([&] { pump->deviceTemplate(); }), 0) << "times 1";
    std::shared_ptr<Subsystem> hall = north->systems()->item(Variant::integer(1))->subsystems()->item(2);
    EXPECT_EQ(raised([&] { hall->devices(); }), -2147220990);
    EXPECT_EQ(raised([&] { hall->routers(); }), 0);
}

// ---- the platform calls ----------------------------------------------------------------------

TEST(LnsPlatform, RegistrationIsRecordedAndStartsNothing) {
    const struct {
        bool registered;
        bool onRetry;
        bool availableAfter;
    } cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        Platform platform;
        ASSERT_TRUE(SimControl::loadDescription(platform, sampleWith([&](Value& v) {
            v["objectServer"]["registered"] = Value(c.registered);
            v["objectServer"]["registersOnRetry"] = Value(c.onRetry);
        })));
        std::shared_ptr<ClassObject> factory;
        EXPECT_EQ(platform.getClassObject(factory) == S_Ok, c.registered);
        const int64_t process =
            platform.startProcess("open", "regsvr32.exe", "/s \"C:\\LnsDemo\\bin\\lcaobjsv.ocx\"", 1);
        EXPECT_EQ(platform.waitForProcess(process, 2000), 0);
        EXPECT_EQ(platform.getClassObject(factory) == S_Ok, c.availableAfter);
        const std::vector<std::string> journal = SimControl::journal(platform);
        EXPECT_NE(std::find(journal.begin(), journal.end(),
                            "ShellExecute open regsvr32.exe /s \"C:\\LnsDemo\\bin\\lcaobjsv.ocx\" 1"),
                  journal.end());
        EXPECT_NE(std::find(journal.begin(), journal.end(), "WaitForSingleObject 1 2000"), journal.end());
    }
}

TEST(LnsPlatform, TheRegistryGivesThePathUpTo259Bytes) {
    const struct {
        std::size_t length;
        bool readable;
    } cases[] = {{10, true}, {259, true}, {260, false}};
    for (const auto& c : cases) {
        Platform platform;
        ASSERT_TRUE(SimControl::loadDescription(
            platform, sampleWith([&](Value& v) { v["installPath"] = Value(std::string(c.length, 'p')); })));
        std::string path = "old";
        EXPECT_EQ(platform.readRegistryText("SOFTWARE\\LonWorks", "LonWorks Path", path), c.readable) << c.length;
        EXPECT_EQ(path.size(), c.readable ? c.length : 0u);
    }
    Platform platform;
    ASSERT_TRUE(SimControl::loadDescription(platform, sampleWith([](Value& v) { v.removeProperty("installPath"); })));
    std::string path;
    EXPECT_FALSE(platform.readRegistryText("SOFTWARE\\LonWorks", "LonWorks Path", path));
    ASSERT_TRUE(SimControl::loadDescription(platform, readFile(samplePath)));
    EXPECT_FALSE(platform.readRegistryText("SOFTWARE\\Other", "LonWorks Path", path));
    EXPECT_TRUE(platform.readRegistryText("SOFTWARE\\LonWorks", "LonWorks Path", path));
    EXPECT_EQ(path, "C:\\LnsDemo") << "backslashes stay text";
}

TEST(LnsPlatform, TextsConvertBetweenUtf8AndUtf16) {
    const struct {
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"", u""}, {"abc", u"abc"}, {"K\xc3\xbc" "che", u"K\u00fcche"}, {"\xe2\x82\xac", u"\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Platform::toWide(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(Platform::toNarrow(c.wide), c.narrow) << c.narrow;
    }
    EXPECT_EQ(Platform::toWide("a\xff" "b"), u"a\uFFFDb");
    EXPECT_EQ(Platform::toWide("\xc0\xaf"), u"\uFFFD\uFFFD") << "an overlong form is no UTF-8";
    EXPECT_EQ(Platform::toNarrow(std::u16string(1, u'\xD800')), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace lns
