#pragma once
#include <cstdint>

// A node's status, as Query Status answers it. A value class (ten 32-bit fields).
//
// Byte form (ISO/IEC 14908-1 Query Status response, 15 bytes): transmit errors, transaction
// time-outs, receive transactions full, lost messages, missed messages (16-bit big-endian each),
// reset cause, node state, version number, error log, model number.
class LtStatus {
public:
    enum : int { LONTALK_LENGTH = 15 };
    // Reset causes.
    enum : int { RESET_CLEARED = 0, RESET_POWER_UP = 1, RESET_EXTERNAL = 2, RESET_WATCHDOG = 0x0C,
                 RESET_SOFTWARE = 0x14 };

    // All zero.
    LtStatus();

    int getTransmitErrors() const { return _transmitErrors; }
    void setTransmitErrors(int value) { _transmitErrors = value; }
    int getTransactionTimeouts() const { return _transactionTimeouts; }
    void setTransactionTimeouts(int value) { _transactionTimeouts = value; }
    int getReceiveTransactionsFull() const { return _receiveTransactionsFull; }
    void setReceiveTransactionsFull(int value) { _receiveTransactionsFull = value; }
    int getLostMessages() const { return _lostMessages; }
    void setLostMessages(int value) { _lostMessages = value; }
    int getMissedMessages() const { return _missedMessages; }
    void setMissedMessages(int value) { _missedMessages = value; }
    int getResetCause() const { return _resetCause; }
    void setResetCause(int value) { _resetCause = value; }
    // Node state: bits 0 to 2 the state (2, 3, 4), bit 3 application offline.
    int getNodeState() const { return _nodeState; }
    void setNodeState(int value) { _nodeState = value; }
    int getVersionNumber() const { return _versionNumber; }
    void setVersionNumber(int value) { _versionNumber = value; }
    int getErrorLog() const { return _errorLog; }
    void setErrorLog(int value) { _errorLog = value; }
    int getModelNumber() const { return _modelNumber; }
    void setModelNumber(int value) { _modelNumber = value; }

    bool operator==(const LtStatus& other) const;

    // Writes the 15-byte form; returns 15.
    int toLonTalk(uint8_t* data) const;
    // Reads the 15-byte form; false (status unchanged) for fewer bytes.
    bool fromLonTalk(const uint8_t* data, int length);

private:
    int _transmitErrors;
    int _transactionTimeouts;
    int _receiveTransactionsFull;
    int _lostMessages;
    int _missedMessages;
    int _resetCause;
    int _nodeState;
    int _versionNumber;
    int _errorLog;
    int _modelNumber;
};
