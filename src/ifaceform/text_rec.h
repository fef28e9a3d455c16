#pragma once
#include <vector>

namespace tesk::ifaceform {

// One decoded string or data line of an interface file. The record owns its bytes.
struct text_rec {
    unsigned length = 0;             // bytes used
    unsigned capacity = 0;           // bytes reserved: the length of the source line
    std::vector<unsigned char> data; // capacity bytes, the first length of them used
};

}  // namespace tesk::ifaceform
