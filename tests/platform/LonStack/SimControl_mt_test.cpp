// Simulated devices from a description file and the control socket that drives them, with its
// client lonsim.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/impl/Network.h"
#include "platform/LonStack/impl/SimControl.h"
#include "platform/LonStack/impl/SimJson.h"

namespace {

using lonstack::impl::controlLine;
using lonstack::impl::parseSimDevices;

// One device with two NVs: an output that starts as 0102 and an input without a value. The
// SimControl fixture uses the same text but ignores the interface "lo" and adds the device to the
// default interface.
const char* kFile = R"({"devices": [
  {"interface": "lo", "uniqueId": "00D071000101", "programId": "9FFFFF0500040401",
   "nvs": [{"length": 2, "output": true, "value": "0102"}, {"length": 2}], "aliases": 2, "addresses": 4,
   "nmVersion": 2}
]})";

const std::string kId = "00D071000101";

std::string siteNid(int index) {
    char text[16];
    // Seven fixed digits and five from the number make the 12 hex digits of a 6-byte ID. Index
    // 4999 gives 5000 = 0x1388 and so 00D071001388.
    std::snprintf(text, sizeof text, "00D0710%05X", static_cast<unsigned>(index + 1));
    return text;
}

LtUniqueId siteId(int index) {
    const auto v = static_cast<unsigned>(index + 1);
    // Must yield the same ID as siteNid. The text has room for 20 bits of the number, hence the
    // mask that keeps only four bits in the fourth byte; index 4999 gives 00 D0 71 00 13 88.
    const uint8_t bytes[6] = {0x00, 0xD0, 0x71, static_cast<uint8_t>((v >> 16) & 0x0F), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v)};
    return LtUniqueId(bytes);
}

// A description of count devices as a site's file lists them; more is added to each.
std::string siteDescription(int count, const std::string& more = "") {
    std::string text = R"({"devices":[)";
    for (int i = 0; i < count; ++i) {
        char value[8];
        // The NV value is the device's index as two bytes, so an answer shows which device gave
        // it. Index 2500 is 0x09C4.
        std::snprintf(value, sizeof value, "%04X", static_cast<unsigned>(i));
        // more is pasted in after the NV list, inside the device object, so it has to begin with a
        // comma.
        text += std::string(i == 0 ? "" : ",") + R"({"uniqueId":")" + siteNid(i) +
                R"(","programId":"9FFFFF0500040401","nvs":[{"length":2,"output":true,"value":")" + value +
                R"("},{"length":2}])" + more + "}";
    }
    return text + "]}";
}

TEST(SimDescription, DevicesAsTheFileDescribesThem) {
    std::vector<std::pair<std::string, LtSimDevice>> devices;
    std::string error;
    ASSERT_TRUE(parseSimDevices(kFile, devices, error)) << error;
    ASSERT_EQ(1u, devices.size());
    EXPECT_EQ("lo", devices[0].first);
    const LtSimDevice& d = devices[0].second;
    ASSERT_EQ(2u, d.nvConfigs.size());
    EXPECT_TRUE(d.nvConfigs[0].getOutput());
    EXPECT_FALSE(d.nvConfigs[1].getOutput());
    // Unbound selectors count down from 16383 by NV index, so NV 1 has 16383 - 1 = 16382.
    EXPECT_EQ(16382, d.nvConfigs[1].getSelector()) << "unbound";
    EXPECT_EQ((std::vector<uint8_t>{1, 2}), d.nvValues[0]);
    // Without a value in the description the NV starts as zeros of its declared length.
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), d.nvValues[1]);
    EXPECT_EQ(2u, d.aliases.size());
    EXPECT_EQ(4u, d.addresses.size());
    EXPECT_EQ(2, d.nmVersion);
    EXPECT_EQ(0u, d.receivedLimit) << "nothing reads what a described device took";
    ASSERT_TRUE(parseSimDevices(R"({"devices":[{"uniqueId":"00D071000102"}]})", devices, error)) << error;
    // The vector passed in still held the first device; index 0 now being the new one shows that
    // parsing replaces the old content.
    EXPECT_EQ(LtSimNetwork::DEFAULT_INTERFACE, devices[0].first);
    EXPECT_EQ(15u, devices[0].second.addresses.size()) << "15 address slots unless told";
}

