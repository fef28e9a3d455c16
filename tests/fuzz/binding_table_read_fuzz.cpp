// Answers of a device to Query Address and Query NV Config, as the host network interface
// decodes them, drive the binding-table reads: whatever the device answers, a read asks each
// slot at most once and stores nothing outside its table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZOV_driver/commission/BindingTableReader.h"

namespace {

using tesk::lon_driver::AddressConfigTable;
using tesk::lon_driver::BindingTableReader;
using tesk::lon_driver::HostNI;
using tesk::lon_driver::NvConfigTable;

// The input after its first byte: answers, each a kind byte, a length byte and that many bytes.
struct Script {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t queries = 0;

    HostNI::QueryAnswer next(std::vector<uint8_t>& bytes) {
        ++queries;
        if (pos + 2 > size) return HostNI::QA_Refused;
        const int kind = data[pos] % 4;
        size_t length = data[pos + 1];
        pos += 2;
        if (length > size - pos) length = size - pos;
        bytes.assign(data + pos, data + pos + length);
        pos += length;
        if (kind == 0) return HostNI::QA_NoAnswer;
        if (kind == 1) return HostNI::QA_Refused;
        return HostNI::QA_Entry;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool expanded = (data[0] & 1) != 0;
    // Small tables keep every slot within reach of the input.
    const int32_t addressCount = (data[0] >> 1) & 0x0F;
    const int32_t nvCount = (data[0] >> 5) & 0x03;
    const int32_t aliasCount = (data[0] >> 7) + 1;

    Script script{data + 1, size - 1};
    AddressConfigTable addresses;
    addresses.count = addressCount;
    (void)BindingTableReader::readAddressTable(
        addressCount, expanded,
        [&](int32_t index, LtAddressConfiguration& entry) {
            std::vector<uint8_t> b;
            const HostNI::QueryAnswer kind = script.next(b);
            if (kind != HostNI::QA_Entry) return kind;
            return HostNI::decodeAddressAnswer(b.data(), static_cast<int32_t>(b.size()), index, expanded, entry)
                       ? HostNI::QA_Entry
                       : HostNI::QA_Malformed;
        },
        addresses);
    if (script.queries > static_cast<size_t>(addressCount)) std::abort();
    for (const auto& entry : addresses.entries)
        if (entry.first < 0 || entry.first >= addressCount || entry.second.getIndex() != entry.first) std::abort();

    const size_t before = script.queries;
    NvConfigTable nvs;
    nvs.nvCount = nvCount;
    nvs.aliasCount = aliasCount;
    (void)BindingTableReader::readNvConfigTable(
        nvCount, aliasCount, expanded,
        [&](int32_t index, bool alias, LtNetworkVariableConfiguration& entry) {
            std::vector<uint8_t> b;
            const HostNI::QueryAnswer kind = script.next(b);
            if (kind != HostNI::QA_Entry) return kind;
            return HostNI::decodeNvConfigAnswer(b.data(), static_cast<int32_t>(b.size()), index, expanded, entry,
                                                alias)
                       ? HostNI::QA_Entry
                       : HostNI::QA_Malformed;
        },
        nvs);
    if (script.queries - before > static_cast<size_t>(nvCount + aliasCount)) std::abort();
    for (int32_t i = 0; i < nvCount + aliasCount; ++i) {
        const LtNetworkVariableConfiguration* e = nvs.get(i);
        if (e != nullptr && e->getIndex() != i) std::abort();
    }
    if (nvs.size() > static_cast<size_t>(nvCount + aliasCount)) std::abort();
    return 0;
}
