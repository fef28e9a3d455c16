/*
 * Stands in for the device at the far end of a file transfer. The engine's calls arrive through
 * the FileTransferLink overrides, which record them in one State and answer from it. Tests script
 * the answers beforehand with edit(), or while the transfer runs through the two callbacks, and
 * read the outcome with snapshot(). One mutex guards the state, because the engine works on its
 * own thread while the test looks on.
 */
#pragma once
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "ZOV_driver/device/CLWFileTransfer.h"

namespace tesk::lon_driver::testing {

// A device as the engine sees it through its link, scripted by the test: file-status images
// answer the file requests, a 64 KiB memory answers memory requests, object statuses follow
// the object requests; everything sent is recorded. Thread-safe (the engine's worker calls it).
class FakeFileTransferLink : public FileTransferLink {
public:
    // One sendData call; ask keeps its wantAnswer argument.
    struct Sent {
        uint8_t header;
        std::vector<uint8_t> data;
        bool ask;
    };
    struct State {
        std::vector<std::vector<uint8_t>> nvWrites;  // every NV update, selector first (2 bytes)
        std::vector<Sent> sent;
        std::vector<int32_t> responses;
        // Written with parentheses because braces around 65536 would be read as a list holding one
        // element instead of a size.
        std::vector<uint8_t> memory = std::vector<uint8_t>(65536);
        int32_t memoryReads = 0;
        int32_t memoryWrites = 0;
        // Raw image served for the file status; setStatus() below fills in the byte positions.
        uint8_t status[27] = {};
        bool statusAnswers = true;
        // The object status answers: disabled blocks.
        std::vector<int32_t> disabled;
        // This list and resetCauses must keep at least one entry, since queryStatus() takes the
        // last one by size() - 1.
        std::vector<int32_t> nodeStates{4};  // Query Status answers in turn (the last repeats)
        std::vector<int32_t> resetCauses{0};
        // Counts the queries and is also the position of the next answer in both lists.
        int32_t statusQueries = 0;
        std::vector<bool> onlineRequests;
        int32_t resets = 0;
        // Sent high byte first: 0x100 is answered as the bytes 01 00.
        int32_t directoryAddress = 0x100;
        bool failMemoryWrites = false;
        // Who answers the fetches (the device at 1/2).
        Responder responder{1, 2};
        int32_t statusFetches = 0;
    };

    // Called (lock not held) after each file-request update with its image; the test scripts
    // the status image from it.
    std::function<void(const uint8_t* request, State& state)> onFileRequest;
    // Called (lock held) after each file-position update with its image.
    std::function<void(const uint8_t* position, State& state)> onFilePosition;

    // Returns a full copy, the 64 KiB of memory included, so the test can examine it without
    // holding the lock.
    State snapshot() {
        std::lock_guard<std::mutex> l(_lock);
        return _state;
    }
    // f works on the live state under the lock. It must not call snapshot(), edit() or an override
    // that locks, because std::mutex cannot be locked twice by one thread.
    template <class F>
    void edit(F f) {
        std::lock_guard<std::mutex> l(_lock);
        f(_state);
    }

