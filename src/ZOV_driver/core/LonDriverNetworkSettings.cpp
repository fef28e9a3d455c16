// The network's domain and management service, and the platform's names of the network
// interface.
#include <string>

#include "ZOV_driver/device/DriverDevice.h"
#include "ZOV_driver/channel/DriverNetwork.h"
#include "ZOV_driver/core/LonDriver.h"
#include "tesk/base/JsonParsingStack.h"
#include "tesk/base/Logger.h"
#include "tesk/driver/RestClient.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Value.h"
#include "tesk/schema/Network.h"
#include "tesk/util/Redact.h"
#include "tesk/util/StringUtils.h"

namespace tesk::lon_driver {

using base::Logger;

namespace {

// The network's settings are read from its JSON form (its meta block has no accessors).
json::Value networkMeta(const DriverNetwork& network) {
    // Starts as an empty object, so a network without configuration or meta block gives an empty
    // result and the readers below find their members absent.
    json::Value out(json::JT_Object);
    if (network.getCfg() != nullptr) network.getCfg()->toJson(out);
    const json::Value* meta = out.findProperty("meta");
    return meta != nullptr ? *meta : json::Value(json::JT_Object);
}

// Missing members read as absent, without the warnings of indexing into null.
const json::Value* member(const json::Value* value, const std::string& key) {
    // Null in gives null out, which lets calls be nested along a path without a check at each
    // level.
    return value != nullptr && value->isObject() ? value->findProperty(key) : nullptr;
}

// Accepts the domain list as an array or as an object with the key "0": [{"domainId": "01"}] and
// {"0": {"domainId": "01"}} give the same domain. If a step is missing or the id is no text, the
// result is a default DomainId.
DomainId firstDomainOf(const json::Value& meta) {
    const json::Value* domain = member(member(&meta, "address"), "domain");
    const json::Value* entry = nullptr;
    if (domain != nullptr && domain->isArray() && domain->getSize() > 0)
        entry = &(*domain)[0u];
    else
        entry = member(domain, "0");
    const json::Value* id = member(entry, "domainId");
    return id != nullptr && id->isString() ? DomainId(id->asString()) : DomainId();
}

// The setting counts as standalone as the text "standalone" or the integer 1; a missing member or
// another value means off.
bool isStandalone(const json::Value& meta) {
    const json::Value* service = member(&meta, "networkManagementService");
    if (service == nullptr) return false;
    return (service->isString() && service->asString() == "standalone") ||
           (service->isInteger() && service->asInt32() == 1);
}

}  // namespace

// The domain goes first because SetManagementService may push _networkDomain to the devices when
// it switches the service on.
void LonDriver::applyNetworkSettings() {
    DriverNetwork* network = findNetwork(-1);
    if (network == nullptr) return;
    const json::Value meta = networkMeta(*network);
    setDomain(firstDomainOf(meta));
    SetManagementService(isStandalone(meta));
}

// The first call only records the domain. Devices are updated when a later call brings a different
// one, which is why _domainSet is set after the check.
void LonDriver::setDomain(const DomainId& domain) {
    if (domain != _networkDomain) {
        _networkDomain = domain;
        if (_domainSet) applyDomainToDevices();
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::setDomain: change the domain to %s\n", _networkDomain.toString().c_str());
    }
    _domainSet = true;
}

// As with setDomain, the first call only stores the state and touches no device; the work below is
// for a later change of it.
void LonDriver::SetManagementService(bool enabled) {
    if (enabled != _managementServiceEnabled) {
        // Must be stored before applyDomainToDevices runs, as that method reads the flag to decide
        // which devices to update.
        _managementServiceEnabled = enabled;
        if (_managementServiceSet) {
            if (enabled) {
                applyDomainToDevices();
                setAllRouterModes(_fetchBindingsIdle ? 0 : 3, true);
                if (Logger::isEnabled(Logger::INFO)) Logger::info("%s subnet/node address for all devices\n", "Create new");
                _routerTablesTimer.start(this, _routerTablesDelayMs, false, -1);
            } else {
                for (const auto& entry : getDevices()) {
                    auto* device = dynamic_cast<DriverDevice*>(entry.second);
                    // The local network interface keeps its commands; it is activated again just
                    // below, whichever way the service was switched.
                    if (device != nullptr && device != _localNI) device->cancelManagementCommands();
                }
            }
            if (_localNI != nullptr) _localNI->requestActivation(true);
            for (const auto& entry : getDevices()) {
                auto* device = dynamic_cast<DriverDevice*>(entry.second);
                if (device != nullptr && device->isLocal() && device->isRouter()) device->startDelayed(1000);
            }
        }
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("LonDriver::SetManagementService: NetworkManagementService changed to %s\n",
                          enabled ? "enable" : "disable");
    }
    _managementServiceSet = true;
}

// Writes the network domain to domain index 0 of each enabled device that is not an RNI.
void LonDriver::applyDomainToDevices() {
    for (const auto& entry : getDevices()) {
        auto* device = dynamic_cast<DriverDevice*>(entry.second);
        if (device == nullptr || device->isRni() || !device->isEnabled()) continue;
        // With the service off, devices already in the domain are left alone. With it on they are
        // handled even if the domain is unchanged, so that their commands are requested again.
        if (!_managementServiceEnabled && device->getDomain(0) == _networkDomain) continue;
        device->setDomain(_networkDomain, 0);
        if (device->isLocalNi())
            device->syncLocalNiDomain();
        else if (_managementServiceEnabled)
            device->reRequestCommands();
    }
}

// ---- the network interface's name -----------------------------------------------------------

namespace {

// The handler is passed as a plain pointer. Both callers take it from a driver member that keeps
// the ownership, so that member has to outlive the request.
void sendGet(driver::RestClient* client, const std::string& url, driver::RestResponseHandler* handler) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("GET %s\n", url.c_str());
    auto* request = new driver::RestRequest();
    request->setReceiveTime(nullptr);
    request->setMethod(driver::RestRequest::GET);
    request->setUri(base::Uri(url));
    request->setBody(json::Value(json::JT_Object));
    // The client owns the request from here on.
    (void)client->send(request, handler);
}

void logEnter(const char* function, driver::RestRequest& response) {
    // __LINE__ is the line in this helper for each caller, so the function name is what tells the
    // log entries apart. The body goes through Redact before it is logged.
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s:%d][%s]Enter (Response: %s, BodyType: %d)\n", "LonDriver", __LINE__, function,
                      util::Redact::toString(response.getUri().toString(), response.getBody()).c_str(),
                      static_cast<int>(response.getBody().getType()));
}

}  // namespace

