// Neuron IDs, subnet/node pairs and UDP ports as a real LON driver hands them out, read back
// from its table and its devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/LogCapture.h"
#include "CoreTestSupport.h"
#include "ZOV_driver/channel/DriverChannel.h"
#include "ZOV_driver/device/LonNI.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/schema/Device.h"

namespace tesk::lon_driver {
namespace {

using testing::CoreFixture;

// The hardware-id tool "hwtl" first on PATH: it notes its arguments and prints answer.
class HardwareIdTool {
public:
    // With an empty answer the script only logs its arguments and prints nothing, so a caller gets
    // no id from it.
    explicit HardwareIdTool(const std::string& answer = std::string()) {
        // mkdtemp writes the directory's name over the X's, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/hwtl-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        _dir = made != nullptr ? made : "/tmp";
        std::ofstream tool(_dir + "/hwtl");
        // The append keeps the arguments of earlier runs, which lets calls() show one line for
        // each run of the script.
        tool << "#!/bin/sh\necho \"$@\" >> '" << _dir << "/args'\n";
        if (!answer.empty()) tool << "echo " << answer << "\n";
        // The script must be flushed and closed before it is run: Linux refuses to execute a file
        // that is still open for writing.
        tool.close();
        ::chmod((_dir + "/hwtl").c_str(), 0755);
        // The old value is copied into a string because a later setenv may invalidate the pointer
        // that getenv returned.
        const char* path = std::getenv("PATH");
        _oldPath = path != nullptr ? path : "";
        ::setenv("PATH", (_dir + ":" + _oldPath).c_str(), 1);
    }
    // Puts back the PATH found at construction. Instances may therefore nest, as long as the inner
    // one is destroyed first; the fixture's tool and the one of a test case do so.
    ~HardwareIdTool() {
        ::setenv("PATH", _oldPath.c_str(), 1);
        // Both files go before the directory, since rmdir removes only an empty one. If the script
        // never ran there is no args file, and that remove simply fails.
        std::remove((_dir + "/hwtl").c_str());
        std::remove((_dir + "/args").c_str());
        ::rmdir(_dir.c_str());
    }
    // One line per call.
    std::string calls() const {
        // Without any run the file does not exist, nothing is read, and the result is an empty
        // string.
        std::ifstream in(_dir + "/args");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string _dir;
    std::string _oldPath;
};

// The table as text, one "id/owner/port/type" string per entry, for example
// "00D071FF0001/1/usb1/NI".
std::vector<std::string> table(const LonDriver& d) { return LonDriverTestAccess::neuronIdTable(d); }

// The range is half open: 00D071FF0000 belongs to it and 00D071FFFFFF does not, which leaves
// 0xFFFF = 65535 ids.
bool inHostRange(const NeuronId& id) { return !(id < NeuronId("00D071FF0000")) && id < NeuronId("00D071FFFFFF"); }

// A LON device of the driver from its meta JSON, registered and created.
DriverDevice& addLonDevice(LonDriver& d, const std::string& metaJson) {
    auto* cfg = new schema::Device();
    base::JsonParsingStack stack;
    // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in
    // a function that returns a reference.
    EXPECT_TRUE(cfg->fromJson(testing::json(R"({"meta":)" + metaJson + "}"), stack)) << stack.getErrorString();
    auto* device = dynamic_cast<DriverDevice*>(d.createDevice(cfg));
    device->setCfg(cfg, true);
    device->setDriver(&d);
    // A non-empty result means that the driver has accepted the device; the tests then look it up
    // through the driver.
    EXPECT_FALSE(d.addDevice(device).empty());
    return *device;
}

// ---- Neuron IDs ---------------------------------------------------------------------------

struct NeuronIdAllocation : ::testing::Test {
    HardwareIdTool tool;  // answers nothing unless a case installs its own
    CoreFixture f;
};

TEST_F(NeuronIdAllocation, FreeIdsComeFromTheOwnerTheToolTheTableOrAboveTheHighest) {
    // An owner of -1 marks a free entry; other values are the handle of the device that holds the
    // id.
    struct Entry {
        const char* id;
        int32_t owner;
        const char* port;
        const char* type;
    };
    // The cases show the order of preference. An entry of owner 7 wins even though the tool would
    // answer 00D071FF1234; with a silent tool free entries follow, and last the highest id plus
    // one, in hex: 00D071FF0010 gives 00D071FF0011. In the final case only 00D071FF0003 lies in
    // the range, so the result is 00D071FF0004.
    const struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* tool;  // the tool's answer for the handle
        const char* type;
        const char* port;
        const char* expected;
        const char* expectedPort;  // the new entry's port
    } cases[] = {
        {"the tool's id", {}, "00D071FF1234", "NI", "usb1", "00D071FF1234", "usb1"},
        {"the owner's own entry stays its own", {{"00D071FF0007", 7, "usb9", "NI"}}, "00D071FF1234", "NI", "usb1",
         "00D071FF0007", "usb9"},
        {"a free entry of the type on the port",
         {{"00D071FF0001", -1, "usb1", "NI"}, {"00D071FF0002", -1, "usb2", "NI"}}, "", "NI", "usb2", "00D071FF0002",
         "usb2"},
        {"a free entry of the type on no port; the port stays the caller's",
         {{"00D071FF0001", -1, "usb1", "Router"}, {"00D071FF0003", -1, "", "NI"}}, "", "NI", "usb2", "00D071FF0003",
         "usb2"},
        {"a free entry of any type", {{"00D071FF0004", -1, "", "Router"}}, "", "NI", "usb2", "00D071FF0004", "usb2"},
        {"above the highest id of the range",
         {{"00D071FF0005", 3, "", "NI"}, {"00D071FF0010", 4, "", "NI"}}, "", "NI", "", "00D071FF0011", ""},
        {"ids at or past the end and below the base do not count",
         {{"00D071FEFFFF", 3, "", "NI"}, {"00D071FF0003", 4, "", "NI"}, {"00D071FFFFFF", 5, "", "NI"},
          {"00D072000010", 6, "", "NI"}},
         "", "NI", "", "00D071FF0004", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The driver is shared by all cases, so entries of the previous case would otherwise be
        // found first.
        LonDriverTestAccess::clearNeuronIdTable(*f.driver);
        for (const Entry& e : c.entries) f.driver->addNeuronIdToTable(NeuronId(std::string(e.id)), e.owner, e.port, e.type);
        // This directory goes in front of the fixture's on PATH, so this script answers until the
        // end of the iteration, when the destructor restores the silent one.
        HardwareIdTool answering(c.tool);
        const int32_t owner = 7;
        const NeuronId id = f.driver->getFreeNeuronId(owner, c.port, c.type);
        EXPECT_EQ(id.toString(), c.expected);
        const std::vector<std::string> entries = table(*f.driver);
        // The entry must now carry the owner, the port and the requested type. For the free Router
        // entry this means "00D071FF0004/7/usb2/NI": a reused entry takes over the caller's type.
        const std::string entered = std::string(c.expected) + "/7/" + c.expectedPort + "/" + c.type;
        EXPECT_NE(std::find(entries.begin(), entries.end(), entered), entries.end()) << ::testing::PrintToString(entries);
    }
}

TEST_F(NeuronIdAllocation, WithoutRoomAboveTheHighestAFreeIdOfTheRangeIsDrawnAndAFullRangeGivesNone) {
    // An empty table, and one whose highest id is the last of the range: the excluded end
    // 00D071FFFFFF is never given out.
    for (const char* highest : {"", "00D071FFFFFE"}) {
        SCOPED_TRACE(highest);
        LonDriverTestAccess::clearNeuronIdTable(*f.driver);
        // The empty string stands for the case with an empty table, so no entry is made for it.
        if (*highest != '\0') f.driver->addNeuronIdToTable(NeuronId(std::string(highest)), 1, "", "NI");
        // After 00D071FFFFFE the next id would be the excluded end, so another one has to be
        // found. Which one is not fixed, hence the checks look only at the range and at the id
        // already taken.
        const NeuronId id = f.driver->getFreeNeuronId(2, "", "NI");
        EXPECT_TRUE(inHostRange(id)) << id.toString();
        EXPECT_NE(id.toString(), highest);
    }

    // The id above the highest is a device's: it is skipped too.
    LonDriverTestAccess::clearNeuronIdTable(*f.driver);
    // The table alone would lead to 00D071FF0011, the id that the device below has in its
    // configuration.
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0010")), 1, "", "NI");
    (void)addLonDevice(*f.driver, R"({"type":"/~/type/dev/LON","uniqueId":"00D071FF0011"})");
    const NeuronId next = f.driver->getFreeNeuronId(2, "", "NI");
    EXPECT_TRUE(inHostRange(next));
    EXPECT_NE(next.toString(), "00D071FF0011");
    EXPECT_NE(next.toString(), "00D071FF0010");

    // Every id of the range taken: zero, nothing entered, an error line.
    LonDriverTestAccess::clearNeuronIdTable(*f.driver);
    NeuronId id("00D071FF0000");
    // 65535 rounds enter 00D071FF0000 up to 00D071FFFFFE. The last increment leaves id at the
    // excluded end, which is not entered.
    for (int i = 0; i < 0xFFFF; ++i, id.increment()) f.driver->addNeuronIdToTable(id, 1, "", "NI");
    const std::size_t before = table(*f.driver).size();
    NeuronId none;
    // The lambda assigns to none by reference, so one call yields both the result and the error
    // lines checked below.
    const std::string log = testing::logOf(base::Logger::ERROR, [&] { none = f.driver->getFreeNeuronId(2, "", "NI"); });
    EXPECT_TRUE(none.isAllZero());
    EXPECT_EQ(table(*f.driver).size(), before);
    EXPECT_NE(log.find("no free Neuron ID left"), std::string::npos) << log;
}

TEST_F(NeuronIdAllocation, FreeEntriesMatchTheirPortAndShortPortsAnyPortFillingAnEmptyOne) {
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0001")), -1, "p1", "NI");
    // With usePort the ports must be equal, so "usb3" does not find the entry on "p1". Without it
    // the two-character port "p1" is no obstacle to "usb3".
    const struct {
        const char* name;
        const char* port;
        bool usePort;
        const char* expected;
        const char* portAfter;
    } cases[] = {
        {"own port", "p1", true, "00D071FF0001", "p1"},
        {"other port with use port", "usb3", true, "000000000000", "usb3"},
        {"short entry port matches any port", "usb3", false, "00D071FF0001", "usb3"},
        {"an empty port takes the entry's", "", false, "00D071FF0001", "p1"},
    };
    for (const auto& c : cases) {
        // The port is passed in and out, so each case starts with a fresh copy and then checks
        // what the call left in it.
        std::string port = c.port;
        // Three cases get the same entry without a reset between them: finding it for owner 9 does
        // not make it unavailable to the next call for that owner.
        EXPECT_EQ(f.driver->findFreeNeuronId(9, port, "NI", c.usePort).toString(), c.expected) << c.name;
        EXPECT_EQ(port, c.portAfter) << c.name;
    }
    // The type must match here, whereas getFreeNeuronId can also end up with a free entry of
    // another type.
    std::string port;
    EXPECT_TRUE(f.driver->findFreeNeuronId(9, port, "Router", false).isAllZero()) << "another type";
}

TEST_F(NeuronIdAllocation, EntriesFollowTheirInterfaceToANewPort) {
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0001")), 1, "usb1", "NI");
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0002")), 2, "usb1", "Router");
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0003")), 3, "usb2", "NI");
    // The host of entry 1 moved from usb1 to usb4: the other entry on usb1 moves along.
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0001")), 1, "usb4", "NI");
    // Comparing the whole vector also shows that entering an id again updates its row in place and
    // adds no second one.
    EXPECT_EQ(table(*f.driver), (std::vector<std::string>{"00D071FF0001/1/usb4/NI", "00D071FF0002/2/usb4/Router",
                                                          "00D071FF0003/3/usb2/NI"}));
    // An entry entered again without a port keeps its own.
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0003")), 5, "", "NI");
    // The owner changes from 3 to 5 while usb2 stays; the row is still the last one.
    EXPECT_EQ(table(*f.driver).back(), "00D071FF0003/5/usb2/NI");
    // Renaming reaches both rows on usb4, whatever their owner or type, and leaves the one on usb2
    // alone.
    f.driver->replaceIfacePortInTable("usb4", "usb5");
    EXPECT_EQ(table(*f.driver), (std::vector<std::string>{"00D071FF0001/1/usb5/NI", "00D071FF0002/2/usb5/Router",
                                                          "00D071FF0003/5/usb2/NI"}));
}

TEST_F(NeuronIdAllocation, CheckTakesAFreeOrOwnEntryOfTheTypeForTheOwner) {
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0001")), -1, "usb1", "NI");
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0002")), 4, "usb2", "NI");
    // The cases share one table and depend on their order: the first gives 00D071FF0001 to owner
    // 4, and this is why owner 5 is refused it in the third.
    const struct {
        const char* name;
        const char* id;
        int32_t owner;
        const char* type;
        bool found;
        const char* port;
    } cases[] = {
        {"free entry", "00D071FF0001", 4, "NI", true, "usb1"},
        {"own entry", "00D071FF0002", 4, "NI", true, "usb2"},
        {"another owner's", "00D071FF0001", 5, "NI", false, "in"},
        {"another type", "00D071FF0002", 4, "Router", false, "in"},
        {"not in the table", "00D071FF0009", 4, "NI", false, "in"},
    };
    for (const auto& c : cases) {
        // "in" is a marker that no entry uses: a successful check replaces it with the entry's
        // port, a failed one leaves it untouched.
        std::string port = "in";
        EXPECT_EQ(f.driver->checkNeuronId(NeuronId(std::string(c.id)), c.owner, port, c.type), c.found) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
    }
    EXPECT_EQ(table(*f.driver).front(), "00D071FF0001/4/usb1/NI") << "the free entry became the owner's";
}

TEST_F(NeuronIdAllocation, FreeingGoesToTheToolAndLeavesTheTableAsItIs) {
    f.driver->addNeuronIdToTable(NeuronId(std::string("00D071FF0001")), 7, "usb1", "NI");
    const auto before = table(*f.driver);
    f.driver->freeNeuronId(7);
    // The log is compared as a whole, so this also shows that entering the id before did not run
    // the tool.
    EXPECT_EQ(tool.calls(), "-d 7\n");
    EXPECT_EQ(table(*f.driver), before);
}

TEST_F(NeuronIdAllocation, TwoDevicesWithoutNeuronIdCountAsDouble) {
    DriverDevice& a = addLonDevice(*f.driver, R"({"type":"/~/type/dev/LON"})");
    (void)addLonDevice(*f.driver, R"({"type":"/~/type/dev/LON"})");
    // Two unset ids count as equal in this check, while the two lookups below find no device for
    // an unset id.
    EXPECT_TRUE(f.driver->isDoubleNeuronId(a)) << "callers test isValid first";
    EXPECT_EQ(f.driver->getDeviceByNeuronId(NeuronId()), nullptr);
    EXPECT_EQ(f.driver->getDeviceWithSameNeuronId(a), nullptr);
}

// ---- subnet/node --------------------------------------------------------------------------

struct SubnetNodes : ::testing::Test {
    SubnetNodes() {
        std::string id;
        first = dynamic_cast<DriverChannel*>(f.driver->getChannel(f.driver->createDriverChannel(id, "FT-10", 1, "", "", "")));
        second = dynamic_cast<DriverChannel*>(f.driver->getChannel(f.driver->createDriverChannel(id, "FT-10", 2, "", "", "")));
    }
    // A device at subnet/node on the channel; the local NI is its channel's router subnet.
    DriverDevice& at(int32_t subnet, int32_t node, DriverChannel* channel, bool localNi = false) {
        const std::string type = localNi ? R"("type":"/~/type/dev/LON/NI/local.json","interface":"LON1")"
                                         : R"("type":"/~/type/dev/LON")";
        // The result for 200/119 ends in "address":{"domain":{"0":{"subnet":200,"nodeId":119}}},
        // so the pair is read from domain entry 0.
        return addLonDevice(*f.driver, "{" + type + R"(,"link":{"channel":")" + channel->getUri().toString() +
                                           R"("},"address":{"domain":{"0":{"subnet":)" + std::to_string(subnet) +
                                           R"(,"nodeId":)" + std::to_string(node) + "}}}}");
    }
    // Returns the pair as "subnet/node", or "none" if the driver finds nothing. The argument is a
    // copy, which the driver may replace with another subnet.
    std::string allocate(int32_t subnet) {
        // A node number that is never expected: if the driver reported success without setting the
        // node, the text would show -5.
        int32_t node = -5;
        if (!f.driver->getFreeSubnetNode(subnet, node)) return "none";
        return std::to_string(subnet) + "/" + std::to_string(node);
    }

