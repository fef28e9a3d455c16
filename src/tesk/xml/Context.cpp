/*
 * Supplies the out-of-line parts of the element stack: the sibling lookup in the parent's counts,
 * growth by one depth, and the push of an element without a name.
 */
#include "tesk/xml/Context.h"

#include "tesk/base/Logger.h"

namespace tesk::xml {

using tesk::base::Logger;

int32_t Context::getClosedSiblings(const QName& name) const {
    if (_depth < 2) return 0;
    const ChildCounts& counts = _open[_depth - 2]->element.childCounts;
    const auto found = counts.find(name);
    return found != counts.end() ? found->second : 0;
}

void Context::grow() {
    // Both vectors grow together, one slot per depth; pushNamed replaces the null right after.
    _levels.push_back(std::make_unique<Level>());
    _open.push_back(nullptr);
}

void Context::push() {
    Element& element = pushNamed(std::string_view(), std::string_view(), 0);
    element.name.setNamespaceId(-1);
}

void Context::warnEmpty() {
    if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Context::pop] stack empty\n");
}

}  // namespace tesk::xml
