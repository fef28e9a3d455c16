// Network-management requests and byte forms from the wire: a simulated device must answer
// every request without reading or writing outside its tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/LonStack/LtAddressConfiguration.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtStatus.h"
#include "platform/LonStack/impl/Network.h"

// Byte 0 holds option bits, byte 1 chooses the message codes and the rest is the request body.
// Input of exactly two bytes is a valid case with an empty body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t id[6] = {0x00, 0xD0, 0x71, 0x00, 0x00, 0x01};
    const uint8_t pid[8] = {0x90, 0, 1, 2, 3, 4, 5, 6};
    LtSimDevice device(LtUniqueId(id), LtProgramId(pid), 4, 2);
    device.nmVersion = (data[0] & 1) ? 2 : 1;
    device.routerType = (data[0] & 2) ? 0 : -1;
    device.nodeState = LT_STATE_CONFIGURED;
    device.aliases.emplace_back(4, LtNetworkVariableConfiguration::ALIAS_TYPE, 0);
    device.selfId = {'a', 'b', 'c', 0};
    lonstack::impl::NodeHooks hooks;
    // Maps byte 1 into 0x50 to 0x7F: 0x35 gives 0x55. The NV message below uses the same byte as
    // 0xB5, always with the top bit set.
    const int code = 0x50 + data[1] % 0x30;
    const std::vector<uint8_t> request(data + 2, data + size);
    int responseCode = 0;
    std::vector<uint8_t> response;
    lonstack::impl::handleManagement(device, hooks, code, request, responseCode, response);
    // Runs on the same device, so it meets whatever state the management request left behind.
    lonstack::impl::handleNvMessage(device, hooks, 0x80 | (data[1] & 0x7F), request, LtIncomingAddress(),
                                    responseCode, response);

    // May be 0, and data() of an empty vector may be null, so each decoder must check the length
    // before it reads.
    const int length = static_cast<int>(request.size());
    LtDomainConfiguration domain;
    domain.fromLonTalk(request.data(), length);
    LtAddressConfiguration address;
    address.fromLonTalk(request.data(), length);
    LtNetworkVariableConfiguration nv;
    nv.fromLonTalk(request.data(), length, (data[0] & 4) ? 2 : 1);
    uint8_t out[16];
    // Written even when the decoding above failed, so the object must be writable in any state.
    nv.toLonTalk(out, 2);
    LtStatus status;
    status.fromLonTalk(request.data(), length);
    return 0;
}