    HardwareIdTool tool;
    CoreFixture f;
    DriverChannel* first = nullptr;
    DriverChannel* second = nullptr;
};

TEST_F(SubnetNodes, TheFirstDeviceGets200And120AndTheNextTheNodeBelow) {
    EXPECT_EQ(allocate(-1), "200/120");
    // Asking does not reserve a pair. Until a device has 200/120, the same answer comes again.
    EXPECT_EQ(allocate(200), "200/120");
    DriverDevice& ni = at(200, 120, first, true);
    // The expectations below need this setup: the local interface must be known and must tie
    // subnet 200 to the first channel.
    ASSERT_EQ(f.driver->getLocalNI(), &ni);
    ASSERT_EQ(f.driver->findChannelFromRouterSubnet(200), first);
    EXPECT_EQ(allocate(200), "200/119") << "the next device on the same channel";
    // A new subnet is looked for downwards from 200, and in the unused 199 the nodes start again
    // at 120.
    EXPECT_EQ(allocate(0), "199/120") << "no subnet given, 200 in use";
}

TEST_F(SubnetNodes, APairThatADeviceOfAnotherChannelHasIsNotGivenOut) {
    (void)at(200, 120, first, true);
    (void)at(200, 119, second);
    // 120 is taken on the first channel and 119 on the second, so the first node free on both is
    // 118.
    EXPECT_EQ(allocate(200), "200/118");
    // Without a channel of its own the subnet is searched over all devices alike.
    (void)at(150, 120, second);
    EXPECT_EQ(allocate(150), "150/119");
}

TEST_F(SubnetNodes, FullChannelSubnetsMoveTo100AndThenNothingIsLeft) {
    (void)at(200, 120, first, true);
    // Together with node 120 this occupies all of 1 to 120, so subnet 200 has no node left.
    for (int32_t node = 1; node < 120; ++node) (void)at(200, node, first);
    // One device is enough for a subnet to count as used in the search for a new one; it need not
    // be full.
    for (int32_t subnet = 101; subnet < 200; ++subnet) (void)at(subnet, 1, second);
    EXPECT_EQ(allocate(200), "100/120") << "the channel's subnet and 101..200 are full";
    // Subnet 100 is still unused at this point, but a request without a subnet does not go below
    // 101, unlike the request for 200 above.
    EXPECT_EQ(allocate(0), "none") << "no free subnet among 101..200";
    // With a device in each of 1 to 100 as well, the step down from the full subnet 200 finds no
    // unused one.
    for (int32_t subnet = 1; subnet <= 100; ++subnet) (void)at(subnet, 1, second);
    EXPECT_EQ(allocate(200), "none");
}

TEST_F(SubnetNodes, DoubleWhenAnotherDeviceHasTheSamePair) {
    DriverDevice& a = at(10, 5, first);
    // Shares node 5 with the others but has subnet 0, so the equal node number alone must not make
    // it a double.
    DriverDevice& unset = at(0, 5, first);
    EXPECT_FALSE(f.driver->isDoubleSubnetNode(a));
    // The same pair on the other channel: the check compares across channels, and from here on
    // both devices count as double.
    DriverDevice& b = at(10, 5, second);
    EXPECT_TRUE(f.driver->isDoubleSubnetNode(a));
    EXPECT_TRUE(f.driver->isDoubleSubnetNode(b));
    EXPECT_FALSE(f.driver->isDoubleSubnetNode(unset));
}

// ---- ports --------------------------------------------------------------------------------

struct Ports : ::testing::Test {
    Ports() {
        std::string id;
        ip = dynamic_cast<DriverChannel*>(f.driver->getChannel(f.driver->createDriverChannel(id, "IP-852", 3, "", "", "")));
        other = dynamic_cast<DriverChannel*>(f.driver->getChannel(f.driver->createDriverChannel(id, "IP-852", 4, "", "", "")));
        for (DriverChannel* c : {ip, other}) c->getCfgChangeable()->getMeta().setHardwareType("Ethernet");
    }
    // A network-interface device on the channel with that port.
    DriverDevice& ni(DriverChannel* channel, int32_t port) {
        return addLonDevice(*f.driver, R"({"type":"/~/type/dev/LON","interface":"lo","link":{"channel":")" +
                                           channel->getUri().toString() + R"("},"address":{"ipPort":)" +
                                           std::to_string(port) + "}}");
    }
    // A status without a "portConflict" entry counts as no conflict, the same as an entry that is
    // false.
    static bool conflict(const DriverDevice& d) {
        const auto& status = d.getCfg()->getMeta().getStatus();
        auto it = status.find("portConflict");
        return it != status.end() && it->second;
    }

