#pragma once
#include <cstdint>
#include <vector>

#include "ZOV_driver/cfgsrv/CSPerfCfg.h"

namespace tesk::lon_ltip_config_server {

class CArchive;

// Element forms of the saved configuration shared by its records.
// Performance settings: 4 reserved bytes (written 0, ignored when read), then nine fields.
void writePerf(CArchive& ar, const CSPerfCfg& p);
void readPerf(CArchive& ar, CSPerfCfg& p);
// A packet: 32-bit length, then the bytes when not 0.
void writeBlock(CArchive& ar, const std::vector<uint8_t>& block);
// Reads a length and, when not 0, that many bytes into a new block; a length the archive
// cannot hold leaves the block unchanged and returns false (the read then stops).
bool readBlock(CArchive& ar, std::vector<uint8_t>& block, int32_t& length);

}  // namespace tesk::lon_ltip_config_server
