#pragma once
#include <functional>
#include <string>
#include <typeinfo>

#include "tesk/base/JsonSchema.h"
#include "tesk/base/Logger.h"
#include "tesk/json/Value.h"

// Helpers of the fragment tests.
namespace fragtest {

// The value of the JSON text (the test fails on bad text).
tesk::json::Value parse(const std::string& text);

// The outcome of one read with a fresh parsing stack.
struct ReadResult {
    bool ok;
    std::string error;  // the stack's error text after a failed read, else empty
    bool pathEmpty;     // nothing left on the stack's path
};
ReadResult read(tesk::base::JsonSchema& target, const std::string& text);
ReadResult readValue(tesk::base::JsonSchema& target, const tesk::json::Value& source);

// Compact JSON text of what the object writes into a fresh value.
std::string text(const tesk::base::JsonSchema& object);
// Compact JSON text of a value.
std::string text(const tesk::json::Value& value);

// The object is of class T itself (not of a class derived from it).
template <class T>
bool isExactly(const tesk::base::JsonSchema& object) {
    return typeid(object) == typeid(T);
}

// Runs f with the logger at level and returns what it logged.
std::string logOf(tesk::base::Logger::Level level, const std::function<void()>& f);
int countOf(const std::string& text, const std::string& needle);

}  // namespace fragtest
