#pragma once

namespace tesk::ifaceform {

// One "VAR Field Info" line: five unsigned numbers.
struct field_def {
    unsigned type = 0;    // 0, 1 byte; 2 two bytes; 3 bit field; 4 a block of bytes
    unsigned offset = 0;  // bit offset
    unsigned size = 0;    // bit size or byte count
    unsigned number4 = 0;
    unsigned count = 0;   // element count
};

}  // namespace tesk::ifaceform
