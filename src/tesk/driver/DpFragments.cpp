/*
 * Applies REST changes below a datapoint to its configuration or data, and passes address and
 * forward changes on to the master process. setAddress and setConnection first change _cfg, then
 * sendAddress or sendForward builds a persisted request and gives it to the message router. After
 * a successful send the change is also applied to the origin, and the device's changed flag is
 * cleared again if it was clear before; after a failed send the flag stays as it is. In DIM_Oribel
 * mode nothing is sent. A separate method copies the configuration into a template.
 */
#include <initializer_list>
#include <memory>
#include <string>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/DeviceImpl.h"
#include "tesk/driver/DocumentImpl.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestErrors.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/schema/fragment/Forward.h"
#include "tesk/schema/fragment/forward/target/Complex.h"
#include "tesk/util/Redact.h"
#include "tesk/util/SchemaUtil.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceDp;
using schema::fragment::DpAddress;
using schema::fragment::Forward;
using schema::fragment::dp::DriverDpCfgBase;
using schema::fragment::forward::Target;
using util::UriUtils;

namespace {

const std::string s_address = "address";
const std::string s_forward = "forward";
const std::string s_keyDat = "/dat";
const std::string s_keyDatValue = "/dat/value";

// A missing driver counts as not Oribel; the send is then attempted and fails in sendToRouter,
// which frees the request.
bool oribel(const Driver* driver) { return driver != nullptr && driver->isInterfaceMode(Driver::DIM_Oribel); }

// The router owns the request from the call on, also when it refuses it.
bool sendToRouter(Driver* driver, RestRequest* request) {
    base::MessageRouter* router = driver != nullptr ? driver->getMessageRouter() : nullptr;
    if (router == nullptr) {
        delete request;
        return false;
    }
    return router->send(request, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
}

// A persisted request to the datapoint's URI with the segments behind it; body taken over
// (null: a DELETE).
RestRequest* requestTo(base::Uri uri, std::initializer_list<const std::string*> segments, json::Value* body) {
    // The URI is passed by value, so adding segments leaves the caller's untouched. Each segment
    // becomes one part, even if it contains slashes, as "/dat/value" does.
    for (const std::string* segment : segments) uri.getParts().push_back(*segment);
    auto* request = new RestRequest();
    request->setPersistDB(true);
    request->setMethod(body != nullptr ? RestRequest::PUT : RestRequest::DELETE);
    request->setUri(uri);
    request->setBody(body);
    return request;
}

}  // namespace

// ---- PUT and DELETE below the datapoint --------------------------------------------------

void Dp::processRest_Fragment(RestRequest& request) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[processRest_Fragment]\n");
    // Thrown as a std::string, so a handler for std::exception does not catch it.
    if (_cfg == nullptr) throw std::string(RestErrors::sNoConfig);
    const RestRequest& constRequest = request;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Dp::processRest_Fragment]>>%s<<\n",
                      util::Redact::toString(request.getUri().toString(), constRequest.getBody()).c_str());
    const base::Uri& uri = request.getUri();
    const std::string fbId = UriUtils::getFbId(uri);
    const std::string dpId = UriUtils::getDpId(uri);
    // Escaped, as the prefix is read as a path again: an id may hold a slash.
    const std::string prefix = "fb/" + base::Uri::escapePart(fbId) + "/dp/" + base::Uri::escapePart(dpId);
    // Requests below dat and requests to the configuration take different paths: only the latter
    // is framed by beforeUpdate and afterUpdate.
    const bool inDat = UriUtils::isDpDat(uri);
    if (!inDat)
        beforeUpdate();
    else if (fillDatWithDefaultStructure())
        setReadRequested(true);
    Device* device = getDevice();
    // Set before the request is applied, so the mark is there even if applying it throws.
    if (device != nullptr) device->setCfgChanged(true);

    DocumentImpl::applyRestRequest(*_cfg, prefix, constRequest);
    if (UriUtils::isDpCfgTag(uri)) util::SchemaUtil::reduceEmptyTags(_cfg->getCfg().getTag());
    // The platform's own change is not to be sent back to it.
    if (device != nullptr) device->getImpl().applyDpChangesToOrigin(fbId, dpId, _cfg);

    if (!inDat) {
        setGetRequested(true);
        afterUpdate();
        return;
    }
    // Runs before afterUpdateDat, so that the follow-up work sees the result of the raw value
    // check.
    checkRawValueChanges();
    afterUpdateDat(true);
    if (isReadRequested()) propagateCurrentValue(nullptr);
}

