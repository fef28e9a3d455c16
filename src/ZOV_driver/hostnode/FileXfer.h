#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tesk/base/Buffer.h"

class LtIncomingAddress;
class LtMsgIn;
class LtRespIn;
struct sockaddr_in;

namespace tesk::lon_driver {

class HostDevice;

// The file-transfer server of a host application node: serves up to three configuration-
// property files to peers over the node's file-request, file-position and object-request
// variables (windowed data messages, code 0x3E), maps the files and their directory into the
// node's memory, and lets the driver core read and write file regions directly. Every entry
// point takes the server's own lock; hooks of the owner are called after it is released.
class FileXfer {
public:
    static constexpr int32_t kFileCount = 3;
    static constexpr int32_t kMaxFileSize = 65535;
    static constexpr int32_t kDirectorySize = 20;
    static constexpr int32_t kDefaultDirectoryBase = 32;
    static constexpr int32_t kRequestSize = 12;
    static constexpr int32_t kStatusSize = 27;
    static constexpr int32_t kPositionSize = 6;
    static constexpr int32_t kObjectStatusSize = 6;
    static constexpr int32_t kPacketSize = 32;
    static constexpr int32_t kPacketsPerWindow = 6;

    // The owner is not owned; it outlives the server (it is the derived node).
    explicit FileXfer(HostDevice& owner);
    FileXfer(const FileXfer&) = delete;
    FileXfer& operator=(const FileXfer&) = delete;
    virtual ~FileXfer();

    // The folder (ending in a separator, or empty for the working directory) in which the
    // files' copies on disk live; "./" until configured. Process-wide.
    static void setFileFolder(const std::string& folder);
    static std::string getFileFolder();
    // A file name that may be joined to the folder: 1 to 16 printable characters, no path
    // separator, not "." or "..".
    [[nodiscard]] static bool isServableName(const std::string& name);

    // Fills slot index with a copy of name and data; false for an index of 3 or above, data
    // above 65535 bytes, or a file that would not fit below address 0x10000.
    bool createFile(int32_t index, int32_t type, const char* name, const base::Buffer& data);
    // Copies length bytes at offset of file index into out; false unless inside the file.
    [[nodiscard]] bool readFromFile(int32_t index, int32_t offset, int32_t length, base::Buffer& out);
    // Copies data into file index at offset; false unless inside the file.
    [[nodiscard]] bool writeToFile(int32_t index, int32_t offset, const base::Buffer& data);

    // The node's read-memory and write-memory callbacks over directory and files.
    [[nodiscard]] bool readDirectMemory(int32_t address, uint8_t* buffer, int32_t length);
    [[nodiscard]] bool writeDirectMemory(int32_t address, const uint8_t* buffer, int32_t length);

    // Updates of the node's file-request (12 bytes), file-position (6 bytes) and object-request
    // (3 bytes) variables.
    void OpenFileForTransfer(const uint8_t* request, int32_t fileIndex, const LtIncomingAddress& source);
    void SeekFileForTransfer(const uint8_t* position, int32_t fileIndex, const LtIncomingAddress& source);
    void objectRequest(const uint8_t* request);

    // Data messages, and the completions and responses of the server's own messages.
    void handleMsgArrives(LtMsgIn& message);
    void handleMsgCompletes(bool success);
    void handleRespArrives(const LtRespIn& response);
    // The status delay expired: a requested send goes out when none is pending.
    void statusDelayExpired();

    int32_t getDirectoryBase() const { return _directoryBase; }
    // The last file-status image written (27 bytes).
    std::vector<uint8_t> getFileStatus() const;
    // The slot index of the open file, -1 when none.
    int32_t getOpenFile() const;

private:
    struct Slot {
        char directoryName[16] = {};
        std::string name;
        int32_t size = 0;
        int32_t type = 0;
        int32_t address = 0;
        base::Buffer data;
    };
    struct Region {
        int32_t fileIndex;
        int32_t offset;
        std::vector<uint8_t> data;
    };

    void writeDirectoryEntry(int32_t index);
    void resetTransfer();
    bool openSlot(int32_t index, bool forRead);
    bool loadFromDisk(Slot& slot);
    bool storeToDisk(const Slot& slot);
    void startTransfer();
    void sendNextPacket();
    void stopTransfer(int32_t status);
    void processPacket(LtMsgIn& message);
    bool fillStatusAddress(const LtIncomingAddress& source);
    void writeStatus(bool withDelay);
    // Reports the regions collected under the lock (lock not held).
    void flushRegions();

    HostDevice& _owner;
    mutable std::recursive_mutex _mutex;
    Slot _slots[kFileCount];
    int32_t _directoryBase = kDefaultDirectoryBase;
    uint8_t _directory[kDirectorySize] = {};
    uint8_t _request[kRequestSize] = {};
    uint8_t _working[kRequestSize] = {};
    uint8_t _position[kPositionSize] = {};
    uint8_t _status[kStatusSize] = {};

    int32_t _openFile = -1;
    int32_t _mode = -1;
    int32_t _cursor = 0;
    int32_t _fileSize = 0;
    int32_t _bytesLeft = 0;
    int32_t _windowNumber = 0;
    int32_t _packetNumber = 0;
    bool _lastData = false;
    bool _lastInWindow = false;
    int32_t _packetsBuffered = 0;
    int32_t _lastPacketLength = 0;
    bool _sendPending = false;
    bool _sendNextRequested = false;
    bool _authenticated = false;
    bool _priority = false;
    int32_t _stopWhileSending = -1;
    int32_t _rememberedStop = -1;
    uint8_t _packets[kPacketsPerWindow][kPacketSize] = {};
    std::vector<Region> _regions;
};

// An IPv4 socket address (family 2) of an address and port given in host order.
sockaddr_in toSockAddrIn(uint32_t address, uint16_t port);
// Grows buffer to size (reallocating when it has a capacity), copies count bytes of source
// into it, capacity = size, out = 4 * count. 1 on success; 0 (capacity 0, out 0) when the
// allocation fails. The buffer is a malloc block the caller owns.
int growBuffer(uint32_t size, uint32_t& capacity, uint8_t*& buffer, const uint8_t* source, uint32_t count,
               uint32_t& out);

}  // namespace tesk::lon_driver
