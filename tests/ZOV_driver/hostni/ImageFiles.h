#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tesk::lon_driver::testing {

using Bytes = std::vector<uint8_t>;

// The 12-byte header of an image for a model and firmware version.
inline Bytes imageHeader(uint8_t model, uint8_t firmware) {
    Bytes b(12, 0);
    b[10] = model;
    b[11] = firmware;
    return b;
}

// Appends one record: address (big-endian), length, flags, reserved byte, data.
inline void addRecord(Bytes& image, uint16_t address, uint8_t flags, const Bytes& data) {
    image.push_back(static_cast<uint8_t>(address >> 8));
    image.push_back(static_cast<uint8_t>(address));
    image.push_back(static_cast<uint8_t>(data.size()));
    image.push_back(flags);
    image.push_back(0);
    image.insert(image.end(), data.begin(), data.end());
}

inline Bytes counting(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// A file in the temporary directory holding the bytes; removed with the object.
class TempImage {
public:
    explicit TempImage(const Bytes& bytes) {
        char name[] = "/tmp/hostni_image_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            if (!bytes.empty()) (void)!write(fd, bytes.data(), bytes.size());
            close(fd);
            _path = name;
        }
    }
    ~TempImage() {
        if (!_path.empty()) std::remove(_path.c_str());
    }
    TempImage(const TempImage&) = delete;
    TempImage& operator=(const TempImage&) = delete;
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

}  // namespace tesk::lon_driver::testing
