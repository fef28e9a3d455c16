// Reads arbitrary bytes as a device interface file, joins every text list it yielded, and
// builds a device document from the same bytes without a type manager.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ifaceform/CIfaceFormer.h"
#include "ifaceform/DeviceCreator.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"

using tesk::base::Logger;
using namespace tesk::ifaceform;

namespace {

// The input lives in an anonymous memory file, opened by path like any interface file.
int memoryFile = -1;
std::string memoryPath;

void join(const std::list<text_rec>& records) {
    unsigned length = 0;
    (void)CIfaceFormer::process_data(records, &length, nullptr, 0);
    std::vector<char> text(length + 1, '\0');
    (void)CIfaceFormer::process_data(records, nullptr, text.data(), static_cast<unsigned>(text.size()));
    tesk::base::Buffer bytes;
    CIfaceFormer::process_data(records, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)std::freopen("/dev/null", "w", stdout);
    Logger::_logLevel.store(Logger::DEBUG);
    memoryFile = memfd_create("xif_reader_fuzz", 0);
    memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (memoryFile < 0 || ftruncate(memoryFile, 0) != 0) return 0;
    if (size > 0 && pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size)) return 0;

    CIfaceFormer reader;
    (void)reader.read_xif_file(memoryPath);
    join(reader.info.selfDoc);
    for (const auto& nv : reader.nvs) join(nv->selfDoc);
    for (const file_def& file : reader.files) join(file.data);
    const CIfaceFormer copy(reader);

    DeviceCreator creator(nullptr, nullptr, "fb", (size & 1) != 0);
    tesk::schema::Device device;
    (void)creator.getDeviceFromXifFile(device, memoryPath, (size & 2) != 0);
    tesk::json::Value json;
    device.toJson(json);
    (void)json.stringify(0);
    return 0;
}
