// The driver's requests for device types, device templates and object templates, and the
// application of their answers.
#include <memory>

#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/driver/CmdTableWrapper.h"
#include "tesk/driver/CmdWrapper.h"
#include "tesk/driver/Device.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/DriverImplTemplateHandlers.h"
#include "tesk/driver/Fb.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Device.h"
#include "tesk/util/JsonUtils.h"
#include "tesk/util/UriUtils.h"

namespace tesk::driver {

using base::Logger;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;

namespace {

// Appended as it stands to a type URL by both template requests, so a type /types/lamp is fetched
// as /types/lamp?responseFormat=instance.
const std::string s_instance = "?responseFormat=instance";
const std::string s_unknown = "unknown";

RestRequest* newGet(const base::Uri& uri) {
    auto* request = new RestRequest();
    request->setMethod(RestRequest::GET);
    request->setUri(uri);
    request->setBody(new json::Value(json::JT_Object));
    return request;
}

void logResponse(const char* format, const RestRequest& response) {
    if (!Logger::isEnabled(Logger::DEBUG)) return;
    Logger::debug(format, response.toLogString().c_str(), static_cast<int>(response.getBody().getType()));
}

}  // namespace

// ---- requests ------------------------------------------------------------------------------

DriverImpl::TemplateHandlers& DriverImpl::getTemplateHandlers() {
    // The handlers are made at the first request and then kept: they hold the pending message ids
    // between a send and its answer, so a fresh set would no longer recognise answers still under
    // way.
    if (!_templateHandlers) {
        _templateHandlers = std::unique_ptr<TemplateHandlers, void (*)(TemplateHandlers*)>(
            new TemplateHandlers(this), [](TemplateHandlers* handlers) { delete handlers; });
    }
    return *_templateHandlers;
}

// First of two steps for a device known by program id: the answer, a type, reaches
// GetTypeForProgIdResponseHandler, which stores it and has the template requested. The device is
// filed by its RID and not by address, because it may be deleted before the answer comes.
void DriverImpl::requestTypeForProgId(Device& device) {
    device.onRequestTypeForProgId();
    const std::string& driverType = _driver->getDriverType();
    base::Uri uri;
    util::UriUtils::getTypeRequestByProgId(uri, driverType.empty() ? s_unknown : driverType,
                                           device.getProgId().toString());
    RestRequest* request = newGet(uri);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DriverImpl::requestTypeForProgId] GET %s\n", uri.toString().c_str());
    RestObjectResponseHandler& handler = getTemplateHandlers().typeForProgId;
    const int64_t msgId = _driver->getRestClient()->send(request, &handler);
    // The message id from send is the key under which the answer finds its device again. A
    // negative id is not filed, so takePending would return 0 for it.
    if (msgId >= 0) handler.addPending(msgId, device.getRID());
}

void DriverImpl::requestTemplate(Device& device) {
    device.onRequestTemplate();
    const base::Uri uri(device.getType() + s_instance);
    RestRequest* request = newGet(uri);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverImpl::requestTemplate] GET %s\n", uri.toString().c_str());
    RestObjectResponseHandler& handler = getTemplateHandlers().deviceTemplate;
    const int64_t msgId = _driver->getRestClient()->send(request, &handler);
    if (msgId >= 0) handler.addPending(msgId, device.getRID());
}

// Fetches a template for one block or datapoint. rid may name either: the answer's handler finds
// out by casting the object it looks up.
void DriverImpl::requestAddObject(int64_t rid, const std::string& typeUrl) {
    const base::Uri uri(typeUrl + s_instance);
    RestRequest* request = newGet(uri);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[DriverImpl::requestAddObject] GET %s\n", uri.toString().c_str());
    RestObjectResponseHandler& handler = getTemplateHandlers().objectTemplate;
    const int64_t msgId = _driver->getRestClient()->send(request, &handler);
    if (msgId >= 0) handler.addPending(msgId, rid);
}

