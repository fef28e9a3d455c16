/*
 * Drives parseArgs with made-up command lines and checks the result code, the text on the two
 * output streams and the fields left in the Runner. Argv supplies writable arguments, parse() runs
 * the parser on them with both streams captured, and the tests then query the same Runner and
 * Argv. A result of -1 means the arguments were accepted, while 0 and 1 end the run with help or
 * an error. The fixture lowers the process-wide log level for a test and puts it back afterwards;
 * the tests of cleanLibraryName and addOption do without parseArgs.
 */
#include "runner/ParseArgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runner/Runner.h"
#include "tesk/base/Logger.h"

namespace tesk::runner {
namespace {

// argv as main gets it: writable texts the parser may change.
class Argv {
public:
    // The program name takes index 0, so args[0] becomes argv[1]. Every text is copied with its
    // closing NUL, and the pointer list ends with a null pointer as the language requires of argv.
    explicit Argv(const std::vector<std::string>& args) {
        _storage.push_back(std::vector<char>{'r', 'u', 'n', 'n', 'e', 'r', '\0'});
        for (const std::string& arg : args) _storage.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
        for (auto& s : _storage) _pointers.push_back(s.data());
        _pointers.push_back(nullptr);
    }
    // The closing null pointer is not counted: {"--help"} gives three pointers and an argc of 2.
    int argc() const { return static_cast<int>(_pointers.size()) - 1; }
    char** argv() { return _pointers.data(); }
    // The argument as the process would now show it (up to its first NUL).
    std::string at(int i) const { return _pointers[static_cast<size_t>(i)]; }
    // Every byte of every argument, as /proc/<pid>/cmdline reads them.
    std::string allBytes() const {
        // Whole buffers are joined, NULs included, so text left behind an early NUL still shows up
        // here, whereas at() would stop before it.
        std::string all;
        for (const auto& s : _storage) all.append(s.data(), s.size());
        return all;
    }

private:
    // _pointers refers to the inner buffers, so these must not be resized once the constructor is
    // done.
    std::vector<std::vector<char>> _storage;
    std::vector<char*> _pointers;
};

struct Parsed {
    int result;
    std::string out;
    std::string err;
};

// Capturing has to start before the parser runs, and fetching the text ends it, so both streams
// are fetched even where a test looks at just one. The runner and argv are passed by reference
// because the callers inspect what parsing did to them.
Parsed parse(Runner& runner, Argv& argv) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int result = parseArgs(argv.argc(), argv.argv(), runner);
    Parsed parsed{result, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    return parsed;
}

class ParseArgsTest : public ::testing::Test {
protected:
    // The level is shared by the whole process, hence the matching store in TearDown, which also
    // runs after a failed ASSERT.
    void SetUp() override { base::Logger::_logLevel.store(base::Logger::ERROR); }
    void TearDown() override { base::Logger::_logLevel.store(base::Logger::DEBUG); }
};

TEST_F(ParseArgsTest, ResultsAndMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int result;
        const char* err;
    };
    // The err text needs to appear somewhere in stderr, not to be all of it. In the last case "-1"
    // is read as the option's value, not as another option, and is then refused by the range
    // check; 0 is still accepted, as OptionsSetTheirFields shows.
    const std::vector<Case> cases = {
        {"help wins over everything", {"--help", "--lib", "x"}, 0, "Allowed options"},
        {"lib missing", {"--port", "5"}, 1, "No lib specified\n"},
        {"lib given", {"--lib", "x"}, -1, "Library name: x\n"},
        {"number expected", {"--lib", "x", "--port", "five"}, 1, "Invalid command line"},
        {"boolean word expected", {"--lib", "x", "--mqttThreading", "maybe"}, 1, "Invalid command line"},
        {"option given twice", {"--lib", "x", "--lib", "y"}, 1, "Invalid command line"},
        {"negative value bound", {"--lib", "x", "--maxRequestValues", "-1"}, 1, "maxRequestValues must not be negative"},
    };
    for (const Case& c : cases) {
        Runner runner;
        Argv argv(c.args);
        const Parsed parsed = parse(runner, argv);
        EXPECT_EQ(c.result, parsed.result) << c.name;
        EXPECT_NE(std::string::npos, parsed.err.find(c.err)) << c.name << ": " << parsed.err;
    }
}

// The help goes to stderr. Fragments are looked up one by one, so column widths and option order
// may change freely.
TEST_F(ParseArgsTest, HelpDescribesEveryOption) {
    Runner runner;
    Argv argv({"--help"});
    const Parsed parsed = parse(runner, argv);
    for (const char* text : {"--lib arg", "path to lib to load", "--mqttThreading arg",
                             "true otherwise", "--option arg", "--wd", "--maxRequestValues arg", "default is 250000"})
        EXPECT_NE(std::string::npos, parsed.err.find(text)) << text;
}

// The results fit one pass for .so followed by one for .dll: "x.dll.so" loses both and gives "x",
// but "a.so.dll" loses only .dll and keeps "a.so". In "lib.so.1" neither ending is last, so
// nothing is cut.
TEST(CleanLibraryNameTest, CutsOnlyAFinalEnding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ZOV_driver.dll", "ZOV_driver"},        {"libx.so", "libx"},
        {"a.so.dll", "a.so"},                    {"lib.so.1", "lib.so.1"},
        {"/opt/p/echo_driver.so", "/opt/p/echo_driver"}, {"x.dll.so", "x"},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(out, cleanLibraryName(in)) << in;
}

// Each option sets its field; the others keep the runner's defaults.
TEST_F(ParseArgsTest, OptionsSetTheirFields) {
    Runner runner;
    // Directories cover both forms: "d" and "c" gain a slash, "r/" does not get a second one.
    // Unlike --lib, --option may be repeated; "a=b=c" first stores "b=c" under a, which "a=again"
    // later replaces.
    Argv argv({"--lib", "ZOV_driver.so", "--socket", "mqtt://h:1", "--port", "1885", "--cfgFile", "c.json",
               "--mqttKeepAliveTimeout", "30", "--mqttLogLevel", "2", "--mqttThreading", "false",
               "--mqttThrottleTopic", "t", "--logLevel", "info", "--mode", "tesk", "--mqttPrefix", "p", "--username",
               "u", "--dbDir", "d", "--resDir", "r/", "--confDir", "c", "--driverMode", "lns", "--flush", "on",
               "--option", "a=b=c", "--mqttConnectTimeout", "7", "--socketObjectTimeout", "5", "--option", "k=v",
               "--option", "a=again", "--maxRequestValues", "0"});
    ASSERT_EQ(-1, parse(runner, argv).result);
    EXPECT_EQ("ZOV_driver", runner.getLibraryName());
    EXPECT_EQ("mqtt://h:1", runner.getSocketPath());
    EXPECT_EQ(1885, runner.getPort());
    EXPECT_EQ("c.json", runner.getCfgFile());
    EXPECT_EQ(30, runner.getKeepAlive());
    EXPECT_EQ(2, runner.getMqttLogLevel());
    EXPECT_FALSE(runner.getMqttThreading());
    EXPECT_EQ("t", runner.getThrottleTopic());
    EXPECT_EQ("info", runner.getLogLevelName());
    EXPECT_EQ("tesk", runner.getMode());
    EXPECT_EQ("p", runner.getMqttPrefix());
    EXPECT_EQ("u", runner.getUserName());
    EXPECT_EQ("d/", runner.getDbDir());
    EXPECT_EQ("r/", runner.getResDir());
    EXPECT_EQ("c/", runner.getConfDir());
    EXPECT_EQ("lns", runner.getDriverMode());
    EXPECT_TRUE(runner.getFlush());
    EXPECT_EQ(7, runner.getMqttConnectTimeout());
    EXPECT_EQ(5, runner.getSocketObjectTimeout());
    EXPECT_EQ(0, runner.getMaxRequestValues());
    // One key=value per --option, a later one for the same key winning.
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "again"}, {"k", "v"}}), runner.getOptions());
}

