#include "tesk/xml/Context.h"

#include <type_traits>

#include "tesk/base/EmptyString.h"
#include "tesk/base/Logger.h"

namespace tesk::xml {

using tesk::base::Logger;

int32_t Context::getClosedSiblings(const QName& name) const {
    if (_depth < 2) return 0;
    const ChildCounts& counts = _elements[_depth - 2].element.childCounts;
    const auto found = counts.find(name);
    return found != counts.end() ? found->second : 0;
}

void Context::grow() {
    static_assert(std::is_nothrow_move_constructible_v<Entry>,
                  "growing the element stack must move the child counts, not copy them");
    _elements.emplace_back();
}

void Context::push() {
    Element& element = pushUnnamed();
    element.prefix.clear();
    element.name.setNamespaceId(-1);
    element.name.setName(tesk::base::emptyString);
}

void Context::warnEmpty() {
    if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Context::pop] stack empty\n");
}

}  // namespace tesk::xml
