/*
 * Reads and writes parts of a device's configuration file over LON, either directly in the node's
 * memory or by a window-and-packet protocol steered through network variables. StartFileTransfer
 * copies what it needs from the device into a job. From there one worker thread runs queued steps:
 * begin picks the path, a state machine moves on status replies, packets and timer ticks, and
 * finish resets the engine and hands the result to the sink. Stack threads enter through the
 * Handle methods, processIncoming and setResendPosition. _lock guards the transfer state and
 * _queueLock the queue and timer; _queueLock may be taken while _lock is held, not the other way
 * round.
 */
#include "ZOV_driver/device/CLWFileTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/device/DriverDp.h"
#include "ZOV_driver/lon/TimerCode.h"
#include "platform/LonStack/LtMsgIn.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Fb.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// A packet shorter than this marks the end of the data. Data that fill their last packet exactly
// are therefore followed by an empty one: 64 bytes go out as 32, 32 and 0.
constexpr int32_t kPacketSize = 32;
// A full window carries 6 * 32 = 192 bytes. In a packet's first byte the window stands in the high
// four bits and the packet number in the low four.
constexpr int32_t kPacketsPerWindow = 6;
// Largest piece per memory access in a direct transfer; a region of 25 bytes is moved as 11, 11
// and 3.
constexpr int32_t kMemoryChunk = 11;

// High byte first, so 0x12 0x34 gives 0x1234. The widening to uint32_t lets be32 shift the upper
// half without running into a sign bit.
uint32_t be16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
uint32_t be32(const uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

// The format must hold exactly one integer conversion; text without a value belongs to the other
// overload.
void debug(const char* format, int32_t value) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug(format, static_cast<int>(value));
}
// Prints through "%s", so a percent sign in the text is not taken for a conversion.
void debug(const char* text) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s", text);
}

}  // namespace

// A null link is replaced by the one to the host node's interface.
CLWFileTransfer::CLWFileTransfer(std::unique_ptr<FileTransferLink> link, const FileTransferSettings& settings)
    : _link(link ? std::move(link) : makeHostNiFileTransferLink()), _settings(settings) {
    // Started in the body, not in the initializer list, so that the loop finds every member
    // constructed.
    _worker = std::thread([this] { workerLoop(); });
}

// Shuts down in two steps: first the transfer is closed and the sink dropped, then the worker is
// told to quit. Queued work that has not begun is discarded; only the running item is waited for.
CLWFileTransfer::~CLWFileTransfer() {
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        _stopped = true;
        _sink = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(_queueLock);
        _quit = true;
    }
    _queueSignal.notify_all();
    // No lock may be held here, because the running item may still need either of them before it
    // can end.
    if (_worker.joinable()) _worker.join();
}

void CLWFileTransfer::setResultSink(ResultSink sink) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // finish copies the sink under the lock and calls it afterwards, so a sink replaced at that
    // moment can still receive one last result.
    _sink = std::move(sink);
}

void CLWFileTransfer::setSettings(const FileTransferSettings& settings) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _settings = settings;
}

// ---- worker ------------------------------------------------------------------------------

void CLWFileTransfer::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(_queueLock);
        // After the quit flag the loop takes nothing more from the queue, so late work is dropped.
        if (_quit) return;
        _queue.push_back(std::move(work));
    }
    _queueSignal.notify_all();
}

// Runs items one at a time in the order queued. The quit flag goes before waiting work, and
// waiting work before the timer.
void CLWFileTransfer::workerLoop() {
    std::unique_lock<std::mutex> lock(_queueLock);
    for (;;) {
        if (_quit) return;
        if (!_queue.empty()) {
            std::function<void()> work = std::move(_queue.front());
            _queue.pop_front();
            // Set before the lock is released; otherwise drain could see an empty queue while this
            // item is still at work.
            _running = true;
            // Items run without _queueLock because they call post, startTimer and stopTimer, which
            // take it.
            lock.unlock();
            try {
                work();
            } catch (const std::exception& e) {
                Logger::error("[CLWFileTransfer] %s\n", e.what());
            }
            lock.lock();
            _running = false;
            // Wakes a thread waiting in drain, which needs _running to be false as well as the
            // queue to be empty.
            _queueSignal.notify_all();
            continue;
        }
        if (_timerMs > 0) {
            if (std::chrono::steady_clock::now() >= _timerDue) {
                // The next tick counts from now and not from the missed due time, so a worker held
                // up for several periods gets one tick instead of a burst.
                _timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(_timerMs);
                // Pushed directly, since post would lock _queueLock a second time and that mutex
                // is not recursive.
                _queue.push_back([this] { tick(); });
                continue;
            }
            // May return early for new work, a changed timer or the end; the loop then examines
            // all of them again.
            _queueSignal.wait_until(lock, _timerDue);
        } else {
            _queueSignal.wait(lock);
        }
    }
}

// Waits until the queue is empty and no item runs; a running timer does not count as work. It must
// not be called from a queued item, which would wait for itself.
void CLWFileTransfer::drain() {
    std::unique_lock<std::mutex> lock(_queueLock);
    _queueSignal.wait(lock, [this] { return _quit || (_queue.empty() && !_running); });
}

// Starts the periodic timer, or restarts it with a full period. Zero means off in _timerMs, so a
// smaller value than 1 is raised to 1.
void CLWFileTransfer::startTimer(int32_t ms) {
    {
        std::lock_guard<std::mutex> lock(_queueLock);
        _timerMs = std::max(1, ms);
        _timerDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(_timerMs);
    }
    // The worker may be in a wait without a time limit and has to learn of the new due time.
    _queueSignal.notify_all();
}

// A tick already in the queue still runs; tick itself finds the transfer stopped and returns.
void CLWFileTransfer::stopTimer() {
    std::lock_guard<std::mutex> lock(_queueLock);
    _timerMs = 0;
}

// ---- start -------------------------------------------------------------------------------

