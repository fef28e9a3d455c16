#pragma once
#include <cstdint>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/LonStack/LtTypes.h"

// The definition and value of one network variable of a node (an array takes one NV index per
// element). Its value can be read and written from any thread.
class NdNetworkVariable {
public:
    // `length` is the maximum length (1 to 228); the current length starts equal to it. A
    // variable is an output when `output` is set or `flags` has NV_SD_OUTPUT. `arrayCount` 0 or
    // 1 is a single variable.
    NdNetworkVariable(int length, int type, int arrayCount, bool output, const char* name, const char* selfDoc,
                      int avgRate, int maxRate, unsigned int flags);
    virtual ~NdNetworkVariable() = default;
    NdNetworkVariable(const NdNetworkVariable&) = delete;
    NdNetworkVariable& operator=(const NdNetworkVariable&) = delete;

    // NV index of element 0 in its node (-1 until the node has it).
    int getIndex() const { return _index; }
    const std::string& getName() const { return _name; }
    const std::string& getSd() const { return _selfDoc; }
    // Standard type number (0: not a standard type).
    int getType() const { return _type.load(); }
    void setType(int type) { _type = type; }
    // Number of elements (1 for a single variable).
    int getArrayCount() const { return _arrayCount; }
    unsigned int getFlags() const { return _flags; }
    void setFlags(unsigned int flags) { _flags = flags; }
    bool isOutput() const { return _output; }
    bool isArray() const { return _arrayCount > 1; }
    int getAvgRate() const { return _avgRate; }
    int getMaxRate() const { return _maxRate; }
    int getMaxLength() const { return _maxLength; }
    // Current length of the value.
    int getLength() const;
    // Sets the current length (1 to the maximum); LT_INVALID_NV_LENGTH otherwise.
    LtErrorType setLength(int length);

    // Copies the element's value (current length, at most `size` bytes); returns the count.
    int getData(uint8_t* data, int size, int arrayIndex = 0) const;
    std::vector<uint8_t> getValue(int arrayIndex = 0) const;
    // Stores a value of `length` bytes (at most the current length is kept; shorter values are
    // zero-filled). False for a bad element.
    bool setData(const uint8_t* data, int length, int arrayIndex = 0);

    void setIndex(int index) { _index = index; }

private:
    mutable std::mutex _mutex;
    int _index;
    int _maxLength;
    int _length;
    std::atomic<int> _type;
    int _arrayCount;
    bool _output;
    std::string _name;
    std::string _selfDoc;
    int _avgRate;
    int _maxRate;
    unsigned int _flags;
    std::vector<std::vector<uint8_t>> _values;
};
