// Stand-in for the registry's look-up by document id until the registry is merged: only the
// driver's own document is found.
#include "tesk/driver/Driver.h"
#include "tesk/util/StringUtils.h"

namespace tesk::driver {

Document* Driver::getDocument(const std::string& id) {
    if (id.empty()) return this;
    int number = 0;
    if (!util::StringUtils::toInt32(id, number) || std::to_string(number) != id) return nullptr;
    return getCfg() != nullptr && number == getId() ? this : nullptr;
}

}  // namespace tesk::driver
