// Outside text decoded as the inside of a JSON string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tesk/util/JsonUtils.h"

using tesk::util::JsonUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Decoding never grows the text and never throws.
    if (JsonUtils::unescapeFromJson(text).size() > text.size()) std::abort();

    // What the writer escapes decodes back to the same bytes.
    std::string escaped;
    if (JsonUtils::escapeToJson(escaped, text) && JsonUtils::unescapeFromJson(escaped) != text) std::abort();
    return 0;
}
