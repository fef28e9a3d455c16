/*
 * Builds, copies, writes and reads a datapoint made of a value document and an owned configuration
 * whose class depends on its kind. Apart from the default constructor, configurations are made by
 * newCfg, which maps the kind to a class. Each constructor fills the slot, because getCfg
 * dereferences it without a check.
 */
#include "tesk/schema/fragment/DeviceDp.h"

#include "tesk/base/Logger.h"
#include "tesk/schema/MemberReader.h"
#include "tesk/schema/SchemaKeys.h"
#include "tesk/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "tesk/schema/fragment/dp/cfg/DriverDpCfg.h"

namespace tesk::schema::fragment {

using K = SchemaKeys;
using base::Logger;

DeviceDp::DeviceDp() : _cfg(new dp::cfg::DriverDpCfg()) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DeviceDp::DeviceDp][DEFAULT] %p\n", static_cast<const void*>(this));
}

DeviceDp::DeviceDp(bool isCp) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DeviceDp::DeviceDp][isCp=%s] %p \n", isCp ? "T" : "F", static_cast<const void*>(this));
    ensureCfg(isCp);
}

DeviceDp::DeviceDp(const DeviceDp& other) : Schema(other), _dat(other._dat), _cfg(newCfg(other.getCfg().isCp())) {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DeviceDp::DeviceDp][COPY] %p from %p\n", static_cast<const void*>(this),
                      static_cast<const void*>(&other));
    _cfg.get()->assign(other.getCfg());
}

DeviceDp::~DeviceDp() {
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[DeviceDp::~DeviceDp] %p\n", static_cast<const void*>(this));
    _cfg.clear();
}

dp::DriverDpCfgBase* DeviceDp::newCfg(bool isCp) {
    if (isCp) return new dp::cfg::DriverCpCfg();
    return new dp::cfg::DriverDpCfg();
}

void DeviceDp::ensureCfg(bool isCp) {
    if (!_cfg.has()) _cfg.reset(newCfg(isCp));
}

bool DeviceDp::createCfg(const json::Value& cfg, base::JsonParsingStack& stack) {
    base::JsonParsingStack::Guard guard(stack, K::str_type);
    const json::Value* type = cfg.findProperty(K::str_type);
    const bool isCp = type != nullptr && type->isString() && type->asString() == dp::DriverDpCfgBase::str_cpType;
    _cfg.reset(newCfg(isCp));
    return true;
}

void DeviceDp::assignMembers(const DeviceDp& other) {
    _dat.assign(other._dat);
    const bool otherIsCp = other.getCfg().isCp();
    // Assigning across the two classes would copy just the shared members, so the class is matched
    // first. Self-assignment sees equal kinds and so never deletes the configuration it is about
    // to read.
    if (getCfg().isCp() != otherIsCp) _cfg.reset(newCfg(otherIsCp));
    _cfg.get()->assign(other.getCfg());
}

bool DeviceDp::equalsMembers(const DeviceDp& other) const {
    return _dat.equals(other._dat) && getCfg().equals(other.getCfg());
}

void DeviceDp::writeMembers(json::Value& target) const {
    _dat.toJson(target[K::str_dat]);
    getCfg().toJson(target[K::str_cfg]);
}

bool DeviceDp::readMembers(const json::Value& source, base::JsonParsingStack& stack) {
    if (source.isNull()) return true;
    MemberReader r(source, stack);
    // dat is stored before cfg is looked at: if dat fails, the old configuration stays; if cfg
    // fails, the new dat and the new, possibly half-read configuration remain.
    return r.custom(K::str_dat, [&](const json::Value& dat) { return _dat.fromJson(dat, stack); }) &&
           r.custom(K::str_cfg, [&](const json::Value& cfg) {
               // fromJson fills the object it is called on and cannot change its class, so
               // createCfg has to choose the class first.
               return createCfg(cfg, stack) && _cfg.get()->fromJson(cfg, stack);
           });
}

}  // namespace tesk::schema::fragment