void CLWFileTransfer::StartFileTransfer(DriverDevice& device, const FileTransferState& request) {
    // All that the transfer needs is copied here on the caller's thread, so the worker's steps use
    // the job and do not reach into the device.
    Job job;
    job.deviceId = static_cast<uint64_t>(device.getRID());
    job.deviceName = device.getLogName();
    job.state = request;
    const bool write = !request.regionsToWrite.empty();
    // Must come before the index table is read below, which supplies the selectors and the choice
    // of protocol.
    if (!device.getFileXferResolved()) device.initFileTransferDps();
    job.addressable = device.hasAddress() && device.isEnabled();
    device.getTransactionTiming(job.target.timerMs, job.target.retries);
    job.target.id = device.getNeuronId();
    job.target.subnet = device.getSubnet();
    job.target.node = device.getNodeId();
    const int32_t* indexes = device.getFileXferIndexes();
    // Gives -1 for a variable the device lacks or one that is no DriverDp; begin reads negative
    // values as "not available".
    auto selectorOf = [&device](int32_t nvIndex) {
        if (nvIndex < 0) return -1;
        std::string key;
        const auto* dp = dynamic_cast<const DriverDp*>(device.getDpByNvIndex(nvIndex, key));
        return dp != nullptr ? dp->getSelector() : -1;
    };
    job.fileRequestSelector = selectorOf(indexes[DriverDevice::FX_FileRequest]);
    // Variables that are fetched are kept by index and those that are written by selector, as
    // fetchNv and writeNv take them.
    job.fileStatusNv = indexes[DriverDevice::FX_FileStatus];
    job.filePositionSelector = selectorOf(indexes[DriverDevice::FX_FilePosition]);
    job.directoryNv = indexes[DriverDevice::FX_DirectoryAddress];
    job.objectRequestSelector = selectorOf(indexes[DriverDevice::FX_ObjectRequest]);
    job.objectStatusNv = indexes[DriverDevice::FX_ObjectStatus];
    // Takes the values of all convertible datapoints in this file, not only those inside the
    // regions, because a sequential write sends the file whole.
    if (write) {
        for (const auto& fb : device.getFbs()) {
            if (fb.second == nullptr) continue;
            for (const auto& entry : fb.second->getDps()) {
                const auto* dp = dynamic_cast<const DriverDp*>(entry.second);
                if (dp == nullptr || !DriverDevice::isFileCp(*dp) || dp->getFileIndex() != request.fileIndex ||
                    dp->dat() == nullptr)
                    continue;
                base::Buffer raw;
                // A value that cannot be converted, or converts to nothing, is left out; its bytes
                // in the buffer then stay as they are.
                if (dp->convertToRaw(dp->dat()->getValue(), raw) && raw.getSize() > 0)
                    job.values.emplace_back(dp->getFileOffset(), std::move(raw));
            }
        }
    }
    start(std::move(job));
}

// Installs the job and queues begin. _stopped stays true until startTransfer clears it, so late
// packets, completions and ticks of an earlier transfer find the data path closed.
void CLWFileTransfer::start(Job job) {
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        _idle = false;
        // Has to be read before the job is moved away on the next statement.
        _deviceObjectId = job.deviceId;
        _job = std::move(job);
        _readBeforeWrite = false;
        _blocksDisabled = false;
        _buffer = base::Buffer();
        _fileLength = 0;
        _stopped = true;
    }
    post([this] { begin(); });
}

// Chooses the path and runs on the worker. A write that must first read the file passes through
// here twice; buffer and length from the first pass are kept for the second.
void CLWFileTransfer::begin() {
    std::unique_lock<std::recursive_mutex> lock(_lock);
    if (_idle) return;
    _write = !_job.state.regionsToWrite.empty();
    const bool lmftp = _job.fileRequestSelector >= 0 && _job.fileStatusNv >= 0;
    const bool direct = _job.directoryNv >= 0;
    // A sequential write replaces the whole file, so the file is read first. The flag flips
    // itself: with no position selector the first pass turns false into true and reads, and the
    // second, called after that read succeeded, turns true into false and writes.
    _readBeforeWrite = lmftp && !direct && _write && _job.filePositionSelector < 0 && !_readBeforeWrite;
    _success = false;
    // Loaded afresh on each pass, since nextRegion uses the list up.
    _regions = _write ? _job.state.regionsToWrite : _job.state.regionsToRead;
    _received.clear();
    // With no known responder processIncoming accepts no data until the lookup has been answered.
    _source = FileTransferLink::Responder();
    if (!_job.addressable) {
        // Released before finish, because the mutex is recursive: a lock still held here would
        // also be held while the sink runs.
        lock.unlock();
        finish(1);
        return;
    }
    // Direct access wins when a device offers both ways.
    if (direct) {
        debug("StartFileTransfer for CP FileIndex: '%d' with direct access\n", _job.state.fileIndex);
        lock.unlock();
        runDirectAccess();
        return;
    }
    if (!lmftp) {
        lock.unlock();
        // Result 3: the device has neither a directory address nor the request and status pair.
        finish(3);
        return;
    }
    const bool phaseWrite = _write && !_readBeforeWrite;
    // The calls below wait for the network, and the stack's threads must be able to take _lock
    // meanwhile.
    lock.unlock();
    if (!_link->ownAddress(_own)) _own = FileTransferLink::Own();
    // Blocks are disabled only for the pass that really writes; the reading pass before it leaves
    // them running.
    if (phaseWrite) (void)disableBlocks();
    debug("StartFileTransfer for CP FileIndex: '%d' with LMFTP Protocol\n", _job.state.fileIndex);
    lock.lock();
    startTransfer();
}

// ---- direct memory access ------------------------------------------------------------------

