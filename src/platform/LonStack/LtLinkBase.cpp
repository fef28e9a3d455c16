/*
 * Keeps a link's counters, communication parameters and receive-buffer figures behind one mutex,
 * and answers the other link queries with fixed defaults. Traffic reported through the count
 * methods is added up here, and getStatistics copies the whole set under the lock, so a reader
 * sees counters that belong to one moment.
 */
#include "platform/LonStack/LtLinkBase.h"

#include <cstring>

LtLinkBase::LtLinkBase() : _bufferCount(8), _bufferSize(255) { std::memset(_commParams, 0, sizeof _commParams); }

LtLinkBase::~LtLinkBase() = default;

bool LtLinkBase::isOpen() const { return true; }

int LtLinkBase::selfTest() { return 1; }

void LtLinkBase::getStatistics(LtLinkStats& stats) {
    std::lock_guard<std::mutex> lock(_mutex);
    stats = _stats;
}

void LtLinkBase::clearStatistics() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Assigning a fresh value also resets the counters that no count method here raises, such as
    // collisions.
    _stats = LtLinkStats();
}

LtErrorType LtLinkBase::setCommParams(const uint8_t* params) {
    if (params == nullptr) {
        return LT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    std::memcpy(_commParams, params, sizeof _commParams);
    return LT_NO_ERROR;
}

LtErrorType LtLinkBase::getCommParams(uint8_t* params) {
    if (params == nullptr) {
        return LT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    std::memcpy(params, _commParams, sizeof _commParams);
    return LT_NO_ERROR;
}

int LtLinkBase::getTransmitSlot() { return 0; }

int LtLinkBase::getLinkAttribute() { return 0; }

void LtLinkBase::getNetworkBuffers(int& count, int& size) {
    std::lock_guard<std::mutex> lock(_mutex);
    count = _bufferCount;
    size = _bufferSize;
}

void LtLinkBase::setNetworkBuffers(int count, int size) {
    std::lock_guard<std::mutex> lock(_mutex);
    _bufferCount = count;
    _bufferSize = size;
}

void LtLinkBase::setLinkAttribute(int /*value*/) {}

// The virtual destructor makes this reach the derived link. A link held by a channel must not be
// freed this way, as the channel deletes it too.
void LtLinkBase::destroyInstance() { delete this; }

void LtLinkBase::countTransmitted() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_stats.transmittedPackets;
}

// A priority packet counts twice: two ordinary packets and one priority packet give
// receivedPackets 3 and receivedPriorityPackets 1.
void LtLinkBase::countReceived(bool priority) {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_stats.receivedPackets;
    if (priority) {
        ++_stats.receivedPriorityPackets;
    }
}

void LtLinkBase::countTransmissionError() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_stats.transmissionErrors;
}

void LtLinkBase::countMissed() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_stats.missedPackets;
}
