// Hex text from outside: whatever it holds, the bytes it gives write back to text that reads
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tesk/base/Buffer.h"
#include "tesk/util/BinaryUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tesk::util::BinaryUtils;
    if (size < 1) return 0;
    const unsigned int offset = data[0] % 16;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    tesk::base::Buffer out;
    unsigned int n = BinaryUtils::stringToBuffer(out, text, offset);
    if (n > text.size() / 2 || (n && out.getSize() != offset + n)) __builtin_trap();
    tesk::base::Buffer read = out.getBuffer(offset, n);
    tesk::base::Buffer again;
    if (BinaryUtils::stringToBuffer(again, BinaryUtils::toString(read, ":"), 0) != n || !(again == read))
        __builtin_trap();
    return 0;
}
