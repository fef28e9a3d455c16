#pragma once
#include <cstdint>

#include "platform/LonStack/LtProgramId.h"
#include "platform/LonStack/LtUniqueId.h"

// A node's read-only data structure (address mode 1 of Read Memory). A value class over the
// raw image.
//
// Layout (41 bytes): 0-5 Neuron ID, 6 model number, 7 minor model number, 8-9 reserved,
// 10 flags (bit 7: read/write protect), 11-12 reserved, 13-20 program id, 21-23 reserved,
// 24-28 encoded buffer sizes, 29-40 reserved.
class LtReadOnlyData {
public:
    enum : int { SIZE = 41, UNIQUE_ID = 0, MODEL = 6, MINOR_MODEL = 7, FLAGS = 10, PROGRAM_ID = 13,
                 BUFFER_SIZES = 24 };

    // All zero.
    LtReadOnlyData();

    // Copies `length` bytes of the byte form into the image at `offset` (length 0: up to the end
    // of the image); bytes beyond the image are ignored.
    void fromLonTalk(int offset, int length, const uint8_t* data);
    // Copies `length` bytes of the image from `offset` (length 0: up to the end); returns the
    // number of bytes copied.
    int toLonTalk(uint8_t* data, int offset = 0, int length = 0) const;

    void getUniqueId(LtUniqueId& id) const;
    LtUniqueId getUniqueId() const;
    void setUniqueId(const LtUniqueId& id);
    void getProgramId(LtProgramId& id) const;
    void setProgramId(const LtProgramId& id);
    int getModelNumber() const { return _image[MODEL]; }
    void setModelNumber(int model) { _image[MODEL] = static_cast<uint8_t>(model); }
    bool getReadWriteProtect() const { return (_image[FLAGS] & 0x80) != 0; }
    void setReadWriteProtect(bool on);
    const uint8_t* getImage() const { return _image; }

private:
    uint8_t _image[SIZE];
};
