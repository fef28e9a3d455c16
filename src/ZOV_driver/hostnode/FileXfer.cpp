/*
 * Serves a device's in-memory files over LonTalk, by packet transfer and by direct memory access.
 * OpenFileForTransfer() picks a file and a mode and SeekFileForTransfer() sets the position. Data
 * then goes out through sendNextPacket(), driven by message completions, or comes in through
 * handleMsgArrives(). Both directions share one open file, cursor, window and packet number under
 * _mutex, so there is one transfer at a time. Progress is published as a status image in a network
 * variable. Received bytes are queued as regions and reported to the owner once the lock is
 * released.
 */
#include "ZOV_driver/hostnode/FileXfer.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZOV_driver/hostnode/HostDevice.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtIncomingAddress.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtMsgTag.h"
#include "platform/LonStack/LtRespIn.h"
#include "platform/LonStack/LtRespOut.h"
#include "tesk/base/Logger.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// Transmit timer times in ms of the 16 LonTalk timer codes.
constexpr int32_t kTxTimerMs[16] = {16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072};
// Message code of file data packets in both directions; handleMsgArrives() ignores other codes.
constexpr int32_t kDataCode = 0x3E;
constexpr int32_t kMessageTagIndex = -2;
constexpr int kStatusDelayTicks = 50;

enum Request : int32_t { R_Read = 0, R_Write = 1, R_End = 2, R_EndFailed = 3, R_Lookup = 4, R_RandomRead = 5,
                         R_RandomWrite = 6 };
// Values for byte 0 of the status image. S_Ready also steers sending: handleMsgCompletes() goes on
// to the next packet only while byte 0 holds it.
enum Status : uint8_t { S_LookupDone = 1, S_Refused = 2, S_LookupBadIndex = 3, S_Ready = 4, S_RandomReady = 11 };

// The folder is shared by all FileXfer objects, so it has its own lock. It may be taken while
// _mutex is held, since the folder accessors never take _mutex in turn.
std::mutex g_folderLock;
std::string& folder() {
    static std::string f = "./";
    return f;
}

// Stores the low 16 bits, high byte first, and drops the rest: 0x1234 becomes 0x12, 0x34. put32()
// relies on that truncation for its lower half.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}
uint32_t get16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
uint32_t get32(const uint8_t* p) { return (get16(p) << 16) | get16(p + 2); }

std::string hexOf(const uint8_t* data, unsigned length) {
    std::string out;
    util::BinaryUtils::bufferToString(out, data, length, "");
    return out;
}

}  // namespace

FileXfer::FileXfer(HostDevice& owner) : _owner(owner) {
    // Header word 800 in host order (x86: 0x20, 0x03).
    const uint16_t header = 800;
    std::memcpy(_directory, &header, sizeof header);
}

FileXfer::~FileXfer() = default;

// File names are appended to the folder as they are, so it has to end with a separator, as the
// default "./" does.
void FileXfer::setFileFolder(const std::string& f) {
    std::lock_guard<std::mutex> lock(g_folderLock);
    folder() = f;
}

std::string FileXfer::getFileFolder() {
    std::lock_guard<std::mutex> lock(g_folderLock);
    return folder();
}