// Closes the update that beforeUpdate opened, also after a template that could not be parsed. The
// old configuration is dropped after onUpdate and the subscription refresh, so it still exists
// while those two run.
void DriverImpl::finishTemplateUpdate(Device& device) {
    device.onUpdate();
    device.updateRelatedObjectSubscription();
    device.deleteCfgOld();
    device.commit();
    device.onAppliedRequestedTemplate();
}

void DriverImpl::rebindFb(Device& device, Fb& fb, DeviceFb* fragment) { device.updateFb(false, fb, fragment); }

void DriverImpl::processAsReceived(RestRequest* request) {
    base::StaticMessage record(request);
    _driver->process(record);
}

// ---- answers -------------------------------------------------------------------------------

int64_t DriverImpl::RestObjectResponseHandler::takePending(const RestRequest& response) {
    // Each entry serves one answer: it is erased here, so a second answer with the same message id
    // gets 0. Zero means no request was waiting, and the handlers skip the lookup for it.
    auto it = _pendingRequests.find(response.getMsgId());
    if (it == _pendingRequests.end()) return 0;
    const int64_t rid = it->second;
    _pendingRequests.erase(it);
    return rid;
}

void DriverImpl::GetTypeForProgIdResponseHandler::handleMsg(RestRequest& response) {
    logResponse("DriverImpl::GetTypeForProgIdResponseHandler::handleMsg: Response: %s, BodyType: %d\n", response);
    const int64_t rid = takePending(response);
    auto* device = rid != 0 ? dynamic_cast<Device*>(base::Unique::find(rid)) : nullptr;
    if (device == nullptr) return;
    const RestRequest& answer = response;
    const json::Value& body = answer.getBody();
    if (body.isString() && !body.asString().empty() && device->getCfg() != nullptr) {
        device->setCfgChanged(true);
        device->getMetaChangeable()->setType(body.asString());
        // Must follow setType: DriverImpl::requestTemplate builds its URL from the device's type.
        device->requestTemplate();
    } else {
        device->onNoTemplateFound();
    }
}

// Applies a device template with three outcomes. A body that is no object, or a device without
// configuration, costs the device its blocks and is reported as no template found. An object that
// does not parse also removes the blocks but still finishes the update. A parsed one replaces the
// configuration, after the settings to keep were carried into it.
void DriverImpl::GetTemplateResponseHandler::handleMsg(RestRequest& response) {
    logResponse("DriverImpl::GetTemplateResponseHandler::handleMsg: Response: %s, BodyType: %d\n", response);
    const int64_t rid = takePending(response);
    auto* device = rid != 0 ? dynamic_cast<Device*>(base::Unique::find(rid)) : nullptr;
    if (device == nullptr) return;
    const RestRequest& answer = response;
    const json::Value& body = answer.getBody();
    schema::Device* cfg = device->TDocument<schema::Device>::getCfgChangeable();
    if (!body.isObject() || cfg == nullptr) {
        device->deleteFbs();
        device->onNoTemplateFound();
    } else {
        device->beforeUpdate();
        device->setCfgChanged(true);
        auto* meta = dynamic_cast<schema::Device::Meta*>(&cfg->getMeta());
        if (meta != nullptr) meta->clearProgramId();
        std::unique_ptr<schema::Device> templ(new schema::Device());
        base::JsonParsingStack stack;
        if (!templ->fromJson(body, stack)) {
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[DriverImpl::GetTemplateResponseHandler::handleMsg] %s\n", stack.getErrorString().c_str());
            device->deleteFbs();
        } else {
            auto* templMeta = dynamic_cast<schema::Device::Meta*>(&templ->getMeta());
            const std::string* description = templ->getMeta().getDescription();
            // The description goes into cfg first because the template's meta is overwritten from
            // cfg below. With A in the device and B in the template, cfg becomes B and the
            // assignment brings B back; an empty description leaves A.
            if (description != nullptr && !description->empty()) {
                device->setCfgChanged(true);
                cfg->getMeta().setDescription(*description);
            }
            if (templMeta != nullptr && !templMeta->getProgramId().empty())
                device->setProgId(base::ProgId(templMeta->getProgramId()));
            // The device keeps its own meta block: only description and program id came over.
            templ->getMeta().assign(cfg->getMeta());
            if (!cfg->hasExtension()) {
                device->setCfgChanged(true);
                (void)cfg->addExtension();
            }
            // Runs while the device still holds its old configuration; once setCfg has run, the
            // device would read the template itself.
            device->inheritPropertiesToTemplate(*templ);
            // Set again after the inheriting step, so the template's id is the device's own
            // whatever that step did to the meta.
            templ->getMeta().setId(cfg->getMeta().getId());
            // Needs the existing blocks, so it comes before deleteFbs.
            if (owner().getDriver().hasDriverFlag(Driver::DF_EnableInheritFbs)) device->inheritFbsToTemplate(*templ);
            // Blocks keep bare pointers into the old configuration, so they go before it is
            // replaced.
            device->deleteFbs();
            device->setCfg(templ.release(), false);
        }
        finishTemplateUpdate(*device);
    }
    // Reached on failure as well as success, so the command does not stay open; a device that no
    // longer exists is the one case that returns earlier.
    CmdTableWrapper commands(&device->getCommandTable());
    (void)commands[Device::commandRequestTemplate].setDone();
}