TEST_F(ParseArgsTest, DefaultsWithoutOptions) {
    Runner runner;
    Argv argv({"--lib", "x"});
    ASSERT_EQ(-1, parse(runner, argv).result);
    EXPECT_TRUE(runner.getMqttThreading()) << "the library's thread is this platform's default";
    EXPECT_EQ("oribel", runner.getMode());
    EXPECT_FALSE(runner.getFlush());
    EXPECT_FALSE(runner.getWaitForDebugger());
    EXPECT_EQ(0, runner.getPort());
    EXPECT_EQ(0, runner.getMqttConnectTimeout()) << "the start does not wait for the broker";
    EXPECT_EQ(60, runner.getSocketObjectTimeout());
    EXPECT_EQ(250000, runner.getMaxRequestValues());
    // Stops the test on a shorter path, where size() - 8 would wrap around and make substr throw.
    ASSERT_GE(runner.getDbDir().size(), 8u);
    EXPECT_EQ("/config/", runner.getDbDir().substr(runner.getDbDir().size() - 8));
    EXPECT_EQ(runner.getDbDir(), runner.getConfDir());
    EXPECT_EQ('/', runner.getResDir().back());
}

// The comparison is case-sensitive, and other words simply leave flushing off with the parse still
// succeeding, unlike --mqttThreading, which rejects a word it does not know.
TEST_F(ParseArgsTest, FlushOnlyForExactlyOn) {
    for (const auto& [text, on] : std::vector<std::pair<std::string, bool>>{{"on", true}, {"On", false}, {"off", false}, {"1", false}}) {
        Runner runner;
        Argv argv({"--lib", "x", "--flush", text});
        ASSERT_EQ(-1, parse(runner, argv).result);
        EXPECT_EQ(on, runner.getFlush()) << text;
    }
}

