#pragma once
#include <cstdint>

namespace tesk::lon_ltip_config_server {

class CFile;
class CString;
class CTime;

// A binary archive over a CFile (owned by the caller) in the machine's byte order
// (little-endian on every supported target).
class CArchive {
public:
    // A reading archive rewinds the file; a writing one empties it first.
    CArchive(CFile* file, bool storing);
    virtual ~CArchive() = default;

    bool IsStoring() const { return _storing; }
    int32_t GetSchema() const { return _schema; }
    void SetSchema(int32_t schema) { _schema = schema; }

    uint32_t Read(void* buffer, uint32_t n);
    // Whether a read found fewer bytes than it asked for (or a string longer than any saved
    // configuration holds): what was read after that point is not trustworthy.
    bool IsShort() const { return _short; }
    // A reader that refuses what it read (a length no record can have) marks it so.
    void SetShort() { _short = true; }
    // Bytes a reading archive still holds.
    uint32_t Remaining() const;
    void Write(const void* buffer, uint32_t n);

    CArchive& operator<<(uint16_t v);
    CArchive& operator<<(int32_t v);
    CArchive& operator<<(uint32_t v);
    // The low 32 bits.
    CArchive& operator<<(const CTime& v);
    // Length, text and one zero byte.
    CArchive& operator<<(const CString& v);

    // A short archive leaves the target unchanged.
    CArchive& operator>>(uint16_t& v);
    CArchive& operator>>(int32_t& v);
    CArchive& operator>>(uint32_t& v);
    // Sign-extended from 32 bits.
    CArchive& operator>>(CTime& v);
    CArchive& operator>>(CString& v);

private:
    int32_t _schema = 0;
    bool _short = false;
    bool _storing;
    CFile* _file;
};

}  // namespace tesk::lon_ltip_config_server
