// The host node and its file-transfer server, driven directly from the test thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostNodeSupport.h"
#include "platform/LonStack/LtIncomingAddress.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtNetworkVariable.h"
#include "tesk/base/Buffer.h"

namespace tesk::lon_driver {
namespace {

using testing::HookLog;
using testing::HostNodeEnv;
using testing::TempFolder;
using namespace testing;

std::vector<uint8_t> bytesOf(const base::Buffer& b) { return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize()); }

// A missing file gives an empty vector, so callers check the size before they index it.
std::vector<uint8_t> readDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The window is passed already shifted to the upper four bits: window 16 with number 0 gives the
// header 0x10, and window 0 with number 4 gives 0x04. With request set, the packet is one the
// sender expects an answer to.
LtMsgIn packet(int window, int number, const std::vector<uint8_t>& data, bool request = false) {
    LtMsgIn m;
    m.setCode(0x3E);
    std::vector<uint8_t> bytes{static_cast<uint8_t>(window | number)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    m.setData(bytes.data(), static_cast<int>(bytes.size()));
    m.setServiceType(request ? LT_REQUEST : LT_UNACKD);
    return m;
}

// The 12 bytes of a file request: the operation code, then the file index with its high byte
// first. The codes used in these tests are 0 read, 1 write, 2 close, 4 look up, 5 random read and
// 6 random write.
std::vector<uint8_t> fileRequest(uint8_t code, uint16_t index) {
    return {code, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), 0x27, 0x10, 0, 0, 0, 0, 0, 0, 0};
}

// The value of the file position variable, high bytes first: position(20, 5) gives 0, 0, 0, 20, 0,
// 5.
std::vector<uint8_t> position(uint32_t at, uint16_t length) {
    return {static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8),
            static_cast<uint8_t>(at),       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

// Nodes are local to the tests, so they are gone before the environment takes the channel down.
struct HostNodeTest : ::testing::Test {
    HostNodeEnv env;
};

TEST_F(HostNodeTest, InterfaceComesFromTheInterfaceFile) {
    auto node = env.makeNode();
    ASSERT_EQ(0, node->getRegistrationResult());
    EXPECT_TRUE(node->getNeuronId().isValid());
    // Five is the key makeNode() uses when none is given.
    EXPECT_EQ(node.get(), HostDevice::findInstance(5));
    // Each array element counts: seven variables and two elements make nine.
    EXPECT_EQ(9, node->getNvCount()) << "seven variables and an array of two";

    struct Case {
        const char* meaning;
        int32_t index;
        const char* name;
        int maxLength;
        int length;
        int type;
        bool output;
        unsigned flags;
    } cases[] = {
        {"acknowledged input", NV_FileReq, "nviFileReq", 12, 12, 73, false, 0x400},
        {"acknowledged output", NV_FileStat, "nvoFileStat", 27, 27, 74, true, 0x400},
        {"repeated service", NV_DirAddr, "nvoDirAddr", 2, 2, 114, true, 0x800},
        {"changeable length, polled, unacknowledged", NV_Text, "nviText", 228, 4, 0, false, 0x2010A0},
        {"array element", NV_Pair + 1, "nvoPair", 2, 2, 8, true, 0x400},
    };
    for (const Case& c : cases) {
        // An element is found by its own index, 8 for the second, but carries the name of the
        // array without a subscript.
        LtNetworkVariable* nv = node->getNv(c.index);
        ASSERT_NE(nullptr, nv) << c.meaning;
        EXPECT_EQ(c.name, nv->getName()) << c.meaning;
        EXPECT_EQ(c.maxLength, nv->getMaxLength()) << c.meaning;
        EXPECT_EQ(c.length, nv->getLength()) << c.meaning;
        EXPECT_EQ(c.type, nv->getType()) << c.meaning;
        EXPECT_EQ(c.output, nv->isOutput()) << c.meaning;
        EXPECT_EQ(c.flags, nv->getFlags()) << c.meaning;
    }
}

// The default path is relative to the working directory, so the test moves into a folder that
// holds such a file. Without any file the node still exists, with no variables and no Neuron ID.
TEST_F(HostNodeTest, InterfaceFileDefaultsAndMissingFile) {
    EXPECT_EQ("./config/import/Default.xif", HostDevice::getDefaultInterfaceFile());
    TempFolder dir;
    std::filesystem::create_directories(dir.path + "config/import");
    std::filesystem::copy_file(hostXif(), dir.path + "config/import/Default.xif");
    char previous[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(dir.path.c_str()));
    {
        // In its own block so that the node is gone before the directory changes back. The checks
        // inside are EXPECT: a failing ASSERT would leave the test with the wrong working
        // directory for those that follow.
        HostDevice fromDefault(6, env.channel.get());
        EXPECT_EQ(0, fromDefault.getRegistrationResult());
        EXPECT_EQ(9, fromDefault.getNvCount());
    }
    ASSERT_EQ(0, chdir(previous));

    HostDevice missing(7, env.channel.get(), (dir.path + "none.xif").c_str());
    EXPECT_NE(0, missing.getRegistrationResult());
    EXPECT_EQ(0, missing.getNvCount());
    EXPECT_FALSE(missing.getNeuronId().isValid());
    EXPECT_EQ(&missing, HostDevice::findInstance(7)) << "an unregistered node is still found by its key";
    // With no variables, index 0 is unknown and a write to it is refused.
    EXPECT_FALSE(missing.writeNv(0, base::Buffer(1)));
}

TEST_F(HostNodeTest, VariablesAreReadWrittenAndResized) {
    auto node = env.makeNode();
    auto& log = HookLog::instance();

    // A read reports its result through the hook, so even an unknown index is accepted and
    // produces a report. A write to it is refused directly.
    EXPECT_TRUE(node->readNv(40));
    EXPECT_FALSE(node->writeNv(40, base::Buffer(2)));
    const uint8_t value[2] = {0x12, 0x34};
    EXPECT_TRUE(node->writeNv(NV_Pair + 1, base::Buffer(value, 2)));
    EXPECT_TRUE(node->readNv(NV_Pair + 1));
    const auto values = log.copyOf(log.values);
    // Two reports for two reads: the write of the array element adds none.
    ASSERT_EQ(2u, values.size());
    EXPECT_EQ(40, values[0].nvIndex);
    EXPECT_TRUE(values[0].data.empty()) << "an unknown index reports no value";
    EXPECT_TRUE(values[0].success);
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34}), values[1].data);
    // A read by the owner is reported as local, unlike an update from a peer.
    EXPECT_FALSE(values[1].network);
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), node->getNv(NV_Pair)->getValue(0)) << "the other element is untouched";

    struct Case {
        const char* meaning;
        int32_t index;
        int32_t length;
        int32_t result;
        int lengthAfter;
    } cases[] = {
        {"unknown index", 40, 2, -1, -1},
        {"above the maximum", NV_Text, 229, -1, 4},
        {"changeable length takes it", NV_Text, 100, 0, 100},
        {"same length", NV_Text, 100, 0, 100},
        {"fixed length stays", NV_FileReq, 5, 0, 12},
    };
    // The rows run in order on the same node: the third sets the length to 100 and the fourth
    // repeats it. For a variable of fixed length the call returns 0 but leaves the 12 bytes alone,
    // so 0 does not mean that the length was changed.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, node->setNvLength(c.index, c.length)) << c.meaning;
        // An unknown index has no variable to ask, which -1 marks.
        if (c.lengthAfter >= 0) {
            EXPECT_EQ(c.lengthAfter, node->getNv(c.index)->getLength()) << c.meaning;
        }
    }
}