// A site's network read from the file that LONSTACK_SIM names, as a runner reads it: every
// device is there and answers, and none holds a memory image or a message record it never used.
TEST(SimDescription, ASiteOfFiveThousandDevicesIsReadAndItsDevicesAnswer) {
    constexpr int count = 5000;
    LtSimNetwork::reset();
    const std::string path = ::testing::TempDir() + "/site-" + std::to_string(::getpid()) + ".json";
    // The stream is a temporary that closes at the end of this statement, so the text is complete
    // on disk before the network reads it.
    std::ofstream(path) << siteDescription(count);
    ::setenv("LONSTACK_SIM", path.c_str(), 1);
    lonstack::impl::configureFromEnvironment(lonstack::impl::Network::instance());
    ::unsetenv("LONSTACK_SIM");
    (void)std::remove(path.c_str());
    // First, middle and last device stand for all 5000, which keeps the test short while still
    // showing that the list was read to its end.
    for (const int i : {0, count / 2, count - 1}) {
        const std::string nid = siteNid(i);
        char value[8];
        std::snprintf(value, sizeof value, "%04X", static_cast<unsigned>(i));
        EXPECT_EQ(value, controlLine("get " + nid + " 0")) << nid;
        // Nodes run from 1 to 127 within a subnet, so the index is split by 127. Index 4999 is 39
        // * 127 + 46 and becomes subnet 40, node 47.
        EXPECT_EQ("ok", controlLine("config " + nid + " 42 " + std::to_string(1 + i / 127) + " " +
                                    std::to_string(1 + i % 127)))
            << nid;
        // Each NV is shown as selector, direction, address table index and value; 65535 is what an
        // NV without an address shows. The value is still the one from the file after the config
        // line.
        EXPECT_EQ("state=4 domain=42 subnet=" + std::to_string(1 + i / 127) + " node=" + std::to_string(1 + i % 127) +
                      " nv0=16383/out/65535/" + value + " nv1=16382/in/65535/0000",
                  controlLine("dump " + nid));
        LtSimDevice d;
        ASSERT_TRUE(LtSimNetwork::getDevice(siteId(i), d)) << nid;
        // Memory is allocated on the first write only. With 5000 devices, an image held by each
        // from the start would add up.
        EXPECT_EQ(0u, d.memory.held()) << nid << ": no memory image before a write";
        EXPECT_EQ(0u, d.received.capacity()) << nid << ": no message record";
    }
    // IDs are built from index + 1, so siteNid(count) is the first one past the last device.
    EXPECT_EQ("error no such device", controlLine("get " + siteNid(count) + " 0"));
    LtSimNetwork::reset();
}

// A JSON array of count zeros.
std::string zeros(size_t count) {
    // Many values in a short text: this reaches the limit on the number of values without
    // depending on the limit on text length.
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
}

TEST(SimDescription, BadDescriptionsAreRefusedWithAReason) {
    // Cases come in pairs of limit and field where it matters. 32386 devices is one more than 255
    // subnets * 127 nodes = 32385. In the table case each device stays within its own limits, but
    // 242 * (4096 + 255) = 1052942 entries exceed the bound for the whole description.
    const struct {
        const char* name;
        std::string text;
        // The empty default is found in every text, so such a case only requires that some reason
        // is given.
        const char* reason = "";  // a part of the error text
    } cases[] = {
        {"no JSON", "{"},
        {"text after the document", R"({"devices":[]} x)"},
        {"no devices array", R"({"device":[]})"},
        {"invalid Neuron ID", R"({"devices":[{"uniqueId":"000000000000"}]})"},
        {"short Neuron ID", R"({"devices":[{"uniqueId":"00D07100"}]})"},
        {"program id not hex", R"({"devices":[{"uniqueId":"00D071000101","programId":"XYZ"}]})"},
        {"NV length 0", R"({"devices":[{"uniqueId":"00D071000101","nvs":[{"length":0}]}]})"},
        {"NV length 229", R"({"devices":[{"uniqueId":"00D071000101","nvs":[{"length":229}]}]})"},
        {"value of another length", R"({"devices":[{"uniqueId":"00D071000101","nvs":[{"length":2,"value":"01"}]}]})"},
        {"nesting", std::string(40, '[') + std::string(40, ']')},
        {"a long text", std::string(lonstack::impl::SimJson::maxText + 1, ' '), "longer than"},
        {"more values than the reader takes", zeros(lonstack::impl::SimJson::maxItems), "too many values"},
        {"more devices than one domain holds", siteDescription(32386), "at most 32385 devices"},
        {"alias and address tables beyond the bound in all", siteDescription(242, R"(,"aliases":4096,"addresses":255)"),
         "alias and address entries in all"},
        {"an escape outside ASCII", R"({"devices":[{"uniqueId":"\u00e9"}]})"},
        {"negative aliases", R"({"devices":[{"uniqueId":"00D071000101","aliases":-1}]})", "\"aliases\""},
        {"aliases beyond the NV count", R"({"devices":[{"uniqueId":"00D071000101","aliases":4097}]})", "\"aliases\""},
        {"aliases as text", R"({"devices":[{"uniqueId":"00D071000101","aliases":"2"}]})", "\"aliases\""},
        {"256 addresses", R"({"devices":[{"uniqueId":"00D071000101","addresses":256}]})", "\"addresses\""},
        {"half an address", R"({"devices":[{"uniqueId":"00D071000101","addresses":1.5}]})", "\"addresses\""},
        {"nmVersion as text", R"({"devices":[{"uniqueId":"00D071000101","nmVersion":"2"}]})", "\"nmVersion\""},
        {"nmVersion null", R"({"devices":[{"uniqueId":"00D071000101","nmVersion":null}]})", "\"nmVersion\""},
        {"nmVersion 0", R"({"devices":[{"uniqueId":"00D071000101","nmVersion":0}]})", "\"nmVersion\""},
    };
    for (const auto& c : cases) {
        // Both are new for each case, so an error text left by the case before cannot satisfy the
        // checks below.
        std::vector<std::pair<std::string, LtSimDevice>> devices;
        std::string error;
        EXPECT_FALSE(parseSimDevices(c.text, devices, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.name << ": " << error;
    }
}

// Gives each test a network with the one device of kFile on the default interface. The simulated
// network is static and outlives a test, so it is reset both before and after.
class SimControl : public ::testing::Test {
protected:
    void SetUp() override {
        LtSimNetwork::reset();
        std::vector<std::pair<std::string, LtSimDevice>> devices;
        std::string error;
        ASSERT_TRUE(parseSimDevices(kFile, devices, error));
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, devices[0].second));
    }
    void TearDown() override { LtSimNetwork::reset(); }
};