void CLWFileTransfer::runDirectAccess() {
    // Only the worker touches the job and buffer here: the data path of the stack callbacks is
    // closed (_stopped) for direct transfers.
    const FileTransferLink::Address& to = _job.target;
    const int32_t fileIndex = _job.state.fileIndex;
    // Carries the outcome through the chain below: after the first failure the remaining network
    // steps are skipped and finish reports 2.
    bool ok = true;
    if (_write) {
        // The request decides whether the whole node goes offline for the write or only the listed
        // functional blocks are disabled.
        if (_job.state.offline)
            ok = setDeviceOnline(false);
        else
            (void)disableBlocks();
    }
    uint8_t address[2] = {};
    int32_t length = 2;
    ok = ok && _link->fetchNv(to, _job.directoryNv, address, length) && length == 2;
    const uint32_t directory = be16(address);
    uint8_t header[2] = {};
    ok = ok && _link->readMemory(to, static_cast<int32_t>(directory), 2, header);
    int32_t version = header[0] & 0x0F;
    // The host node's own header carries its version in the high nibble.
    if (version == 0) version = header[0] >> 4;
    // Bytes per directory entry; any other version gives 0, which is turned into a failure next.
    const int32_t entrySize = version == 1 ? 5 : version == 2 ? 6 : 0;
    if (ok && entrySize == 0) ok = false;
    uint8_t entry[6] = {};
    // Entries follow a two-byte header. With the directory at 0x4000, entries of 6 bytes and file
    // index 3 this is 0x4000 + 2 + 18 = 0x4014. The 64-bit sum cannot wrap, so the check against
    // 0x10000 holds for large indexes too.
    const int64_t entryAddress = static_cast<int64_t>(directory) + 2 + static_cast<int64_t>(fileIndex) * entrySize;
    ok = ok && fileIndex >= 0 && entryAddress + entrySize <= 0x10000 &&
         _link->readMemory(to, static_cast<int32_t>(entryAddress), entrySize, entry);
    const int32_t fileLength = ok ? static_cast<int32_t>(be16(entry)) : 0;
    // The address is the last two bytes of an entry and the length the first two, so its place
    // moves with the entry size: bytes 3 and 4 of five, or 4 and 5 of six.
    const uint32_t fileAddress = ok ? be16(entry + (version == 1 ? 3 : 4)) : 0;
    // Checked before the buffer is sized, so the length a device reports cannot ask for more
    // memory than the settings allow.
    if (ok && fileLength > _settings.maxFileLength) ok = false;
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        _fileLength = fileLength;
        _buffer = base::Buffer();
        if (ok) _buffer.setSize(static_cast<unsigned>(fileLength));
        if (ok && _write) fillBufferFromValues();
    }
    for (const FileRegion& region : _regions) {
        if (!ok) break;
        // For region (100, 25) this visits offsets 100, 111 and 122 with 11, 11 and 3 bytes.
        for (int32_t done = 0; ok && done < region.second; done += kMemoryChunk) {
            const int32_t offset = region.first + done;
            const int32_t count = std::min(kMemoryChunk, region.second - done);
            const int64_t at = static_cast<int64_t>(fileAddress) + offset;
            if (at < 0 || at + count > 0x10000) {
                ok = false;
                break;
            }
            // False once a piece reaches past the end of the file. A read still fetches such a
            // piece but does not store it.
            const bool inside = static_cast<int64_t>(offset) + count <= static_cast<int64_t>(_buffer.getSize());
            if (_write) {
                // Bytes outside the file are never sent: nothing is known of them.
                if (!inside) {
                    ok = false;
                    break;
                }
                ok = _link->writeMemory(to, static_cast<int32_t>(at), count, _buffer.getData() + offset);
            } else {
                uint8_t chunk[kMemoryChunk] = {};
                ok = _link->readMemory(to, static_cast<int32_t>(at), count, chunk);
                if (ok && inside) std::memcpy(_buffer.getData() + offset, chunk, static_cast<size_t>(count));
            }
        }
    }
    // Only a complete write brings the node or its blocks back into service; after a failure they
    // are left as they are.
    if (ok && _write) {
        if (_job.state.offline)
            ok = setDeviceOnline(true);
        else
            ok = enableBlocks();
        if (ok && _job.state.reset) resetDevice();
    }
    finish(ok ? 0 : 2);
}

// ---- functional blocks, node mode ------------------------------------------------------------

bool CLWFileTransfer::disableBlocks() {
    // When the loop runs to its end, fbIndexes holds just the blocks that were switched off here,
    // so enableBlocks leaves those alone that were disabled before.
    if (_job.state.fbIndexes.empty()) return true;
    if (_job.objectRequestSelector < 0 || _job.objectStatusNv < 0) return false;
    const FileTransferLink::Address& to = _job.target;
    std::set<int32_t> kept;
    for (int32_t index : _job.state.fbIndexes) {
        // Block index with its high byte first, then the request: 2 to have the status refreshed,
        // 1 further down to disable. Index 258 is sent as 1, 2.
        const uint8_t update[3] = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), 2};
        if (!_link->writeNv(to, _job.objectRequestSelector, update, 3)) return false;
        uint8_t status[6] = {};
        // The device may answer the fetch before it has handled the request: a status of
        // another object is asked for again a few times.
        for (int32_t attempt = 0; attempt < 5; ++attempt) {
            int32_t length = 6;
            if (!_link->fetchNv(to, _job.objectStatusNv, status, length) || length < 3) return false;
            // The status carries 16 bits of the index, so the comparison is cut to the same width.
            if (static_cast<int32_t>(be16(status)) == (index & 0xFFFF)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10 * _settings.stackTickMs));
        }
        // A block disabled already (or a status of another object) is not enabled afterwards.
        if (static_cast<int32_t>(be16(status)) != (index & 0xFFFF) || (status[2] & 0x04) != 0) continue;
        // Entered before the write: if that fails, the device may have acted on it all the same,
        // and the block remains listed.
        kept.insert(index);
        const uint8_t disable[3] = {update[0], update[1], 1};
        if (!_link->writeNv(to, _job.objectRequestSelector, disable, 3)) {
            _job.state.fbIndexes = kept;
            return false;
        }
        // Makes finish name the blocks in a warning if the write fails later.
        _blocksDisabled = true;
    }
    _job.state.fbIndexes = kept;
    return true;
}

