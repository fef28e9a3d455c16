#pragma once
#include <cstdint>

#include "ZOV_driver/lon/NeuronId.h"

class LtStatus;

namespace tesk::lon_driver {

class HostNI;

// The device side of an application download: each operation is one network-management
// request (or a short sequence) to the device by its Neuron ID, through the host network
// interface, which the caller uses under the stack lock. Results: 0 success, 21 without a
// network interface, 22 when the request failed, 15 when resets or checksums got no answer
// that shows them done. The interface is not owned.
class DadDevice {
public:
    enum : int32_t { OK = 0, RESPONSE_FAILURE = 15, NI_HOST_MISSING = 21, FAIL = 22 };
    enum : int32_t { FLAG_CONTINUE = 8, FLAG_NO_RETRY = 0x800 };

    DadDevice(HostNI* ni, const NeuronId& neuronId, int32_t transactionTimer, int32_t retryCount,
              bool authenticated);
    virtual ~DadDevice();
    DadDevice(const DadDevice&) = delete;
    DadDevice& operator=(const DadDevice&) = delete;

    // True for FLAG_CONTINUE (the download goes on).
    virtual bool GetFuncFlag(int32_t flag);

    // Query Status; flags with FLAG_NO_RETRY send without retries. Keeps the node state.
    int32_t LonQueryStatus(LtStatus& status, int32_t flags = 0);
    int32_t LonClearStatus();
    // Change State; on success the kept node state takes the new state.
    int32_t LonChangeState(int32_t state);
    int32_t LonSetOffline();
    // Byte 8 of the configuration structure: bits 3 to 7 into high, the clock code (bits 0 to
    // 2) into clock; either may be null.
    int32_t LonGetClock(int32_t* high, int32_t* clock);
    int32_t LonQueryFullVersion(uint8_t version[5]);
    int32_t LonReadEncodedBuffers(uint8_t buffers[5]);
    // 13 bytes of the read-only structure from offset 10 (byte 0 bit 7: read/write protect).
    int32_t LonReadShortReadOnly(uint8_t data[13]);
    // One NV configuration entry in its 3-byte form.
    int32_t LonSetNvConfig(int32_t nvIndex, const uint8_t entry[3]);
    // length bytes at offset; address mode 7 counts 16-byte paragraphs (the last one padded
    // with zeros).
    int32_t LonWriteMemory(int32_t mode, int32_t offset, const uint8_t* data, int32_t length, int32_t form);
    // Query Status with timeout as transaction timer and no retries.
    int32_t LonPing(int32_t timeout);
    // Reset, then status polls until the device shows a reset cause (up to 4 rounds).
    int32_t LonApplReset();
    // Checksum Recalculate, then status polls until the device answers (up to 4 rounds).
    int32_t LonRecalcChecksum();
    // The authentication flag is set and the kept node state is 4, 6 or 7.
    bool LonAuthRequired();
    uint8_t GetNodeState() const { return m_nodeState; }

    const NeuronId& getNeuronId() const { return m_neuronId; }
    // The wait before each status poll; 1000 ms by default (tests shorten it).
    void setPollIntervalMs(int32_t ms) { m_pollIntervalMs = ms; }

private:
    int32_t pollAfter(bool reset);
    void keepState(const LtStatus& status);

    HostNI* m_ni;
    uint8_t m_nodeState = 0;
    bool m_authenticated;
    NeuronId m_neuronId;
    int32_t m_retryCount;
    int32_t m_transactionTimer;
    int32_t m_pollIntervalMs = 1000;
};

}  // namespace tesk::lon_driver