// The lines run in order against one device, and later answers depend on earlier lines. The last
// dump still shows 09C4 and 0866, so neither the refused lines nor the config lines touched the
// values. Neuron IDs are accepted in lower case. "9C4" fails for its odd number of digits, and
// "4242" because a domain of two bytes does not exist.
TEST_F(SimControl, LinesSetGetConfigureAndDump) {
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"get 00D071000101 0", "0102"},
        {"set 00D071000101 0 09C4", "ok"},
        {"get 00D071000101 0", "09C4"},
        {"set 00d071000101 1 0866", "ok"},
        {"get 00D071000101 1", "0866"},
        {"config 00D071000101 42 5 7", "ok"},
        {"dump 00D071000101", "state=4 domain=42 subnet=5 node=7 nv0=16383/out/65535/09C4 nv1=16382/in/65535/0866"},
        {"propagate 00D071000101 0", "error the NV is not bound"},
        {"get 00D071000101 2", "error no such NV index"},
        {"get 00D071000101 -1", "error no such NV index"},
        {"set 00D071000101 0 9C4", "error the value is hex text of 1 to 228 bytes"},
        {"set 00D071000101 0 ZZ", "error the value is hex text of 1 to 228 bytes"},
        {"set 00D071000101 0", "error usage: set <nid> <index> <hex>"},
        {"get 00D071000102 0", "error no such device"},
        {"get 0001 0", "error bad Neuron ID"},
        {"config 00D071000101 42 0 7", "error subnet 1..255 and node 1..127"},
        {"config 00D071000101 4242 5 7", "error the domain is 1, 3 or 6 bytes of hex, or - for none"},
        {"config 00D071000101 - 200 1", "ok"},
        {"dump 00D071000101", "state=4 domain= subnet=200 node=1 nv0=16383/out/65535/09C4 nv1=16382/in/65535/0866"},
        {"wink 00D071000101", "error unknown command wink"},
        {"", "error empty line"},
        {"get\x01 00D071000101 0", "error control character in the line"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer, controlLine(c.line)) << c.line;
    // 4 + 1100 characters exceed the limit, and the answer is about the length, not about the
    // malformed Neuron ID.
    EXPECT_EQ("error line longer than 1024 bytes", controlLine("get " + std::string(1100, 'x')));
}