// Sends request 7 up to five times per block until the status shows the same block with bit 0x04
// clear. The result tells whether the link calls worked; a block that never confirms does not turn
// it false.
bool CLWFileTransfer::enableBlocks() {
    if (_job.state.fbIndexes.empty()) return true;
    if (_job.objectRequestSelector < 0 || _job.objectStatusNv < 0) return false;
    const FileTransferLink::Address& to = _job.target;
    for (int32_t index : _job.state.fbIndexes) {
        const uint8_t update[3] = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), 7};
        for (int32_t attempt = 0; attempt < 5; ++attempt) {
            if (!_link->writeNv(to, _job.objectRequestSelector, update, 3)) return false;
            uint8_t status[6] = {};
            int32_t length = 6;
            if (!_link->fetchNv(to, _job.objectStatusNv, status, length) || length < 3) return false;
            if (static_cast<int32_t>(be16(status)) == (index & 0xFFFF) && (status[2] & 0x04) == 0) break;
        }
    }
    return true;
}

// Sends the mode change only when needed, then polls up to five times for its effect. State 4
// counts as online here and every other state as not online.
bool CLWFileTransfer::setDeviceOnline(bool online) {
    const FileTransferLink::Address& to = _job.target;
    int32_t state = 0;
    int32_t cause = 0;
    if (!_link->queryStatus(to, state, cause)) return false;
    if (!online && state != 4) {
        // Not online now: it is not brought online afterwards either.
        _job.state.offline = false;
        return true;
    }
    if (online && state == 4) return true;
    if (!_link->setOnline(to, online)) return false;
    for (int32_t attempt = 0; attempt < 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * _settings.stackTickMs));
        // A failed query only uses up an attempt, as the node may be unable to answer while it
        // changes its mode.
        if (_link->queryStatus(to, state, cause) && (state == 4) == online) return true;
    }
    return false;
}

// Waits for the node to come back, polling at most five times and ending early when the low five
// bits of the cause read 0x14. It returns nothing, so a node that stays silent does not change the
// transfer's result.
void CLWFileTransfer::resetDevice() {
    const FileTransferLink::Address& to = _job.target;
    _link->resetNode(to);
    for (int32_t attempt = 0; attempt < 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * _settings.stackTickMs));
        int32_t state = 0;
        int32_t cause = 0;
        if (_link->queryStatus(to, state, cause) && (cause & 0x1F) == 0x14) return;
    }
}

// ---- file-transfer protocol ------------------------------------------------------------------

void CLWFileTransfer::fillBufferFromValues() {
    // Lays the job's values over the buffer and leaves the other bytes alone. After a reading pass
    // this is what preserves the content that no value covers.
    for (const auto& value : _job.values) {
        const int64_t end = static_cast<int64_t>(value.first) + value.second.getSize();
        // A value that does not fit is skipped whole, not cut: 4 bytes at offset 98 would end at
        // 102 in a file of 100.
        if (value.first < 0 || end > static_cast<int64_t>(_buffer.getSize())) continue;
        if (value.second.getSize() > 0)
            std::memcpy(_buffer.getData() + value.first, value.second.getData(), value.second.getSize());
    }
}

// Sends the request image as it stands; callers put the request code into its first byte
// beforehand.
bool CLWFileTransfer::writeFileRequest() {
    const FileTransferLink::Address to = _job.target;
    const int32_t selector = _job.fileRequestSelector;
    uint8_t image[12];
    std::memcpy(image, _fileRequest, sizeof image);
    return _link->writeNv(to, selector, image, 12);
}

// Announces the current region as four offset bytes and two length bytes, high byte first: region
// (300, 40) becomes 0, 0, 1, 44, 0, 40. Cursor and remaining count are set before the write, so
// they already fit the data that follow it.
bool CLWFileTransfer::writeFilePosition() {
    const uint32_t offset = static_cast<uint32_t>(_current.first);
    const uint32_t length = static_cast<uint32_t>(_current.second);
    _filePosition[0] = static_cast<uint8_t>(offset >> 24);
    _filePosition[1] = static_cast<uint8_t>(offset >> 16);
    _filePosition[2] = static_cast<uint8_t>(offset >> 8);
    _filePosition[3] = static_cast<uint8_t>(offset);
    _filePosition[4] = static_cast<uint8_t>(length >> 8);
    _filePosition[5] = static_cast<uint8_t>(length);
    _cursor = _current.first;
    _bytesLeft = _current.second;
    return _link->writeNv(_job.target, _job.filePositionSelector, _filePosition, 6);
}

// Moves the next region into _current. When none is left it returns false and _current keeps the
// previous one.
bool CLWFileTransfer::nextRegion() {
    if (_regions.empty()) return false;
    _current = _regions.front();
    _regions.pop_front();
    return true;
}

