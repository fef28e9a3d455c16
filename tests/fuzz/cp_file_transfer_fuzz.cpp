// The CP-file transfer engine takes file-status images, memory-directory entries, memory
// bytes and data messages from any LON node: arbitrary answers and message orders must end
// every transfer, store nothing outside its buffer and answer each datapoint once. Once the
// input is used up the device keeps one behaviour for good (silent, or stuck on the same
// answers), and the engine must still end the transfer on its own.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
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

// What the device does once the input is used up: it answers the first fetches with one
// image, then the others with another (stuck) or not at all (silent); every other request
// succeeds, every data request is answered with the same packet number.
struct Tail {
    bool stuck = false;
    int32_t firstAnswers = 0;
    uint8_t first[27] = {};
    uint8_t then[27] = {};
    int32_t resendFrom = 0;
    uint8_t memory = 0;
    int32_t nodeState = 4;
    int32_t resetCause = 0x14;
};

// A completion (with the response before it) the stack owes the engine.
struct Owed {
    bool ask;
    bool success;
};

// A device whose every answer comes from the input, then from the tail.
class FuzzLink : public FileTransferLink {
public:
    FuzzLink(Bytes& bytes, const Tail& tail) : _bytes(bytes), _tail(tail) {}
    bool ownAddress(Own& own) override {
        own = Own();
        own.domainLength = 1;
        own.domain[0] = 0x42;
        own.subnet = 1;
        own.node = 126;
        return true;
    }
    bool fetchNvFrom(const Address& to, int32_t nvIndex, uint8_t* value, int32_t& length, Responder& from) override {
        from.subnet = 1;
        from.node = 2;
        if (!_bytes.empty()) {
            const uint8_t who = _bytes.take();
            if ((who & 0x30) == 0x10) from.node = 3;
            if ((who & 0x30) == 0x20) from = Responder();
        }
        return fetchNv(to, nvIndex, value, length);
    }
    bool fetchNv(const Address&, int32_t, uint8_t* value, int32_t& length) override {
        if (_bytes.empty()) {
            const bool first = _fetches++ < _tail.firstAnswers;
            if (!first && !_tail.stuck) return false;
            const int32_t n = std::min<int32_t>(length, 27);
            std::memcpy(value, first ? _tail.first : _tail.then, static_cast<size_t>(n));
            length = n;
            return true;
        }
        if ((_bytes.take() & 0x07) == 0) return false;
        const int32_t n = std::min<int32_t>(length, _bytes.take() % 28);
        _bytes.fill(value, n);
        length = n;
        return true;
    }
    bool writeNv(const Address&, int32_t, const uint8_t*, int32_t) override {
        if (_bytes.empty()) return true;
        return (_bytes.take() & 0x0F) != 0;
    }
    bool sendData(const Address&, uint8_t, const uint8_t* data, int32_t length, bool wantAnswer) override {
        // Reads the whole packet: a packet past its buffer shows here.
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
        (void)sum;
        if (length > 32) return false;
        if (_bytes.empty()) {
            std::lock_guard<std::mutex> l(_lock);
            _owed.push_back({wantAnswer, true});
            return true;
        }
        return (_bytes.take() & 0x0F) != 0;
    }
    bool readMemory(const Address&, int32_t, int32_t count, uint8_t* data) override {
        if (_bytes.empty()) {
            std::memset(data, _tail.memory, static_cast<size_t>(count));
            return true;
        }
        if ((_bytes.take() & 0x0F) == 0) return false;
        _bytes.fill(data, count);
        return true;
    }
    bool writeMemory(const Address&, int32_t, int32_t count, const uint8_t* data) override {
        volatile uint8_t sum = 0;
        for (int32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
        (void)sum;
        if (_bytes.empty()) return true;
        return (_bytes.take() & 0x0F) != 0;
    }
    bool queryStatus(const Address&, int32_t& nodeState, int32_t& resetCause) override {
        if (_bytes.empty()) {
            nodeState = _tail.nodeState;
            resetCause = _tail.resetCause;
            return true;
        }
        nodeState = _bytes.take();
        resetCause = _bytes.take();
        return (nodeState & 0x80) == 0;
    }
    bool setOnline(const Address&, bool) override {
        if (_bytes.empty()) return true;
        return (_bytes.take() & 0x0F) != 0;
    }
    void resetNode(const Address&) override {}
    void respond(const LtMsgIn&, int32_t) override {}

    // The completions owed so far, oldest first.
    std::deque<Owed> takeOwed() {
        std::lock_guard<std::mutex> l(_lock);
        std::deque<Owed> out;
        out.swap(_owed);
        return out;
    }

private:
    Bytes& _bytes;
    const Tail _tail;
    int32_t _fetches = 0;  // fetches of the tail (the engine's worker only)
    std::mutex _lock;
    std::deque<Owed> _owed;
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
    Tail tail;
    const uint8_t how = bytes.take();
    tail.stuck = (how & 0x01) != 0;
    tail.resendFrom = (how >> 1) % 8;
    tail.firstAnswers = bytes.take();
    tail.memory = bytes.take();
    bytes.fill(tail.first, 27);
    bytes.fill(tail.then, 27);
    auto owned = std::make_unique<FuzzLink>(bytes, tail);
    FuzzLink* link = owned.get();
    {
        CLWFileTransfer engine(std::move(owned), settings);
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
        const uint8_t where = bytes.take();
        if ((where & 0x01) != 0) {
            // Known by its Neuron ID only.
            static const uint8_t id[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x02};
            job.target.id = tesk::lon_driver::NeuronId(id);
        } else {
            job.target.subnet = 1;
            job.target.node = 2;
        }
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
            if ((where & 0x02) != 0) job.state.regionsToWrite.push_back({offset + length + 3, length});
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
        // The device keeps its tail behaviour; the stack delivers what it owes. Whatever the
        // device does, the transfer ends on its own: the ticks bound every wait and the resends
        // of a window are bounded.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!engine.isIdle() && std::chrono::steady_clock::now() < until) {
            for (const Owed& o : link->takeOwed()) {
                if (o.ask) engine.setResendPosition(tail.resendFrom);
                engine.HandleMsgComplete(o.success);
            }
            engine.drain();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!engine.isIdle()) __builtin_trap();  // a transfer that never ends
        engine.drain();
        {
            std::lock_guard<std::mutex> l(lock);
            if (results != 1) __builtin_trap();  // every transfer is answered, once
        }
    }
    return 0;
}
