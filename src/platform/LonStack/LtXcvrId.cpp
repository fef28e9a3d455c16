#include "platform/LonStack/LtXcvrId.h"

#include <cstring>

namespace {

const char* const notDefined = "<not defined>";

struct Xcvr {
    int id;
    const char* name;
    int clockCode;  // bits 0-2 of the first parameter byte
};

// The transceivers this stack knows. Their parameters are generated from id and clock code
// (the simulated links carry them but do not depend on their meaning).
const Xcvr table[] = {
    {1, "TP/XF-78", 4},      {3, "TP/XF-1250", 6},   {4, "TP/FT-10", 5},       {5, "TP/RS485-39", 3},
    {7, "RF-10", 4},         {9, "PL-10", 3},        {10, "TP/RS485-625", 6},  {11, "TP/RS485-1250", 6},
    {12, "TP/RS485-78", 4},  {14, "PL-20C", 3},      {15, "PL-20N", 3},        {16, "PL-30", 3},
    {17, "PL-30-LOW", 3},    {19, "PL-40", 3},       {20, "PL-40-LOW", 3},     {21, "RF-900", 4},
    {22, "IR-20", 4},        {23, "IR-20-LOW", 4},   {24, "FO-10", 6},         {25, "IP-10W", 6},
    {30, "TP/FT-10F", 5},    {133, "IP-10L", 6},     {146, "CUSTOM", 5},       {154, "IP-852", 6},
    {207, "PL-20A", 3},      {222, "PL-20C-LOW", 3}, {223, "PL-20N-LOW", 3},
};

const Xcvr* find(int id) {
    for (const Xcvr& x : table) {
        if (x.id == id) {
            return &x;
        }
    }
    return nullptr;
}

}  // namespace

const char* LtXcvrId::getXcvrName(int id) {
    const Xcvr* x = find(id);
    return x != nullptr ? x->name : notDefined;
}

bool LtXcvrId::getXcvrIdData(int id, LtXcvrIdData& data) {
    if (id < 0 || id > MAX_ID) {
        return false;
    }
    data.id = id;
    data.name = getXcvrName(id);
    return true;
}

LtErrorType LtXcvrId::getCommParams(int id, uint8_t* params) {
    const Xcvr* x = find(id);
    if (x == nullptr) {
        return LT_NOT_FOUND;
    }
    std::memset(params, 0, LT_COMM_PARAMS_LENGTH);
    params[0] = static_cast<uint8_t>(0x20 | (x->clockCode & 0x07));
    params[1] = static_cast<uint8_t>(id);
    params[2] = static_cast<uint8_t>(0x0E);
    params[3] = static_cast<uint8_t>(0x01 + (id % 7));
    params[4] = static_cast<uint8_t>(0x40 | (x->clockCode << 3));
    // Byte 7 is the node priority slot (config offset 15): 0 for every standard transceiver.
    params[8] = static_cast<uint8_t>(0xA5 ^ id);
    return LT_NO_ERROR;
}
