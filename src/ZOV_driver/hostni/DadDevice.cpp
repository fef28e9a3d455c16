/*
 * Turns the steps of an application download into network-management requests to one device and
 * maps their outcome to the download's result codes. The plain operations check for a network
 * interface, send one request with the stored timer and retry count, and return. Reset and
 * checksum go through pollAfter, which repeats the request and polls the status until the device
 * shows the result. The node state from the last status or state change is kept between calls, and
 * LonAuthRequired decides by it.
 */
#include "ZOV_driver/hostni/DadDevice.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ZOV_driver/hostni/HostNI.h"
#include "tesk/base/Logger.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {
constexpr int32_t kResetRounds = 4;
constexpr int32_t kPolls = 20;

void enter(const char* function) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DadDevice::%s]Enter\n", function);
}
}  // namespace

DadDevice::DadDevice(HostNI* ni, const NeuronId& neuronId, int32_t transactionTimer, int32_t retryCount,
                     bool authenticated)
    : m_ni(ni), m_authenticated(authenticated), m_neuronId(neuronId), m_retryCount(retryCount),
      m_transactionTimer(transactionTimer) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DadDevice::%s]Enter (Timeout: %d, Retry: %d)\n", "tesk::lon_driver::DadDevice::DadDevice",
                      transactionTimer, retryCount);
}

DadDevice::~DadDevice() = default;

// Compares for equality instead of testing a bit, so 8 gives true and 0x808 gives false.
// Download::WriteImage asks this before it takes in a memory record, and as the method is virtual,
// a subclass can stop the download there by returning false.
bool DadDevice::GetFuncFlag(int32_t flag) { return flag == FLAG_CONTINUE; }

void DadDevice::keepState(const LtStatus& status) {
    // The mask keeps bits 0 to 3 and bit 7: 0xF4 is kept as 0x84, whose low three bits give state
    // 4.
    m_nodeState = static_cast<uint8_t>(status.getNodeState() & 0x8F);
}

int32_t DadDevice::LonQueryStatus(LtStatus& status, int32_t flags) {
    enter("tesk::lon_driver::DadDevice::LonQueryStatus");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    // FLAG_NO_RETRY replaces the stored retry count for this one request.
    const int32_t retries = (flags & FLAG_NO_RETRY) != 0 ? 0 : m_retryCount;
    if (!m_ni->QueryStatus(m_neuronId, m_transactionTimer, retries, status, false)) return FAIL;
    keepState(status);
    return OK;
}

int32_t DadDevice::LonClearStatus() {
    enter("tesk::lon_driver::DadDevice::LonClearStatus");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    return m_ni->clearStatus(m_neuronId, m_transactionTimer, m_retryCount, false, m_authenticated) ? OK : FAIL;
}

int32_t DadDevice::LonChangeState(int32_t state) {
    enter("tesk::lon_driver::DadDevice::LonChangeState");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    if (!m_ni->changeState(m_neuronId, m_transactionTimer, m_retryCount, state, false, m_authenticated)) return FAIL;
    // Only the low three bits are replaced, so the other kept bits survive: 0x84 with new state 3
    // becomes 0x83. A failed request returns before this and leaves the kept state as it was.
    m_nodeState = static_cast<uint8_t>((m_nodeState & ~0x07) | (state & 0x07));
    return OK;
}

int32_t DadDevice::LonSetOffline() {
    enter("tesk::lon_driver::DadDevice::LonSetOffline");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    return m_ni->setAppOnline(m_neuronId, m_transactionTimer, m_retryCount, false, false, m_authenticated) ? OK
                                                                                                           : FAIL;
}

int32_t DadDevice::LonGetClock(int32_t* high, int32_t* clock) {
    enter("tesk::lon_driver::DadDevice::LonGetClock");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    uint8_t byte = 0;
    if (!m_ni->readMemory(m_neuronId, m_transactionTimer, m_retryCount, 2, 8, 1, &byte, false, m_authenticated))
        return FAIL;
    // A byte of 0x2D (binary 00101 101) gives high 5 and clock 5.
    if (high != nullptr) *high = byte >> 3;
    if (clock != nullptr) *clock = byte & 0x07;
    return OK;
}

int32_t DadDevice::LonQueryFullVersion(uint8_t version[5]) {
    enter("tesk::lon_driver::DadDevice::LonQueryFullVersion");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    // Cleared before the request, so what the caller's buffer held before cannot be taken for an
    // answer after a failure.
    std::memset(version, 0, 5);
    return m_ni->queryFullVersion(m_neuronId, m_transactionTimer, m_retryCount, version, 5, false, m_authenticated)
               ? OK
               : FAIL;
}

int32_t DadDevice::LonReadEncodedBuffers(uint8_t buffers[5]) {
    enter("tesk::lon_driver::DadDevice::LonReadEncodedBuffers");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    std::memset(buffers, 0, 5);
    return m_ni->readMemory(m_neuronId, m_transactionTimer, m_retryCount, 1, 24, 5, buffers, false, m_authenticated)
               ? OK
               : FAIL;
}

int32_t DadDevice::LonReadShortReadOnly(uint8_t data[13]) {
    enter("tesk::lon_driver::DadDevice::LonReadShortReadOnly");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    std::memset(data, 0, 13);
    return m_ni->readMemory(m_neuronId, m_transactionTimer, m_retryCount, 1, 10, 13, data, false, m_authenticated)
               ? OK
               : FAIL;
}

