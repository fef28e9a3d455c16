#include "tesk/driver/DeviceImpl.h"

#include <memory>

#include "tesk/base/Logger.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/schema/Device.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;

void DeviceImpl::addVolatilePollRate(int64_t rid, int32_t rateMs) { ++_volatilePollRates[rid][rateMs]; }

void DeviceImpl::removeVolatilePollRate(int64_t rid, int32_t rateMs) {
    auto entry = _volatilePollRates.find(rid);
    if (entry == _volatilePollRates.end()) return;
    auto rate = entry->second.find(rateMs);
    if (rate == entry->second.end()) return;
    if (--rate->second <= 0) entry->second.erase(rate);
    if (entry->second.empty()) _volatilePollRates.erase(entry);
}

int32_t DeviceImpl::getVolatilePollRate(int64_t rid) const {
    auto entry = _volatilePollRates.find(rid);
    if (entry == _volatilePollRates.end() || entry->second.empty()) return -1;
    return entry->second.begin()->first;
}

void DeviceImpl::applyDpChangesToOrigin(const std::string& fbId, const std::string& dpId, const DeviceDp* fragment) {
    if (_device->Document::getImpl().ensureOrigin()) return;
    auto* origin = dynamic_cast<schema::Device*>(_device->getImplBase().getOrigin());
    const schema::Device* cfg = _device->getCfg();
    if (origin == nullptr || cfg == nullptr) return;
    schema::Device::FbMap& fbs = origin->getFb();
    auto fb = fbs.find(fbId);
    if (fb != fbs.end() && fb->second != nullptr) {
        DeviceFb::DpMap& dps = fb->second->getDp();
        if (fragment == nullptr) {
            dps.erase(dpId);
            return;
        }
        DeviceDp*& slot = dps[dpId];
        delete slot;
        slot = static_cast<DeviceDp*>(fragment->clone());
        return;
    }
    if (fragment == nullptr) return;
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[DeviceImpl::applyDpChangesToOrigin] unknown Fb '%s'\n", fbId.c_str());
    _device->getImplBase().setOrigin(static_cast<schema::Device*>(cfg->clone()));
}

}  // namespace tesk::driver