// ---- address -----------------------------------------------------------------------------

bool Dp::setAddress(const DpAddress& address) {
    // Returns false only without a configuration. A failed send still gives true, as the address
    // has been changed locally.
    if (_cfg == nullptr) return false;
    Device* device = getDevice();
    // Read before the change, so that a successful send clears the flag only if no earlier change
    // had set it.
    const bool wasChanged = device != nullptr && device->getCfgChanged();
    cfgChangeable()->getAddress().assign(address);
    if (oribel(getDriver())) return true;
    if (sendAddress(address) && device != nullptr) {
        device->applyDpAddressChangesToOrigin(*this);
        if (!wasChanged) device->setCfgChanged(false);
    }
    return true;
}

// Sends the address as a PUT to cfg/address below the datapoint's URI. Exceptions are caught and
// logged, so the caller sees a failure only as false.
bool Dp::sendAddress(const DpAddress& address) const {
    try {
        auto* body = new json::Value();
        address.toJson(*body);
        RestRequest* request = requestTo(getUri(), {&UriUtils::str_cfg, &s_address}, body);
        // Copied before the send, because the request belongs to the router afterwards and may no
        // longer exist when the warning is written.
        const std::string url = request->getUri().toString();
        if (sendToRouter(getDriver(), request)) return true;
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[Dp::sendAddress] failed to send to master process: %s\n", url.c_str());
    } catch (...) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Dp::sendAddress] exception caught\n");
    }
    return false;
}

// ---- forward connections -----------------------------------------------------------------

bool Dp::setConnection(const Dp& target, bool wholeDat, Target* newTarget) {
    // Takes ownership at once, so that each early return frees the target. A null newTarget asks
    // for the connection to be removed.
    std::unique_ptr<Target> owned(newTarget);
    Device* device = getDevice();
    const bool wasChanged = device != nullptr && device->getCfgChanged();
    // A complex target has its type completed first, so the comparison, the stored entry and the
    // sent request all use the completed form.
    if (device != nullptr && dynamic_cast<schema::fragment::forward::target::Complex*>(newTarget) != nullptr)
        device->getImpl().completeConnectionType(*newTarget);
    if (device != nullptr) device->setCfgChanged(true);
    if (_cfg == nullptr) return false;

    // The key names the part of the source that is forwarded: the whole dat or only its value. The
    // same key forms the target's URI, so both ends refer to the same part.
    const std::string& key = wholeDat ? s_keyDat : s_keyDatValue;
    const std::string targetUri = target.calculateUri(key).toString();
    DriverDpCfgBase::ForwardMap& forwards = _cfg->getCfg().getForward();
    auto forward = forwards.find(key);
    if (forward == forwards.end() || forward->second == nullptr) {
        // Removing a connection that does not exist counts as success.
        if (!owned) return true;
        // The key may be present with a null pointer; the slot is then reused, and deleting null
        // does nothing.
        Forward*& slot = forwards[key];
        delete slot;
        slot = new Forward();
        forward = forwards.find(key);
    }
    Forward::Targets& targets = (*forward->second)();
    const bool sendable = !oribel(getDriver());
    bool changed;
    auto entry = targets.find(targetUri);
    if (entry != targets.end()) {
        if (!owned) {
            // Removed here only: the device's next propagation finds the cfg changed.
            targets.erase(entry);
            return true;
        }
        // An entry equal to the new target is replaced but not sent again, which avoids a needless
        // request. In DIM_Oribel mode this is false in any case.
        changed = sendable && (entry->second == nullptr || !entry->second->equals(*owned));
        delete entry->second;
        // The map owns its targets through raw pointers, so the old one is deleted before the
        // pointer is overwritten.
        entry->second = owned.release();
    } else {
        if (!owned) return true;
        changed = sendable;
        targets[targetUri] = owned.release();
    }
    // Looked up again, because entry does not point at a target that was only just inserted.
    const Target* stored = targets.find(targetUri)->second;
    // The origin is updated only after the router has accepted the request; until then the device
    // stays marked as changed.
    if (changed && sendForward(key, targetUri, stored) && device != nullptr) {
        device->applyDpForwardChangesToOrigin(*this, key, targetUri);
        if (!wasChanged) device->setCfgChanged(false);
    }
    return true;
}

