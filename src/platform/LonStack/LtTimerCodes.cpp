/*
 * Turns timer codes into milliseconds by formula, and milliseconds into codes by taking the first
 * code that lasts long enough.
 */
#include "platform/LonStack/LtTimerCodes.h"

namespace LtTimerCodes {

int txCodeToMs(int code) {
    code &= 0x0F;
    // Code 4 gives 16 << 2 = 64 ms, code 5 gives 24 << 2 = 96 ms.
    return (code % 2 == 0) ? (16 << (code / 2)) : (24 << ((code - 1) / 2));
}

int msToTxCode(int ms) {
    for (int code = 0; code < 15; ++code) {
        if (txCodeToMs(code) >= ms) {
            return code;
        }
    }
    return 15;
}

int rcvCodeToMs(int code) { return txCodeToMs(code) * 8; }

int msToRcvCode(int ms) {
    for (int code = 0; code < 15; ++code) {
        if (rcvCodeToMs(code) >= ms) {
            return code;
        }
    }
    return 15;
}

}  // namespace LtTimerCodes