int32_t DadDevice::LonSetNvConfig(int32_t nvIndex, const uint8_t entry[3]) {
    enter("tesk::lon_driver::DadDevice::LonSetNvConfig");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    LtNetworkVariableConfiguration config;
    // An entry that cannot be decoded is refused before any request goes out.
    if (!config.fromLonTalk(entry, 3, 1)) return FAIL;
    return m_ni->updateNvConfig(m_neuronId, m_transactionTimer, m_retryCount, nvIndex, config, false,
                                m_authenticated)
               ? OK
               : FAIL;
}

int32_t DadDevice::LonWriteMemory(int32_t mode, int32_t offset, const uint8_t* data, int32_t length, int32_t form) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DadDevice::%s]Enter (Offset: 0x%04X, Length: %d, Mode: %d, Form: %d)\n",
                      "tesk::lon_driver::DadDevice::LonWriteMemory", static_cast<unsigned>(offset), length, mode,
                      form);
    if (m_ni == nullptr) return NI_HOST_MISSING;
    // The limit of 255 also bounds the copy into the padded buffer below.
    if (length < 0 || length > 255 || (length > 0 && data == nullptr)) return FAIL;
    int32_t timer = m_transactionTimer;
    // A request that carries data, or has a form other than 0, gets 100 more on its transaction
    // timer; the stored timer stays unchanged for later requests.
    if (length != 0 || form != 0) {
        timer += 100;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DadDevice::%s]TxTimer: %d)\n", "tesk::lon_driver::DadDevice::LonWriteMemory", timer);
    }
    // Mode 7 rounds up to whole paragraphs: 20 bytes become 2 paragraphs and 32 bytes sent, the
    // last 12 of them zero. The longest input, 255 bytes, becomes 16 paragraphs, exactly the 256
    // bytes of the buffer.
    const int32_t count = mode == 7 ? (length + 15) / 16 : length;
    // The request carries whole paragraphs: the bytes beyond the data are zero, never read past it.
    uint8_t padded[256] = {};
    const int32_t bytes = mode == 7 ? count * 16 : count;
    if (bytes > static_cast<int32_t>(sizeof padded)) return FAIL;
    if (length > 0) std::memcpy(padded, data, static_cast<size_t>(length));
    return m_ni->writeMemory(m_neuronId, timer, m_retryCount, mode, offset, count, form, padded, false,
                             m_authenticated)
               ? OK
               : FAIL;
}

// The status is read into a local and dropped, so a ping leaves the kept node state alone.
int32_t DadDevice::LonPing(int32_t timeout) {
    enter("tesk::lon_driver::DadDevice::LonPing");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    LtStatus status;
    return m_ni->QueryStatus(m_neuronId, timeout, 0, status, false) ? OK : FAIL;
}

// Sends the reset or checksum request, then polls the status, for up to 4 rounds of up to 20
// polls. A silent device can therefore hold the caller for 80 waits, 80 seconds at the default
// interval, plus the time of the queries themselves. Callers check m_ni first, since it is used
// here without a test.
int32_t DadDevice::pollAfter(bool reset) {
    int32_t lastError = RESPONSE_FAILURE;
    for (int32_t round = 0; round < kResetRounds; ++round) {
        const bool sent =
            reset ? m_ni->resetNode(m_neuronId, m_transactionTimer, m_retryCount, false, m_authenticated)
                  : m_ni->recalculateChecksum(m_neuronId, m_transactionTimer, m_retryCount, false, m_authenticated);
        // A request that was not sent successfully is followed by no polls; the next round starts
        // at once.
        if (!sent) {
            lastError = FAIL;
            continue;
        }
        bool answered = false;
        for (int32_t poll = 0; poll < kPolls && !answered; ++poll) {
            m_ni->pause(m_pollIntervalMs);
            LtStatus status;
            // Sent without retries, because the loop itself repeats the query.
            if (m_ni->QueryStatus(m_neuronId, m_transactionTimer, 0, status, false)) {
                answered = true;
                keepState(status);
                // For a checksum any answer is enough. After a reset, a status with reset cause 0
                // does not show that the reset took place; as the device has answered, polling
                // ends and the next round sends a new reset.
                if (!reset || status.getResetCause() != 0) return OK;
            }
        }
        // Tells a device that answered without showing a reset (15) from one that stayed silent
        // (22).
        lastError = answered ? RESPONSE_FAILURE : FAIL;
    }
    return lastError;
}

int32_t DadDevice::LonApplReset() {
    enter("tesk::lon_driver::DadDevice::LonApplReset");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    return pollAfter(true);
}

int32_t DadDevice::LonRecalcChecksum() {
    enter("tesk::lon_driver::DadDevice::LonRecalcChecksum");
    if (m_ni == nullptr) return NI_HOST_MISSING;
    return pollAfter(false);
}

// Goes by the kept node state, which starts at 0, so the result is false until a status or state
// change has set it to 4, 6 or 7. Each true result also prints a line to standard output.
bool DadDevice::LonAuthRequired() {
    const int32_t state = m_nodeState & 0x07;
    const bool required = m_authenticated && (state == 4 || state == 6 || state == 7);
    if (required) {
        const char* name = "tesk::lon_driver::DadDevice::Authenticated";
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("%s\n", name);
        std::printf("[%s]\n", name);
        std::fflush(stdout);
    }
    return required;
}

}  // namespace tesk::lon_driver
