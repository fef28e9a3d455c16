#pragma once
#include <cstdint>

namespace tesk::base {

// Byte order of multi-byte values. BigEndian (most significant byte first) is the network
// order of LON data; LittleEndian is the host's own layout.
enum Endianess : int32_t { BigEndian = 0, LittleEndian = 1 };

}  // namespace tesk::base
