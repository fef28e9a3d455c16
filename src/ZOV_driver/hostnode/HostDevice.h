#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ZOV_driver/hostnode/FileXfer.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "platform/LonStack/LtOs.h"
#include "platform/LonStack/LtaBase.h"

class LtLogicalChannel;

namespace tesk::base {
class Buffer;
}

namespace tesk::lon_driver {

// The driver's own LON application node (an internal application device): a stack application
// whose network variables come from an interface file, plus dynamic ones added at run time, and
// whose configuration-property files are served by its FileXfer part. What happens to its
// variables is reported through the process-wide callbacks; the stack's callbacks run on the
// node's application thread. Nodes register under their key in a process-wide registry.
class HostDevice : public LtaBase, public FileXfer {
public:
    // Where the host nodes report. The driver core fills the first five once, before any
    // traffic; an unset slot is skipped. They must return at once (they post messages).
    struct Callbacks {
        // A value was read or arrived from the network (network: the update came from a peer).
        void (*internalReadData)(const NeuronId& host, int32_t nvIndex, const uint8_t* data, int32_t length,
                                 bool success, bool network) = nullptr;
        // An update of a variable completed without success.
        void (*internalWriteData)(const NeuronId& host, int32_t nvIndex, const uint8_t* data, int32_t length,
                                  bool success) = nullptr;
        // A variable was defined or changed (typeName is its self-documentation text).
        void (*internalAddDp)(const NeuronId& host, const char* name, const char* typeName, int32_t length,
                              bool output, int32_t snvtIndex, int32_t nvIndex, uint32_t attributes) = nullptr;
        void (*internalDeleteDp)(const NeuronId& host, int32_t nvIndex) = nullptr;
        // A peer wrote a region of one of the node's files.
        void (*ftpRegionReceived)(const NeuronId& host, int32_t fileIndex, int32_t offset, int32_t length,
                                  const uint8_t* data) = nullptr;
        void (*reset)(const NeuronId& host) = nullptr;
        void (*online)(const NeuronId& host) = nullptr;
    };
    static Callbacks callbacks;

    static constexpr int32_t kMaxNvLength = 228;
    // Flag added to every reported definition.
    static constexpr uint32_t kReportedFlag = 0x40000000u;

    // The interface file of nodes created without one; "./config/import/Default.xif" until set.
    static void setDefaultInterfaceFile(const std::string& path);
    static std::string getDefaultInterfaceFile();

    // Builds the node from the interface file (the default file when null or empty), registers
    // it with the stack under key on channel (not owned; null: not registered) and enters it in
    // the registry (an earlier node of the key is replaced there).
    explicit HostDevice(int32_t key, LtLogicalChannel* channel = nullptr, const char* interfaceFile = nullptr);
    HostDevice(const HostDevice&) = delete;
    HostDevice& operator=(const HostDevice&) = delete;
    ~HostDevice() override;

    // The node of a key, null when none. Not owned by the caller.
    static HostDevice* findInstance(int32_t key);

    // Answers through callbacks.internalReadData, now or after a poll; true when it answered or
    // polled, false without a callback.
    virtual bool readNv(int32_t nvIndex);
    // Stores the value and propagates an output; false for an unknown index.
    virtual bool writeNv(int32_t nvIndex, const base::Buffer& data);
    // The NV reserved for the node's own status (its file status), -1 when none.
    virtual int32_t getStatusNvIndex() const { return _fileStatusNv.load(); }

    // 0, or -1 for an unknown index or a length above the variable's maximum. Only variables of
    // changeable length take a new length.
    int32_t setNvLength(int32_t nvIndex, int32_t length);
    // 0 on success, -1 when the stack refuses.
    int32_t createDynamicNv(int32_t nvIndex, int32_t length, int32_t type, const char* text, bool output);
    int32_t removeDynamicNv(int32_t nvIndex);
    // Reports every variable through callbacks.internalAddDp and brings the node online.
    void reportNvList();
    // Maps the file directory into memory and writes its address into the variable.
    void setDirectoryAddressNv(int32_t nvIndex);

    // Indexes of the file-transfer variables (-1: none), set by the owner.
    void setFileRequestNvIndex(int32_t i) { _fileRequestNv = i; }
    void setFileStatusNvIndex(int32_t i) { _fileStatusNv = i; }
    void setFilePositionNvIndex(int32_t i) { _filePositionNv = i; }
    void setObjRequestNvIndex(int32_t i) { _objRequestNv = i; }
    void setObjStatusNvIndex(int32_t i) { _objStatusNv = i; }
    int32_t getFileStatusNvIndex() const { return _fileStatusNv.load(); }
    int32_t getObjStatusNvIndex() const { return _objStatusNv.load(); }
    int32_t getDirectoryAddressNvIndex() const { return _directoryNv.load(); }

    // For the file-transfer part: the status delay (ticks of the stack's OS layer) and the
    // file-region report.
    void startStatusDelay(int32_t ticks);
    void reportFileRegion(int32_t fileIndex, int32_t offset, int32_t length, const uint8_t* data);

    int32_t getHandle() const { return _key; }
    int32_t getKey() const { return _key; }
    // The stack's result of the registration (0: registered).
    int32_t getRegistrationResult() const { return _registration; }
    bool isOnline() const { return _online.load() == 1; }
    NeuronId getNeuronId() const;
    void setNeuronId(const NeuronId& id);

protected:
    // Stack callbacks (application thread).
    void reset() override;
    void offline() override;
    void online() override;
    void msgArrives(LtMsgIn* message) override;
    void msgCompletes(LtMsgTag* tag, bool success) override;
    void respArrives(LtMsgTag* tag, LtRespIn* response) override;
    void nvUpdateOccurs(LtNetworkVariable* nv, int arrayIndex, LtIncomingAddress* source) override;
    void nvUpdateCompletes(LtNetworkVariable* nv, int arrayIndex, bool success) override;
    void nvAdded(LtNetworkVariable* nv) override;
    void nvChanged(LtNetworkVariable* nv, NvChangeType kind) override;
    void nvDeleted(LtNetworkVariable* nv) override;
    LtErrorType readMemory(int address, uint8_t* data, int length) override;
    LtErrorType writeMemory(int address, const uint8_t* data, int length) override;
    void persistenceLost(int reason) override;

private:
    void buildInterface(const std::string& path);
    void reportDefinition(const LtNetworkVariable& nv);
    static void statusDelayRoutine(int key);

    int32_t _key;
    std::atomic<bool> _building{false};
    mutable std::mutex _idLock;
    NeuronId _neuronId;
    int32_t _registration = LT_NOT_REGISTERED;
    std::atomic<int32_t> _online{0};
    WDOG_ID _watchdog = nullptr;
    WDOG_ID _statusDelay = nullptr;
    std::atomic<int32_t> _fileRequestNv{-1};
    std::atomic<int32_t> _fileStatusNv{-1};
    std::atomic<int32_t> _filePositionNv{-1};
    std::atomic<int32_t> _objRequestNv{-1};
    std::atomic<int32_t> _objStatusNv{-1};
    std::atomic<int32_t> _directoryNv{-1};
    std::atomic<int32_t> _lastFileIndex{-1};
};

// The name the hooks table goes by.
using HostDeviceHooks = HostDevice::Callbacks;

}  // namespace tesk::lon_driver
