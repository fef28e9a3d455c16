// The host node on the simulated network: a peer application drives its file transfer and
// memory, and dynamic variables are reported from the node's own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "HostNodeSupport.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtMsgTag.h"
#include "platform/LonStack/LtNetworkVariable.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtaBase.h"
#include "tesk/base/Buffer.h"

namespace tesk::lon_driver {
namespace {

using namespace testing;

// The peer and the host node must both be configured with this domain to reach each other.
const uint8_t kDomain[1] = {0x42};

// A peer in the host's domain (subnet 1 node 2) that takes data messages as a file-transfer
// client does: it answers each window's request with the next packet it expects.
class Peer : public LtaBase {
public:
    // Registers, then takes the address subnet 1 node 2, to which the file requests in the tests
    // direct the data. The registration result is kept for SetUp, since a constructor cannot use
    // ASSERT.
    explicit Peer(LtLogicalChannel* channel) : LtaBase("peer", 240, 10000, channel, 200, 200) {
        const uint8_t pid[8] = {0x90, 0, 1, 3, 2, 0x81, 4, 1};
        result = registerApplication(9, this, 2, 15, 0, 0, 0, 0, 0, 0, 0, 0, 3, nullptr, LtProgramId(pid));
        endDefinition();
        updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomain, 1), nullptr, 1, 2));
        goConfigured();
        setOffline(false);
    }
    // Ends the callbacks before the mutex, maps and vectors they use are destroyed.
    ~Peer() override { stopApp(); }

    // Sends and waits for the completion; the response when there was one.
    bool send(int code, const std::vector<uint8_t>& data, LtServiceType service, LtRespIn* response = nullptr) {
        LtMsgOut* m = msgAlloc();
        if (m == nullptr) return false;
        m->getAddress().setSubnetNode(0, 1, 1, 64, 2);
        m->setServiceType(service);
        m->setCode(code);
        m->setData(data.data(), static_cast<int>(data.size()));
        // A fresh number per message ties the completion and the response to this call, so a late
        // completion of an earlier message is not taken for this one.
        const int tag = ++_nextTag;
        m->setTag(new LtMsgTag(tag));
        if (LtDeviceStack::send(m) != LT_NO_ERROR) return false;
        std::unique_lock<std::mutex> lock(_mutex);
        // The wait is for the completion, not for the response: respArrives() stores its response
        // without waking anyone.
        _cond.wait_for(lock, std::chrono::seconds(3), [&] { return _done.count(tag) != 0; });
        auto it = _done.find(tag);
        if (it == _done.end() || !it->second) return false;
        auto r = _responses.find(tag);
        // The caller's object stays unchanged when the message completed without a response.
        if (response != nullptr && r != _responses.end()) *response = r->second;
        return true;
    }
    // The data bytes of the packets received, in order, once `count` bytes are in.
    bool waitForData(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        // Both conditions are needed. When the data is a multiple of 32 bytes the count is reached
        // one packet before the end, and a short packet alone does not show that enough has
        // arrived.
        return _cond.wait_for(lock, std::chrono::seconds(5), [&] { return data.size() >= count && finished; });
    }
    std::vector<uint8_t> headers() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _headers;
    }

    LtErrorType result;
    std::vector<uint8_t> data;  // guarded by _mutex
    // Set once and not reset, so a peer can follow just one transfer to its end.
    bool finished = false;      // a packet shorter than 32 bytes arrived

private:
    void msgArrives(LtMsgIn* m) override {
        // 0x3E marks a file data packet; its first byte is a header, so an empty message cannot be
        // one.
        if (m->getCode() != 0x3E || m->getLength() < 1) return;
        std::lock_guard<std::mutex> lock(_mutex);
        // The low four bits are the packet number within the window; the upper bits belong to the
        // window.
        const int number = m->getData()[0] & 0x0F;
        _headers.push_back(m->getData()[0]);
        data.insert(data.end(), m->getData() + 1, m->getData() + m->getLength());
        // The header does not count: a message of 33 bytes is a full packet, one of 32 bytes is
        // short and ends the data.
        if (m->getLength() - 1 < 32) finished = true;
        // Only the packet sent as a request gets an answer. The code names the next packet
        // expected, so packet 3 is answered with 4.
        if (m->isRequest()) {
            LtRespOut* r = respAlloc(m);
            r->setCode(number + 1);
            // Qualified because the peer's own send() hides the inherited one.
            LtDeviceStack::send(r);
        }
        _cond.notify_all();
    }
    void respArrives(LtMsgTag* tag, LtRespIn* response) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Keeps a copy under the tag's number, since send() reads it only after the completion.
        _responses[tag->getIndex()] = *response;
    }
    void msgCompletes(LtMsgTag* tag, bool success) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Records the result under the tag's number before the tag is deleted; send() finds it by
        // number and does not touch the tag object again.
        _done[tag->getIndex()] = success;
        delete tag;
        _cond.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _cond;
    int _nextTag = 0;
    std::map<int, bool> _done;
    std::map<int, LtRespIn> _responses;
    std::vector<uint8_t> _headers;
};

