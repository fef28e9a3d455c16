#pragma once
#include <list>

#include "ifaceform/text_rec.h"

namespace tesk::ifaceform {

// The header of an interface file. networkConfig holds the numbers of the "Network Config"
// line in their order: number n (counted from 1) is networkConfig[n - 1].
struct xif_global_info {
    char headerLine[1026] = {};
    unsigned majorVersion = 0;
    unsigned minorVersion = 0;
    char runOn[1026] = {};
    unsigned char programId[8] = {};
    unsigned nvCount = 0;          // NVs, an array counting with its array size
    unsigned flaggedTagCount = 0;  // TAG records whose second "Bind Info" number is non-zero
    unsigned inputNvCount = 0;
    unsigned outputNvCount = 0;
    unsigned tagCount = 0;
    unsigned skipUnknownRecords = 0;  // set for 4.x files with a minor version above 3
    unsigned networkConfig[44] = {};  // numbers 27 to 32 kept as single bytes
    unsigned hardwareProperties[12] = {};
    unsigned channelParameters[10] = {};
    unsigned commModeProperties[12] = {};
    unsigned channelTiming[15] = {};
    std::list<text_rec> selfDoc;
};

}  // namespace tesk::ifaceform
