#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZOV_driver/device/FileTransferState.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/Buffer.h"

class LtMsgIn;

namespace tesk::lon_driver {

class DriverDevice;

// Timing and bounds of configuration-property file transfers; tests scale them down.
struct FileTransferSettings {
    int32_t tickMs = 1000;            // status polls and the time-out tick
    int32_t sectorMs = 100;           // pause between the regions of a random-access transfer
    int32_t cpFileTimerMs = 4000;     // a file record's delay after a request
    int32_t busyRetryMs = 1000;       // a record retries while the engine is busy
    int32_t readAfterWriteMs = 500;   // reads of a record follow its writes
    int32_t stackTickMs = 1;          // one tick of the stack's OS layer
    int32_t maxFileLength = 65536;    // a device's reported file length above it fails the transfer
    int32_t timeoutTicks = 5;         // ticks without progress that end a transfer
    int32_t maxWindowResends = 3;     // a receiver asking for one window again more often ends the write
};

// What the engine needs of the network: the host network interface in the driver, a fake in
// tests. Every operation addresses the transfer's target and returns true when answered as
// described (or sent, for the fire-and-forget ones). Called on the engine's worker only,
// except respond, which the stack's callback thread calls.
class FileTransferLink {
public:
    struct Address {
        NeuronId id;
        int32_t subnet = 0;
        int32_t node = 0;
        int32_t timerMs = 512;
        int32_t retries = 3;
    };
    // The node that answered a request: its subnet and node in domain 0 (0 when unknown).
    struct Responder {
        int32_t subnet = 0;
        int32_t node = 0;
    };
    // The receiving node's own address (domain, subnet, node) in domain 0.
    struct Own {
        uint8_t domain[6] = {};
        int32_t domainLength = 0;
        int32_t subnet = 0;
        int32_t node = 0;
    };
    virtual ~FileTransferLink() = default;
    [[nodiscard]] virtual bool ownAddress(Own& own) = 0;
    [[nodiscard]] virtual bool fetchNv(const Address& to, int32_t nvIndex, uint8_t* value, int32_t& length) = 0;
    // fetchNv, telling who answered; a link that cannot tell leaves from unknown.
    [[nodiscard]] virtual bool fetchNvFrom(const Address& to, int32_t nvIndex, uint8_t* value, int32_t& length,
                                           Responder& from) {
        from = Responder();
        return fetchNv(to, nvIndex, value, length);
    }
    [[nodiscard]] virtual bool writeNv(const Address& to, int32_t selector, const uint8_t* data, int32_t length) = 0;
    // A data message (code 0x3E): header byte then data; a request when wantAnswer.
    [[nodiscard]] virtual bool sendData(const Address& to, uint8_t header, const uint8_t* data, int32_t length,
                                        bool wantAnswer) = 0;
    [[nodiscard]] virtual bool readMemory(const Address& to, int32_t address, int32_t count, uint8_t* data) = 0;
    [[nodiscard]] virtual bool writeMemory(const Address& to, int32_t address, int32_t count,
                                           const uint8_t* data) = 0;
    // Node state and reset cause from Query Status.
    [[nodiscard]] virtual bool queryStatus(const Address& to, int32_t& nodeState, int32_t& resetCause) = 0;
    [[nodiscard]] virtual bool setOnline(const Address& to, bool online) = 0;
    virtual void resetNode(const Address& to) = 0;
    // Answers a data message that was a request (the stack's callback thread, inside the
    // callback that delivered it).
    virtual void respond(const LtMsgIn& request, int32_t code) = 0;
};

// The link through the driver's host network interface, each request under the stack lock.
std::unique_ptr<FileTransferLink> makeHostNiFileTransferLink();

// The end of a transfer as the device learns it (result 0 success, 1 not addressable,
// 2 failure, 3 no means of transfer).
struct FileTransferResult {
    uint64_t deviceId = 0;
    int32_t fileIndex = -1;
    int32_t result = 2;
    bool write = false;
    FileRegionList regions;
    base::Buffer data;
};

// Reads and writes a device's configuration-property files, by direct memory access or by
// the file-transfer protocol, one transfer at a time. Its own worker runs every step that
// talks to the device, in the order the events arrived (requests, ticks, stops); the stack's
// callbacks only touch the guarded transfer state. Results go to the sink, from the worker.
class CLWFileTransfer {
public:
    using ResultSink = std::function<void(FileTransferResult&&)>;

    // Without a link the engine uses the host network interface.
    explicit CLWFileTransfer(std::unique_ptr<FileTransferLink> link = nullptr,
                             const FileTransferSettings& settings = FileTransferSettings());
    CLWFileTransfer(const CLWFileTransfer&) = delete;
    CLWFileTransfer& operator=(const CLWFileTransfer&) = delete;
    // Stops a running transfer (not reported) and joins the worker.
    virtual ~CLWFileTransfer();

    void setResultSink(ResultSink sink);
    const FileTransferSettings& getSettings() const { return _settings; }
    void setSettings(const FileTransferSettings& settings);