// Connects a host node at subnet 1 node 1 with a peer at node 2. The peer reaches the node's
// variables through network updates, so their selectors are set here first.
struct HostNodeNetworkTest : ::testing::Test {
    void SetUp() override {
        node = env.makeNode();
        ASSERT_EQ(0, node->getRegistrationResult());
        node->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomain, 1), nullptr, 1, 1));
        node->goConfigured();
        // The file request is reachable by selector 0x0100.
        LtNetworkVariableConfiguration c;
        // Reads the present configuration and changes just the selector, so that the other
        // settings are kept. The same is done for the file position below.
        ASSERT_EQ(LT_NO_ERROR, node->getNvConfiguration(NV_FileReq, c));
        // An update message carries the upper selector bits in its code and the low byte as its
        // first data byte: code 0x81 followed by 0x00 addresses 0x0100, and 0x81 followed by 0x02
        // addresses 0x0102.
        c.setSelector(0x0100);
        ASSERT_EQ(LT_NO_ERROR, node->updateNvConfiguration(NV_FileReq, c));
        ASSERT_EQ(LT_NO_ERROR, node->getNvConfiguration(NV_FilePos, c));
        c.setSelector(0x0102);
        ASSERT_EQ(LT_NO_ERROR, node->updateNvConfiguration(NV_FilePos, c));
        peer = std::make_unique<Peer>(env.channel.get());
        ASSERT_EQ(LT_NO_ERROR, peer->result);
        // Polls for up to 3 s, because the node goes online on its own thread.
        for (int i = 0; i < 300 && !node->isOnline(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void TearDown() override {
        peer.reset();
        node.reset();
        // The folder is a static setting, so it would otherwise still name a deleted directory in
        // the next test.
        FileXfer::setFileFolder("./");
    }

    HostNodeEnv env;
    std::unique_ptr<HostDevice> node;
    std::unique_ptr<Peer> peer;
};

// Covers the whole path of a read: the peer writes the file request, the node opens the file on
// disk and sends it in packets of 32 bytes, and the peer's answer to a window's request lets it go
// on.
TEST_F(HostNodeNetworkTest, SequentialReadIsServedInWindowsToThePeer) {
    TempFolder dir;
    FileXfer::setFileFolder(dir.path);
    std::vector<uint8_t> content(128);
    // Counts down from 0xFF, while the file's initial content counts up from 0. Equal data
    // therefore proves that the node read the copy on disk.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(0xFF - i);
    std::ofstream(dir.path + "writable", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

    // Read file 1 to subnet 1 node 2, domain 0, retry 1, 32 ms.
    const std::vector<uint8_t> update = {0x00, 0, 0, 1, 0, 0, 1, 2 << 1, 0x10, 0x20, 1, 0, 0};
    // The first data byte is the low selector byte, and the other 12 are the new value of the file
    // request.
    ASSERT_TRUE(peer->send(0x81, update, LT_ACKD));
    // 128 bytes fill exactly four packets, so the end can only be shown by a fifth packet with no
    // data.
    ASSERT_TRUE(peer->waitForData(128)) << "four full packets and the short one that ends the data";
    EXPECT_EQ(content, std::vector<uint8_t>(peer->data.begin(), peer->data.begin() + 128));
    // Five headers, the last one for the empty packet, which continues the numbering.
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 2, 3, 4}), peer->headers());

    auto& log = HookLog::instance();
    EXPECT_TRUE(log.waitFor([&] {
        for (const auto& v : log.values)
            if (v.nvIndex == NV_FileReq && v.network) return true;
        return false;
    })) << "the update is reported as coming from the network";
    // The last packet reaches the peer before the node has closed the transfer, so the status is
    // polled instead of read once.
    for (int i = 0; i < 300 && node->getFileStatus()[0] != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, node->getFileStatus()[0]) << "the transfer ended";
}