// Allows only printable ASCII without separators or a colon, so that folder plus name means an
// entry directly in the folder. The limit of 16 is also the number of name bytes in a lookup
// reply.
bool FileXfer::isServableName(const std::string& name) {
    if (name.empty() || name.size() > 16 || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

// Fills a slot with a copy of the data, gives it an address in the direct-memory map and updates
// its directory entry. A false return leaves the slot unchanged, since the checks come before the
// first assignment.
bool FileXfer::createFile(int32_t index, int32_t type, const char* name, const base::Buffer& data) {
    if (index < 0 || index >= kFileCount || data.getSize() > static_cast<unsigned>(kMaxFileSize)) return false;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Files lie one behind the other after the directory. With files of 100 and 50 bytes already
    // created, a third one starts at _directoryBase + kDirectorySize + 150.
    int32_t before = 0;
    for (const Slot& s : _slots) before += s.size;
    const int32_t address = _directoryBase + kDirectorySize + before;
    // Addresses are 16-bit: a file that would reach past them cannot be mapped.
    if (address + static_cast<int32_t>(data.getSize()) > 0xFFFF) return false;
    Slot& slot = _slots[index];
    slot.name = name != nullptr ? name : "";
    std::memset(slot.directoryName, 0, sizeof slot.directoryName);
    // strncpy adds no terminating zero when the name fills the field, so directoryName has to be
    // read by length and not as a C string.
    std::strncpy(slot.directoryName, slot.name.c_str(), sizeof slot.directoryName);
    slot.data = data;
    slot.size = static_cast<int32_t>(data.getSize());
    slot.type = type & 0xFFFF;
    slot.address = address;
    writeDirectoryEntry(index);
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[FileXfer::createFile] FileIndex: '%d', FileType: %d, Size: %d, Address: %p\n", index,
                      slot.type, slot.size, static_cast<const void*>(slot.data.getData()));
        Logger::debug("[FileXfer::createFile] FileIndex: '%d', FileType: %04X, size: '%04X', address: %04X\n", index,
                      static_cast<unsigned>(slot.type), static_cast<unsigned>(slot.size),
                      static_cast<unsigned>(slot.address));
    }
    return true;
}

void FileXfer::writeDirectoryEntry(int32_t index) {
    const Slot& slot = _slots[index];
    // Entries follow the two-byte header and take six bytes each: size, type and address, high
    // byte first. Entry 2 therefore starts at offset 2 + 6 * 2 = 14.
    uint8_t* entry = _directory + 2 + 6 * index;
    put16(entry, static_cast<uint32_t>(slot.size));
    put16(entry + 2, static_cast<uint32_t>(slot.type));
    put16(entry + 4, static_cast<uint32_t>(slot.address));
}

// Reads from memory, not from disk. A range must lie wholly inside the file: with a size of 100,
// offset 90 and length 10 succeed, while length 11 fails instead of being shortened.
bool FileXfer::readFromFile(int32_t index, int32_t offset, int32_t length, base::Buffer& out) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (index < 0 || index >= kFileCount || length <= 0 || offset < 0) return false;
    const Slot& slot = _slots[index];
    // Added in 64 bits so that a large offset plus length cannot overflow and pass the check.
    if (static_cast<int64_t>(offset) + length > slot.size) return false;
    out.setData(slot.data.getData() + offset, static_cast<unsigned>(length));
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[FileXfer::readFromFile] FileIndex: '%d', Offset: %d, Data: '%s'\n", index, offset,
                      hexOf(out.getData(), out.getSize()).c_str());
    return true;
}

// Changes only the copy in memory, within the existing size. Nothing is stored on disk and no
// region is queued for the owner.
bool FileXfer::writeToFile(int32_t index, int32_t offset, const base::Buffer& data) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const auto length = static_cast<int64_t>(data.getSize());
    if (index < 0 || index >= kFileCount || length == 0 || offset < 0) return false;
    Slot& slot = _slots[index];
    if (offset + length > slot.size) return false;
    std::memcpy(slot.data.getData() + offset, data.getData(), data.getSize());
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[FileXfer::writeToFile] FileIndex: '%d', Offset: %d, Data: '%s'\n", index, offset,
                      hexOf(data.getData(), data.getSize()).c_str());
    return true;
}

// Maps an address to the directory or to one file and copies from there. A range that crosses from
// the directory into a file, or from one file into the next, is refused even though the addresses
// are adjacent.
bool FileXfer::readDirectMemory(int32_t address, uint8_t* buffer, int32_t length) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const int32_t base = _directoryBase;
    if (buffer == nullptr || length < 0 || address < base || address + length >= 65535) return false;
    if (address < base + kDirectorySize) {
        const int32_t offset = address - base;
        if (offset + length > kDirectorySize) return false;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[FileXfer::readDirectMemory] Read Directory Offset: %d Length: %d, Address: %p\n", offset,
                          length, static_cast<const void*>(_directory + offset));
        std::memcpy(buffer, _directory + offset, static_cast<size_t>(length));
        return true;
    }
    for (int32_t i = 0; i < kFileCount; ++i) {
        const Slot& slot = _slots[i];
        // Empty slots are skipped because their address has no bytes behind it and may equal that
        // of the next file created.
        if (slot.size > 0 && address >= slot.address && address + length <= slot.address + slot.size) {
            const int32_t offset = address - slot.address;
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[FileXfer::readDirectMemory] Read Memory from file Index: %d, type: %d, Offset: %d "
                              "Length: %d, Address: %p\n",
                              i, slot.type, offset, length, static_cast<const void*>(slot.data.getData() + offset));
            std::memcpy(buffer, slot.data.getData() + offset, static_cast<size_t>(length));
            return true;
        }
    }
    return false;
}