    bool isIdle() const { return _idle.load(); }
    // The device the running transfer works for (0 when idle).
    uint64_t getDeviceId() const { return _deviceObjectId.load(); }

    // Starts the transfer of a copy of the record for the device (driver thread: the device's
    // handles, address and values are read here). The caller starts only while idle.
    void StartFileTransfer(DriverDevice& device, const FileTransferState& request);

    // Stack callbacks for data messages (code 0x3E), for the completion of the engine's own
    // data messages and for their responses.
    virtual void HandleMsgArrives(const LtMsgIn& message);
    virtual void HandleMsgComplete(bool success);
    virtual void setResendPosition(int32_t packet);
    // Stops the running transfer of that device with the result code (nothing otherwise).
    void stopFor(uint64_t deviceObjectId, int32_t code);

    // What a transfer is made of, taken from the device on the driver thread.
    struct Job {
        uint64_t deviceId = 0;
        FileTransferState state;
        FileTransferLink::Address target;
        bool addressable = true;
        int32_t fileRequestSelector = -1;
        int32_t fileStatusNv = -1;
        int32_t filePositionSelector = -1;
        int32_t directoryNv = -1;
        int32_t objectRequestSelector = -1;
        int32_t objectStatusNv = -1;
        // The raw values of the file's CPs at their offsets (writes).
        std::vector<std::pair<int32_t, base::Buffer>> values;
        // The device's name for the log.
        std::string deviceName;
    };
    // Starts a prepared job (the worker does the rest); the entry of tests and the fuzz target.
    void start(Job job);
    // A data message as HandleMsgArrives sees it; the response code to send, -1 for none.
    int32_t processIncoming(const uint8_t* data, int32_t length, bool request, int32_t subnet, int32_t node);
    // Waits until the worker has run everything queued so far (tests).
    void drain();

private:
    enum : int32_t {
        S_Idle = 0,
        S_WaitForReceiver = 1,
        S_LookupUnderway = 4,
        S_FailedAddress = 6,
        S_FailedRefused = 8,
        S_FailedLookup = 9,
        S_Data = 12,
        S_SeekWait = 13,
        S_SendingRandomAccess = 14,
        S_ReceiveRandomAccess = 15
    };
    enum : int32_t { M_SeqRead = 0, M_SeqWrite = 1, M_RandomRead = 5, M_RandomWrite = 6 };

    void post(std::function<void()> work);
    void workerLoop();
    // Worker steps (state lock taken inside where needed, never held across a request).
    void begin();
    void runDirectAccess();
    void startTransfer();
    void requestFileStatus();
    void handleFileStatus(const uint8_t* status, const FileTransferLink::Responder& from);
    void tick();
    void sendNextPacket();
    void stopTransfer(int32_t code);
    void finish(int32_t result);
    bool disableBlocks();
    bool enableBlocks();
    bool setDeviceOnline(bool online);
    void resetDevice();
    bool writeFileRequest();
    bool writeFilePosition();
    void fillBufferFromValues();
    bool nextRegion();
    void startTimer(int32_t ms);
    void stopTimer();
    bool checkTimeout();

    const std::unique_ptr<FileTransferLink> _link;
    FileTransferSettings _settings;
    ResultSink _sink;

    // Worker and its queue.
    std::mutex _queueLock;
    std::condition_variable _queueSignal;
    std::deque<std::function<void()>> _queue;
    bool _quit = false;
    bool _running = false;  // a queued item is being run
    int32_t _timerMs = 0;   // 0: no timer
    std::chrono::steady_clock::time_point _timerDue;
    std::thread _worker;

    // Transfer state, guarded by _lock (driver, worker and stack threads).
    mutable std::recursive_mutex _lock;
    std::atomic<bool> _idle{true};
    std::atomic<uint64_t> _deviceObjectId{0};
    Job _job;
    bool _write = false;
    bool _readBeforeWrite = false;
    bool _success = false;
    bool _stopped = true;
    bool _blocksDisabled = false;  // a block of the job got its disable request
    FileRegionList _regions;
    FileRegion _current{0, 0};
    FileRegionList _received;
    base::Buffer _buffer;
    int32_t _fileLength = 0;
    int32_t _cursor = 0;
    int32_t _bytesLeft = 0;
    int32_t _ftpState = S_Idle;
    int32_t _ticks = 0;
    int32_t _mode = M_SeqRead;
    int32_t _window = 0;
    int32_t _packet = 0;
    bool _lastData = false;
    bool _lastInWindow = false;
    int32_t _buffered = 0;
    bool _sendPending = false;
    bool _sendNextRequested = false;
    int32_t _lastPacketLength = 0;
    int32_t _windowResends = 0;  // resend requests of the current window
    bool _positionSent = false;  // the current region's position went out (random-access writes)
    // The node a read takes data from: the one that answered its lookup.
    FileTransferLink::Responder _source;
    uint8_t _packets[6][32] = {};
    uint8_t _fileRequest[12] = {};
    uint8_t _filePosition[6] = {};
    FileTransferLink::Own _own;
};

}  // namespace tesk::lon_driver
