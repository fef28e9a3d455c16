/*
 * Converts numeric datapoint values between bus units and platform units, and replaces a
 * datapoint's whole value fragment. Both directions of the conversion take factor and offset from
 * one shared helper, so they agree on when scaling applies and undo each other up to rounding.
 */
#include "tesk/driver/DpImpl.h"

#include "tesk/base/Logger.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/json/Value.h"
#include "tesk/schema/fragment/dp/Dat.h"
#include "tesk/schema/fragment/dp/DriverDpCfgBase.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::dp::DriverDpCfgBase;

namespace {
// True when the configuration scales: a factor other than 0 and 1, or an offset other than 0.
bool scaling(const DriverDpCfgBase& cfg, double& a, double& b) {
    // A factor of 0 counts as absent, so a is never 0 and applyInverseFunction() can divide by it.
    const bool factor = cfg.hasFactor() && cfg.getFactor() != 0.0 && cfg.getFactor() != 1.0;
    const bool offset = cfg.hasOffset() && cfg.getOffset() != 0.0;
    a = factor ? cfg.getFactor() : 1.0;
    b = offset ? cfg.getOffset() : 0.0;
    return factor || offset;
}

bool numeric(const json::Value& value) { return value.isInteger() || value.isNumber(); }
}  // namespace

void DpImpl::applyFunction(json::Value& value, const DriverDpCfgBase& cfg) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DpImpl::applyFunction]json value type: %s\n", json::Value::typeName(value.getType()));
    double a = 1.0;
    double b = 0.0;
    if (!scaling(cfg, a, b)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[DpImpl::applyFunction] NO calculation present\n");
        return;
    }
    if (!numeric(value)) {
        if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[DpImpl::applyFunction] calculation cannot be applied\n");
        return;
    }
    const double x = value.asDouble();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DpImpl::applyFunction] f(x) = %f * x + %f  |  x = %f\n", a, b, x);
    // The result is built from a double even for integer input: 20 with factor 0.5 and offset 3
    // becomes 13.0.
    value = json::Value(x * a + b);
}

void DpImpl::applyInverseFunction(json::Value& value, const DriverDpCfgBase& cfg) {
    double a = 1.0;
    double b = 0.0;
    if (!scaling(cfg, a, b) || !numeric(value)) return;
    // Subtracting before dividing reverses applyFunction(): (13 - 3) / 0.5 = 20.
    value = json::Value((value.asDouble() - b) / a);
}

void DpImpl::assignDat(Dp& dp, const base::JsonSchema& dat) {
    const auto* fragment = dynamic_cast<const schema::fragment::dp::Dat*>(&dat);
    if (fragment == nullptr) return;
    Device* device = dp.getDevice();
    // Read before the steps that could raise the flag and written back after them, so a change
    // already pending stays pending.
    const bool wasChanged = device != nullptr && device->getCfgChanged();
    if (schema::fragment::DeviceDp* cfg = dp.getCfgChangeable()) cfg->getDat().assign(*fragment);
    dp.setLastUpdateToNow(nullptr);
    if (device != nullptr) device->setCfgChanged(wasChanged);
}

}  // namespace tesk::driver
