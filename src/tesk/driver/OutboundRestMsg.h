#pragma once
#include "tesk/base/Message.h"

namespace tesk::driver {

class RestRequest;
class RestResponseHandler;

// A request of the driver's own on its way out, with the handler that waits for its answer.
// The message owns the request until it is released (sent); it never owns the handler.
class OutboundRestMsg : public base::Message {
public:
    // Takes over request (may be null); handler may be null.
    OutboundRestMsg(RestRequest* request, RestResponseHandler* handler) : _request(request), _handler(handler) {}
    OutboundRestMsg(const OutboundRestMsg&) = delete;
    OutboundRestMsg& operator=(const OutboundRestMsg&) = delete;
    // Deletes the request when it still holds one.
    ~OutboundRestMsg() override;

    RestRequest* getRequest() const { return _request; }
    // Hands the request to the caller; the message is left without.
    [[nodiscard]] RestRequest* releaseRequest();
    RestResponseHandler* getHandler() const { return _handler; }
    void setHandler(RestResponseHandler* handler) { _handler = handler; }

private:
    RestRequest* _request;
    RestResponseHandler* _handler;
};

}  // namespace tesk::driver
