#include "ZOV_driver/device/DriverDp.h"

#include "tesk/base/Buffer.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/DeviceDp.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"

namespace tesk::lon_driver {

using schema::fragment::dp::cfg::DriverCpCfg;

DriverDp::~DriverDp() = default;

int32_t DriverDp::getSelector() const {
    const auto* c = cfg();
    if (c == nullptr) return -1;
    const auto& address = c->getAddress();
    if (address.isInteger()) return static_cast<int32_t>(address.getInteger());
    if (address.isObject()) {
        const json::Value* selector = address.getObject().findProperty("selector");
        if (selector != nullptr && selector->isInteger()) return selector->asInt32();
    }
    return c->getHandle() >= 0 ? unboundSelectorBase - c->getHandle() : -1;
}

void DriverDp::setSelector(int32_t selector) {
    auto* c = cfgChangeable();
    if (c == nullptr) return;
    auto& address = c->getAddress();
    if (address.isObject())
        address.getObject()["selector"].setValue(selector);
    else
        address = static_cast<int64_t>(selector);
}

int32_t DriverDp::getDirection() const {
    const auto* c = cfg();
    return c != nullptr ? static_cast<int32_t>(c->getDirection()) : 3;
}

bool DriverDp::isRequireReset() const {
    const auto* cp = dynamic_cast<const DriverCpCfg*>(cfg());
    return cp != nullptr && cp->getRequireReset();
}

bool DriverDp::isConstant() const {
    const auto* cp = dynamic_cast<const DriverCpCfg*>(cfg());
    return cp != nullptr && cp->getConstant();
}

bool DriverDp::isFileProperty() const {
    const auto* c = cfg();
    return c != nullptr && c->isCp() && c->getAddress().isObject();
}

json::Value* DriverDp::convertFromRaw(const base::Buffer& raw) const {
    driver::Driver* d = getDriver();
    if (d == nullptr || d->getBusInterface() == nullptr) return nullptr;
    auto* value = new json::Value();
    if (!d->getBusInterface()->rawToJson(*value, raw, getValueType(), *this, nullptr)) {
        delete value;
        return nullptr;
    }
    return value;
}

bool DriverDp::convertToRaw(const json::Value& value, base::Buffer& raw) const {
    driver::Driver* d = getDriver();
    return d != nullptr && d->getBusInterface() != nullptr &&
           d->getBusInterface()->jsonToRaw(raw, value, getValueType(), *this);
}

void DriverDp::changeTypeFromNvTypeCp(bool) {}
void DriverDp::updateFromHostNv(const DpCfgMessage&) {}
bool DriverDp::readCpFile() { return false; }
bool DriverDp::writeCpFile() { return false; }

}  // namespace tesk::lon_driver