void CLWFileTransfer::startTransfer() {
    // Called with _lock held.
    _stopped = false;
    _window = 0;
    _packet = 0;
    _buffered = 0;
    _lastData = false;
    _lastInWindow = false;
    _sendPending = false;
    _sendNextRequested = false;
    _windowResends = 0;
    _positionSent = false;
    _ticks = 0;
    const uint32_t index = static_cast<uint32_t>(_job.state.fileIndex);
    // Bytes 5 to 9 stay zero until handleFileStatus fills them in after a successful lookup.
    std::memset(_fileRequest, 0, sizeof _fileRequest);
    _fileRequest[1] = static_cast<uint8_t>(index >> 8);
    _fileRequest[2] = static_cast<uint8_t>(index);
    // Reading, also as the first pass of a write, begins with a lookup, because the file's length
    // is known only from its answer.
    if (!_write || _readBeforeWrite) {
        debug(_write ? "StartTransfer Write, Send Directory Lookup \n" : "StartTransfer Read, Send Directory Lookup \n");
        _fileRequest[0] = 4;
        _ftpState = S_LookupUnderway;
    } else {
        const bool random = _job.filePositionSelector >= 0;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("StartTransfer Write, Send Open to receive %s\n", random ? "Random access" : "");
        _fileRequest[0] = random ? 6 : 1;
        _fileRequest[3] = 10000 >> 8;
        _fileRequest[4] = 10000 & 0xFF;
        _ftpState = S_WaitForReceiver;
        // No lookup precedes a random write, so the length is worked out from the request: the
        // larger of the given size and the furthest region end, within the bound. Size 0 with
        // regions (10, 4) and (40, 8) gives 48. A length from the reading pass is kept.
        if (_fileLength <= 0) {
            int64_t end = std::max<int64_t>(0, _job.state.fileSize);
            for (const FileRegion& r : _regions) end = std::max<int64_t>(end, static_cast<int64_t>(r.first) + r.second);
            _fileLength = static_cast<int32_t>(std::min<int64_t>(end, _settings.maxFileLength));
        }
    }
    if (!writeFileRequest()) {
        stopTransfer(5);
        return;
    }
    // The first status is asked for at once; the timer repeats the question and limits the wait.
    startTimer(_settings.tickMs);
    requestFileStatus();
}

// Queues the fetch, and the reply drives handleFileStatus. The lock is free during pause and
// fetch, so the transfer may have ended in between and is checked again afterwards.
void CLWFileTransfer::requestFileStatus() {
    post([this] {
        std::unique_lock<std::recursive_mutex> lock(_lock);
        if (_stopped || _idle) return;
        // Copied because the job may be replaced once the lock is released.
        const FileTransferLink::Address to = _job.target;
        const int32_t nv = _job.fileStatusNv;
        const int32_t pause = _settings.stackTickMs * 10;
        lock.unlock();
        // A device answers a fetch from its variable's image, possibly before its application
        // has handled the request just written: the status is asked for a moment later.
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        uint8_t status[27] = {};
        int32_t length = 27;
        FileTransferLink::Responder from;
        const bool ok = _link->fetchNvFrom(to, nv, status, length, from);
        lock.lock();
        // A failed or short fetch is dropped silently; in the waiting states the next tick asks
        // again until checkTimeout gives up.
        if (!ok || _stopped || _idle || length < 27) return;
        debug("Request FileStatus\n");
        handleFileStatus(status, from);
    });
}

// Advances the state machine with the status's first byte, whose meaning depends on the state. It
// runs on the worker with _lock held. Codes that a state does not list are mostly ignored and left
// to the next tick, but S_SeekWait takes them as a failure.
void CLWFileTransfer::handleFileStatus(const uint8_t* status, const FileTransferLink::Responder& from) {
    const int32_t code = status[0];
    switch (_ftpState) {
        case S_WaitForReceiver: {
            // The receiver names this node, or (as the host node's file server does) itself.
            const bool ownNode = status[11] == _own.domainLength &&
                                 std::memcmp(status + 5, _own.domain,
                                             static_cast<size_t>(std::max(0, std::min(6, _own.domainLength)))) == 0 &&
                                 status[12] == _own.subnet && status[13] == _own.node;
            const bool target = _job.target.subnet >= 1 && status[12] == _job.target.subnet &&
                                status[13] == _job.target.node;
            const bool forUs = ownNode || target;
            if (!forUs) {
                _ftpState = S_FailedAddress;
                stopTimer();
                stopTransfer(9);
            } else if (code == 2) {
                _ftpState = S_FailedRefused;
                stopTimer();
                stopTransfer(2);
            } else if (code == 4 || code == 11) {
                // From here on the timer bounds the waits for completions and statuses.
                _ticks = 0;
                startTimer(_settings.tickMs);
                // Code 4 accepts a sequential write and 11 a random one; the device's answer sets
                // the mode, not the request sent.
                _mode = code == 4 ? M_SeqWrite : M_RandomWrite;
                // After a reading pass the size already matches. Otherwise the buffer is brought
                // to the file's length and what it held is kept.
                if (_buffer.getSize() != static_cast<unsigned>(_fileLength)) {
                    base::Buffer sized;
                    sized.setSize(static_cast<unsigned>(_fileLength));
                    const unsigned kept = std::min(_buffer.getSize(), sized.getSize());
                    if (kept > 0) std::memcpy(sized.getData(), _buffer.getData(), kept);
                    _buffer = std::move(sized);
                }
                fillBufferFromValues();
                if (code == 4) {
                    _cursor = 0;
                    _bytesLeft = _fileLength;
                    _ftpState = S_Data;
                    sendNextPacket();
                } else {
                    // With no region there is nothing to write, and the transfer ends as a
                    // success.
                    if (!nextRegion()) {
                        stopTransfer(0);
                        return;
                    }
                    (void)writeFilePosition();
                    // Tells tick that this position is out, so that it asks for the status instead
                    // of sending the position again.
                    _positionSent = true;
                    _ftpState = S_SendingRandomAccess;
                    requestFileStatus();
                }
            }
            break;
        }
        case S_LookupUnderway:
            if (code == 1) {
                const uint32_t length = be32(status + 21);
                // Compared unsigned and before the cast, so a huge length is refused here instead
                // of turning negative.
                if (length > static_cast<uint32_t>(_settings.maxFileLength)) {
                    if (Logger::isEnabled(Logger::WARN))
                        Logger::warning("[CLWFileTransfer] file %d of %u bytes is above the bound of %d\n",
                                        static_cast<int>(_job.state.fileIndex), length,
                                        static_cast<int>(_settings.maxFileLength));
                    stopTimer();
                    stopTransfer(2);
                    return;
                }
                _fileLength = static_cast<int32_t>(length);
                _buffer = base::Buffer();
                _buffer.setSize(length);
                // Data come from the node that answered, whatever addressed it.
                _source = from;
                // A reply without a usable subnet and node falls back on the address the job was
                // sent to; with neither, processIncoming would drop each packet.
                if ((_source.subnet < 1 || _source.node < 1) && _job.target.subnet >= 1 && _job.target.node >= 1) {
                    _source.subnet = _job.target.subnet;
                    _source.node = _job.target.node;
                }
                // Bytes 5 to 9 give the device this node's address and the timing for its data
                // packets. The fields are shifted into place: node 5 is sent as 10, and 3 retries
                // as 48.
                _fileRequest[5] = 1;
                _fileRequest[6] = static_cast<uint8_t>((_own.node & 0x7F) << 1);
                _fileRequest[7] = static_cast<uint8_t>((_job.target.retries & 0x0F) << 4);
                _fileRequest[8] = static_cast<uint8_t>((msToTimerCode(_job.target.timerMs) & 0x0F) << 4);
                _fileRequest[9] = static_cast<uint8_t>(_own.subnet);
                _window = 0;
                if (_job.filePositionSelector < 0) {
                    // Without a position variable the file is read whole from offset 0, and the
                    // requested regions matter only in the result. Data now arrive through
                    // HandleMsgArrives, so no further status is asked for.
                    _mode = M_SeqRead;
                    _fileRequest[0] = 0;
                    _cursor = 0;
                    _bytesLeft = _fileLength;
                    _ftpState = S_Data;
                    if (!writeFileRequest()) stopTransfer(5);
                } else {
                    // The device must confirm the random request with code 11 before it is sent a
                    // position, hence the extra waiting state.
                    _mode = M_RandomRead;
                    _fileRequest[0] = 5;
                    _ftpState = S_SeekWait;
                    if (!nextRegion()) {
                        stopTransfer(0);
                        return;
                    }
                    if (!writeFileRequest()) {
                        stopTransfer(5);
                        return;
                    }
                    requestFileStatus();
                }
            } else if (code == 3) {
                stopTimer();
                stopTransfer(3);
                _ftpState = S_FailedLookup;
            }
            break;
        case S_SeekWait:
            if (code == 11) {
                _ftpState = S_Data;
                (void)writeFilePosition();
            } else if (code == 1) {
                // The lookup's status still: the device has not handled the request yet; the
                // next tick asks again.
            } else {
                _ftpState = S_FailedAddress;
                stopTimer();
                stopTransfer(10);
            }
            break;
        case S_SendingRandomAccess:
            if (code == 4 || code == 11) {
                _ftpState = S_Data;
                // The wait for the position is over, so the data phase gets its full time.
                _ticks = 0;
                sendNextPacket();
            } else if (code == 2) {
                _ftpState = S_FailedRefused;
                stopTimer();
                stopTransfer(2);
            }
            break;
        case S_ReceiveRandomAccess:
            _ftpState = S_Data;
            (void)writeFilePosition();
            break;
        default: break;
    }
}