// Accepts writes only inside file 1, and only while it has type 1. The bytes change in memory and
// are queued as a region for the owner; this path does not write to disk.
bool FileXfer::writeDirectMemory(int32_t address, const uint8_t* buffer, int32_t length) {
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        const int32_t base = _directoryBase;
        if (buffer == nullptr || length < 0 || address < base || address + length >= 65535) return false;
        if (address < base + kDirectorySize) {
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[FileXfer::writeDirectMemory] Write Directory to Offset: %d Length: %d, Address: %p "
                              "should FAIL\n",
                              address - base, length, static_cast<const void*>(_directory + (address - base)));
            return false;
        }
        // Only the writable configuration file takes writes.
        Slot& slot = _slots[1];
        if (slot.type != 1 || slot.size <= 0 || address < slot.address || address + length > slot.address + slot.size)
            return false;
        const int32_t offset = address - slot.address;
        std::memcpy(slot.data.getData() + offset, buffer, static_cast<size_t>(length));
        _regions.push_back(Region{1, offset, std::vector<uint8_t>(buffer, buffer + length)});
    }
    // Called after the inner scope has released _mutex, so that this call does not hold it during
    // the owner's callback.
    flushRegions();
    return true;
}

// Moves the queue out under the lock and reports it without the lock. Regions queued during the
// callbacks land in the emptied queue and wait for the next flush; within one batch the order of
// writing is kept.
void FileXfer::flushRegions() {
    std::vector<Region> regions;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        regions.swap(_regions);
    }
    for (const Region& r : regions)
        _owner.reportFileRegion(r.fileIndex, r.offset, static_cast<int32_t>(r.data.size()), r.data.data());
}

std::vector<uint8_t> FileXfer::getFileStatus() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return std::vector<uint8_t>(_status, _status + kStatusSize);
}

int32_t FileXfer::getOpenFile() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _openFile;
}

// Puts the transfer state back to idle; the caller holds _mutex. In _openFile, _stopWhileSending
// and _rememberedStop, -1 means none, because 0 is a valid file index and a valid stop status.
// _mode is not touched, so OpenFileForTransfer() sets it afterwards.
void FileXfer::resetTransfer() {
    _openFile = -1;
    _cursor = 0;
    _fileSize = 0;
    _bytesLeft = 0;
    _windowNumber = 0;
    _packetNumber = 0;
    _lastData = false;
    _lastInWindow = false;
    _packetsBuffered = 0;
    _lastPacketLength = 0;
    _sendPending = false;
    _sendNextRequested = false;
    _authenticated = false;
    _priority = false;
    _stopWhileSending = -1;
    _rememberedStop = -1;
}

// Refreshes the slot from disk before a read transfer. Exactly slot.size bytes are taken, so a
// longer file on disk is served only up to that size. The slot's data is replaced only after a
// full read, and a failure keeps the old bytes.
bool FileXfer::loadFromDisk(Slot& slot) {
    if (!isServableName(slot.name)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[FileXfer] file name '%s' is not served\n", slot.name.c_str());
        return false;
    }
    const std::string path = getFileFolder() + slot.name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    base::Buffer data(static_cast<unsigned>(slot.size));
    const size_t got = std::fread(data.getData(), 1, data.getSize(), f);
    std::fclose(f);
    // A short copy on disk would serve stale bytes behind it: refuse instead.
    if (got != data.getSize()) return false;
    slot.data = std::move(data);
    return true;
}