void DriverImpl::GetObjectTemplateResponseHandler::handleMsg(RestRequest& response) {
    logResponse("DriverImpl::GetObjectTemplateResponseHandler::handleMsg: Response: %s, BodyType: %d\n", response);
    const int64_t rid = takePending(response);
    base::Unique* object = rid != 0 ? base::Unique::find(rid) : nullptr;
    const RestRequest& answer = response;
    const json::Value& body = answer.getBody();
    if (object == nullptr || !body.isObject()) return;

    if (auto* fb = dynamic_cast<Fb*>(object)) {
        Device* device = fb->getDevice();
        schema::Device* cfg = device != nullptr ? device->TDocument<schema::Device>::getCfgChangeable() : nullptr;
        if (cfg == nullptr) return;
        std::unique_ptr<DeviceFb> fragment(util::JsonUtils::createSchemaObject<DeviceFb>(body, true));
        if (!fragment) return;
        // The block keeps its type and handle: whatever the template says for these two is
        // overwritten.
        if (const DeviceFb* current = fb->getCfg()) {
            fragment->getMeta().setType(current->getMeta().getType());
            fragment->getMeta().setHandle(current->getMeta().getHandle());
        }
        fb->inheritPropertiesToTemplate(*fragment);
        device->setCfgChanged(true);
        const std::string& id = device->getFbId(*fb);
        if (id.empty()) return;
        // A reference into the map, so assigning it changes the stored entry. If the id had none,
        // the entry starts as null and deleting old does nothing.
        DeviceFb*& slot = cfg->getFb()[id];
        DeviceFb* old = slot;
        slot = fragment.release();
        // The block and its datapoints must not point into the fragment that goes.
        rebindFb(*device, *fb, slot);
        delete old;
        return;
    }

    if (auto* dp = dynamic_cast<Dp*>(object)) {
        Fb* fb = dp->getFb();
        Device* device = fb != nullptr ? fb->getDevice() : nullptr;
        if (device == nullptr) return;
        std::unique_ptr<DeviceDp> fragment(util::JsonUtils::createSchemaObject<DeviceDp>(body, true));
        if (!fragment) return;
        dp->setGetRequested(true);
        if (const DeviceDp* current = dp->getCfg()) {
            fragment->getCfg().setValueType(current->getCfg().getValueType());
            fragment->getCfg().setHandle(current->getCfg().getHandle());
        }
        dp->inheritPropertiesToTemplate(*fragment);
        DeviceFb* fbCfg = fb->getCfgChangeable();
        const std::string& id = fb->getDpId(*dp);
        if (fbCfg == nullptr || id.empty()) return;
        DeviceDp*& slot = fbCfg->getDp()[id];
        DeviceDp* old = slot;
        slot = fragment.release();
        // The datapoint must point at the new fragment before the old one is deleted; no update
        // hook is called from here.
        dp->setCfg(slot);
        delete old;
    }
}

}  // namespace tesk::driver