// A null target leaves the body null, which requestTo turns into a DELETE of this forward entry;
// otherwise the target is sent as a PUT.
bool Dp::sendForward(const std::string& key, const std::string& targetUri, const Target* target) const {
    if (key.empty() || targetUri.empty()) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Dp::sendForward]\n");
        return false;
    }
    try {
        json::Value* body = nullptr;
        if (target != nullptr) {
            body = new json::Value();
            target->toJson(*body);
        }
        RestRequest* request = requestTo(getUri(), {&UriUtils::str_cfg, &s_forward, &key, &targetUri}, body);
        const std::string url = request->getUri().toString();
        if (sendToRouter(getDriver(), request)) return true;
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[Dp::sendForward] failed to send to master process: %s\n", url.c_str());
    } catch (...) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[Dp::sendForward] exception caught\n");
    }
    return false;
}

// ---- templates ---------------------------------------------------------------------------

void Dp::inheritPropertiesToTemplate(DeviceDp& templ) const {
    // Fields follow three rules. Label, description, unit and eid are cleared in the template when
    // missing here. Default, address, tags and forwards are overwritten in any case. The fields
    // guarded by a has-check keep the template's own value when not set here: a template poll rate
    // of 10 survives if this datapoint has none.
    if (_cfg == nullptr) return;
    const DriverDpCfgBase& from = _cfg->getCfg();
    DriverDpCfgBase& to = templ.getCfg();
    if (const std::string* label = from.getLabel())
        to.setLabel(*label);
    else
        to.clearLabel();
    if (const std::string* description = from.getDescription())
        to.setDescription(*description);
    else
        to.clearDescription();
    if (const std::string* unit = from.getUnit())
        to.setUnit(*unit);
    else
        to.clearUnit();
    if (from.hasHidden()) to.setHidden(from.getHidden());
    to.setDefault(from.getDefault());
    to.getAddress().assign(from.getAddress());
    if (from.hasPollRate()) to.setPollRate(from.getPollRate());
    to.getTag().assign(from.getTag());
    to.getForward().copyFrom(from.getForward());
    if (from.hasEvent()) to.setEvent(from.getEvent());
    if (from.hasUseAuthentication()) to.setUseAuthentication(from.getUseAuthentication());
    if (from.hasPropagationHeartbeat()) to.setPropagationHeartbeat(from.getPropagationHeartbeat());
    if (from.hasPropagationThrottle()) to.setPropagationThrottle(from.getPropagationThrottle());
    if (from.hasMaxRcvTime()) to.setMaxRcvTime(from.getMaxRcvTime());
    if (from.hasPropagationThreshold()) to.setPropagationThreshold(from.getPropagationThreshold());
    if (from.hasPersistent()) to.setPersistent(from.getPersistent());
    if (const std::string* eid = from.getEid())
        to.setEid(*eid);
    else
        to.clearEid();
}

}  // namespace tesk::driver