bool FileXfer::storeToDisk(const Slot& slot) {
    if (!isServableName(slot.name)) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[FileXfer] file name '%s' is not stored\n", slot.name.c_str());
        return false;
    }
    const std::string path = getFileFolder() + slot.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (Logger::isEnabled(Logger::ERROR)) Logger::error("[FileXfer] cannot write '%s'\n", path.c_str());
        return false;
    }
    const size_t put = std::fwrite(slot.data.getData(), 1, slot.data.getSize(), f);
    // fclose() is part of the check because buffered bytes may be written only then, and a full
    // disk can show up at that point.
    const bool ok = std::fclose(f) == 0 && put == slot.data.getSize();
    if (!ok && Logger::isEnabled(Logger::ERROR)) Logger::error("[FileXfer] writing '%s' failed\n", path.c_str());
    return ok;
}

// Checks the slot and sets the transfer to cover the whole file. A read first loads the disk copy;
// a write starts on the bytes in memory. From here on _cursor + _bytesLeft stays within _fileSize,
// which bounds the copies made by sendNextPacket() and processPacket().
bool FileXfer::openSlot(int32_t index, bool forRead) {
    if (index < 0 || index >= kFileCount) return false;
    Slot& slot = _slots[index];
    if (slot.data.getSize() == 0 || slot.name.empty() || slot.size <= 0 || slot.size >= 65536) return false;
    if (forRead && !loadFromDisk(slot)) return false;
    _openFile = index;
    _cursor = 0;
    _fileSize = slot.size;
    _bytesLeft = slot.size;
    return true;
}

// Puts this device's own address into the status image: domain in bytes 5 to 10, its length in 11,
// subnet in 12 and node in 13. A false return makes the caller refuse the transfer; for a flex
// domain byte 11 is then 255.
bool FileXfer::fillStatusAddress(const LtIncomingAddress& source) {
    if (source.isFlexDomain()) {
        std::memset(_status + 5, 0, 6);
        _status[11] = 255;
        return false;
    }
    LtDomainConfiguration own;
    if (_owner.getDomainConfiguration(0, own) != LT_NO_ERROR) return false;
    const LtDomain& domain = own.getDomain();
    // Cleared first because a domain may be shorter than the six-byte field, and bytes of an
    // earlier one would remain.
    std::memset(_status + 5, 0, 6);
    std::memcpy(_status + 5, domain.getData(), static_cast<size_t>(domain.getLength()));
    _status[11] = static_cast<uint8_t>(domain.getLength());
    _status[12] = static_cast<uint8_t>(own.getSubnet());
    _status[13] = static_cast<uint8_t>(own.getNode());
    return true;
}

// Publishes the status image, if the device has a status variable, and starts the delay on
// request. A read's first packet is not sent by the opening call itself but waits as
// _sendNextRequested, which statusDelayExpired() picks up.
void FileXfer::writeStatus(bool withDelay) {
    base::Buffer image(_status, kStatusSize);
    if (_owner.getFileStatusNvIndex() >= 0) (void)_owner.writeNv(_owner.getFileStatusNvIndex(), image);
    if (withDelay) _owner.startStatusDelay(kStatusDelayTicks);
}