// The notices go to stdout and do not fail the parse. An attached value stays part of the name
// shown, as in "--bar=1".
TEST_F(ParseArgsTest, UnknownOptionsAreNamedAndSkipped) {
    Runner runner;
    Argv argv({"--lib", "x", "--foo", "--bar=1", "stray"});
    const Parsed parsed = parse(runner, argv);
    EXPECT_EQ(-1, parsed.result);
    EXPECT_NE(std::string::npos, parsed.out.find("ignoring unknown option --foo\n")) << parsed.out;
    EXPECT_NE(std::string::npos, parsed.out.find("ignoring unknown option --bar=1\n")) << parsed.out;
    EXPECT_EQ(std::string::npos, parsed.out.find("stray")) << "positional arguments are not named";
}

// The password is read, then gone from the arguments in both spellings; nothing else changes.
TEST_F(ParseArgsTest, PasswordLeavesTheArguments) {
    const std::vector<std::vector<std::string>> lines = {
        {"--lib", "x", "--password", "Secret-123", "--username", "u"},
        {"--lib", "x", "--password=Secret-123", "--username", "u"},
    };
    for (const auto& line : lines) {
        Runner runner;
        Argv argv(line);
        const Parsed parsed = parse(runner, argv);
        ASSERT_EQ(-1, parsed.result);
        EXPECT_TRUE(runner.hasPassword());
        EXPECT_EQ("u", runner.getUserName());
        // Searching for the first part of the password also catches a partly overwritten one, and
        // allBytes() looks past any NUL the parser wrote.
        EXPECT_EQ(std::string::npos, argv.allBytes().find("Secret")) << line[2];
        EXPECT_EQ(std::string::npos, (parsed.out + parsed.err).find("Secret"));
        EXPECT_EQ("x", argv.at(2));
        // Counting from the end finds --username in both spellings: index 5 of 7 arguments when
        // the password stands apart, index 4 of 6 when it is joined with "=".
        EXPECT_EQ("--username", argv.at(argv.argc() - 2));
    }
}

TEST(RunnerOptionTest, AddOptionSplitsAtTheFirstEquals) {
    base::Logger::_logLevel.store(base::Logger::ERROR);
    Runner runner;
    // "a" has no equals sign, so it adds nothing and leaves the earlier "b=c" alone. "=v" is kept
    // under an empty key, and "k=" stores an empty value until "k=second" replaces it.
    for (const char* text : {"a=b=c", "a", "k=", "=v", "k=second"}) runner.addOption(text);
    base::Logger::_logLevel.store(base::Logger::DEBUG);
    EXPECT_EQ((std::map<std::string, std::string>{{"a", "b=c"}, {"k", "second"}, {"", "v"}}), runner.getOptions());
}

}  // namespace
}  // namespace tesk::runner
