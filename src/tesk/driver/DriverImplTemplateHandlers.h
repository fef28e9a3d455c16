#pragma once
#include <cstdint>
#include <map>

#include "tesk/driver/DriverImpl.h"
#include "tesk/driver/RestResponseHandler.h"

namespace tesk::driver {

// The answers to the driver's template and type requests: each handler remembers which object
// (RID) asked under which message id, and applies the answer to that object when it still
// exists and is of the right class. A message id is forgotten once its answer arrived.
// Driver thread only; the handlers do not own their DriverImpl.
class DriverImpl::RestObjectResponseHandler : public RestResponseHandler {
public:
    using PendingRequests = std::map<int64_t, int64_t>;

    explicit RestObjectResponseHandler(DriverImpl* owner) : _owner(owner) {}

    void addPending(int64_t msgId, int64_t rid) { _pendingRequests[msgId] = rid; }
    const PendingRequests& getPendingRequests() const { return _pendingRequests; }

protected:
    // The RID that waits for the response's message id (0: none); the id is forgotten.
    int64_t takePending(const RestRequest& response);
    DriverImpl& owner() const { return *_owner; }

private:
    DriverImpl* _owner;
    PendingRequests _pendingRequests;
};

// The device type of a program id.
class DriverImpl::GetTypeForProgIdResponseHandler : public RestObjectResponseHandler {
public:
    using RestObjectResponseHandler::RestObjectResponseHandler;
    void handleMsg(RestRequest& response) override;
};

// The template of a device type, applied as the device's configuration.
class DriverImpl::GetTemplateResponseHandler : public RestObjectResponseHandler {
public:
    using RestObjectResponseHandler::RestObjectResponseHandler;
    void handleMsg(RestRequest& response) override;
};

// The template of a new function block's or datapoint's type.
class DriverImpl::GetObjectTemplateResponseHandler : public RestObjectResponseHandler {
public:
    using RestObjectResponseHandler::RestObjectResponseHandler;
    void handleMsg(RestRequest& response) override;
};

struct DriverImpl::TemplateHandlers {
    explicit TemplateHandlers(DriverImpl* owner) : typeForProgId(owner), deviceTemplate(owner), objectTemplate(owner) {}
    GetTypeForProgIdResponseHandler typeForProgId;
    GetTemplateResponseHandler deviceTemplate;
    GetObjectTemplateResponseHandler objectTemplate;
};

}  // namespace tesk::driver