// Handles one file request; its first byte selects the action. Opening requests end in a ready or
// refused status, lookups fill in the file's data, and both end requests go through
// stopTransfer(). The status is published afterwards in each case, also for an unknown request.
void FileXfer::OpenFileForTransfer(const uint8_t* request, int32_t fileIndex, const LtIncomingAddress& source) {
    if (request == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[FileXfer::OpenFileForTransfer] Index: %d, Request: %d\n", fileIndex, request[0]);
        std::memcpy(_request, request, kRequestSize);
        put16(_status + 1, 3);
        // SeekFileForTransfer() later compares its file index with these two bytes.
        put16(_status + 3, static_cast<uint32_t>(fileIndex));
        switch (request[0]) {
        case R_Read:
        case R_RandomRead:
        case R_Write:
        case R_RandomWrite:
            if (!fillStatusAddress(source)) {
                _status[0] = S_Refused;
                break;
            }
            resetTransfer();
            _mode = request[0];
            if (openSlot(fileIndex, _mode == R_Read || _mode == R_RandomRead)) {
                // Kept apart from _request, which each request overwrites. A lookup or end request
                // thus does not change the peer address and options that sendNextPacket() takes
                // from _working.
                std::memcpy(_working, request, kRequestSize);
                startTransfer();
            } else {
                _status[0] = S_Refused;
            }
            break;
        case R_Lookup:
            // The reply is 22 bytes: name in 5 to 20, size in 21 to 24, type in 25 and 26.
            // Clearing them first keeps address bytes of an earlier transfer out of it.
            std::memset(_status + 5, 0, 22);
            if (fileIndex >= 0 && fileIndex < kFileCount) {
                const Slot& slot = _slots[fileIndex];
                _status[0] = S_LookupDone;
                std::memcpy(_status + 5, slot.directoryName, 16);
                put32(_status + 21, static_cast<uint32_t>(slot.size));
                put16(_status + 25, static_cast<uint32_t>(slot.type));
            } else if (fileIndex == kFileCount) {
                _status[0] = S_LookupDone;
            } else {
                _status[0] = S_LookupBadIndex;
            }
            break;
        case R_End:
        case R_EndFailed:
            stopTransfer(0);
            break;
        default:
            break;
        }
        writeStatus(true);
    }
    flushRegions();
}

// Sets the options and the ready status for the mode just opened. A plain read requests its first
// packet at once, while random access reports S_RandomReady and waits for a seek to give the
// region.
void FileXfer::startTransfer() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[FileXfer::start_transfer] Request: '%d'\n", _mode);
    _authenticated = _working[10] != 0;
    if (_mode == R_Read || _mode == R_RandomRead) {
        _priority = _working[11] != 0;
        if (_mode == R_Read) _sendNextRequested = true;
        if (_mode == R_RandomRead) _status[0] = S_RandomReady;
    }
    if (_mode == R_Read || _mode == R_Write) _status[0] = S_Ready;
    if (_mode == R_RandomWrite) _status[0] = S_RandomReady;
}

// Moves the open transfer to a region: four bytes of offset, then two of length, high byte first.
// In the read modes this also requests a packet, which goes out later and not from this call.
void FileXfer::SeekFileForTransfer(const uint8_t* position, int32_t fileIndex, const LtIncomingAddress&) {
    if (position == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        std::memcpy(_position, position, kPositionSize);
        const uint32_t at = get32(position);
        const uint32_t length = get16(position + 4);
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[FileXfer::SeekFileForTransfer] Index: %d, Ptr: %d: Length: %d, Actual Request: %d\n",
                          fileIndex, static_cast<int>(at), static_cast<int>(length), _mode);
        // The sought region is served from here on: the transfer keeps its cursor and send request.
        if (_openFile >= 0 && (fileIndex == static_cast<int32_t>(get16(_status + 3)) || _lastData)) {
            _status[0] = S_Ready;
            if (_mode == R_Read || _mode == R_RandomRead) _sendNextRequested = true;
            if (at >= static_cast<uint32_t>(_fileSize)) {
                stopTransfer(10);
            } else {
                _cursor = static_cast<int32_t>(at);
                // The region is cut at the end of the file: with a size of 100, offset 90 and
                // length 32 leave 10 bytes. The subtraction cannot wrap because the offset was
                // checked to be below the size.
                _bytesLeft = static_cast<int32_t>(std::min<uint32_t>(length, static_cast<uint32_t>(_fileSize) - at));
            }
        } else {
            stopTransfer(10);
        }
        writeStatus(true);
    }
    flushRegions();
}

