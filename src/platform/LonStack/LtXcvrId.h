#pragma once
#include <cstdint>

#include "platform/LonStack/LtTypes.h"

// The stack's table of standard transceivers: ids 0 to 254, each with a name (or
// "<not defined>") and, for the defined ones, 16 bytes of communication parameters.
struct LtXcvrIdData {
    int id;
    const char* name;
};

class LtXcvrId {
public:
    enum : int { MAX_ID = 254 };

    // The name of the id ("TP/FT-10", ...); "<not defined>" for an id without a transceiver and for
    // ids outside 0 to 254.
    static const char* getXcvrName(int id);
    // Fills the record; false for ids outside 0 to 254.
    static bool getXcvrIdData(int id, LtXcvrIdData& data);
    // Copies the id's 16 parameter bytes; LT_NO_ERROR when the id has parameters, else
    // LT_NOT_FOUND (nothing copied).
    static LtErrorType getCommParams(int id, uint8_t* params);
};