TEST_F(HostNodeTest, NvListReportsEveryElementAndOnlyWithAHook) {
    auto node = env.makeNode();
    auto& log = HookLog::instance();
    node->reportNvList();
    const auto defined = log.copyOf(log.defined);
    // Reports come in index order, which lets the checks below use the variable's index as the
    // position in the list.
    ASSERT_EQ(9u, defined.size());
    EXPECT_EQ("nviText", defined[NV_Text].name);
    EXPECT_EQ("@0|7 text of any length?", defined[NV_Text].selfDoc);
    EXPECT_EQ(4, defined[NV_Text].length);
    // In the report the elements get a subscript, so that their names differ, although the
    // variable itself is called nvoPair.
    EXPECT_EQ("nvoPair[0]", defined[7].name);
    EXPECT_EQ("nvoPair[1]", defined[8].name);
    EXPECT_EQ(8, defined[8].nvIndex);
    EXPECT_TRUE(defined[8].output);
    for (const auto& d : defined) EXPECT_NE(0u, d.flags & HostDevice::kReportedFlag) << d.name;
    EXPECT_TRUE(node->isOnline());

    log.clear();
    // Without this hook the report has nowhere to go and must be skipped. The environment's
    // destructor resets the whole table, so the change does not reach other tests.
    HostDevice::callbacks.internalAddDp = nullptr;
    node->reportNvList();
    EXPECT_TRUE(log.copyOf(log.defined).empty());
}