// Answers an object request by writing a six-byte status: the first two request bytes echoed, then
// flags chosen by the third. The request must hold at least three bytes.
void FileXfer::objectRequest(const uint8_t* request) {
    if (request == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    uint8_t status[kObjectStatusSize] = {request[0], request[1], 0, 0, 0, 0};
    switch (request[2]) {
    case 0:
    case 2:
    case 7:
    case 9: status[2] = 0; break;
    case 1: status[2] = 0x04; break;
    case 5:
        status[2] = 0x04;
        status[4] = 0x0C;
        break;
    default: status[2] = 0x02; break;
    }
    if (_owner.getObjStatusNvIndex() >= 0)
        (void)_owner.writeNv(_owner.getObjStatusNvIndex(), base::Buffer(status, kObjectStatusSize));
}

// Sends the packet at _packetNumber, either again from the window buffer or freshly cut from the
// file. Packets stay buffered until the whole window is confirmed, so a repeat carries the same
// bytes although _cursor has moved on. The caller holds _mutex and makes sure that no send is
// pending.
void FileXfer::sendNextPacket() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[FileXfer::send_next_packet]\n");
    if (_openFile < 0) return;
    int32_t length = kPacketSize;
    bool endsWindow = false;
    // A response has set _packetNumber back. With four packets buffered and a response code of 2,
    // packets 2 and 3 are sent again from the buffer.
    if (_packetNumber < _packetsBuffered) {
        endsWindow = _packetNumber == _packetsBuffered - 1 && _lastInWindow;
        if (endsWindow && _lastData) length = _lastPacketLength;
    } else {
        if (_packetNumber >= kPacketsPerWindow) return;
        const Slot& slot = _slots[_openFile];
        length = std::min(kPacketSize, std::max(0, _bytesLeft));
        std::memcpy(_packets[_packetNumber], slot.data.getData() + _cursor, static_cast<size_t>(length));
        _cursor += length;
        _bytesLeft -= length;
        _packetsBuffered = _packetNumber + 1;
        // A packet that is not full marks the end of the data. With kPacketSize + 3 bytes left, a
        // full packet and one of 3 bytes are sent; with exactly kPacketSize left, an empty packet
        // follows the full one.
        if (length < kPacketSize) {
            _lastData = true;
            _lastInWindow = true;
            _lastPacketLength = length;
        } else if (_packetsBuffered == kPacketsPerWindow) {
            _lastInWindow = true;
        }
        endsWindow = _lastInWindow;
    }
    LtMsgOut* message = _priority ? _owner.msgAllocPriority() : _owner.msgAlloc();
    if (message == nullptr) {
        stopTransfer(5);
        return;
    }
    auto* tag = new LtMsgTag(kMessageTagIndex);
    message->setTag(tag);
    if (_authenticated)
        message->setAuthenticated(true);
    else
        message->setServiceType(endsWindow ? LT_REQUEST : LT_UNACKD);
    message->setCode(kDataCode);
    uint8_t data[1 + kPacketSize];
    // The window is in the high four bits and the packet in the low four: window 0x10 and packet 3
    // give 0x13.
    data[0] = static_cast<uint8_t>(_windowNumber | _packetNumber);
    std::memcpy(data + 1, _packets[_packetNumber], static_cast<size_t>(length));
    message->setData(data, 1 + length);
    // Byte 6 of the request holds the domain index in its lowest bit and the node above it, so
    // 0x0B means domain 1, node 5. The high half of byte 8 is the timer code: 0x70 gives code 7,
    // 192 ms. Four bits cannot exceed the 16-entry table.
    message->getAddress().setSubnetNode(_working[6] & 1, _working[9], _working[6] >> 1, kTxTimerMs[_working[8] >> 4],
                                        _working[7] >> 4);
    // Set before send() so that a completion arriving during the call is not overwritten
    // afterwards. It is cleared again on refusal because stopTransfer() would otherwise wait for a
    // completion.
    _sendPending = true;
    if (_owner.send(message) != LT_NO_ERROR) {
        delete tag;  // a refused message never completes
        _sendPending = false;
        stopTransfer(5);
        return;
    }
    ++_packetNumber;
}

