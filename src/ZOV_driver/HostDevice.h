#pragma once
#include <cstdint>

#include "ZOV_driver/NeuronId.h"

namespace tesk::base {
class Buffer;
}

namespace tesk::lon_driver {

// A host application node of the driver (its own node on the stack that serves local
// datapoints). This is what the driver core calls: the nodes derive from it and register
// under their handle; readNv and writeNv of the base do nothing.
class HostDevice {
public:
    // Where the host nodes report; filled once by the low-level task before any traffic.
    struct Callbacks {
        void (*internalReadData)(const NeuronId& host, int32_t nvIndex, const uint8_t* data, int32_t length,
                                 bool success, bool readRequested) = nullptr;
        void (*internalWriteData)(const NeuronId& host, int32_t nvIndex, const uint8_t* data, int32_t length,
                                  bool success) = nullptr;
        void (*internalAddDp)(const NeuronId& host, const char* name, const char* typeName, int32_t length,
                              bool output, int32_t snvtIndex, int32_t nvIndex, uint32_t attributes) = nullptr;
        void (*internalDeleteDp)(const NeuronId& host, int32_t nvIndex) = nullptr;
        void (*ftpRegionReceived)(const NeuronId& host, int32_t fileIndex, int32_t offset, int32_t length,
                                  const uint8_t* data) = nullptr;
    };
    static Callbacks callbacks;

    // Registers the node under handle (an earlier node of that handle is replaced).
    explicit HostDevice(int32_t handle);
    HostDevice(const HostDevice&) = delete;
    HostDevice& operator=(const HostDevice&) = delete;
    virtual ~HostDevice();

    // The node of a handle, null when none. Not owned by the caller.
    static HostDevice* findInstance(int32_t handle);

    // Answers through callbacks.internalReadData, now or after a poll; false when it gave no
    // answer.
    virtual bool readNv(int32_t nvIndex);
    // Sets and propagates the NV.
    virtual bool writeNv(int32_t nvIndex, const base::Buffer& data);
    // The NV the node keeps for its own status word; -1 when none.
    virtual int32_t getStatusNvIndex() const { return -1; }

    int32_t getHandle() const { return _handle; }
    const NeuronId& getNeuronId() const { return _neuronId; }
    void setNeuronId(const NeuronId& id) { _neuronId = id; }

private:
    int32_t _handle;
    NeuronId _neuronId;
};

}  // namespace tesk::lon_driver
