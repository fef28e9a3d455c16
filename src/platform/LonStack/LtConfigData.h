#pragma once
#include <cstdint>

// A node's configuration structure (address mode 2 of Read and Write Memory). A value class over
// the raw image.
//
// Layout (64 bytes): 0-1 channel id (big-endian), 2-7 location, 8-23 the transceiver's
// communication parameters (byte 8 bits 0-2 the clock code, byte 15 the node priority),
// 24-54 reserved, 55 router type (routers), 56-63 reserved.
class LtConfigData {
public:
    enum : int { SIZE = 64, CHANNEL_ID = 0, LOCATION = 2, COMM_PARAMS = 8, PRIORITY = 15, ROUTER_TYPE = 55 };

    // All zero.
    LtConfigData();

    // Copies `length` bytes of the image from `offset` (length 0: up to the end); returns the
    // number of bytes copied.
    int toLonTalk(uint8_t* data, int offset = 0, int length = 0) const;
    // Copies bytes into the image at `offset` (length 0: up to the end); returns the count.
    int fromLonTalk(const uint8_t* data, int offset = 0, int length = 0);

    int getChannelId() const { return (_image[0] << 8) | _image[1]; }
    void setChannelId(int id);
    void getCommParams(uint8_t* params) const;
    void setCommParams(const uint8_t* params);
    const uint8_t* getImage() const { return _image; }

private:
    uint8_t _image[SIZE];
};
