// Reads arbitrary bytes as an application image file: header, both system-image sections and
// every record to the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ZOV_driver/hostni/ApbFile.h"
#include "tesk/base/Logger.h"

using tesk::base::Logger;
using tesk::lon_driver::ApbFile;
using tesk::lon_driver::ApbRecord;
using tesk::lon_driver::ApbSection;

namespace {
// The input lives in an anonymous memory file, opened by path like any image file.
int memoryFile = -1;
std::string memoryPath;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)std::freopen("/dev/null", "w", stdout);
    Logger::_logLevel.store(Logger::DEBUG);
    memoryFile = memfd_create("apb_file_fuzz", 0);
    memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (memoryFile < 0 || ftruncate(memoryFile, 0) != 0) return 0;
    if (size > 0 && pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size)) return 0;

    ApbFile file;
    if (file.Open(memoryPath.c_str()) != 0) return 0;
    const uint8_t* header = nullptr;
    (void)file.GetHeader(&header);
    (void)file.IsMinimumVersionImage();
    ApbSection section;
    (void)file.FindSysImageBuild(section);
    (void)file.FindSysImageHeader(section);
    ApbRecord record;
    bool more = false;
    int32_t rc = file.ReadFirstRecord(record, more);
    unsigned sum = 0;
    // Every record moves on by at least its 5-byte header, so the loop ends with the input.
    while (rc == 0 && more) {
        for (int i = 0; i < record.length; ++i) sum += record.data[i];
        rc = file.ReadRecord(record, more);
    }
    (void)file.GetSize();
    (void)file.Close();
    (void)sum;
    return 0;
}
