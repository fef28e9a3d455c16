/*
 * Serves the driver's datapoint side: REST requests to a datapoint and notices that a datapoint's
 * data changed. A request is resolved step by step from Device to Fb to the Fb's configured REST
 * entry, and the first step that fails answers with an error and ends the work. Data notices
 * arrive as an id and a name and are resolved to live objects before the Fb hears of them. Bus
 * reads and writes pass straight on to the driver.
 */
#include "tesk/base/Logger.h"
#include "tesk/driver/BusCommunicationStrategy.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/fragment/dp/cfg/Rest.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::dp::cfg::Rest;

namespace {
// Methods without a case become METHOD_Invalid, which processRestDpRequest refuses without asking
// the entry's configuration.
Rest::Method restMethod(RestRequest::Method method) {
    switch (method) {
        case RestRequest::GET: return Rest::METHOD_GET;
        case RestRequest::POST: return Rest::METHOD_POST;
        case RestRequest::PUT: return Rest::METHOD_PUT;
        case RestRequest::DELETE: return Rest::METHOD_DELETE;
        default: return Rest::METHOD_Invalid;
    }
}
}  // namespace

void DriverImpl::processRestDpRequest(RestRequest& request) {
    const base::Uri& uri = request.getUri();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverImpl::processRestDpRequest] %s %s [reqID=%ld]\n", request.getMethodAsString().c_str(),
                      uri.toString().c_str(), static_cast<long>(request.getReqId()));
    Device* device = _driver->getDevice(uri);
    if (device == nullptr) {
        _driver->respondError(request, "not such device", 404);
        return;
    }
    Fb* fb = device->getFb(uri);
    if (fb == nullptr) {
        _driver->respondError(request, "not such fb", 404);
        return;
    }
    if (fb->getCfg() == nullptr) {
        _driver->respondError(request, "fb has no config", 500);
        return;
    }
    const std::string& name = util::UriUtils::getRestDp(uri);
    const auto& rests = fb->getCfg()->getRest();
    auto rest = rests.find(name);
    if (rest == rests.end() || rest->second == nullptr) {
        _driver->respondError(request, "no such rest dp", 404);
        return;
    }
    const Rest::Method method = restMethod(request.getMethod());
    if (method == Rest::METHOD_Invalid || !rest->second->getCfg().hasMethod(method)) {
        _driver->respondError(request, "method not supported for rest dp", 404);
        return;
    }
    // True from onRestDp leaves the answer to the Fb; false means the name is configured but
    // nothing took the request, hence 501 and not 404.
    if (!fb->onRestDp(name, request)) _driver->respondError(request, "not implemented", 501);
}

void DriverImpl::onDpDatUpdate(int64_t fbRid, const std::string& dpName) {
    // The cast also gives null when the RID belongs to an object of another class, so that case
    // ends here like a deleted Fb.
    Fb* fb = dynamic_cast<Fb*>(base::Unique::find(fbRid));
    if (fb == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverImpl::onDpDatUpdate] fb not existing for RID %lld (maybe deleted)\n",
                          static_cast<long long>(fbRid));
        return;
    }
    Dp* dp = fb->getDpByName(dpName);
    if (dp == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[DriverImpl::onDpDatUpdate] dp '%s' not existing (maybe deleted)\n", dpName.c_str());
        return;
    }
    fb->onDpDatUpdate(dpName, *dp);
}

void DriverImpl::readFromBus(Dp& dp, bool lowPrio) { _driver->readFromBus(dp, lowPrio); }

void DriverImpl::writeToBus(Dp& dp, bool lowPrio, int32_t timeLimit, const json::Value& value) {
    _driver->writeToBus(dp, lowPrio, timeLimit, value);
}

}  // namespace tesk::driver
