/*
 * Tracks where in a JSON document a reader stands, so that a fault can be reported with its path.
 * Readers push names through Guard or MemberGuard, array readers advance the last entry's index,
 * and setError clears the flag that both guard destructors test before popping.
 */
#include "tesk/base/JsonParsingStack.h"

#include <cstdint>
#include <exception>

#include "tesk/base/EmptyString.h"
#include "tesk/json/Value.h"

namespace tesk::base {

JsonParsingStack::JsonParsingStack() : _ok(true) {}

JsonParsingStack::~JsonParsingStack() = default;

void JsonParsingStack::push(const Entry& entry) { _path.push_back(entry); }

void JsonParsingStack::push(const std::string& name) { _path.emplace_back(name, -1); }

void JsonParsingStack::pop() {
    if (!_path.empty()) _path.pop_back();
}

void JsonParsingStack::nextIndex() {
    // The index starts at -1, so the first call gives 0; it stays at INT32_MAX rather than
    // overflow.
    if (!_path.empty() && _path.back().index < INT32_MAX) ++_path.back().index;
}

void JsonParsingStack::setError(const std::string& message) {
    _message = message;
    _ok = false;
}

std::string JsonParsingStack::getPath() const {
    std::string path;
    for (const Entry& e : _path) {
        path += '/';
        path += e.name;
        if (e.index >= 0) {
            path += '[';
            path += std::to_string(e.index);
            path += ']';
        }
    }
    return path;
}

std::string JsonParsingStack::getErrorString() const {
    return getPath() + " : " + (_message.empty() ? std::string("(no explicit fault message)") : _message);
}

JsonParsingStack::Guard::Guard(JsonParsingStack& stack, const std::string& name)
    : _stack(stack), _exceptions(std::uncaught_exceptions()) {
    _stack.push(name);
}

JsonParsingStack::Guard::~Guard() {
    // Comparing with the count taken at construction, not with 0, lets a guard created during
    // another exception's unwinding still pop normally.
    if (_stack._ok && std::uncaught_exceptions() == _exceptions) _stack.pop();
}

JsonParsingStack::MemberGuard::MemberGuard(const json::Value& source, JsonParsingStack& stack)
    : _source(source), _stack(stack), _exceptions(std::uncaught_exceptions()), _armed(false) {}

JsonParsingStack::MemberGuard::~MemberGuard() {
    // Without a lookup nothing was pushed, and popping would remove the enclosing reader's entry.
    if (_armed && _stack._ok && std::uncaught_exceptions() == _exceptions) _stack.pop();
}

const json::Value& JsonParsingStack::MemberGuard::operator()(const std::string& name) {
    if (!_armed) {
        _armed = true;
        _stack.push(name);
    } else {
        const std::string& last = _stack._path.empty() ? emptyString : _stack._path.back().name;
        // Looking up the same name again keeps the entry, including its index.
        if (last != name) {
            _stack.pop();
            _stack.push(name);
        }
    }
    const json::Value* member = _source.findProperty(name);
    return member ? *member : json::Value::nullValue;
}

}  // namespace tesk::base
