/*
 * Checks the search for a folder or a file by name below a root folder. The fixture builds a new
 * tree on disk for each test and removes it afterwards. locateFolder answers with a path relative
 * to the root, while locateFile puts the root in front, and both give empty text when nothing
 * matches. Messages are checked by capturing standard output while the log level is raised.
 */
#include "tesk/util/FileUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tesk/base/Logger.h"

namespace fs = std::filesystem;
using tesk::base::Logger;
using tesk::util::FileUtils;

namespace {

// A resource tree in a fresh temporary folder:
//   res/Alpha/Beta/Gamma/       res/Alpha/Delta (file)    res/Alpha/up -> .. (link loop)
//   res/Files/Beta.xml (file)   res/Files/Data.xml/ (folder named like a file)
//   res/Linked -> ../outside    outside/Hidden/
class FileUtilsTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/fileutils_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        _root = pattern;
        fs::create_directories(_root / "res/Alpha/Beta/Gamma");
        fs::create_directories(_root / "res/Files/Data.xml");
        fs::create_directories(_root / "outside/Hidden");
        std::ofstream(fs::path(_root / "res/Alpha/Delta").string()) << "x";
        std::ofstream(fs::path(_root / "res/Files/Beta.xml").string()) << "x";
        // Link targets are relative to the folder that holds the link: ".." in res/Alpha leads
        // back to res, and "../outside" in res leads to the sibling folder of res.
        fs::create_directory_symlink("..", _root / "res/Alpha/up");
        fs::create_directory_symlink("../outside", _root / "res/Linked");
        _res = (_root / "res").string();
    }
    // remove_all deletes links without following them, so the loop through Alpha/up does no harm
    // here.
    void TearDown() override { fs::remove_all(_root); }

    // Returns what the body prints to standard output at level DEBUG. The level is shared by the
    // whole process and is put back at the end. Captures cannot be nested, so the body must not
    // call this function.
    template <typename Body>
    static std::string logged(Body body) {
        const int32_t old = Logger::_logLevel.load();
        Logger::_logLevel.store(Logger::DEBUG);
        testing::internal::CaptureStdout();
        body();
        std::string out = testing::internal::GetCapturedStdout();
        Logger::_logLevel.store(old);
        return out;
    }

    fs::path _root;
    std::string _res;
};

}  // namespace

TEST_F(FileUtilsTest, LocateFolderFindsByNameBelowTheRoot) {
    struct Case {
        const char* name;
        bool caseSensitive;
        // Spelled as on disk, not as asked for: "GAMMA" finds Alpha/Beta/Gamma. Empty text means
        // not found.
        const char* expected;
    };
    const Case cases[] = {
        {"beta", false, "Alpha/Beta"},
        {"Beta", true, "Alpha/Beta"},
        {"beta", true, ""},
        {"GAMMA", false, "Alpha/Beta/Gamma"},
        {"alpha", false, "Alpha"},
        {"delta", false, ""},       // a file, not a folder
        {"data.XML", false, "Files/Data.xml"},
        {"Gamm", false, ""},        // no prefix matches
        {"Gamma/", false, ""},
        {"linked", false, "Linked"},  // a linked folder matches by its own name...
        {"hidden", false, ""},        // ...but the walk never enters it
        {"nowhere", false, ""},       // ends although Alpha/up loops back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileUtils::locateFolder(_res, c.name, c.caseSensitive), c.expected);
        // A slash at the end of the root must not change the answer.
        EXPECT_EQ(FileUtils::locateFolder(_res + "/", c.name, c.caseSensitive), c.expected);
    }
}

TEST_F(FileUtilsTest, LocateFileGivesTheFullPathOfARegularFile) {
    EXPECT_EQ(FileUtils::locateFile(_res, "delta", false), _res + "/Alpha/Delta");
    // The root already ends in a slash here, and the result still has just one at the joint.
    EXPECT_EQ(FileUtils::locateFile(_res + "/", "Beta.xml", true), _res + "/Files/Beta.xml");
    EXPECT_EQ(FileUtils::locateFile(_res, "beta.xml", true), "");
    EXPECT_EQ(FileUtils::locateFile(_res, "Data.xml", false), "");  // a folder, not a file
    EXPECT_EQ(FileUtils::locateFile(_res, "Gamma", false), "");
}

TEST_F(FileUtilsTest, DepthFirstWalkPrefersTheFirstListedSibling) {
    // tree/One/deep/er/Target and tree/Two/Target: the first sibling in the file system's
    // own listing wins, however deep its match lies.
    fs::create_directories(_root / "tree/One/deep/er/Target");
    fs::create_directories(_root / "tree/Two/Target");
    const std::string tree = (_root / "tree").string();
    // The order of a directory listing is unspecified, so the expected answer is taken from the
    // listing itself. It holds as long as the folder does not change between the two walks.
    const std::string first = fs::directory_iterator(tree)->path().filename().string();
    EXPECT_EQ(FileUtils::locateFolder(tree, "target", false),
              first == "One" ? "One/deep/er/Target" : "Two/Target");
}

TEST_F(FileUtilsTest, UnusableRootsGiveTheEmptyText) {
    struct Case {
        std::string dir;
        // The root as the message prints it, with a slash added at the end.
        std::string normalised;
    };
    const Case cases[] = {
        {_res + "/Alpha/Delta", _res + "/Alpha/Delta/"},  // a regular file
        {_res + "/missing", _res + "/missing/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        std::string log = logged([&] { EXPECT_EQ(FileUtils::locateFolder(c.dir, "Beta", false), ""); });
        EXPECT_NE(log.find("DEBUG - [FileUtils::locateFolder] invalid directory: " + c.normalised + "\n"),
                  std::string::npos)
            << log;
        log = logged([&] { EXPECT_EQ(FileUtils::locateFile(c.dir, "Delta", false), ""); });
        EXPECT_NE(log.find("DEBUG - [FileUtils::locateFile] invalid directory: " + c.normalised + "\n"),
                  std::string::npos)
            << log;
    }
}

TEST_F(FileUtilsTest, EmptyRootSearchesTheWorkingDirectory) {
    const fs::path old = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the checks run
    // and before TearDown deletes the tree. For an empty root the file path starts with "./",
    // while the folder path has no prefix.
    fs::current_path(_res);
    const std::string folder = FileUtils::locateFolder("", "gamma", false);
    const std::string file = FileUtils::locateFile("", "Delta", true);
    fs::current_path(old);
    EXPECT_EQ(folder, "Alpha/Beta/Gamma");
    EXPECT_EQ(file, "./Alpha/Delta");
}
