#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ZOV_driver/hostni/ApbFile.h"

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_driver {

class DadDevice;

// Loads an application image file into a device: checks that the image fits the device, takes
// it offline and applicationless, writes the image's memory, NV configuration and reset
// records, recomputes the checksums and brings it back. Runs on the commissioning task under
// the stack lock; progress and the end go to the driver queue as status messages. The queue
// and the device are not owned.
class Download {
public:
    enum Result : int32_t {
        JUNK = -1,
        NO_ERROR = 0,
        SUCCESS = 1,
        NODE_NOT_APPLICATIONLESS = 2,
        DOWNLOAD_STOPPED = 3,
        FIRMWARE_MISMATCH = 4,
        IMAGE_CRC_FAILURE = 5,
        IMAGE_NOT_FOUND = 6,
        INTERNAL_FAILURE = 7,
        INVALID_DATE_TIME = 8,
        INVALID_DEVICE_TYPE = 9,
        MODEL_MISMATCH = 10,
        NODE_NOT_REACHABLE = 11,
        NODE_NOT_REACHABLE_AGENT = 12,
        OUT_OF_RANGE = 13,
        RW_PROTECTED = 14,
        RESPONSE_FAILURE = 15,
        UNEXPECTED_RESET = 16,
        FILE_CLOSE = 17,
        FILE_EOF = 18,
        FILE_ERROR = 19,
        FILE_NOT_OPEN = 20,
        NI_HOST_MISSING = 21,
        FAIL = 22,
    };
    enum : int32_t { MAX_PATH = 260, MAX_RUN = 10240, ATTEMPTS = 3 };

    explicit Download(base::MessageQueue* driverQueue);
    virtual ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // The image path, at most 260 characters kept.
    void SetFileName(const char* path);
    // The whole download, up to three attempts; returns 0 or the last attempt's code.
    int32_t DoDownload(DadDevice* device);

    int32_t SetTotal(DadDevice* device);
    int32_t WriteImage(DadDevice* device);
    int32_t FinishDownload(DadDevice* device);
    // The device's bytes per Write Memory (11 or 32) into the download.
    int32_t GetBufferSize(DadDevice* device);
    int32_t ResetNode(bool check);
    // Writes whole buffer-size chunks of data from start; returns the bytes written, or the
    // negative code of a failed write.
    int32_t WriteChunks(int32_t mode, int32_t form, const uint8_t* data, int32_t length, int32_t start);

    void SetProgress(int64_t value);
    void SendStatus(DadDevice* device, bool finished, const char* text);

    static const char* GetErrorText(int32_t code);
    // The local time as "hh:mm:ss", or "Time unavailable".
    static std::string GetTimeText();
    // 0, or 8 when the clock cannot be read.
    static int32_t GetLocalTime(int32_t& year, int32_t& month, int32_t& day, int32_t& hours, int32_t& minutes,
                                int32_t& seconds, bool& daylightSaving);

    int32_t getBufferSize() const { return m_bufferSize; }
    int64_t getCurrent() const { return m_current; }
    int64_t getTotal() const { return m_total; }

private:
    int32_t writeRun(int32_t mode, int32_t form);

    ApbFile m_file;
    std::string m_path;
    int64_t m_current = 0;
    int64_t m_total = 0;
    int64_t m_lastPercent = 0;
    int32_t m_bufferSize = 32;
    DadDevice* m_device = nullptr;
    std::vector<uint8_t> m_buffer;  // the run of memory bytes gathered
    base::MessageQueue* m_queue;
    std::string m_lastStatus;
    // The run gathered in m_buffer.
    int32_t m_runStart = 0;
    int32_t m_runMode = -1;
    ApbSection m_section;
    bool m_hasBuildSection = false;
    bool m_hasHeaderSection = false;
};

}  // namespace tesk::lon_driver
