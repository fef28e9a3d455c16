/*
 * Tests the platform services around the stack: file helpers bound to the persistence folder,
 * Neuron IDs stored per application index, and report lines filtered by level. All three keep
 * process-wide settings, so each test puts back what it changed before it ends. The file test
 * works in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/LonStack/LtPlatform.h"
#include "platform/LonStack/LtReport.h"
#include "platform/LonStack/LtLtLogicalChannel.h"

namespace {

std::string tempDir() {
    // mkdtemp writes the chosen name into this array, so it must be writable and not a string
    // literal.
    char pattern[] = "/tmp/lonstack_platform_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir != nullptr ? dir : "";
}

void touch(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f != nullptr) {
        std::fclose(f);
    }
}

TEST(Platform, FileHelpersStayInsideThePersistenceFolder) {
    const std::string base = tempDir();
    ASSERT_FALSE(base.empty());
    const std::string store = base + "/ltConfig";
    ASSERT_EQ(0, mkdir(store.c_str(), 0700));
    touch(store + "/IMG3.dat");
    touch(base + "/outside.dat");
    LtPlatform::setPersistPath(store.c_str());

    struct Case {
        std::string path;
        bool exists;
    };
    // The two outside paths name a file that does exist, so only the folder check can make them
    // false.
    const std::vector<Case> cases = {
        {store + "/IMG3.dat", true},
        {store + "/IMG4.dat", false},               // missing
        {store + "/../outside.dat", false},         // climbs out
        {base + "/outside.dat", false},             // outside the folder
        {store, false},                             // the folder itself
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.exists, LtIpFileExists(c.path.c_str())) << c.path;
    }
    EXPECT_FALSE(LtIpFileExists(nullptr));
    EXPECT_FALSE(LtIpDeleteFile((store + "/../outside.dat").c_str()));
    // The refused delete must also have left the file on disk.
    EXPECT_EQ(0, access((base + "/outside.dat").c_str(), F_OK));
    EXPECT_TRUE(LtIpDeleteFile((store + "/IMG3.dat").c_str()));
    EXPECT_FALSE(LtIpDeleteFile((store + "/IMG3.dat").c_str()));

    LtPlatform::setPersistPath("");
    unlink((base + "/outside.dat").c_str());
    // rmdir takes empty folders only: IMG3.dat is already deleted, and the inner folder has to go
    // before base.
    rmdir(store.c_str());
    rmdir(base.c_str());
}

TEST(Platform, UniqueIdsPerIndex) {
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    LtUniqueId id;
    EXPECT_FALSE(LtPlatform::getUniqueId(77, id));
    LtPlatform::setUniqueId(LtUniqueId(bytes), 77);
    ASSERT_TRUE(LtPlatform::getUniqueId(77, id));
    EXPECT_EQ(LtUniqueId(bytes), id);
    LtPlatform::clearUniqueId(77);
    EXPECT_FALSE(LtPlatform::getUniqueId(77, id));
}

// The report callback is a plain function without a context argument, so the lines are collected
// in a global.
std::vector<std::string> lines;
void collect(const char* line) { lines.emplace_back(line); }

TEST(Platform, ReportLinesFollowTheLevel) {
    lines.clear();
    vxlSetReportCallback(collect);
    vxlSetReportEventLevel(1);
    { LtLtLogicalChannel missing("no-such-lon", nullptr, nullptr, true); }  // an error line
    { LtLtLogicalChannel opened("LON1", nullptr, nullptr, true); }          // a detail line
    // At level 1 the failed open is reported and the successful one is not. An assertion, because
    // lines[0] is read next.
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("no-such-lon"));
    vxlSetReportEventLevel(2);
    { LtLtLogicalChannel opened("LON1", nullptr, nullptr, true); }
    // The same successful open now adds its line: 1 + 1 = 2.
    EXPECT_EQ(2u, lines.size());
    vxlSetReportCallback(nullptr);
    vxlSetReportEventLevel(1);
}

}  // namespace
