/*
 * Runs whole downloads against a simulated device and checks two things afterwards: the requests
 * the device logged and the status messages left in the queue. The fixture puts the device and a
 * configured network interface into one domain. run() stores an image in a temporary file and
 * hands its path to runPath(), which clears the device's log, performs the download and then
 * empties the queue into statuses. Both results therefore belong to the latest run, and a test has
 * to read them before it starts another.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "ZOV_driver/hostni/DadDevice.h"
#include "ZOV_driver/hostni/DeviceApplicationDownloadStatusMessage.h"
#include "ZOV_driver/hostni/Download.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::lon_driver {
namespace {

using testing::addRecord;
using testing::Bytes;
using testing::counting;
using testing::imageHeader;
using testing::TempImage;

const uint8_t kDomainId[1] = {0x42};
const uint8_t kDeviceId[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x01};
const uint8_t kProgramId[8] = {0x90, 0x00, 0x01, 0x0A, 0x05, 0x04, 0x04, 0x01};
constexpr uint8_t kModel = 0x21;
constexpr uint8_t kFirmware = 3;

// A device that stops the download when asked whether to go on.
class StoppingDevice : public DadDevice {
public:
    using DadDevice::DadDevice;
    bool GetFuncFlag(int32_t) override { return false; }
};

struct Status {
    int32_t percent;
    bool done;
    std::string text;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        LtSimNetwork::reset();
        LtSimDevice device(LtUniqueId(kDeviceId), LtProgramId(kProgramId), 3, 2);
        device.domains[0] = LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 5, 7);
        device.nodeState = LT_STATE_CONFIGURED;
        // Model and firmware equal those in imageHeader(kModel, kFirmware), so an image passes
        // these checks unless a test changes one side.
        device.modelNumber = kModel;
        device.status.setVersionNumber(kFirmware);
        ASSERT_TRUE(LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, device));
        channel = std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
        ni = std::make_unique<HostNI>(1, channel.get());
        ASSERT_EQ(LT_NO_ERROR, ni->getRegistrationResult());
        // The interface gets subnet 1, node 126 in the same domain as the device at 5/7. Without
        // the configured state set next it would hand out no messages.
        ASSERT_EQ(LT_NO_ERROR, ni->updateDomainConfiguration(
                                   0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126)));
        ASSERT_EQ(LT_NO_ERROR, ni->goConfigured());
        // A new queue replaces the old one, so calling SetUp() again drops the messages of an
        // earlier case.
        queue.reset(base::MessageQueue::create(0));
    }
    void TearDown() override {
        // The interface was built on a raw pointer to the channel, so it has to go first.
        ni.reset();
        channel.reset();
        LtSimNetwork::reset();
    }

    template <typename F>
    static void change(F f) {
        // Works on a copy: getDevice fills d, f edits it, and nothing reaches the simulated device
        // before setDevice.
        LtSimDevice d;
        ASSERT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), d));
        f(d);
        ASSERT_TRUE(LtSimNetwork::setDevice(d));
    }
    static LtSimDevice device() {
        LtSimDevice d;
        EXPECT_TRUE(LtSimNetwork::getDevice(LtUniqueId(kDeviceId), d));
        return d;
    }
    // Requests of a code the device took, in order.
    static std::vector<Bytes> requests(int code) {
        std::vector<Bytes> out;
        for (const auto& r : device().received)
            if (r.code == code) out.push_back(r.data);
        return out;
    }

    int32_t run(const Bytes& image, bool stop = false) {
        TempImage file(image);
        return runPath(file.path(), stop);
    }
    int32_t runPath(const std::string& path, bool stop = false) {
        change([](LtSimDevice& d) { d.received.clear(); });
        std::unique_ptr<DadDevice> dad(stop ? new StoppingDevice(ni.get(), NeuronId(kDeviceId), 64, 1, false)
                                            : new DadDevice(ni.get(), NeuronId(kDeviceId), 64, 1, false));
        dad->setPollIntervalMs(5);
        Download download(queue.get());
        download.SetFileName(path.c_str());
        const int32_t code = download.DoDownload(dad.get());
        statuses.clear();
        // The download has returned by now, so what it posted is already queued, and the loop ends
        // at the first null.
        while (base::StaticMessage* record = queue->receive(0, base::MessageQueue::low)) {
            // The received record is owned here. m points into it, so the text is copied into
            // statuses before owned goes out of scope.
            std::unique_ptr<base::StaticMessage> owned(record);
            auto* m = dynamic_cast<DeviceApplicationDownloadStatusMessage*>(owned->getDynamicMessage());
            if (m != nullptr) statuses.push_back({static_cast<int32_t>(m->progress), m->done, m->status});
        }
        return code;
    }

    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<HostNI> ni;
    std::unique_ptr<base::MessageQueue> queue;
    std::vector<Status> statuses;
};

// Builds the data bytes of one Write Memory request, address high byte first. For writeOf(7,
// 0x0010, 1, 0, sixteen) they are 07 00 10 01 00 and then the sixteen bytes: in mode 7 the count
// is in paragraphs of 16, in mode 0 in bytes.
Bytes writeOf(uint8_t mode, uint16_t address, uint8_t count, uint8_t form, const Bytes& data) {
    Bytes b = {mode, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), count, form};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// How the image's records become Write Memory and NV configuration requests.
TEST_F(DownloadTest, RecordsAreWrittenInRunsOfTheDevicesBufferSize) {
    const Bytes ten = counting(10), five = counting(5, 10), sixteen = counting(16, 0x40), many = counting(25, 0x80);
    Bytes merged = imageHeader(kModel, kFirmware);
    addRecord(merged, 0x4000, 0x00, ten);
    // 0x4000 plus ten bytes is 0x400A, so this record continues the first and one write of 15
    // bytes covers both.
    addRecord(merged, 0x400A, 0x00, five);
    Bytes paragraphs = imageHeader(kModel, kFirmware);
    addRecord(paragraphs, 0x0010, 0x40, sixteen);
    Bytes formAndBreak = imageHeader(kModel, kFirmware);
    addRecord(formAndBreak, 0x0020, 0xC0, sixteen);
    addRecord(formAndBreak, 0x6000, 0x80, {7, 7});  // neither memory nor any control: skipped
    addRecord(formAndBreak, 0x4000, 0x00, {1, 2});
    addRecord(formAndBreak, 0x5000, 0x00, {3});
    Bytes chunked = imageHeader(kModel, kFirmware);
    // 25 bytes over 11-byte buffers give 11, 11 and 3, at 0x4000, 0x400B and 0x4016.
    addRecord(chunked, 0x4000, 0x00, many);
    Bytes nvConfig = imageHeader(kModel, kFirmware);
    // Three bytes make an entry. The address 0x0001 becomes the first index and the next entry
    // gets 0x02; the seventh byte is no full entry.
    addRecord(nvConfig, 0x0001, 0x02, {0x81, 0x23, 0x02, 0x01, 0x45, 0x0F, 0x77});
    const struct {
        const char* name;
        Bytes image;
        uint8_t encodedBuffers;  // low bits 1 to 10: 11-byte buffers
        std::vector<Bytes> writes;
        std::vector<Bytes> nvConfigs;
    } cases[] = {
        {"header only writes nothing", imageHeader(kModel, kFirmware), 0, {}, {}},
        {"adjacent records merge", merged, 0, {writeOf(0, 0x4000, 15, 0, join(ten, five))}, {}},
        {"paragraph records use address mode 7", paragraphs, 0, {writeOf(7, 0x0010, 1, 0, sixteen)}, {}},
        {"form 0x10, another address mode and a gap end the run", formAndBreak, 0,
         {writeOf(7, 0x0020, 1, 0x10, sixteen), writeOf(0, 0x4000, 2, 0, {1, 2}), writeOf(0, 0x5000, 1, 0, {3})},
         {}},
        {"11-byte buffers: two chunks and the rest",
         chunked, 5,
         {writeOf(0, 0x4000, 11, 0, Bytes(many.begin(), many.begin() + 11)),
          writeOf(0, 0x400B, 11, 0, Bytes(many.begin() + 11, many.begin() + 22)),
          writeOf(0, 0x4016, 3, 0, Bytes(many.begin() + 22, many.end()))},
         {}},
        {"NV configuration entries, the seventh byte ignored", nvConfig, 0, {},
         {{0x01, 0x81, 0x23, 0x02}, {0x02, 0x01, 0x45, 0x0F}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A finished download leaves the device unconfigured, so its state is put back before each
        // case.
        change([&](LtSimDevice& d) {
            d.encodedBuffers[0] = c.encodedBuffers;
            d.nodeState = LT_STATE_CONFIGURED;
        });
        ASSERT_EQ(0, run(c.image));
        EXPECT_EQ(c.writes, requests(0x6E));
        EXPECT_EQ(c.nvConfigs, requests(0x6B));
        EXPECT_FALSE(requests(0x6F).empty()) << "checksums recomputed";
        ASSERT_FALSE(statuses.empty());
        EXPECT_TRUE(statuses.back().done);
        EXPECT_EQ("", statuses.back().text) << "success carries no text";
    }
    EXPECT_EQ(0x80, device().memory[0x4000]) << "the image reached the device's memory";
}

// The device passes through offline and applicationless and ends unconfigured and online.
TEST_F(DownloadTest, TheDeviceIsTakenOfflineAndBroughtBack) {
    Bytes image = imageHeader(kModel, kFirmware);
    addRecord(image, 0x4000, 0x00, counting(40));
    ASSERT_EQ(0, run(image));
    const std::vector<Bytes> modes = requests(0x6C);
    ASSERT_GE(modes.size(), 4u);
    EXPECT_EQ((Bytes{0x00, 0x00}), modes[0]) << "offline first";
    EXPECT_EQ((Bytes{0x03, 0x03}), modes[1]) << "then applicationless";
    EXPECT_EQ((Bytes{0x02, 0x00}), modes[2]) << "then reset";
    EXPECT_NE(std::find(modes.begin(), modes.end(), Bytes{0x03, 0x02}), modes.end()) << "unconfigured at the end";
    const LtSimDevice now = device();
    EXPECT_EQ(LT_STATE_UNCONFIGURED, now.nodeState);
    EXPECT_FALSE(now.offline);

    // Whole percentages, each above the one before, the last 100, then the end.
    ASSERT_GE(statuses.size(), 3u);
    int32_t last = 0;
    for (size_t i = 0; i + 1 < statuses.size(); ++i) {
        EXPECT_FALSE(statuses[i].done);
        // last starts at 0, so the first report must be at least 1 percent, and an equal value
        // counts as a failure as well.
        EXPECT_GE(statuses[i].percent, last + 1);
        last = statuses[i].percent;
    }
    EXPECT_EQ(100, last);
    EXPECT_TRUE(statuses.back().done);
}

TEST_F(DownloadTest, ImagesThatDoNotFitTheDeviceEndWithTheirCode) {
    Bytes minimum = imageHeader(255, 0);
    // Header firmware 0 goes with a 0x03 section giving a minimum version, here 2.4.1; header
    // firmware 9 below goes with a 0x02 section giving an exact one.
    addRecord(minimum, 0, 0x20, {0x03, kModel, 2, 4, 1});
    Bytes exact = imageHeader(255, 9);
    addRecord(exact, 0, 0x20, {0x02, kModel, 2, 0, 5});
    Bytes noBuild = imageHeader(255, 9);
    addRecord(noBuild, 0x4000, 0, {1});
    const struct {
        const char* name;
        Bytes image;
        std::function<void(LtSimDevice&)> setUp;
        int32_t code;
        size_t attempts;  // first Query Status of each attempt
    } cases[] = {
        {"model mismatch is retried", imageHeader(kModel + 1, kFirmware), nullptr, 10, 3},
        {"firmware mismatch", imageHeader(kModel, kFirmware + 1), nullptr, 4, 3},
        {"write protection", imageHeader(kModel, kFirmware), [](LtSimDevice& d) { d.readWriteProtect = true; }, 14,
         3},
        {"minimum versions compared part by part: 2.5.0 against 2.4.1", minimum,
         [](LtSimDevice& d) {
             // Parts 0, 3 and 4 are compared, here 2, 5 and 0. The middle 5 beats 4, yet the last
             // 0 is below 1, so the image is refused.
             const uint8_t v[5] = {2, 0, 0, 5, 0};
             std::copy(v, v + 5, d.fullVersion);
         },
         4, 3},
        {"exact versions", exact,
         [](LtSimDevice& d) {
             const uint8_t v[5] = {2, 0, 0, 0, 5};
             std::copy(v, v + 5, d.fullVersion);
             // The version 2, 0, 5 agrees with the image, so the run gets past that check and it
             // is this buffer setting that ends it with 13.
             d.encodedBuffers[1] = 3;
         },
         13, 3},
        {"system image without its section", noBuild, nullptr, 18, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already prepared the first case. Later ones need a new device, or
        // settings such as the write protection would carry over.
        if (&c != &cases[0]) {
            TearDown();
            SetUp();
        }
        if (c.setUp) change(c.setUp);
        EXPECT_EQ(c.code, run(c.image));
        // Code 18 comes from the image alone, before the device is asked, so no Query Status is
        // counted and attempts is not used.
        EXPECT_EQ(c.code == 18 ? 0u : c.attempts, requests(0x51).size());
        EXPECT_TRUE(requests(0x6E).empty());
        ASSERT_EQ(2u, statuses.size());
        for (const Status& s : statuses) {
            EXPECT_TRUE(s.done);
            EXPECT_EQ(Download::GetErrorText(c.code), s.text) << "both final messages carry the error";
        }
    }
}

TEST_F(DownloadTest, AStoppedDownloadIsNotRetriedAndAMissingFileSendsNothing) {
    Bytes image = imageHeader(kModel, kFirmware);
    addRecord(image, 0x4000, 0x00, {1, 2});
    EXPECT_EQ(3, run(image, true));
    EXPECT_EQ("Download stopped", statuses.back().text);
    // Each attempt would switch the device to applicationless once, so the number of these
    // requests is the number of attempts.
    size_t applicationless = 0;
    for (const Bytes& b : requests(0x6C)) applicationless += b == Bytes{0x03, 0x03} ? 1 : 0;
    EXPECT_EQ(1u, applicationless) << "no second attempt";

    EXPECT_EQ(6, runPath("/nonexistent/image.apb"));
    EXPECT_TRUE(device().received.empty());
    EXPECT_EQ("Image not found", statuses.back().text);
}

TEST_F(DownloadTest, WithoutANetworkInterfaceEveryStepFails) {
    DadDevice dad(nullptr, NeuronId(kDeviceId), 64, 1, false);
    LtStatus status;
    EXPECT_EQ(21, dad.LonQueryStatus(status));
    EXPECT_EQ(21, dad.LonApplReset());
    // The image is a valid one, so the 21 comes from the device calls and not from the file, which
    // would give 6.
    TempImage file(imageHeader(kModel, kFirmware));
    Download download(queue.get());
    download.SetFileName(file.path().c_str());
    EXPECT_EQ(21, download.DoDownload(&dad));
}

}  // namespace
}  // namespace tesk::lon_driver
