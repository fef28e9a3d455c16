/*
 * Turns a block's type string into one of the framework's own function blocks: the type has to
 * start with the common prefix, and what follows has to name a known block exactly.
 */
#include "tesk/base/Logger.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/app/DiffQuotient.h"
#include "tesk/schema/fragment/DeviceFb.h"

namespace tesk::driver {

namespace {
const std::string s_commonPrefix = "/~/type/fb/tesk/common/";
const std::string s_diffQuotient = "diffQuotient";
}  // namespace

Fb* DeviceImpl::createCommonApp(const std::string& id, const schema::fragment::DeviceFb* fragment) const {
    if (fragment == nullptr) return nullptr;
    const std::string& type = fragment->getMeta().getType();
    if (base::Logger::isEnabled(base::Logger::DEBUG))
        base::Logger::debug("[DeviceImpl::createCommonApp] '%s'  %s\n", id.c_str(), type.c_str());
    // A type shorter than the prefix already differs here, so the next compare cannot start past
    // the string's end and throw.
    if (type.compare(0, s_commonPrefix.size(), s_commonPrefix) != 0) return nullptr;
    if (type.compare(s_commonPrefix.size(), std::string::npos, s_diffQuotient) == 0)
        return new app::DiffQuotient();
    return nullptr;
}

}  // namespace tesk::driver
