/*
 * Serialises integers, times and strings to and from an in-memory CFile. The operators go through
 * Read() and Write(), and a short read sets a flag that stays set, so a caller can chain several
 * reads and test IsShort() once afterwards. Values carry no type tag, so they must be read in the
 * order and widths in which they were written.
 */
#include "ZOV_driver/support/CArchive.h"

#include <vector>

#include "ZOV_driver/support/CFile.h"
#include "ZOV_driver/support/CString.h"
#include "ZOV_driver/support/CTime.h"

namespace tesk::lon_ltip_config_server {

// A saved string claims its own length; refuse lengths no saved configuration can hold.
static constexpr uint32_t kMaxStringLength = 1u << 20;

CArchive::CArchive(CFile* file, bool storing) : _storing(storing), _file(file) {
    if (!_file) return;
    if (_storing)
        _file->Clear();
    else
        _file->SeekToBegin();
}

uint32_t CArchive::Read(void* buffer, uint32_t n) {
    const uint32_t got = _file ? _file->Read(buffer, n) : 0;
    // CFile::Read delivers all n bytes or none, so a short read leaves the buffer and the position
    // as they were.
    if (got != n) _short = true;
    return got;
}

uint32_t CArchive::Remaining() const { return _file ? _file->GetRemaining() : 0; }

void CArchive::Write(const void* buffer, uint32_t n) {
    if (_file) _file->Write(buffer, n);
}

CArchive& CArchive::operator<<(uint16_t v) { Write(&v, sizeof v); return *this; }
CArchive& CArchive::operator<<(int32_t v) { Write(&v, sizeof v); return *this; }
CArchive& CArchive::operator<<(uint32_t v) { Write(&v, sizeof v); return *this; }

CArchive& CArchive::operator<<(const CTime& v) {
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(v.GetTime()));
    return *this << low;
}

CArchive& CArchive::operator<<(const CString& v) {
    const uint32_t length = static_cast<uint32_t>(v.GetLength());
    *this << length;
    // The extra byte is the terminating zero of c_str(): "abc" is stored as length 3 followed by 4
    // bytes.
    Write(v.c_str(), length + 1);
    return *this;
}

CArchive& CArchive::operator>>(uint16_t& v) { Read(&v, sizeof v); return *this; }
CArchive& CArchive::operator>>(int32_t& v) { Read(&v, sizeof v); return *this; }
CArchive& CArchive::operator>>(uint32_t& v) { Read(&v, sizeof v); return *this; }

CArchive& CArchive::operator>>(CTime& v) {
    int32_t low = 0;
    if (Read(&low, sizeof low) == sizeof low) v = CTime(static_cast<int64_t>(low));
    return *this;
}

CArchive& CArchive::operator>>(CString& v) {
    uint32_t length = 0;
    if (Read(&length, sizeof length) != sizeof length) return *this;
    // Tested before the allocation, so a damaged length cannot demand gigabytes, and length + 1
    // cannot overflow.
    if (length >= kMaxStringLength) {
        _short = true;
        return *this;
    }
    std::vector<char> text(length + 1);
    // The zero byte is read as well, to leave the position at the next value, but is not counted
    // in the string.
    if (Read(text.data(), length + 1) == length + 1) v = CString(text.data(), length);
    return *this;
}

}  // namespace tesk::lon_ltip_config_server
