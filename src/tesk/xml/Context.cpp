#include "tesk/xml/Context.h"

#include <type_traits>

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"

namespace tesk::xml {

using tesk::base::Logger;

int32_t Context::getClosedSiblings(const QName& name) const {
    if (_depth < 2) return 0;
    const Entry& parent = _elements[_depth - 2];
    if (parent.hasLastChild && parent.lastChild->first == name) return parent.lastChild->second;
    auto found = parent.element.childCounts.find(name);
    return found != parent.element.childCounts.end() ? found->second : 0;
}

namespace {
// Spare nodes kept at most; a document with more distinct child names frees the rest.
constexpr size_t kSpareCounts = 256;
}  // namespace

void Context::recycleChildCounts(Entry& entry) {
    ChildCounts& counts = entry.element.childCounts;
    while (!counts.empty() && _spareCounts.size() < kSpareCounts) _spareCounts.push_back(counts.extract(counts.begin()));
    counts.clear();
    entry.hasLastChild = false;
}

void Context::push() {
    static_assert(std::is_nothrow_move_constructible_v<Entry>,
                  "growing the element stack must move the child-count maps, not copy them");
    if (_depth == _elements.size()) {
        _elements.emplace_back();
    } else {
        Entry& entry = _elements[_depth];
        entry.element.prefix.clear();
        entry.element.name.setNamespaceId(-1);
        entry.element.name.setName(tesk::base::emptyString);
        entry.element.siblingIndex = 0;
        recycleChildCounts(entry);
    }
    ++_depth;
    _namespaces.push();
}

void Context::pop() {
    if (_depth == 0) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Context::pop] stack empty\n");
        return;
    }
    if (_depth > 1) {
        Entry& parent = _elements[_depth - 2];
        const QName& name = _elements[_depth - 1].element.name;
        if (!parent.hasLastChild || parent.lastChild->first != name) {
            ChildCounts& counts = parent.element.childCounts;
            auto found = counts.find(name);
            if (found == counts.end()) {
                if (_spareCounts.empty()) {
                    found = counts.emplace(name, 0).first;
                } else {
                    ChildCounts::node_type node = std::move(_spareCounts.back());
                    _spareCounts.pop_back();
                    node.key() = name;  // keeps the spare name's capacity
                    node.mapped() = 0;
                    found = counts.insert(std::move(node)).position;
                }
            }
            parent.lastChild = found;
            parent.hasLastChild = true;
        }
        ++parent.lastChild->second;
    }
    --_depth;
    _namespaces.pop();
}

}  // namespace tesk::xml
