#pragma once
#include <cstdint>

namespace tesk::varkind {

// The Neuron C base type of a raw number (1 "unsigned char" .. 10 "double float").
class NcTyped {
public:
    explicit NcTyped(int32_t ncType) : ncType(ncType) {}
    NcTyped(const NcTyped&) = default;
    NcTyped& operator=(const NcTyped&) = default;
    virtual ~NcTyped() = default;
    // Whether the code suits the member class.
    virtual bool isValidNcType(int32_t code) const = 0;

    // Bytes of a code: {0, 1, 1, 1, 1, 2, 2, 4, 4, 4, 8, 0}; codes outside 0..11 have 0.
    static uint32_t ncTypeSize(int32_t code);
    int32_t getNcType() const { return ncType; }

    int32_t ncType;
};

}  // namespace tesk::varkind