// Moves an outgoing transfer on after each packet. A failure stops it with status 6. After a
// success a stop put off during the send is carried out first; otherwise the window is closed when
// complete and the next packet is sent.
void FileXfer::handleMsgCompletes(bool success) {
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _sendPending = false;
        if (!success) {
            stopTransfer(6);
            if (_sendNextRequested && !_sendPending) {
                _sendNextRequested = false;
                sendNextPacket();
            }
            return;
        }
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[FileXfer::abort_transfer]\n");
        if (_stopWhileSending >= 0) {
            const int32_t status = _stopWhileSending;
            _stopWhileSending = -1;
            stopTransfer(status);
            return;
        }
        if (_openFile < 0) return;
        // True only if no response has set _packetNumber back, so the response must be handled
        // before the completion of the same request. Otherwise the buffered packets would be
        // dropped before they could be repeated.
        if (_lastInWindow && _packetNumber >= _packetsBuffered) {
            // Window numbers step by 16 and wrap within the high four bits: 0xE0, 0xF0, 0x00.
            _windowNumber = (_windowNumber + 16) & 0xF0;
            _packetNumber = 0;
            _packetsBuffered = 0;
            _lastInWindow = false;
            if (_lastData) {
                _lastData = false;
                // A random read stays open at the end of its region and reports S_RandomReady for
                // the next seek; a plain read ends with status 0.
                if (_mode == R_RandomRead) {
                    if (!_sendNextRequested) {
                        _status[0] = S_RandomReady;
                        writeStatus(true);
                    }
                    _sendNextRequested = false;
                } else {
                    stopTransfer(0);
                }
                return;
            }
        }
        if (_status[0] == S_Ready) sendNextPacket();
    }
}

// The response code is the packet number the receiver expects next. It can only move _packetNumber
// back, so a code beyond what was sent skips nothing.
void FileXfer::handleRespArrives(const LtRespIn& response) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _packetNumber = std::min(_packetNumber, response.getCode());
}

// Starts the packet requested by an open or a seek. With a send still pending the request stays
// set.
void FileXfer::statusDelayExpired() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_sendNextRequested && !_sendPending) {
        _sendNextRequested = false;
        sendNextPacket();
    }
}

// Takes a data packet for the open file and checks its window before processPacket() stores it.
// Messages with another code, without data or with no file open are ignored.
void FileXfer::handleMsgArrives(LtMsgIn& message) {
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (message.getCode() != kDataCode || _openFile < 0 || message.getLength() < 1) return;
        const uint8_t* d = message.getData();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[FileXfer::handleMsgArrives] MsgData: '%02X%02X'\n", d[0],
                          message.getLength() > 1 ? d[1] : 0);
        const int32_t window = d[0] & 0xF0;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[FileXfer::handleMsgArrives] rcvd window: %d, window: %d\n", window, _windowNumber);
        if (window != _windowNumber) {
            const bool complete = _packetNumber >= kPacketsPerWindow || _lastData;
            // Only the direct successor of a finished window is accepted. After a full window
            // 0x10, a packet of 0x20 opens the next one, while 0x30 stops the transfer with status
            // 7.
            if (!complete || window != ((_windowNumber + 16) & 0xF0)) {
                stopTransfer(7);
                return;
            }
            _windowNumber = window;
            _packetNumber = 0;
            _lastData = false;
        }
        processPacket(message);
        if (_sendNextRequested && !_sendPending) {
            _sendNextRequested = false;
            sendNextPacket();
        }
    }
    flushRegions();
}