// Lookups answer through the file status and object requests through the object status. Both are
// called directly, so the result can be read as soon as the call returns.
TEST_F(HostNodeTest, DirectoryLookupsAndObjectRequests) {
    auto node = env.makeNode();
    const LtIncomingAddress from;
    struct Lookup {
        const char* meaning;
        uint16_t index;
        uint8_t status;
        const char* name;
        uint32_t size;
        uint16_t type;
    } lookups[] = {
        {"writable file", 1, 1, "writable", 128, 1},
        {"constant file", 2, 1, "constant", 2, 1},
        {"index 3 has no file", 3, 1, "", 0, 0},
        {"index 4 is above the directory", 4, 3, "", 0, 0},
    };
    for (const Lookup& c : lookups) {
        // Code 4 asks for the directory entry without opening the file. Index 3 is in range but
        // empty and still gives status 1, while index 4 gives 3.
        node->OpenFileForTransfer(fileRequest(4, c.index).data(), c.index, from);
        const std::vector<uint8_t> s = node->getFileStatus();
        EXPECT_EQ(c.status, s[0]) << c.meaning;
        EXPECT_EQ(3, (s[1] << 8) | s[2]) << c.meaning;
        EXPECT_EQ(c.index, (s[3] << 8) | s[4]) << c.meaning;
        // The name field starts at byte 5 and ends before the size at byte 21, so it holds 16
        // characters. The type in bytes 25 and 26 completes the 27 bytes of the status variable.
        EXPECT_EQ(std::string(c.name), std::string(reinterpret_cast<const char*>(&s[5]), std::strlen(c.name)))
            << c.meaning;
        EXPECT_EQ(c.size, static_cast<uint32_t>((s[21] << 24) | (s[22] << 16) | (s[23] << 8) | s[24])) << c.meaning;
        EXPECT_EQ(c.type, (s[25] << 8) | s[26]) << c.meaning;
        EXPECT_EQ(s, node->getNv(NV_FileStat)->getValue()) << "the status is written to its variable";
    }

    struct Object {
        uint8_t code;
        std::vector<uint8_t> status;
    } objects[] = {
        {0, {0x12, 0x34, 0, 0, 0, 0}},    {2, {0x12, 0x34, 0, 0, 0, 0}},    {7, {0x12, 0x34, 0, 0, 0, 0}},
        {9, {0x12, 0x34, 0, 0, 0, 0}},    {1, {0x12, 0x34, 4, 0, 0, 0}},    {5, {0x12, 0x34, 4, 0, 0x0C, 0}},
        {3, {0x12, 0x34, 2, 0, 0, 0}},    {200, {0x12, 0x34, 2, 0, 0, 0}},
    };
    for (const Object& c : objects) {
        // The first two bytes are the object ID, which the status repeats ahead of its flags.
        // Codes without support, such as 3 and 200, set the third byte to 2.
        const uint8_t request[3] = {0x12, 0x34, c.code};
        node->objectRequest(request);
        EXPECT_EQ(c.status, node->getNv(NV_ObjStat)->getValue()) << "request code " << int(c.code);
    }
}

