// Reads arbitrary bytes as JSON, from memory and from a stream, into a fresh root and into a
// root that already holds a tree, and under a bound on the count of values. Whatever tree a parse leaves, complete or not, must write
// as JSON that reads back completely; after that first round (which repairs invalid UTF-8,
// so two member names may become one) writing and reading is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tesk/base/Logger.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

using tesk::json::Parser;
using tesk::json::Value;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string rewrite(const std::string& text, uint16_t indent) {
    Value back;
    Parser p(&back);
    check(p.parse(text) == Parser::PS_Success);
    return back.stringify(indent);
}

void checkRoundTrip(const Value& v) {
    const std::string once = rewrite(v.stringify(0), 0);
    check(rewrite(once, 0) == once);
    check(rewrite(v.stringify(3), 0) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tesk::base::Logger::_logLevel.store(tesk::base::Logger::ERROR);
        return true;
    }();
    (void)quiet;
    const char* text = reinterpret_cast<const char*>(data);

    Value fromMemory;
    Parser memoryParser(&fromMemory);
    const Parser::State state = memoryParser.parse(text, size);
    checkRoundTrip(fromMemory);

    Value fromStream;
    std::istringstream in(std::string(text, size));
    Parser streamParser(&fromStream);
    check(streamParser.parse(in) == state);
    check(fromStream.stringify(0) == fromMemory.stringify(0));

    // Merging into a tree that is already there.
    Value merged;
    merged["a"] = 1;
    merged["list"].append(Value("x"));
    Parser mergeParser(&merged);
    (void)mergeParser.parse(text, size);
    checkRoundTrip(merged);

    // A bound on values changes nothing of a text within it and refuses one beyond it.
    Value bounded;
    Parser boundedParser(&bounded);
    boundedParser.setMaxValues(16);
    const Parser::State boundedState = boundedParser.parse(text, size);
    if (boundedParser.exceededMaxValues()) {
        check(boundedState == Parser::PS_Error);
    } else {
        check(boundedState == state);
        check(bounded.stringify(0) == fromMemory.stringify(0));
    }

    Value copy(fromMemory);
    check(copy == fromMemory);
    return 0;
}