// Counts one tick and ends the transfer with code 6 when the limit is reached: with timeoutTicks
// at 10, nine ticks pass and the tenth stops it. Progress in a write sets the count back to zero.
bool CLWFileTransfer::checkTimeout() {
    if (++_ticks < _settings.timeoutTicks) return false;
    stopTimer();
    debug("CLWFileTransfer::checkTimeout: stop Timer, Timeout Error\n");
    stopTransfer(6);
    return true;
}

// Runs on the worker once per timer period. A tick that was queued before the transfer stopped
// ends at the first check.
void CLWFileTransfer::tick() {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (_stopped || _idle) return;
    switch (_ftpState) {
        case S_WaitForReceiver:
        case S_LookupUnderway:
        case S_SeekWait:  // counted too: a device that never seeks would hold the engine for ever
            if (!checkTimeout()) requestFileStatus();
            break;
        // Only the time is counted here; data move on through packets and completions.
        case S_Data: (void)checkTimeout(); break;
        case S_SendingRandomAccess:
            // The pause between regions ends with the next position; then the ticks count as
            // in every other wait, so that a device that goes silent or keeps answering
            // something else does not hold the engine.
            if (!_positionSent) {
                (void)writeFilePosition();
                _positionSent = true;
                startTimer(_settings.tickMs);
                requestFileStatus();
            } else if (!checkTimeout()) {
                requestFileStatus();
            }
            break;
        // The pause after a finished region is over: the next position goes out and
        // processIncoming stores data again.
        case S_ReceiveRandomAccess:
            _ftpState = S_Data;
            (void)writeFilePosition();
            break;
        default: break;
    }
}