// The directory and the files form one address range, but an access must stay inside a single one
// of them. Writes are accepted for file 1 only.
TEST_F(HostNodeTest, MemoryMapsTheDirectoryAndTheFiles) {
    auto node = env.makeNode();
    auto& log = HookLog::instance();
    const int32_t base = node->getDirectoryBase();
    uint8_t dir[20];
    // Two header bytes and three entries of 6 bytes make 20.
    ASSERT_TRUE(node->readDirectMemory(base, dir, 20));
    EXPECT_EQ(0x20, dir[0]);
    EXPECT_EQ(0x03, dir[1]);
    // Field 0 of an entry is the size, 1 the type and 2 the address, each with its high byte
    // first. entry(1, 2) reads bytes 12 and 13.
    auto entry = [&](int i, int field) { return (dir[2 + 6 * i + 2 * field] << 8) | dir[3 + 6 * i + 2 * field]; };
    ASSERT_EQ(128, entry(1, 0));
    ASSERT_EQ(1, entry(1, 1));
    const int32_t file1 = entry(1, 2);
    const int32_t file2 = entry(2, 2);
    const int32_t file0 = entry(0, 2);
    EXPECT_EQ(base + 20, file1) << "files are laid out behind the directory in the order they were created";
    // Files follow each other without a gap: file 1 takes 128 bytes and file 2 takes 2.
    EXPECT_EQ(file1 + 128, file2);
    EXPECT_EQ(file2 + 2, file0);

    uint8_t out[16] = {};
    const uint8_t in[2] = {0xEE, 0xFF};
    struct Case {
        const char* meaning;
        bool write;
        int32_t address;
        int32_t length;
        bool ok;
    } cases[] = {
        {"directory tail", false, base + 18, 2, true},
        {"directory into the files", false, base + 18, 4, false},
        {"below the directory", false, base - 1, 1, false},
        {"file 1 tail", false, file1 + 120, 8, true},
        {"across two files", false, file1 + 120, 9, false},
        {"beyond every file", false, file0 + 200, 1, false},
        {"write the directory", true, base, 2, false},
        {"write file 0", true, file0, 2, false},
        {"write file 2", true, file2, 2, false},
        {"write across the end of file 1", true, file1 + 127, 2, false},
        {"write file 1", true, file1 + 4, 2, true},
    };
    for (const Case& c : cases) {
        const bool ok = c.write ? node->writeDirectMemory(c.address, in, c.length)
                                : node->readDirectMemory(c.address, out, c.length);
        EXPECT_EQ(c.ok, ok) << c.meaning;
    }
    // The initial content counts up from 0, so byte 120 holds 120.
    ASSERT_TRUE(node->readDirectMemory(file1 + 120, out, 8));
    EXPECT_EQ(120, out[0]);
    const auto regions = log.copyOf(log.regions);
    ASSERT_EQ(1u, regions.size()) << "only the accepted write is reported";
    EXPECT_EQ(1, regions[0].fileIndex);
    // The report gives the offset within the file, not the memory address.
    EXPECT_EQ(4, regions[0].offset);
    EXPECT_EQ((std::vector<uint8_t>{0xEE, 0xFF}), regions[0].data);

    base::Buffer region;
    // Reads the same bytes by file index, which shows that the memory write changed the file
    // itself.
    ASSERT_TRUE(node->readFromFile(1, 4, 2, region));
    EXPECT_EQ((std::vector<uint8_t>{0xEE, 0xFF}), bytesOf(region));
    // 127 + 2 is one byte more than the 128 of the file.
    EXPECT_FALSE(node->readFromFile(1, 127, 2, region));
    EXPECT_FALSE(node->readFromFile(3, 0, 1, region));
    // A length of zero is refused, not answered with an empty region.
    EXPECT_FALSE(node->readFromFile(1, 0, 0, region));
    // The owner may write file 2 this way, although the same write through memory is refused. The
    // size still limits it: 1 + 2 exceeds the 2 bytes.
    EXPECT_TRUE(node->writeToFile(2, 0, base::Buffer(in, 2)));
    EXPECT_FALSE(node->writeToFile(2, 1, base::Buffer(in, 2)));
}

// Packets go into memory at once, but the disk copy is written only when the file is closed. An
// error in the transfer stops it without closing the file; the close request that follows does
// both.
TEST_F(HostNodeTest, SequentialWriteStoresPacketsAndKeepsTheFileOpenUntilTheSecondStop) {
    TempFolder dir;
    FileXfer::setFileFolder(dir.path);
    auto node = env.makeNode();
    auto& log = HookLog::instance();
    const LtIncomingAddress from;
    node->OpenFileForTransfer(fileRequest(1, 1).data(), 1, from);
    // Status 4 means that the node is ready to take data packets.
    ASSERT_EQ(4, node->getFileStatus()[0]);
    ASSERT_EQ(1, node->getOpenFile());

    for (int i = 0; i < 3; ++i) {
        LtMsgIn m = packet(0, i, std::vector<uint8_t>(32, static_cast<uint8_t>(0xA0 + i)));
        node->handleMsgArrives(m);
    }
    // Packets 0 to 2 have arrived, so 3 is expected and 4 is out of order.
    LtMsgIn outOfOrder = packet(0, 4, std::vector<uint8_t>(32, 0xCC), true);
    node->handleMsgArrives(outOfOrder);
    auto regions = log.copyOf(log.regions);
    ASSERT_EQ(3u, regions.size()) << "a packet other than the expected one stores nothing";
    // The third packet of 32 bytes starts at 2 * 32 = 64.
    EXPECT_EQ(64, regions[2].offset);
    EXPECT_EQ(32u, regions[2].data.size());

    // Window 0 is still incomplete, so a packet of another window breaks the transfer and sets
    // status 7.
    LtMsgIn wrongWindow = packet(16, 0, std::vector<uint8_t>(32, 0xDD));
    node->handleMsgArrives(wrongWindow);
    EXPECT_EQ(7, node->getFileStatus()[0]);
    EXPECT_EQ(1, node->getOpenFile()) << "the first stop leaves the file open";
    EXPECT_FALSE(std::filesystem::exists(dir.path + "writable"));

    node->OpenFileForTransfer(fileRequest(2, 1).data(), 1, from);
    EXPECT_EQ(0, node->getFileStatus()[0]);
    EXPECT_EQ(-1, node->getOpenFile());
    const std::vector<uint8_t> stored = readDisk(dir.path + "writable");
    // The whole file is written, not just the 96 bytes received.
    ASSERT_EQ(128u, stored.size());
    EXPECT_EQ(0xA0, stored[0]);
    EXPECT_EQ(0xA2, stored[95]);
    EXPECT_EQ(96, stored[96]) << "bytes not received keep their value";
    FileXfer::setFileFolder("./");
}

