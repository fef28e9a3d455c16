#pragma once
#include <cstdint>
#include <mutex>

#include "platform/LonStack/LtLink.h"
#include "platform/LonStack/LtLinkStats.h"
#include "platform/LonStack/LtTypes.h"

// The base of the stack's links, with statistics, communication parameters and the link's self
// test. Derived links (the simulated LON interfaces, IP links) override what they do otherwise.
// Safe to use from any thread.
class LtLinkBase : public LtLink {
public:
    LtLinkBase();
    ~LtLinkBase() override;

    // Open unless a derived link says otherwise.
    bool isOpen() const override;
    // Runs the link's self test: 1 when it passed, any other value when it failed. May block.
    virtual int selfTest();
    // Copies the counters.
    virtual void getStatistics(LtLinkStats& stats);
    // Sets every counter to 0.
    virtual void clearStatistics();
    // Writes the transceiver's 16 communication-parameter bytes to the link.
    virtual LtErrorType setCommParams(const uint8_t* params);
    // Copies the link's 16 communication-parameter bytes.
    virtual LtErrorType getCommParams(uint8_t* params);
    // The link's transmit slot in a priority channel (0: none).
    virtual int getTransmitSlot();
    // A link attribute (derived links give their own value; 0 here).
    virtual int getLinkAttribute();
    // The link's receive buffers: count and size in bytes.
    virtual void getNetworkBuffers(int& count, int& size);
    virtual void setNetworkBuffers(int count, int size);
    // Sets the link attribute (no effect here).
    virtual void setLinkAttribute(int value);
    // Frees the link (delete this); for links created with new.
    virtual void destroyInstance();

    // Counting, for derived links.
    void countTransmitted();
    void countReceived(bool priority);
    void countTransmissionError();
    void countMissed();

private:
    mutable std::mutex _mutex;
    LtLinkStats _stats;
    uint8_t _commParams[LT_COMM_PARAMS_LENGTH];
    int _bufferCount;
    int _bufferSize;
};
