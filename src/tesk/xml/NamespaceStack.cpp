/*
 * Binds prefixes to numeric URI ids in a flat list where the innermost mappings come last. A frame
 * is recorded only when add first maps something at the current depth, so pop calls dropFrame just
 * for such depths. The URI table is separate: dropping a frame leaves it untouched, so a URI
 * declared again gets its old id.
 */
#include "tesk/xml/NamespaceStack.h"

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"

namespace tesk::xml {

using tesk::base::Logger;

NamespaceStack::NamespaceStack() : _nextId(1) {}

int32_t NamespaceStack::add(const std::string& prefix, const std::string& uri) {
    int32_t id;
    const auto& byUri = _uris.get<ByUri>();
    auto found = byUri.find(uri);
    if (found != byUri.end()) {
        id = found->id;
    } else {
        id = _nextId++;
        _uris.insert(UriEntry{id, uri});
    }
    if (_depth == 0) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[NamespaceStack::add] stack empty!\n");
        push();
    }
    // At depth 3 with two mappings in scope, the first add records {3, 2}.
    if (_frames.empty() || _frames.back().depth != _depth) _frames.push_back(Frame{_depth, _bindings.size()});
    if (prefix.empty()) _defaultId = id;  // the innermost mapping of it is this one
    // The search stays within this frame, so an outer mapping of the same prefix is shadowed, not
    // overwritten, and shows again once the frame is dropped.
    for (size_t i = _frames.back().start; i < _bindings.size(); ++i) {
        if (_bindings[i].first == prefix) {
            _bindings[i].second = id;
            return id;
        }
    }
    _bindings.emplace_back(prefix, id);
    return id;
}

int32_t NamespaceStack::getId(const std::string& uri) const {
    const auto& byUri = _uris.get<ByUri>();
    auto found = byUri.find(uri);
    return found != byUri.end() ? found->id : -1;
}

const std::string& NamespaceStack::getUri(int32_t id) const {
    const auto& byId = _uris.get<ById>();
    auto found = byId.find(id);
    return found != byId.end() ? found->uri : tesk::base::emptyString;
}

void NamespaceStack::dropFrame() {
    _bindings.resize(_frames.back().start);
    _frames.pop_back();
    // The default may have come from a dropped mapping, so it is looked up again among those left.
    _defaultId = findDefault();
}

int32_t NamespaceStack::findDefault() const {
    for (size_t i = _bindings.size(); i-- > 0;)
        if (_bindings[i].first.empty()) return _bindings[i].second;
    return -1;
}

void NamespaceStack::popEmpty() const {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[NamespaceStack::pop] !!! tried to pop() empty stack !!!\n");
}

}  // namespace tesk::xml
