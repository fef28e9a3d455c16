// A LON device builds its configuration from its type file or the interface file of its
// program ID when the driver runs in interface mode 1, and only then.
#include <gtest/gtest.h>

#include <string>

#include "StackFixture.h"

namespace tesk::lon_driver {
namespace {

using testing::StackFixture;

// Both flags and the block count are taken right after the device is added, so a row can tell a
// failed template lookup (one virtual block, noTemplate set) from no lookup result at all (zero
// blocks, noTemplate clear).
struct Built {
    bool virtualOnly;
    bool noTemplate;
    size_t fbs;
};

// Interface mode, driver mode and the initialised mark are set before the device is added, so that
// adding it already happens under them. Text in "more" is pasted behind the label and must
// therefore begin with a comma, as in ,"programId":"...".
Built buildDevice(StackFixture& s, const std::string& type, int interfaceMode = 1, const std::string& mode = "",
                  const std::string& more = "") {
    driver::Driver::DriverConfig config;
    config.resDir = std::string(TESK_TEST_DIR) + "/res/";
    config.interfaceMode = static_cast<driver::Driver::DriverInterfaceMode>(interfaceMode);
    s.f.driver->setDriverConfig(config);
    s.f.driver->setDriverMode(mode);
    driver::DriverTestAccess::markInitialised(*s.f.driver);
    DriverDevice& device = s.addDevice(R"({"type":")" + type + R"(","label":"Dev")" + more + "}");
    std::string key;
    const bool hasVirtual = device.getFbByIndex(DriverDevice::virtualFbIndex, key) != nullptr;
    // The size check alone would accept a single block of another kind, and the pointer check
    // alone would accept a device with template blocks too.
    return Built{hasVirtual && device.getFbs().size() == 1, device.hasStatus("noTemplate", true),
                 device.getFbs().size()};
}

TEST(DeviceTemplates, TheTypePathOrTheProgramIdGivesTheConfiguration) {
    const struct {
        const char* name;
        const char* type;
        int interfaceMode;
        const char* driverMode;
        const char* more;
        bool built;
    } cases[] = {
        {"an interface file below the resource folder", "/~/type/dev/LON/Maker/dynamic.xif", 1, "", "", true},
        {"the extension in capitals is an interface file too", "/~/type/dev/LON/Maker/Upper.XIF", 1, "", "", true},
        {"no such file and no program ID: only the virtual block", "/~/type/dev/LON/Maker/missing.xif", 1, "", "", false},
        {"no such file: the interface file of the program ID", "/~/type/dev/LON/Maker/missing.xif", 1, "",
         R"(,"programId":"9F:FF:FF:05:00:0A:04:73")", true},
        {"a program ID no interface file has", "/~/type/dev/LON/Maker/missing.xif", 1, "",
         R"(,"programId":"9F:FF:FF:05:00:0A:04:7F")", false},
        {"a path out of the resource folder names no file", "/~/type/dev/LON/../../../res/type/dev/LON/Maker/dynamic.xif",
         1, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stack for each row keeps the driver settings and devices of one case out of the
        // next.
        StackFixture s;
        const Built b = buildDevice(s, c.type, c.interfaceMode, c.driverMode, c.more);
        EXPECT_EQ(!c.built, b.noTemplate);
        EXPECT_EQ(!c.built, b.virtualOnly);
        if (c.built) {
            // The count has to exceed one because the virtual block is part of it.
            EXPECT_GT(b.fbs, 1u) << "the interface file's blocks";
        }
    }
}

TEST(DeviceTemplates, NothingIsBuiltOutsideInterfaceModeOneOrInModeLns) {
    // Passing both texts through make_pair turns them into const char*, which gives the two pairs
    // one type, as the braced list requires.
    for (const auto& c : {std::make_pair(0, ""), std::make_pair(1, "lns")}) {
        SCOPED_TRACE(c.second);
        StackFixture s;
        const Built b = buildDevice(s, "/~/type/dev/LON/Maker/dynamic.xif", c.first, c.second);
        // Zero means that even the virtual block is missing, unlike a failed lookup in mode 1,
        // which leaves that one block.
        EXPECT_EQ(0u, b.fbs);
        EXPECT_FALSE(b.noTemplate);
    }
}

TEST(DeviceTemplates, RoutersCountAsBuiltAndTheVirtualBlockIsAddedOnce) {
    StackFixture s;
    // The router type names no interface file, yet noTemplate must stay clear for it.
    const Built b = buildDevice(s, "/~/type/dev/LON/RouterLt");
    EXPECT_FALSE(b.noTemplate);
    for (const auto& entry : s.f.driver->getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        ASSERT_NE(nullptr, device);
        EXPECT_FALSE(device->createVirtualFb()) << "a second call adds nothing";
        std::string key;
        ASSERT_NE(nullptr, device->getFbByIndex(DriverDevice::virtualFbIndex, key));
        EXPECT_EQ("VirtualFb", key);
    }
}

TEST(DeviceTemplates, TypeFilesStayInsideTheResourceFolder) {
    const struct {
        const char* type;
        const char* file;
    } cases[] = {
        {"/~/type/dev/LON/M/x.xif", "/r/type/dev/LON/M/x.xif"},
        {"/~/type/dev/LON/../../x.xif", ""},
        {"/~//etc/passwd", ""},
        {"/type/dev/LON/M/x.xif", ""},
    };
    // The leading /~/ is replaced by the resource folder, so /~/type/dev/LON/M/x.xif gives
    // /r/type/dev/LON/M/x.xif. Parent steps, a second slash behind the prefix and a missing prefix
    // each give an empty name.
    for (const auto& c : cases) EXPECT_EQ(c.file, DriverDevice::typeFileFor(c.type, "/r/")) << c.type;
    // The explicit length 6 keeps the zero byte and the b behind it in the string; without it the
    // text would end at /~/a and the case would test nothing special.
    EXPECT_EQ("", DriverDevice::typeFileFor(std::string("/~/a\0b", 6), "/r/"));
}

}  // namespace
}  // namespace tesk::lon_driver
