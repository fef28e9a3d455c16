/*
 * Checks how Util::findXifFile walks type/dev/LON below a given folder to find the interface file
 * of a program id. The tests build small trees in a TempDir, write ids with colons into the files
 * and ask with the plain 16 digits. Both hits and misses outlive a test, so the last two bytes of
 * an id number the test and the id within it: 03:02 is the second id of the third test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "IfaceformTest.h"
#include "ifaceform/Util.h"
#include "support/LogCapture.h"
#include "tesk/base/ProgId.h"

using tesk::base::Logger;
using tesk::base::ProgId;
using tesk::ifaceform::Util;
using tesk::ifaceform::testing::TempDir;
using tesk::testing::logOf;

// The answers are kept per program id for the whole process: every test uses ids of its own.
namespace {

ProgId id(const char* text) {
    ProgId p;
    EXPECT_TRUE(p.set(std::string(text)));
    return p;
}

// Three lines are enough for a match; the number lines of a full header are not needed by the
// search.
std::string content(const std::string& progId) { return "XIF Version 4.401\nRun on now\n" + progId + "\n"; }

}  // namespace

TEST(InterfaceFileSearch, FirstFileOfTheWalkWinsAndIsKept) {
    TempDir dir;
    const std::string lon = "type/dev/LON/";
    // The file in the subfolder is written first, yet a.xif is expected, so the order of writing
    // does not decide which of the three equal ids wins.
    dir.write(lon + "b/second.xif", content("90:00:00:00:00:00:01:01"));
    dir.write(lon + "a.xif", content("90:00:00:00:00:00:01:01"));
    dir.write(lon + "c.xif", content("90:00:00:00:00:00:01:01"));
    std::string path;
    const std::string log = logOf(Logger::DEBUG, [&] {
        EXPECT_TRUE(Util::findXifFile(id("9000000000000101"), path, dir.path().c_str()));
    });
    EXPECT_EQ(path, dir.path() + "/type/dev/LON/a.xif");
    EXPECT_NE(log.find("[ifaceform::Util::getXIFFile] Found XIF file: '" + path + "' for ProgramId: 9000000000000101"),
              std::string::npos)
        << log;

    // Kept: the same answer even once the file is gone and whatever folder is asked.
    std::filesystem::remove(path);
    std::string again;
    EXPECT_TRUE(Util::findXifFile(id("9000000000000101"), again, "/nowhere"));
    EXPECT_EQ(again, path);
}

TEST(InterfaceFileSearch, WhichFilesAreSearched) {
    TempDir dir;
    const std::string lon = "type/dev/LON/";
    struct Case {
        const char* name;
        const char* file;        // below the LON folder, or a path of the test's own
        const char* written;     // the program id as written in the file
        const char* asked;
        bool found;
    };
    const Case cases[] = {
        {"upper-case extension", "deep/er/UPPER.XIF", "90:00:00:00:00:00:02:01", "9000000000000201", true},
        {"lower-case digits in the file", "lower.xif", "9f:ab:00:00:00:00:02:02", "9FAB000000000202", true},
        {"other extension", "device.xif.bak", "90:00:00:00:00:00:02:03", "9000000000000203", false},
        {"id without separators", "plain.xif", "9000000000000204", "9000000000000204", false},
        {"outside the LON folder", "../other.xif", "90:00:00:00:00:00:02:05", "9000000000000205", false},
    };
    // The whole tree exists before the first question, so each hit has to be picked out among the
    // other files. The "../" case ends up in type/dev, beside LON.
    for (const Case& c : cases) dir.write(lon + c.file, content(c.written));
    for (const Case& c : cases) {
        // The old value shows that a miss empties the path instead of leaving it alone.
        std::string path = "stale";
        EXPECT_EQ(Util::findXifFile(id(c.asked), path, dir.path().c_str()), c.found) << c.name;
        EXPECT_EQ(path, c.found ? dir.path() + "/" + lon + c.file : "") << c.name;
    }
}

TEST(InterfaceFileSearch, LinkedFoldersAreNotFollowed) {
    TempDir dir;
    TempDir elsewhere;
    elsewhere.write("linked.xif", content("90:00:00:00:00:00:03:01"));
    dir.write("type/dev/LON/own.xif", content("90:00:00:00:00:00:03:02"));
    std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() + "/type/dev/LON/link");
    std::string path;
    EXPECT_FALSE(Util::findXifFile(id("9000000000000301"), path, dir.path().c_str()));
    // The hit in the same tree proves that the walk worked, so the miss above is due to the link.
    EXPECT_TRUE(Util::findXifFile(id("9000000000000302"), path, dir.path().c_str()));
}

TEST(InterfaceFileSearch, NoFileIsRememberedToo) {
    TempDir dir;
    std::string path = "stale";
    EXPECT_FALSE(Util::findXifFile(id("9000000000000401"), path, dir.path().c_str()));
    EXPECT_EQ(path, "");
    dir.write("type/dev/LON/late.xif", content("90:00:00:00:00:00:04:01"));
    // The file is there now, but the first miss still answers for this id.
    EXPECT_FALSE(Util::findXifFile(id("9000000000000401"), path, dir.path().c_str()));
}

TEST(InterfaceFileSearch, NullFolderMeansTheWorkingFolder) {
    TempDir dir;
    dir.write("type/dev/LON/here.xif", content("90:00:00:00:00:00:05:01"));
    dir.write("type/dev/LON/empty.xif", content("90:00:00:00:00:00:05:02"));
    const std::string before = std::filesystem::current_path().string();
    // The working folder belongs to the whole process. The checks up to the change back are
    // EXPECT, so a failed one does not leave later tests in a folder that is removed with dir.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string path;
    EXPECT_TRUE(Util::findXifFile(id("9000000000000501"), path, nullptr));
    EXPECT_EQ(path, "./type/dev/LON/here.xif");
    // An id of its own is needed here: the previous one would be answered from memory without
    // looking at the empty folder name.
    EXPECT_TRUE(Util::findXifFile(id("9000000000000502"), path, ""));
    EXPECT_EQ(path, "./type/dev/LON/empty.xif");
    ASSERT_EQ(chdir(before.c_str()), 0);
}