// With request code 5 the node opens the file but waits in status 11 until a position is written.
// After each region it returns to that status.
TEST_F(HostNodeNetworkTest, RandomAccessReadDeliversTheSoughtRegion) {
    TempFolder dir;
    FileXfer::setFileFolder(dir.path);
    std::vector<uint8_t> content(128);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
    std::ofstream(dir.path + "writable", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

    const std::vector<uint8_t> open = {0x00, 5, 0, 1, 0, 0, 1, 2 << 1, 0x10, 0x20, 1, 0, 0};
    ASSERT_TRUE(peer->send(0x81, open, LT_ACKD));
    // The acknowledgement of the update does not mean that the open has been processed, so the
    // status is polled for up to 3 s.
    for (int i = 0; i < 300 && node->getFileStatus()[0] != 11; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(11, node->getFileStatus()[0]);
    EXPECT_TRUE(peer->headers().empty()) << "nothing is sent before a position";

    // Low selector byte 0x02 for the file position, then the offset 40 in four bytes and the
    // length 10 in two, high byte first.
    const std::vector<uint8_t> seek = {0x02, 0, 0, 0, 40, 0, 10};
    ASSERT_TRUE(peer->send(0x81, seek, LT_ACKD));
    // Ten bytes are fewer than a full packet, so a single packet delivers the region and ends it.
    ASSERT_TRUE(peer->waitForData(10));
    // Compares the whole data, bytes 40 to 49, so anything sent beyond the region would fail here.
    EXPECT_EQ(std::vector<uint8_t>(content.begin() + 40, content.begin() + 50), peer->data);
    for (int i = 0; i < 300 && node->getFileStatus()[0] != 11; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(11, node->getFileStatus()[0]) << "ready for the next region";
}

// The peer learns the directory address from a variable and then uses plain memory requests,
// without the file-transfer variables.
TEST_F(HostNodeNetworkTest, PeersReadTheDirectoryThroughMemoryRequests) {
    node->setDirectoryAddressNv(NV_DirAddr);
    const int32_t base = node->getDirectoryBase();
    // The address has its high byte first. The expected zero there holds only while the directory
    // lies below address 256, which the one-byte addresses in the requests below rely on too.
    EXPECT_EQ((std::vector<uint8_t>{0, static_cast<uint8_t>(base)}), node->getNv(NV_DirAddr)->getValue());
    LtRespIn response;
    // Read-memory request: mode 0 for an absolute address, the address in two bytes and the count
    // of 20, the size of the whole directory.
    ASSERT_TRUE(peer->send(0x6D, {0, 0, static_cast<uint8_t>(base), 20}, LT_REQUEST, &response));
    ASSERT_EQ(20, response.getLength());
    EXPECT_EQ(0x20, response.getData()[0]);
    EXPECT_EQ(0x03, response.getData()[1]);
    // Two header bytes and one entry of 6 bytes come first, so the size of file 1 is at bytes 8
    // and 9.
    EXPECT_EQ(128, (response.getData()[8] << 8) | response.getData()[9]) << "the entry of file 1";

    auto& log = HookLog::instance();
    // File 1 is the first one laid out behind the 20-byte directory.
    const int32_t file1 = base + 20;
    // Write-memory request: after mode, address and count comes one more byte before the two data
    // bytes. The address is file 1 plus 2, which the hook must report as offset 2 in that file.
    ASSERT_TRUE(peer->send(0x6E, {0, 0, static_cast<uint8_t>(file1 + 2), 2, 0, 0x55, 0x66}, LT_REQUEST, &response));
    ASSERT_TRUE(log.waitFor([&] { return !log.regions.empty(); }));
    const auto regions = log.copyOf(log.regions);
    EXPECT_EQ(2, regions[0].offset);
    EXPECT_EQ((std::vector<uint8_t>{0x55, 0x66}), regions[0].data);
}

// Creating and removing return at once with 0 or -1, while the reports follow from the node's own
// thread. The test therefore waits for each report before it looks at it.
TEST_F(HostNodeNetworkTest, DynamicVariablesAreReportedFromTheNodesThread) {
    auto& log = HookLog::instance();
    ASSERT_EQ(0, node->createDynamicNv(12, 4, 3, "@0|9", true));
    EXPECT_EQ(-1, node->createDynamicNv(12, 4, 3, "@0|9", true)) << "index taken";
    // A static variable keeps its index; the dynamic one cannot replace it.
    EXPECT_EQ(-1, node->createDynamicNv(NV_Text, 4, 3, "", false)) << "a static variable";
    ASSERT_TRUE(log.waitFor([&] { return !log.defined.empty(); }));
    auto defined = log.copyOf(log.defined);
    EXPECT_EQ(12, defined[0].nvIndex);
    EXPECT_TRUE(defined[0].output);
    EXPECT_EQ("@0|9", defined[0].selfDoc);
    EXPECT_NE(0u, defined[0].flags & HostDevice::kReportedFlag);

    // Only dynamic variables can be removed, so this one stays and is not reported as deleted.
    EXPECT_EQ(-1, node->removeDynamicNv(NV_Text));
    ASSERT_EQ(0, node->removeDynamicNv(12));
    ASSERT_TRUE(log.waitFor([&] { return !log.deleted.empty(); }));
    // Exactly one entry: the refused removal left no trace in the log.
    EXPECT_EQ(std::vector<int32_t>{12}, log.copyOf(log.deleted));
    EXPECT_EQ(nullptr, node->getNv(12));
}

}  // namespace
}  // namespace tesk::lon_driver
