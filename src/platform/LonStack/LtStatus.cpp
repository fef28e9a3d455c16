/*
 * Converts a node's status between ten int fields and a 15-byte record: five counters of two bytes
 * each, then five single bytes. The writer and the reader use the same offsets, so moving a field
 * in one means moving it in the other.
 */
#include "platform/LonStack/LtStatus.h"

LtStatus::LtStatus()
    : _transmitErrors(0), _transactionTimeouts(0), _receiveTransactionsFull(0), _lostMessages(0),
      _missedMessages(0), _resetCause(0), _nodeState(0), _versionNumber(0), _errorLog(0), _modelNumber(0) {}

bool LtStatus::operator==(const LtStatus& o) const {
    return _transmitErrors == o._transmitErrors && _transactionTimeouts == o._transactionTimeouts &&
           _receiveTransactionsFull == o._receiveTransactionsFull && _lostMessages == o._lostMessages &&
           _missedMessages == o._missedMessages && _resetCause == o._resetCause && _nodeState == o._nodeState &&
           _versionNumber == o._versionNumber && _errorLog == o._errorLog && _modelNumber == o._modelNumber;
}

namespace {
void put16(uint8_t* d, int value) {
    // High byte first: 300 (0x012C) becomes 01 2C. Bits above the low 16 are dropped, so 65536 is
    // written as 0.
    d[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    d[1] = static_cast<uint8_t>(value & 0xFF);
}
int get16(const uint8_t* d) { return (d[0] << 8) | d[1]; }
}  // namespace

int LtStatus::toLonTalk(uint8_t* d) const {
    put16(d, _transmitErrors);
    put16(d + 2, _transactionTimeouts);
    put16(d + 4, _receiveTransactionsFull);
    put16(d + 6, _lostMessages);
    put16(d + 8, _missedMessages);
    // From here each field keeps only its low byte, so a value above 255 does not survive a round
    // trip.
    d[10] = static_cast<uint8_t>(_resetCause);
    d[11] = static_cast<uint8_t>(_nodeState);
    d[12] = static_cast<uint8_t>(_versionNumber);
    d[13] = static_cast<uint8_t>(_errorLog);
    d[14] = static_cast<uint8_t>(_modelNumber);
    return LONTALK_LENGTH;
}

bool LtStatus::fromLonTalk(const uint8_t* d, int length) {
    // Tested before the first assignment, so a rejected buffer changes no field. Bytes after the
    // fifteenth are ignored.
    if (d == nullptr || length < LONTALK_LENGTH) {
        return false;
    }
    _transmitErrors = get16(d);
    _transactionTimeouts = get16(d + 2);
    _receiveTransactionsFull = get16(d + 4);
    _lostMessages = get16(d + 6);
    _missedMessages = get16(d + 8);
    _resetCause = d[10];
    _nodeState = d[11];
    _versionNumber = d[12];
    _errorLog = d[13];
    _modelNumber = d[14];
    return true;
}
