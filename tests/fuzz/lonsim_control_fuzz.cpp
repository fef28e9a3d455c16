// The simulation's device descriptions and control lines, as a file or a socket peer hands them
// over: any bytes give devices or a reason, and every line an answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/impl/SimControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::pair<std::string, LtSimDevice>> devices;
    std::string error;
    if (data[0] & 1) {
        // A description file.
        if (lonstack::impl::parseSimDevices(text, devices, error) != error.empty()) __builtin_trap();
        return 0;
    }
    // Control lines against one known device.
    static const bool loaded = [] {
        const char* description = R"({"devices":[{"uniqueId":"00D071000101","nvs":[{"length":2,"output":true},
            {"length":2}],"aliases":1}]})";
        std::vector<std::pair<std::string, LtSimDevice>> d;
        std::string e;
        return lonstack::impl::parseSimDevices(description, d, e) &&
               LtSimNetwork::addDevice(LtSimNetwork::DEFAULT_INTERFACE, d[0].second);
    }();
    if (!loaded) __builtin_trap();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string answer = lonstack::impl::controlLine(text.substr(start, end - start));
        if (answer.empty()) __builtin_trap();
        start = end + 1;
    }
    return 0;
}
