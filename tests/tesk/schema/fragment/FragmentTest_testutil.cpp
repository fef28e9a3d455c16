/*
 * Reads go from text to a JSON value to the target's fromJson, with a new parsing stack for each
 * read, so no error text or path carries over between them.
 */
#include "FragmentTest.h"

#include <gtest/gtest.h>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/json/Converter.h"

namespace fragtest {

tesk::json::Value parse(const std::string& text) {
    tesk::json::Value v;
    EXPECT_TRUE(tesk::json::Converter().convertToJson(text, v)) << text;
    return v;
}

ReadResult readValue(tesk::base::JsonSchema& target, const tesk::json::Value& source) {
    tesk::base::JsonParsingStack stack;
    // The result decides whether the error text is taken from the stack, while the path is
    // reported after success and failure alike.
    const bool ok = target.fromJson(source, stack);
    return {ok, ok ? std::string() : stack.getErrorString(), stack.getEntries().empty()};
}

ReadResult read(tesk::base::JsonSchema& target, const std::string& text) { return readValue(target, parse(text)); }

std::string text(const tesk::base::JsonSchema& object) {
    tesk::json::Value v;
    object.toJson(v);
    return v.stringify(0);
}

std::string text(const tesk::json::Value& value) { return value.stringify(0); }

std::string logOf(tesk::base::Logger::Level level, const std::function<void()>& f) {
    // The log level is shared static state, so the old one is put back for later tests.
    const int32_t old = tesk::base::Logger::_logLevel.load();
    tesk::base::Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    tesk::base::Logger::_logLevel.store(old);
    return out;
}

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa". An empty needle would never advance,
    // so it must not be passed.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace fragtest