// A position opens a region, and its last byte returns the node to status 11, ready for the next
// position. The file stays open in between.
TEST_F(HostNodeTest, RandomAccessWriteFollowsTheSoughtRegions) {
    auto node = env.makeNode();
    auto& log = HookLog::instance();
    const LtIncomingAddress from;
    node->OpenFileForTransfer(fileRequest(6, 1).data(), 1, from);
    ASSERT_EQ(11, node->getFileStatus()[0]);

    node->SeekFileForTransfer(position(0, 10).data(), 1, from);
    EXPECT_EQ(4, node->getFileStatus()[0]);
    // Ten bytes match the length of the region exactly, so this single packet completes it.
    LtMsgIn first = packet(0, 0, std::vector<uint8_t>(10, 0xB0));
    node->handleMsgArrives(first);
    EXPECT_EQ(11, node->getFileStatus()[0]) << "the region is complete";

    node->SeekFileForTransfer(position(20, 5).data(), 1, from);
    // Window 16 is accepted here, unlike in the middle of a transfer, because the previous region
    // was complete.
    LtMsgIn second = packet(16, 0, std::vector<uint8_t>(5, 0xB1));
    node->handleMsgArrives(second);
    const auto regions = log.copyOf(log.regions);
    ASSERT_EQ(2u, regions.size()) << "a new window after the last data restarts at packet 0";
    EXPECT_EQ(20, regions[1].offset);
    EXPECT_EQ(5u, regions[1].data.size());

    // The file has 128 bytes, so 127 is the last valid offset and 128 is already beyond it.
    node->SeekFileForTransfer(position(128, 5).data(), 1, from);
    EXPECT_EQ(10, node->getFileStatus()[0]) << "a position beyond the file";
}

// A refused open sets status 2 and leaves no file open, whatever the reason.
TEST_F(HostNodeTest, RefusedOpens) {
    auto node = env.makeNode();
    LtIncomingAddress flexible;
    // A request from the flexible domain is refused before the file matters: file 1 with the same
    // code opens when it comes from a default address.
    flexible.setDomainIndex(LtIncomingAddress::FLEX_DOMAIN_INDEX);
    node->OpenFileForTransfer(fileRequest(1, 1).data(), 1, flexible);
    EXPECT_EQ(2, node->getFileStatus()[0]);
    EXPECT_EQ(255, node->getFileStatus()[11]);
    EXPECT_EQ(-1, node->getOpenFile());

    struct Case {
        const char* meaning;
        uint8_t code;
        uint16_t index;
    } cases[] = {
        {"write to a slot without a file", 1, 3},
        {"read without a copy on disk", 0, 1},
        {"index beyond the slots", 6, 9},
    };
    const LtIncomingAddress from;
    // The refusals have different causes: slot 3 exists but is empty, index 9 is outside the
    // slots, and a read needs a copy of the file in the folder, where none was written.
    for (const Case& c : cases) {
        node->OpenFileForTransfer(fileRequest(c.code, c.index).data(), c.index, from);
        EXPECT_EQ(2, node->getFileStatus()[0]) << c.meaning;
        EXPECT_EQ(-1, node->getOpenFile()) << c.meaning;
    }
}

// Names are joined to the file folder, so separators, a colon and the dot names are refused, as
// they could lead out of it. The limit is the 16 characters of the status field: the last name has
// 17.
TEST(FileXferNames, OnlyPlainNamesAreServed) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"writable", true},  {"a.bin", true},          {"", false},          {".", false},
        {"..", false},       {"../etc/passwd", false}, {"dir/file", false},  {"c:file", false},
        {"back\\slash", false}, {"seventeen_chars_x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ok, FileXfer::isServableName(c.name)) << c.name;
}

}  // namespace
}  // namespace tesk::lon_driver