    // Must agree with the receiver that setStatus() writes: node 1/126 with the one-byte domain
    // 0x42.
    bool ownAddress(Own& own) override {
        own = Own();
        own.domain[0] = 0x42;
        own.domainLength = 1;
        own.subnet = 1;
        own.node = 126;
        return true;
    }
    // The inner block releases the lock before fetchNv() takes it again; holding it across the
    // call would deadlock. The responder is filled in even if the fetch then fails.
    bool fetchNvFrom(const Address& to, int32_t nvIndex, uint8_t* value, int32_t& length, Responder& from) override {
        {
            std::lock_guard<std::mutex> l(_lock);
            from = _state.responder;
        }
        return fetchNv(to, nvIndex, value, length);
    }
    // length is the room in value on entry and the number of bytes written on return. The status
    // image is cut to fit, whereas the directory and object status are refused when the room is
    // too small. An unknown index gives false.
    bool fetchNv(const Address&, int32_t nvIndex, uint8_t* value, int32_t& length) override {
        std::lock_guard<std::mutex> l(_lock);
        if (nvIndex == kFileStatusNv) {
            // Counted before the refusal, so fetches without an answer are included.
            ++_state.statusFetches;
            if (!_state.statusAnswers) return false;
            length = std::min<int32_t>(length, 27);
            std::memcpy(value, _state.status, static_cast<size_t>(length));
            return true;
        }
        if (nvIndex == kDirectoryNv) {
            if (length < 2) return false;
            value[0] = static_cast<uint8_t>(_state.directoryAddress >> 8);
            value[1] = static_cast<uint8_t>(_state.directoryAddress);
            length = 2;
            return true;
        }
        if (nvIndex == kObjectStatusNv) {
            if (length < 6) return false;
            std::memset(value, 0, 6);
            // Answers for the object named in the latest object request. Before the first request
            // the number is -1, which goes out as FF FF.
            value[0] = static_cast<uint8_t>(_lastObject >> 8);
            value[1] = static_cast<uint8_t>(_lastObject);
            for (int32_t d : _state.disabled)
                if (d == _lastObject) value[2] = 0x04;
            length = 6;
            return true;
        }
        return false;
    }
    // Recording comes first, so the log holds the write whatever follows. Example: selector 0x3FFC
    // with data 00 03 01 is stored as 3F FC 00 03 01 and disables object 3, which the next object
    // status then shows as 0x04 in its third byte.
    bool writeNv(const Address&, int32_t selector, const uint8_t* data, int32_t length) override {
        std::vector<uint8_t> request;
        {
            std::lock_guard<std::mutex> l(_lock);
            std::vector<uint8_t> record{static_cast<uint8_t>(selector >> 8), static_cast<uint8_t>(selector)};
            record.insert(record.end(), data, data + length);
            _state.nvWrites.push_back(record);
            if (selector == kObjectRequestSelector && length == 3) {
                _lastObject = (data[0] << 8) | data[1];
                // Request 1 disables the object and 7 enables it again. Disabling twice adds it
                // twice, but enabling removes every copy.
                if (data[2] == 1) _state.disabled.push_back(_lastObject);
                if (data[2] == 7)
                    _state.disabled.erase(std::remove(_state.disabled.begin(), _state.disabled.end(), _lastObject),
                                          _state.disabled.end());
            }
            if (selector == kFilePositionSelector && onFilePosition) onFilePosition(data, _state);
            if (selector != kFileRequestSelector || !onFileRequest) return true;
            request.assign(data, data + length);
        }
        // The lock is held while the callback runs, so the callback must change the State it is
        // given and not go through edit() or snapshot().
        std::lock_guard<std::mutex> l(_lock);
        onFileRequest(request.data(), _state);
        return true;
    }
    bool sendData(const Address&, uint8_t header, const uint8_t* data, int32_t length, bool wantAnswer) override {
        std::lock_guard<std::mutex> l(_lock);
        _state.sent.push_back({header, std::vector<uint8_t>(data, data + length), wantAnswer});
        return true;
    }
    bool readMemory(const Address&, int32_t address, int32_t count, uint8_t* data) override {
        std::lock_guard<std::mutex> l(_lock);
        ++_state.memoryReads;
        // The end may touch 65536 but not pass it: address 65535 with count 1 is served, with
        // count 2 it is refused. The read has been counted either way.
        if (address < 0 || address + count > 65536) return false;
        std::memcpy(data, _state.memory.data() + address, static_cast<size_t>(count));
        return true;
    }
    bool writeMemory(const Address&, int32_t address, int32_t count, const uint8_t* data) override {
        std::lock_guard<std::mutex> l(_lock);
        ++_state.memoryWrites;
        if (_state.failMemoryWrites) return false;
        if (address < 0 || address + count > 65536) return false;
        std::memcpy(_state.memory.data() + address, data, static_cast<size_t>(count));
        return true;
    }
    bool queryStatus(const Address&, int32_t& nodeState, int32_t& resetCause) override {
        std::lock_guard<std::mutex> l(_lock);
        const size_t i = static_cast<size_t>(_state.statusQueries++);
        // With the states {4, 12} the queries give 4, 12, 12 and so on. Each list is limited by
        // its own length, so they may differ in size.
        nodeState = _state.nodeStates[std::min(i, _state.nodeStates.size() - 1)];
        resetCause = _state.resetCauses[std::min(i, _state.resetCauses.size() - 1)];
        return true;
    }
    bool setOnline(const Address&, bool online) override {
        std::lock_guard<std::mutex> l(_lock);
        _state.onlineRequests.push_back(online);
        return true;
    }
    void resetNode(const Address&) override {
        std::lock_guard<std::mutex> l(_lock);
        ++_state.resets;
    }
    void respond(const LtMsgIn&, int32_t code) override {
        std::lock_guard<std::mutex> l(_lock);
        _state.responses.push_back(code);
    }

    // The handles the jobs of the tests use.
    static constexpr int32_t kFileRequestSelector = 0x3FFF;
    static constexpr int32_t kFileStatusNv = 1;
    static constexpr int32_t kFilePositionSelector = 0x3FFD;
    static constexpr int32_t kObjectRequestSelector = 0x3FFC;
    static constexpr int32_t kObjectStatusNv = 4;
    static constexpr int32_t kDirectoryNv = 5;

    // A status image: code, the receiver (this node: 1/126 in domain 42) and the file length.
    static void setStatus(State& s, uint8_t code, uint32_t length = 0) {
        // Wipes the previous image, so nothing of an earlier status remains. The caller passes the
        // State it already holds, from edit() or a callback, and no lock is taken here.
        std::memset(s.status, 0, 27);
        s.status[0] = code;
        s.status[5] = 0x42;
        s.status[11] = 1;
        s.status[12] = 1;
        s.status[13] = 126;
        // The length goes high byte first: 0x00012345 becomes 00 01 23 45.
        s.status[21] = static_cast<uint8_t>(length >> 24);
        s.status[22] = static_cast<uint8_t>(length >> 16);
        s.status[23] = static_cast<uint8_t>(length >> 8);
        s.status[24] = static_cast<uint8_t>(length);
    }

    // A job for file 1 of a device at 1/2 with all handles (directory only with direct).
    static CLWFileTransfer::Job job(bool direct, bool position) {
        // The target 1/2 matches the default responder in State. A handle that is not asked for
        // keeps the default of Job.
        CLWFileTransfer::Job j;
        j.deviceId = 5;
        j.state.fileIndex = 1;
        j.target.subnet = 1;
        j.target.node = 2;
        j.fileRequestSelector = kFileRequestSelector;
        j.fileStatusNv = kFileStatusNv;
        if (position) j.filePositionSelector = kFilePositionSelector;
        j.objectRequestSelector = kObjectRequestSelector;
        j.objectStatusNv = kObjectStatusNv;
        if (direct) j.directoryNv = kDirectoryNv;
        return j;
    }

private:
    std::mutex _lock;
    State _state;
    // Links writeNv(), which sets it, with the object status in fetchNv(), which reads it; both do
    // so under _lock.
    int32_t _lastObject = -1;
};

}  // namespace tesk::lon_driver::testing
