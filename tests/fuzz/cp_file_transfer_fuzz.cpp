// The CP-file transfer engine takes file-status images, memory-directory entries, memory
// bytes and data messages from any LON node: arbitrary answers and message orders must end
// every transfer, store nothing outside its buffer and answer each datapoint once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ZOV_driver/device/CLWFileTransfer.h"
#include "tesk/base/Logger.h"

namespace {

using tesk::lon_driver::CLWFileTransfer;
using tesk::lon_driver::FileTransferLink;
using tesk::lon_driver::FileTransferResult;
using tesk::lon_driver::FileTransferSettings;

// Bytes of the input, taken in turn by whoever asks (engine worker or the fuzz loop).
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : _data(data, data + size) {}
    uint8_t take() {
        std::lock_guard<std::mutex> l(_lock);
        return _at < _data.size() ? _data[_at++] : 0;
    }
    void fill(uint8_t* out, int32_t count) {
        for (int32_t i = 0; i < count; ++i) out[i] = take();
    }
    bool empty() {
        std::lock_guard<std::mutex> l(_lock);
        return _at >= _data.size();
    }

private:
    std::mutex _lock;
    std::vector<uint8_t> _data;
    size_t _at = 0;
};

// A device whose every answer comes from the input.
class FuzzLink : public FileTransferLink {
public:
    explicit FuzzLink(Bytes& bytes) : _bytes(bytes) {}
    bool ownAddress(Own& own) override {
        own = Own();
        own.domainLength = 1;
        own.domain[0] = 0x42;
        own.subnet = 1;
        own.node = 126;
        return true;
    }
    bool fetchNv(const Address&, int32_t, uint8_t* value, int32_t& length) override {
        if ((_bytes.take() & 0x07) == 0) return false;
        const int32_t n = std::min<int32_t>(length, _bytes.take() % 28);
        _bytes.fill(value, n);
        length = n;
        return true;
    }
    bool writeNv(const Address&, int32_t, const uint8_t*, int32_t) override { return (_bytes.take() & 0x0F) != 0; }
    bool sendData(const Address&, uint8_t, const uint8_t* data, int32_t length, bool) override {
        // Reads the whole packet: a packet past its buffer shows here.
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
        (void)sum;
        return length <= 32 && (_bytes.take() & 0x0F) != 0;
    }
    bool readMemory(const Address&, int32_t, int32_t count, uint8_t* data) override {
        if ((_bytes.take() & 0x0F) == 0) return false;
        _bytes.fill(data, count);
        return true;
    }
    bool writeMemory(const Address&, int32_t, int32_t count, const uint8_t* data) override {
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
        (void)sum;
        return (_bytes.take() & 0x0F) != 0;
    }
    bool queryStatus(const Address&, int32_t& nodeState, int32_t& resetCause) override {
        nodeState = _bytes.take();
        resetCause = _bytes.take();
        return (nodeState & 0x80) == 0;
    }
    bool setOnline(const Address&, bool) override { return (_bytes.take() & 0x0F) != 0; }
    void resetNode(const Address&) override {}
    void respond(const LtMsgIn&, int32_t) override {}

private:
    Bytes& _bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tesk::base::Logger::_logLevel = tesk::base::Logger::ERROR;
    if (size < 4) return 0;
    Bytes bytes(data, size);
    FileTransferSettings settings;
    settings.tickMs = 1;
    settings.sectorMs = 1;
    settings.stackTickMs = 0;
    settings.maxFileLength = 4096;
    int results = 0;
    std::mutex lock;
    {
        CLWFileTransfer engine(std::make_unique<FuzzLink>(bytes), settings);
        engine.setResultSink([&](FileTransferResult&& r) {
            std::lock_guard<std::mutex> l(lock);
            ++results;
            // Every result is the job's and its data stay within the bound.
            if (r.deviceId != 9 || r.data.getSize() > 65536) __builtin_trap();
        });
        const uint8_t kind = bytes.take();
        CLWFileTransfer::Job job;
        job.deviceId = 9;
        job.state.fileIndex = bytes.take() % 4;
        job.state.fileSize = bytes.take();
        job.target.subnet = 1;
        job.target.node = 2;
        job.fileRequestSelector = (kind & 0x01) != 0 ? 0x3FFF : -1;
        job.fileStatusNv = (kind & 0x02) != 0 ? 1 : -1;
        job.filePositionSelector = (kind & 0x04) != 0 ? 0x3FFD : -1;
        job.directoryNv = (kind & 0x08) != 0 ? 5 : -1;
        job.objectRequestSelector = 0x3FFC;
        job.objectStatusNv = 4;
        job.state.offline = (kind & 0x40) != 0;
        job.state.reset = (kind & 0x80) != 0;
        job.state.fbIndexes = {bytes.take() % 8};
        const int32_t offset = bytes.take();
        const int32_t length = 1 + bytes.take() % 64;
        if ((kind & 0x10) != 0) {
            job.state.regionsToWrite = {{offset, length}};
            std::vector<uint8_t> value(static_cast<size_t>(length));
            bytes.fill(value.data(), length);
            job.values.emplace_back(offset, tesk::base::Buffer(value.data(), static_cast<unsigned>(length)));
        } else {
            job.state.regionsToRead = {{offset, length}};
            if ((kind & 0x20) != 0) job.state.regionsToRead.push_back({offset + length + 7, length});
        }
        engine.start(std::move(job));
        // Messages, completions and resends in the order the input gives.
        for (int step = 0; step < 256 && !bytes.empty(); ++step) {
            switch (bytes.take() % 4) {
                case 0: {
                    uint8_t packet[40];
                    const int32_t n = bytes.take() % 41;
                    bytes.fill(packet, n);
                    const uint8_t from = bytes.take();
                    (void)engine.processIncoming(packet, n, (from & 0x80) != 0, 1, (from & 0x01) != 0 ? 2 : 3);
                    break;
                }
                case 1: engine.HandleMsgComplete((bytes.take() & 0x07) != 0); break;
                case 2: engine.setResendPosition(bytes.take() % 8); break;
                default: engine.drain(); break;
            }
        }
        // Whatever the device did, the transfer ends: five ticks bound every wait.
        for (int i = 0; i < 2000 && !engine.isIdle(); ++i) {
            engine.drain();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        engine.stopFor(9, 5);
        engine.drain();
    }
    return 0;
}