// Sends one packet; the next one follows from HandleMsgComplete. Packets of the current window are
// kept in _packets, so a repeat takes its bytes from there and leaves the cursor untouched.
void CLWFileTransfer::sendNextPacket() {
    // Called with _lock held, on the worker.
    if (_stopped) return;
    int32_t length = kPacketSize;
    bool endsWindow;
    // True after setResendPosition has moved _packet back into the part of the window already
    // built.
    if (_packet < _buffered) {
        endsWindow = _packet == _buffered - 1 && _lastInWindow;
        // Only the packet that ends the data can be short, so its length is remembered and the
        // others are full.
        if (endsWindow && _lastData) length = _lastPacketLength;
    } else {
        if (_packet >= kPacketsPerWindow) return;
        // With 70 bytes left the packets carry 32, 32 and 6.
        length = std::max(0, std::min(kPacketSize, _bytesLeft));
        if (_cursor < 0 || static_cast<int64_t>(_cursor) + length > static_cast<int64_t>(_buffer.getSize())) {
            stopTransfer(5);
            return;
        }
        if (length > 0) std::memcpy(_packets[_packet], _buffer.getData() + _cursor, static_cast<size_t>(length));
        _cursor += length;
        _bytesLeft -= length;
        _buffered = _packet + 1;
        // A short packet, possibly an empty one, ends both the data and the window, even if the
        // window has room for more.
        if (length < kPacketSize) {
            _lastData = true;
            _lastInWindow = true;
            _lastPacketLength = length;
        } else if (_buffered == kPacketsPerWindow) {
            _lastInWindow = true;
        }
        endsWindow = _lastInWindow;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("SendNextPacket: Send FTP Msg with Window number: %d and packet in window: %d\n",
                      static_cast<int>(_window), static_cast<int>(_packet));
    // The packet with the last bytes asks for the receiver's answer, so that all data are
    // confirmed; the empty packet that then ends the data asks for none (a receiver that has
    // its bytes has finished and answers no more).
    bool ask = endsWindow && length > 0;
    // Covers data that end on a full packet in the middle of a window: of 64 bytes the second
    // packet asks, although an empty third one still follows.
    if (length == kPacketSize && _bytesLeft == 0 && _packet == _buffered - 1 && !_lastInWindow) ask = true;
    _sendPending = true;
    // The first byte joins both numbers: window 0x10 and packet 3 give 0x13.
    if (!_link->sendData(_job.target, static_cast<uint8_t>(_window | _packet), _packets[_packet], length, ask)) {
        _sendPending = false;
        stopTransfer(5);
        return;
    }
    ++_packet;
}

// Takes the receiver's wish for its next packet. With _packet at 4 a wish for 2 makes 2 and 3 go
// out again; a number at or beyond _packet changes nothing. Nothing is sent here: the next
// completion does that, so the position must be set before that completion is worked off.
void CLWFileTransfer::setResendPosition(int32_t packet) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (_stopped || packet < 0) return;
    // Counts only real steps back, and per window, as the counter restarts when a window is done.
    // With a bound of 3 the fourth repeat ends the write.
    if (packet < _packet && ++_windowResends > _settings.maxWindowResends) {
        // A receiver that never takes the window would keep the write going for ever.
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[CLWFileTransfer] the receiver asked for packet %d of window %d again %d times: the "
                            "write of CP file %d ends\n",
                            static_cast<int>(packet), static_cast<int>(_window), static_cast<int>(_windowResends),
                            static_cast<int>(_job.state.fileIndex));
        stopTransfer(5);
        return;
    }
    _packet = std::min(_packet, packet);
}

// Moves a write forward after each sent packet. It is queued, so the stack's thread returns at
// once and sending stays on the worker.
void CLWFileTransfer::HandleMsgComplete(bool success) {
    post([this, success] {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        if (_stopped || _idle || _ftpState != S_Data || (_mode != M_SeqWrite && _mode != M_RandomWrite)) return;
        _sendPending = false;
        if (!success) {
            stopTransfer(6);
            return;
        }
        _ticks = 0;
        // The window is finished only if its last packet is out and the receiver has not moved
        // _packet back.
        if (_lastInWindow && _packet >= _buffered) {
            // Steps through 0, 16, 32 up to 240 and then wraps to 0.
            _window = (_window + 16) & 0xF0;
            _packet = 0;
            _buffered = 0;
            _lastInWindow = false;
            _windowResends = 0;
            if (_lastData) {
                _lastData = false;
                // Another region follows after a pause of sectorMs; the tick that ends it sends
                // the position, because _positionSent is false.
                if (_mode == M_RandomWrite && nextRegion()) {
                    _ftpState = S_SendingRandomAccess;
                    _positionSent = false;
                    startTimer(_settings.sectorMs);
                    debug("CLWFileTransfer::HandleMsgComplete: Start Timer for next sector\n");
                } else {
                    stopTransfer(0);
                }
                return;
            }
        } else if (_lastData && _packet >= _buffered) {
            stopTransfer(0);
            return;
        }
        // Continues the window, repeats a packet from it, or opens the next window.
        sendNextPacket();
    });
}

// Handled directly on the calling thread. Only a message sent as a request is answered, and only
// when processIncoming gives a packet number.
void CLWFileTransfer::HandleMsgArrives(const LtMsgIn& message) {
    const LtIncomingAddress& from = message.getAddress();
    const int32_t code = processIncoming(message.getData(), message.getLength(), message.isRequest(),
                                         from.getSubnet(), from.getNode());
    if (code >= 0 && message.isRequest()) _link->respond(message, code);
}

// Stores a data packet if it is the expected one. Returns the number of the next packet wanted, or
// -1 when no answer is due. A repeated or early packet is not stored but still answered: if 2 is
// expected and 3 arrives, the answer is 2 and the sender can go back.
int32_t CLWFileTransfer::processIncoming(const uint8_t* data, int32_t length, bool request, int32_t subnet,
                                         int32_t node) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (_stopped || _idle || data == nullptr || length < 1) return -1;
    if (_mode != M_SeqRead && _mode != M_RandomRead) return -1;
    if (_ftpState != S_Data && _ftpState != S_ReceiveRandomAccess) return -1;
    // Only the node that answered the lookup feeds the read; nothing is taken while it is unknown.
    if (_source.subnet < 1 || _source.node < 1 || subnet != _source.subnet || node != _source.node) return -1;
    const int32_t window = data[0] & 0xF0;
    const int32_t number = data[0] & 0x0F;
    const int32_t count = length - 1;
    if (number >= kPacketsPerWindow || count > kPacketSize) return -1;
    if (window != _window) {
        // A new window may begin only after six packets or after the end of a region's data, and
        // it must be the direct successor; otherwise packets were lost and the read ends with code
        // 7.
        const bool complete = _packet >= kPacketsPerWindow || _lastData;
        if (!complete || window != ((_window + 16) & 0xF0)) {
            stopTransfer(7);
            return -1;
        }
        _window = window;
        _packet = 0;
        _lastData = false;
    }
    debug("ProcessPacket: Receive FTP Msg with packet in window: %d\n", number);
    if (number == _packet && _ftpState == S_Data) {
        // Never takes more than the region still lacks; a packet with surplus bytes ends the
        // transfer with code 5 below.
        const int32_t take = std::max(0, std::min(count, _bytesLeft));
        if (_cursor >= 0 && static_cast<int64_t>(_cursor) + take <= static_cast<int64_t>(_buffer.getSize())) {
            if (take > 0) std::memcpy(_buffer.getData() + _cursor, data + 1, static_cast<size_t>(take));
            mergeReceivedRegion(_cursor, take, _received);
        }
        _cursor += take;
        _bytesLeft -= take;
        if (take < count) {
            stopTransfer(5);
        } else if (_bytesLeft <= 0) {
            // Lets the sender open its next window although this one may hold fewer than six
            // packets.
            _lastData = true;
            if (_mode == M_RandomRead && nextRegion()) {
                // Until the next position is sent, packets are answered but not stored.
                _ftpState = S_ReceiveRandomAccess;
                startTimer(_settings.sectorMs);
                debug("ProcessPacket: Transfer for sector complete. Start Timer for next sector\n");
            } else {
                stopTransfer(64);
            }
        }
        // Also counted when the transfer has just been stopped, so the answer still confirms the
        // packet with the last bytes.
        ++_packet;
    }
    if (!request) return -1;
    debug("ProcessPacket: Send Response for FTP Msg with packet in window: %d\n", _packet);
    return _packet;
}