    HardwareIdTool tool;
    CoreFixture f;
    DriverChannel* ip = nullptr;
    DriverChannel* other = nullptr;
};

TEST_F(Ports, TheHighestUnusedPortFrom1628Down) {
    EXPECT_EQ(f.driver->getFreePort(), 1628);
    (void)ni(ip, 1628);
    (void)ni(other, 1627);
    // 1628 and 1627 are in use on different channels, and both are passed over.
    EXPECT_EQ(f.driver->getFreePort(), 1626) << "ports of every channel count";
    // Now 1500 to 1628 are all in use. The search ends there with -1 and offers nothing below
    // 1500.
    for (int32_t port = 1500; port <= 1626; ++port) (void)ni(ip, port);
    EXPECT_EQ(f.driver->getFreePort(), -1);
}

TEST_F(Ports, APortIsFreeWithinRangeUnlessAnotherInterfaceOfTheChannelHasIt) {
    DriverDevice& a = ni(ip, 1628);
    DriverDevice& b = ni(other, 1700);
    // Unlike getFreePort, this check looks only at the channel of the asking device: b may have
    // 1628 although a uses it on the other channel. A device's own port does not block it either.
    const struct {
        const char* name;
        int32_t port;
        const DriverDevice* asking;
        bool free;
    } cases[] = {
        {"below the range", -1, &b, false},
        {"above the range", 70000, &b, false},
        {"used only on another channel", 1628, &b, true},
        {"the device's own port", 1628, &a, true},
        {"unused", 40000, &a, true},
    };
    for (const auto& c : cases) EXPECT_EQ(f.driver->isPortFree(c.port, *c.asking), c.free) << c.name;
    // The counterpart to b above: c is on the same channel as a, so the same port is refused.
    DriverDevice& c = ni(ip, 1600);
    EXPECT_FALSE(f.driver->isPortFree(1628, c)) << "a's port on their channel";
}

TEST_F(Ports, ValidationFlagsOnlyATakenPortAsConflict) {
    DriverDevice& a = ni(ip, 1628);
    EXPECT_FALSE(conflict(a)) << "a free port is no conflict";
    DriverDevice& b = ni(ip, 1628);
    // No separate validation call is made: adding the device is enough to set the flag.
    EXPECT_TRUE(conflict(b));
    DriverDevice& elsewhere = ni(other, 1628);
    EXPECT_FALSE(conflict(elsewhere));
    DriverDevice& none = ni(ip, 0);
    EXPECT_FALSE(conflict(none));
    // Port 0 counts as not set. With 1628 in use, the highest unused port is 1627, and the device
    // receives it when it is added.
    EXPECT_EQ(none.getIpPort(), 1627) << "a device without port gets a free one";
}

}  // namespace
}  // namespace tesk::lon_driver
