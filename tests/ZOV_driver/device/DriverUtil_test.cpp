/*
 * Checks the DriverUtil functions that need no LON stack: text and code conversions, program ids,
 * IP addresses, interface kinds, IP statistics, JSON files and the external tool hwtl. Most tests
 * run a table of inputs and name the failing row in the message. The tool tests place a shell
 * script called hwtl in a scratch folder at the front of PATH, so the driver's call finds that
 * script, which notes its arguments in a file for the test to read. PATH belongs to the whole
 * process, so it is put back afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/LogCapture.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Converter.h"
#include "tesk/schema/Iface.h"
#include "tesk/util/DateTimeUtils.h"

namespace {

using tesk::base::ProgId;
using tesk::lon_driver::DriverUtil;

// Mode 5 and side -1 are the results for a text that does not match. "Near" is a side but not a
// mode, so it gives 5 and 0; "learning" fails on its lower-case letter alone.
TEST(DriverUtilTest, RouterTextsMatchExactlyBothWays) {
    const struct {
        const char* text;
        int32_t mode;
        int32_t side;
    } cases[] = {
        {"Configured", 0, -1}, {"Learning", 1, -1}, {"Bridge", 2, -1},  {"Repeater", 3, -1},
        {"Near", 5, 0},        {"Far", 5, 1},       {"learning", 5, -1}, {"", 5, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mode, DriverUtil::routerModeFromString(c.text)) << c.text;
        EXPECT_EQ(c.side, DriverUtil::routerSideFromString(c.text)) << c.text;
        // Just the matched rows are converted back, because the no-match values turn into an empty
        // text and not into the input.
        if (c.mode != 5) {
            EXPECT_EQ(c.text, DriverUtil::routerModeToString(c.mode));
        }
        if (c.side != -1) {
            EXPECT_EQ(c.text, DriverUtil::routerSideToString(c.side));
        }
    }
    EXPECT_EQ("", DriverUtil::routerModeToString(5));
    EXPECT_EQ("", DriverUtil::routerSideToString(-1));
}

// The two directions are not inverses. RouterIzoT gives the id ending in 85:01, but that id is
// reported as RouterLt, a type that several ids share. The RNI id has to match to its last byte:
// with 01 instead of 00 it falls back to the plain LON type.
TEST(DriverUtilTest, ProgramIdsAndDeviceTypes) {
    const struct {
        const char* programId;
        const char* type;
    } cases[] = {
        {"80:00:01:01:01:00:04:01", "/~/type/dev/LON/RouterLt"},
        {"80:00:01:01:01:00:85:01", "/~/type/dev/LON/RouterLt"},  // the IzoT router's own id
        {"80:00:01:01:01:00:9A:01", "/~/type/dev/LON/RouterLtIp"},
        {"90:00:11:01:01:22:19:05", "/~/type/dev/LON/RouterLtIp"},
        {"4C:35:4D:69:70:00:00:00", "/~/type/dev/LON/RNI"},
        {"4C:35:4D:69:70:00:00:01", "/~/type/dev/LON"},
        {"80:00:01:01:02:81:04:01", "/~/type/dev/LON/NI/local.json"},
        {"9F:FF:FF:05:00:0A:04:01", "/~/type/dev/LON"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.type, DriverUtil::getDeviceTypeForProgramId(ProgId(c.programId))) << c.programId;

    EXPECT_EQ(ProgId("80:00:01:01:01:00:85:01"), DriverUtil::getProgramIdForDeviceType("/~/type/dev/LON/RouterIzoT"));
    EXPECT_EQ(ProgId("4C:35:4D:69:70:00:00:00"), DriverUtil::getProgramIdForDeviceType("/~/type/dev/LON/RNI"));
    // A type without a program id of its own gives an invalid ProgId, which callers can test with
    // isValid().
    EXPECT_FALSE(DriverUtil::getProgramIdForDeviceType("/~/type/dev/LON/NI/local.json").isValid());
}

// The error, model, state and reset texts fall back to the decimal number, so an unlisted code
// stays readable in the output. The transceiver type differs: it falls back to "Unknown".
TEST(DriverUtilTest, StatusCodesHaveTextsAndUnknownCodesStayNumbers) {
    EXPECT_EQ("NoError", DriverUtil::errorLogToString(0));
    EXPECT_EQ("RouterFirmwareVersionMismatch", DriverUtil::errorLogToString(164));
    EXPECT_EQ("200", DriverUtil::errorLogToString(200));
    EXPECT_EQ("Neuron6050", DriverUtil::modelToString(37));
    EXPECT_EQ("3", DriverUtil::modelToString(3));
    EXPECT_EQ("Configured Soft Offline", DriverUtil::nodeStateToString(12));
    EXPECT_EQ("Configured ByPass", DriverUtil::nodeStateToString(140));
    EXPECT_EQ("8", DriverUtil::nodeStateToString(8));
    EXPECT_EQ("Watchdog", DriverUtil::resetCauseToString(12));
    EXPECT_EQ("-1", DriverUtil::resetCauseToString(-1));
    EXPECT_EQ("Ethernet", DriverUtil::getTransceiverTypeText(25));
    EXPECT_EQ("Unknown", DriverUtil::getTransceiverTypeText(2));
    EXPECT_EQ("Unknown", DriverUtil::getTransceiverTypeText(-1));
    EXPECT_EQ("PLA", DriverUtil::getTransceiverTypeText(223));
}

TEST(DriverUtilTest, IpAddressesFromDottedTextOrInterfaceName) {
    EXPECT_FALSE(DriverUtil::isValidIpAddress(0));
    EXPECT_FALSE(DriverUtil::isValidIpAddress(0x7F000001u));
    EXPECT_FALSE(DriverUtil::isValidIpAddress(0xFFFFFFFFu));
    EXPECT_TRUE(DriverUtil::isValidIpAddress(0x7F000002u));

    EXPECT_EQ(0x0A010203u, DriverUtil::getIpAddressFromInterface("10.1.2.3"));
    // A name gives the interface's first address, whatever it is.
    EXPECT_EQ(0x7F000001u, DriverUtil::getIpAddressFromInterface("lo"));
    EXPECT_EQ(0xFFFFFFFFu, DriverUtil::getIpAddressFromInterface("no-such-interface"));
    EXPECT_EQ(0xFFFFFFFFu, DriverUtil::getIpAddressFromInterface("255.255.255.255"));
}

tesk::schema::Iface ifaceOf(const std::string& metaJson) {
    tesk::json::Value value;
    tesk::json::Converter converter;
    EXPECT_TRUE(converter.convertToJson("{\"meta\":" + metaJson + "}", value)) << metaJson;
    tesk::schema::Iface iface;
    tesk::base::JsonParsingStack stack;
    EXPECT_TRUE(iface.fromJson(value, stack)) << metaJson;
    return iface;
}

// For class "net" the path decides: a lower-case "lon0" makes it IzoT, another path makes it IP,
// and without a path it is neither, though still SMIP. The comparison is case-sensitive, so "LON0"
// counts as IP. A tty is refused as SMIP when vendor and product both match the excluded pair; a
// different product is enough to pass.
TEST(DriverUtilTest, InterfaceKindsFollowClassPathAndUsbIds) {
    const struct {
        const char* name;
        const char* meta;
        bool ip;
        bool izot;
        bool smip;
    } cases[] = {
        {"netEthernet", R"({"class":"net","hardwarePath":"eth0"})", true, false, true},
        {"netLon", R"({"class":"net","hardwarePath":"lon0"})", false, true, true},
        {"netLonUpperCaseIsIp", R"({"class":"net","hardwarePath":"LON0"})", true, false, true},
        {"netNoPath", R"({"class":"net"})", false, false, true},
        {"ttyUsbOfTheExcludedKind", R"({"class":"tty","vendorId":2336,"usb":{"productId":29952}})", false, false, false},
        {"ttyUsbOtherProduct", R"({"class":"tty","vendorId":2336,"usb":{"productId":1}})", false, false, true},
    };
    for (const auto& c : cases) {
        tesk::schema::Iface iface = ifaceOf(c.meta);
        EXPECT_EQ(c.ip, DriverUtil::isIpInterface(iface)) << c.name;
        EXPECT_EQ(c.izot, DriverUtil::isIzotInterface(iface)) << c.name;
        EXPECT_EQ(c.smip, DriverUtil::isSmipInterface(iface)) << c.name;
    }
}

TEST(DriverUtilTest, IpStatisticsSkipUnknownWordsAndMarkFlaggedOnes) {
    tesk::json::Value out;
    // One byte short of the 120 needed for 30 words of 4 bytes: the result is a lone error flag
    // and no partial values.
    DriverUtil::ipStatisticsToJson(tesk::base::Buffer(119), true, out);
    EXPECT_EQ(R"({"error":true})", out.stringify(0));

    tesk::base::Buffer block(120);
    // Words are copied in the machine's own byte order, so the conversion is expected to read them
    // the same way.
    auto put = [&](unsigned index, uint32_t word) { std::memcpy(block.getData() + index * 4, &word, 4); };
    put(0, 42);
    put(1, 2208988800u);  // 1970-01-01 in the 1900 time base
    // 2208988800 is the number of seconds from 1900 to 1970, so the converted time is exactly 0 in
    // Unix time.
    put(2, 0xFFFFFFFFu);
    // The highest value means the word is not known and its property is left out; the next lower
    // one becomes the boolean true in place of a number.
    put(3, 0xFFFFFFFEu);
    // This is above 2147483647, so it would come out negative if the word were treated as signed.
    put(26, 4000000000u);
    DriverUtil::ipStatisticsToJson(block, true, out);
    EXPECT_EQ("42", out["Seconds since cleared"].asString());
    // The expected text comes from the same local-time formatter, which keeps the check
    // independent of the machine's time zone.
    timespec epoch{};
    EXPECT_EQ(tesk::util::DateTimeUtils::toIsoLocalTimeString(epoch), out["Date/Time of clear"].asString());
    EXPECT_FALSE(out.hasProperty("No. of members"));
    EXPECT_TRUE(out["No. of active members"].asBool());
    EXPECT_EQ("4000000000", out["UDP Avg. packets/sec. sent"].asString());
    EXPECT_TRUE(out.hasProperty("TCP Avg. packets/sec. received"));
    EXPECT_FALSE(out.hasProperty("UDP Avg. packets/sec."));

    // The flag changes the layout: word 26 is now the single UDP average instead of the sent half.
    // The same output value is used again, and the properties of the previous call must be gone
    // from it.
    DriverUtil::ipStatisticsToJson(block, false, out);
    EXPECT_EQ("4000000000", out["UDP Avg. packets/sec."].asString());
    EXPECT_FALSE(out.hasProperty("UDP Avg. packets/sec. sent"));
    EXPECT_EQ(27u, out.getSize());  // 26 + 2 words, one of them unknown
}

// A scratch folder with a file "hwtl" that this test writes, put first on PATH.
class HardwareIdToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name into this array, so it has to be a writable copy and
        // not a pointer to a literal.
        char pattern[] = "/tmp/hwtl-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        const char* path = std::getenv("PATH");
        // The text is copied before setenv, because the pointer from getenv may no longer be valid
        // once the variable changes.
        oldPath = path != nullptr ? path : "";
        setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        // rmdir removes only an empty folder, so both files go first. A file that was never
        // written makes remove fail without consequence.
        std::remove((dir + "/hwtl").c_str());
        std::remove((dir + "/args").c_str());
        rmdir(dir.c_str());
    }
    // The tool records its arguments one per line in "args", then runs body.
    void writeTool(const std::string& body) {
        // Opening the stream truncates the file, so a second call replaces the script. The script
        // itself appends to "args", which therefore grows over several runs until the test deletes
        // it.
        std::ofstream tool(dir + "/hwtl");
        tool << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << dir << "/args'; done\n" << body << "\n";
        // The file must be complete and closed before it is run: Linux refuses to execute a file
        // that is still open for writing.
        tool.close();
        chmod((dir + "/hwtl").c_str(), 0755);
    }
    // Gives an empty text when the file does not exist, which is the case when the tool was not
    // run.
    std::string args() const {
        std::ifstream in(dir + "/args");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;
    std::string oldPath;
};

// The second row covers three rules at once: the carriage return is cut off, lower-case hex comes
// back in upper case, and the following line is ignored. Five bytes or no output at all give the
// id whose text is twelve zeros.
TEST_F(HardwareIdToolTest, FirstOutputLineBecomesTheNeuronIdOnlyWithSixBytes) {
    const struct {
        const char* name;
        const char* body;
        const char* expected;
    } cases[] = {
        {"plainLine", "echo 00D071FF0001", "00D071FF0001"},
        {"crLfAndMoreLines", "printf '00d071ff0002\\r\\nFFFFFFFFFFFF\\n'", "00D071FF0002"},
        {"fiveBytes", "echo 00D071FF00", "000000000000"},
        {"nothing", "exit 3", "000000000000"},
    };
    for (const auto& c : cases) {
        writeTool(c.body);
        EXPECT_EQ(c.expected, DriverUtil::getNeuronId(7).toString()) << c.name;
    }
}

TEST_F(HardwareIdToolTest, ArgumentsReachTheToolAsTheyAreAndTheCallsAreLogged) {
    writeTool("echo 00D071FF0003");
    std::string log = tesk::testing::logOf(tesk::base::Logger::INFO, [] { (void)DriverUtil::getNeuronId(12); });
    EXPECT_EQ("-g\n12\n", args());
    EXPECT_NE(std::string::npos, log.find("[DriverUtil::getNeuronId] Call 'hwtl -g 12'")) << log;
    EXPECT_NE(std::string::npos, log.find("[DriverUtil::getNeuronId] Call 'hwtl -g 12' returns '00D071FF0003'")) << log;

    // Without this the second check would see "-g\n12\n-d\n-4\n", since the script appends.
    std::remove((dir + "/args").c_str());
    log = tesk::testing::logOf(tesk::base::Logger::INFO, [] { DriverUtil::freeNeuronId(-4); });
    EXPECT_EQ("-d\n-4\n", args());
    EXPECT_NE(std::string::npos, log.find("[DriverUtil::freeNeuronId] Call 'hwtl -d -4'")) << log;
}

TEST_F(HardwareIdToolTest, AToolThatStaysAliveAfterItsLineDoesNotHoldTheCaller) {
    // exec turns the shell into the sleep, which keeps the output pipe open for 30 seconds. A
    // reader that waited for end of file or for the process to exit would miss the limit of 10
    // seconds below.
    writeTool("echo 00D071FF0004; exec sleep 30");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ("00D071FF0004", DriverUtil::getNeuronId(1).toString());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST(DriverUtilTest, MissingToolGivesNoNeuronId) {
    const char* path = std::getenv("PATH");
    std::string old = path != nullptr ? path : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(DriverUtil::getNeuronId(1).isValid());
    // Nothing is returned here; the call just has to come back when the tool cannot be started.
    DriverUtil::freeNeuronId(1);
    setenv("PATH", old.c_str(), 1);
}

TEST(DriverUtilTest, JsonFilesAreReadWholeAndBadOnesRefused) {
    std::string good = std::string(TESK_TEST_DIR) + "/router-default.json";
    tesk::json::Value value;
    ASSERT_TRUE(DriverUtil::readJsonFile(good, value));
    EXPECT_EQ("Repeater", value["routerMode"].asString());
    EXPECT_FALSE(DriverUtil::readJsonFile(std::string(TESK_TEST_DIR) + "/no-such-file.json", value));
    // This file exists but is not JSON, so the refusal comes from parsing and not from opening.
    EXPECT_FALSE(DriverUtil::readJsonFile(std::string(TESK_TEST_DIR) + "/LonDeviceTest.h", value));
}

}  // namespace
