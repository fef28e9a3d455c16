// Feeds arbitrary text to the format-text parser, then runs the tree searches,
// the dump and a copy over whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tesk/base/Logger.h"
#include "varkind/Format.h"
#include "varkind/format/FormatParser.h"

using tesk::base::Logger;
using namespace tesk::varkind;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)std::freopen("/dev/null", "w", stdout);
    Logger::_logLevel.store(Logger::WARN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    format::FormatParser parser;
    parser.setAppendRest(size > 0 && (data[0] & 1));
    if (!parser.parse(text)) {
        if (parser.getError().empty()) __builtin_trap();
        return 0;
    }
    const Format* tree = parser.getResult();
    if (!tree || !tree->root) __builtin_trap();
    // Names taken from the text itself make the searches hit.
    for (const char* name : {"a", "x.y", "value", "", "setting_value"}) {
        (void)format::usesStringConversion(tree, name);
        (void)format::isCharFormat(tree, name);
        (void)format::findSelector(tree, name);
    }
    std::string a, b;
    tree->dump(a, 0);
    std::unique_ptr<Format> copy(tree->clone());
    copy->dump(b, 0);
    if (a != b) __builtin_trap();
    // The parser serves the next text with the same object.
    (void)parser.parse("text(\"%d\", v)");
    return 0;
}
