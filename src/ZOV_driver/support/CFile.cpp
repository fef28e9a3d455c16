/*
 * Keeps a byte string in memory that grows at its end and is read from a separate position.
 * Writing leaves that position alone, so bytes can be appended between reads.
 */
#include "ZOV_driver/support/CFile.h"

#include <cstdio>
#include <cstring>

#include "ZOV_driver/support/CsTrace.h"

namespace tesk::lon_ltip_config_server {

uint32_t CFile::Read(void* buffer, uint32_t n) {
    // The position is compared first because the unsigned subtraction would otherwise wrap to a
    // huge remainder.
    if (n == 0 || _position > _data.size() || _data.size() - _position < n) return 0;
    memcpy(buffer, _data.data() + _position, n);
    _position += n;
    return n;
}

void CFile::Write(const void* buffer, uint32_t n) {
    if (n > 0) _data.append(static_cast<const char*>(buffer), n);
}

void CFile::Clear() {
    _data.clear();
    _position = 0;
}

void CFile::Dump() const {
    CS_TRACE(0, "Enter (Array Size: %d))", static_cast<int>(_data.size()));
    char line[2 * 16 + 1];
    size_t used = 0;
    for (size_t i = 0; i < _data.size(); ++i) {
        snprintf(line + used, sizeof(line) - used, "%02X", static_cast<unsigned char>(_data[i]));
        used += 2;
        if (used == 32) {
            CS_TRACE(0, "%s", line);
            used = 0;
        }
    }
    // Prints the incomplete last line: 20 bytes give one line of 16 and one of 4.
    if (used > 0) CS_TRACE(0, "%s", line);
}

}  // namespace tesk::lon_ltip_config_server