// ---- stop and report -------------------------------------------------------------------------

void CLWFileTransfer::stopFor(uint64_t deviceObjectId, int32_t code) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // A transfer that belongs to another device goes on undisturbed.
    if (_idle || _deviceObjectId.load() != deviceObjectId) return;
    // The device goes: nothing is reported to it and nothing continues for it.
    _job.deviceId = 0;
    _readBeforeWrite = false;
    stopTransfer(code);
}

// Closes the data path at once and queues the ending. A repeated call returns early while the
// engine is stopped and in S_Idle. Codes 0 and 64 mean success; the others only reach the log,
// since the sink is told 2 for all of them.
void CLWFileTransfer::stopTransfer(int32_t code) {
    // Called with _lock held. Messages are ignored from now on; the rest runs on the worker.
    if (_stopped && _ftpState == S_Idle) return;
    _stopped = true;
    _ftpState = S_Idle;
    _bytesLeft = 0;
    stopTimer();
    // Callers may be on a stack thread with _lock held, and the ending writes to the network and
    // may sleep.
    post([this, code] {
        std::unique_lock<std::recursive_mutex> lock(_lock);
        if (_idle) return;
        debug("StopTransferTask: FileStatus: %d\n", code);
        const bool success = code == 0 || code == 64;
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("FileTransferReady: %s\n", success ? "true" : "false");
        const bool phaseWrite = _write && !_readBeforeWrite;
        if (success) {
            _fileRequest[0] = 2;
            debug(phaseWrite ? "FileTransferReady: WRITE OK\n" : "FileTransferReady: READ OK\n");
        } else {
            // The closing request is 3 after a failed write and 2 in the other cases; it is sent
            // on success and on failure alike.
            _fileRequest[0] = phaseWrite ? 3 : 2;
            debug(phaseWrite ? "FileTransferReady: WRITE FAILED\n" : "FileTransferReady: READ FAILED\n");
        }
        (void)writeFileRequest();
        if (_job.deviceId == 0) {
            lock.unlock();
            finish(2);
            return;
        }
        if (_readBeforeWrite) {
            // The write goes on only over a file that was read whole: other CPs keep their bytes.
            if (success) {
                // begin releases _lock around its network calls. As the mutex is recursive, a lock
                // still held here would keep it closed all the while.
                lock.unlock();
                begin();
                return;
            }
            lock.unlock();
            finish(2);
            return;
        }
        bool ok = success;
        lock.unlock();
        // After a failed write neither the blocks are enabled nor the node reset.
        if (ok && _write) {
            (void)enableBlocks();
            if (_job.state.reset) resetDevice();
        }
        finish(ok ? 0 : 2);
    });
}

// Ends the job exactly once, as _idle turns a second call away. The results are 0 for success, 1
// for a device that cannot be addressed, 2 for a failed transfer and 3 for a device without a
// usable protocol.
void CLWFileTransfer::finish(int32_t result) {
    FileTransferResult out;
    ResultSink sink;
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        if (_idle) return;
        if (result == 2 && _blocksDisabled && !_job.state.fbIndexes.empty()) {
            // Nothing half-written runs: the blocks stay disabled until a write succeeds.
            std::string blocks;
            for (int32_t index : _job.state.fbIndexes) blocks += (blocks.empty() ? "" : ", ") + std::to_string(index);
            Logger::warning("[CLWFileTransfer] writing CP file %d of device '%s' failed: functional blocks %s stay "
                            "disabled\n",
                            static_cast<int>(_job.state.fileIndex), _job.deviceName.c_str(), blocks.c_str());
        }
        _stopped = true;
        _ftpState = S_Idle;
        out.deviceId = _job.deviceId;
        out.fileIndex = _job.state.fileIndex;
        out.result = result;
        out.write = _write;
        // Taken from the job, because _regions has been used up by nextRegion.
        out.regions = _write ? _job.state.regionsToWrite : _job.state.regionsToRead;
        // The buffer covers the file from offset 0, so region offsets index it directly. It is
        // handed over without a copy, and after a failure it may be only partly filled.
        out.data = std::move(_buffer);
        _buffer = base::Buffer();
        _regions.clear();
        _received.clear();
        _readBeforeWrite = false;
        _job = Job();
        _deviceObjectId = 0;
        // Copied here and called after the lock is released, so the sink may start the next
        // transfer or replace itself.
        sink = _sink;
        _idle = true;
    }
    // Comes before the sink is called, so it cannot stop the timer of a transfer that the sink
    // starts.
    stopTimer();
    // A device id of 0 marks a job whose device has gone; its result is dropped.
    if (sink && out.deviceId != 0) sink(std::move(out));
}

}  // namespace tesk::lon_driver