// A probe in a device's record for what the network does while a control line is at work.
// Nothing but someone who takes the record out of the network (and so may put a stale copy
// back) copies it. The first such copy plays the network: right after the control has read the
// device, a write of the platform lands on NV 1 of the network's record, as it did in a soak of
// the value road, where `lonsim set` on an output undid a platform write to an input.
struct LateWrite {
    // Shared by all copies of the probe through the pointer below, so the test sees what happened
    // in a copy made inside the network.
    struct State {
        bool armed = false;
        bool fired = false;
        LtSimDevice* record = nullptr;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    LateWrite() = default;
    // Copying a device copies its handler and with it the probe, so this constructor runs whenever
    // a record is copied. It acts once, and only while armed.
    LateWrite(const LateWrite& other) : state(other.state) {
        if (!state->armed || state->fired) return;
        state->fired = true;
        // Writes to the record inside the network, not to the copy being made. If that copy were
        // stored back later, it would bring back the old NV 1.
        state->record->nvValues[1] = {0x12, 0x34};
    }
    LateWrite& operator=(const LateWrite&) = default;
    // Needed only so that the probe fits the type of the device's handler; the test depends on the
    // copying, not on the call.
    bool operator()(int, const std::vector<uint8_t>&, int&, std::vector<uint8_t>&) const { return false; }
};

TEST_F(SimControl, ChangesWorkOnTheDeviceItselfSoThatNoWriteOfTheNetworkIsUndone) {
    const uint8_t nid[6] = {0x00, 0xD0, 0x71, 0x00, 0x01, 0x01};
    const LtUniqueId id(nid);
    LateWrite probe;
    ASSERT_TRUE(LtSimNetwork::changeDevice(id, [&](LtSimDevice& d) {
        d.appHandler = probe;
        // The address of the record within the network, which the probe writes through later. It
        // is usable because the device stays in the network for the whole test.
        probe.state->record = &d;
    }));
    // Armed only now, since storing the probe in the record has already copied it.
    probe.state->armed = true;
    for (const char* line : {"set 00D071000101 0 09C4", "config 00D071000101 - 200 1", "get 00D071000101 0",
                             "dump 00D071000101"}) {
        const std::string answer = controlLine(line);
        // rfind with position 0 matches only at the start, so this says that the answer does not
        // begin with "error".
        EXPECT_NE(0u, answer.rfind("error", 0)) << line << ": " << answer;
        EXPECT_FALSE(probe.state->fired) << line << ": the control took the device out of the network";
    }
    // getDevice below copies the record itself and would otherwise set off the probe.
    probe.state->armed = false;
    LtSimDevice now;
    ASSERT_TRUE(LtSimNetwork::getDevice(id, now));
    EXPECT_EQ((std::vector<uint8_t>{0x09, 0xC4}), now.nvValues[0]);
    EXPECT_EQ(200, now.domains[0].getSubnet());
    // Reached with a fired probe only when an expectation above has failed; it then tells whether
    // the write was also lost.
    if (probe.state->fired) {
        EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34}), now.nvValues[1]) << "the write was undone";
    }
}

// The socket is for the user who runs the stack only; lonsim talks to it.
TEST_F(SimControl, TheSocketAnswersLonsimAndOnlyItsOwner) {
    char dirTemplate[] = "/tmp/lonsim.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dirTemplate));
    const std::string path = std::string(dirTemplate) + "/control";
    std::string error;
    ASSERT_TRUE(lonstack::impl::startControlServer(path, error)) << error;
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask drops the file type bits. 0600 lets the owner alone connect, as Linux asks for
    // write permission on the socket file.
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    const std::string lonsim = std::string(TESK_BINARY_DIR) + "/bin/lonsim";
    // Runs lonsim through the shell and gives its exit status, or -1 if it did not start or did
    // not exit normally. Only standard output is captured, so the expected error texts have to be
    // printed there.
    auto run = [&](const std::string& args, std::string& out) {
        FILE* pipe = ::popen((lonsim + " --socket " + path + " " + args).c_str(), "r");
        EXPECT_NE(nullptr, pipe);
        out.clear();
        std::array<char, 256> buffer{};
        while (pipe != nullptr && std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
        // pclose waits for lonsim to end, so the exit status is final and all output has been
        // read.
        const int status = pipe != nullptr ? ::pclose(pipe) : -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(0, run("set " + kId + " 1 0866", out));
    EXPECT_EQ("ok\n", out);
    EXPECT_EQ(0, run("get " + kId + " 1", out));
    EXPECT_EQ("0866\n", out);
    // An answer that begins with "error" is printed like any other, but turns the exit status to
    // 1.
    EXPECT_EQ(1, run("get " + kId + " 9", out));
    EXPECT_EQ("error no such NV index\n", out);
    EXPECT_EQ(1, run("get", out)) << "a line without Neuron ID";
    EXPECT_EQ("error Neuron ID missing\n", out);

    // Another file in the way is left alone.
    const std::string blocked = std::string(dirTemplate) + "/file";
    FILE* f = std::fopen(blocked.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    // A regular file must not be replaced by the socket, so starting the server has to fail.
    EXPECT_FALSE(lonstack::impl::startControlServer(blocked, error));
    // 200 characters do not fit the path field of a Unix socket address, which holds 108 bytes on
    // Linux.
    EXPECT_FALSE(lonstack::impl::startControlServer(std::string(200, 'x'), error));
    (void)::unlink(blocked.c_str());
    (void)::unlink(path.c_str());
    (void)::rmdir(dirTemplate);
}

}  // namespace