// Stores a packet if it is the next in order and answers if it came as a request. Repeated or
// early packets are not stored but are still answered: when packet 2 is expected and packet 3
// arrives as a request, the response code is 2 and the sender goes back to it.
void FileXfer::processPacket(LtMsgIn& message) {
    const uint8_t* d = message.getData();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[FileXfer::process_packet] MsgData: '%02X%02X'\n", d[0], message.getLength() > 1 ? d[1] : 0);
    if ((d[0] & 0x0F) == _packetNumber) {
        const int32_t received = std::min(message.getLength() - 1, kPacketSize);
        // Limits the write to the open region. With 10 bytes left and 20 received, 10 are stored
        // and the transfer then stops with status 5.
        const int32_t stored = std::min(received, std::max(0, _bytesLeft));
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[FileXfer::write1] Index: '%d', CurOffset; %d, BytesLeft: %d\n", _openFile, _cursor,
                          _bytesLeft);
        const int32_t offset = _cursor;
        if (stored > 0) {
            std::memcpy(_slots[_openFile].data.getData() + _cursor, d + 1, static_cast<size_t>(stored));
            _regions.push_back(Region{_openFile, offset, std::vector<uint8_t>(d + 1, d + 1 + stored)});
        }
        _cursor += stored;
        _bytesLeft -= stored;
        if (Logger::isEnabled(Logger::DEBUG)) {
            Logger::debug("[FileXfer::write2] Index: '%d', CurOffset; %d, BytesLeft: %d\n", _openFile, _cursor,
                          _bytesLeft);
            Logger::debug("[FileXfer::process_packet] BytesReceived: %d, BytesWritten: %d, complete: %d\n", received,
                          stored, _bytesLeft == 0 ? 1 : 0);
        }
        if (stored < received) {
            stopTransfer(5);
            return;
        }
        // Counted before the response is built, so its code already confirms this packet.
        // stopTransfer() leaves the number alone, and the final packet is confirmed even though
        // the file has just been closed.
        ++_packetNumber;
        if (_bytesLeft == 0) {
            _lastData = true;
            if (_mode == R_RandomWrite) {
                _status[0] = S_RandomReady;
                writeStatus(true);
            } else {
                // 64 closes a plain write at once and stores it on disk. A random write stays open
                // above, ready for another seek.
                stopTransfer(64);
            }
        }
    }
    if (message.isRequest()) {
        if (_authenticated && !message.getAuthenticated()) {
            stopTransfer(8);
            return;
        }
        LtRespOut* response = _owner.respAlloc(&message);
        if (response != nullptr) {
            response->setCode(_packetNumber);
            (void)_owner.send(response);
        }
    }
}

// Ends a transfer in two steps. A status below 64 is published while the file stays open, and 64
// is remembered; the next such stop uses the remembered 64 and closes the file. A read that has
// sent all its data thus reports 0 first and is closed by the peer's end request. The caller holds
// _mutex.
void FileXfer::stopTransfer(int32_t status) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[FileXfer::stop_transfer] Status: '%d'\n", status);
    // A packet is still on its way, so the stop is kept for handleMsgCompletes(). If several come
    // in meanwhile, the last one counts.
    if (_sendPending) {
        _stopWhileSending = status;
        return;
    }
    if (status < 64 && _rememberedStop >= 0) status = _rememberedStop;
    _rememberedStop = -1;
    if (status >= 64) {
        if (_openFile >= 0 && (_mode == R_Write || _mode == R_RandomWrite) && status == 64)
            (void)storeToDisk(_slots[_openFile]);
        _openFile = -1;
    } else {
        _rememberedStop = 64;
    }
    // The mask removes the closing mark, so that 64 is published as status 0.
    _status[0] = static_cast<uint8_t>(status & 63);
    writeStatus(true);
}

// Takes address and port in host byte order and converts both to the network order that the socket
// calls expect.
sockaddr_in toSockAddrIn(uint32_t address, uint16_t port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

// Resizes a heap buffer to size bytes, copies at most that many from source, and returns 1, or 0
// when memory runs out. source must not point into buffer, since realloc() may move the block and
// free the old one.
int growBuffer(uint32_t size, uint32_t& capacity, uint8_t*& buffer, const uint8_t* source, uint32_t count,
               uint32_t& out) {
    // With a capacity of 0 the old pointer is not used and a new block is allocated. At least one
    // byte is requested because a size of 0 may yield a null pointer, which would look like a
    // failure.
    void* grown = capacity != 0 && buffer != nullptr ? std::realloc(buffer, size != 0 ? size : 1)
                                                     : std::malloc(size != 0 ? size : 1);
    if (grown == nullptr) {
        capacity = 0;
        out = 0;
        return 0;
    }
    buffer = static_cast<uint8_t*>(grown);
    if (source != nullptr) std::memcpy(buffer, source, std::min(count, size));
    capacity = size;
    out = 4 * count;
    return 1;
}

}  // namespace tesk::lon_driver