// First of two chained requests. Id 12 asks for "/~/12/meta/iface"; the handler takes the
// interface id from the reply and asks for that interface's hardware path, which becomes the
// network interface name.
void LonDriver::requestIfaceFromNiFace(int32_t nifaceId) {
    sendGet(getRestClient(), "/~/" + std::to_string(nifaceId) + "/meta/iface", _ifaceFromNiFaceHandler.get());
}

void LonDriver::requestNetworkInterfaceName(int32_t ifaceId) {
    sendGet(getRestClient(), "/~/" + std::to_string(ifaceId) + "/meta/hardwarePath", _networkNameHandler.get());
}

void LonDriver::GetIfaceFromNiFaceResponseHandler::handleMsg(driver::RestRequest& response) {
    logEnter("LonDriver::GetIfaceFromNiFaceResponseHandler::handleMsg", response);
    const json::Value& body = response.getBody();
    // A reply that is no text ends the chain here, and the name stays as it was.
    if (!body.isString()) return;
    const std::string& link = body.asString();
    // Cuts off the three characters "/~/": "/~/57" leaves "57" and requests interface 57. The size
    // test turns a text of three characters or fewer into an empty one.
    _driver->requestNetworkInterfaceName(util::StringUtils::toInt32(link.size() > 3 ? link.substr(3) : ""));
}

// End of the chain: the hardware path in the reply is stored as the name.
void LonDriver::GetNetworkNameInterfaceResponseHandler::handleMsg(driver::RestRequest& response) {
    logEnter("LonDriver::GetNetworkNameInterfaceResponseHandler::handleMsg", response);
    const json::Value& body = response.getBody();
    if (!body.isString()) return;
    _driver->setNetworkInterfaceName(body.asString());
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[%s:%d][%s]Network interface name: '%s')\n", "LonDriver", __LINE__,
                      "LonDriver::GetNetworkNameInterfaceResponseHandler::handleMsg", body.asString().c_str());
}

void LonDriver::GetHardwarenameResponseHandler::handleMsg(driver::RestRequest& response) {
    logEnter("LonDriver::GetHardwarenameResponseHandler::handleMsg", response);
    const json::Value& body = response.getBody();
    // A reply that is no text changes nothing, so a hardware name set earlier stays in force.
    if (body.isString()) _driver->setHardwareName(body.asString());
}

}  // namespace tesk::lon_driver
