/*
 * Gives an outgoing request its message id and passes it, paired with its answer handler, to the
 * pending table.
 */
#include "tesk/driver/RestClient.h"

#include "tesk/driver/OutboundRestMsg.h"
#include "tesk/driver/PendingRestRequestHandler.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::driver {

int64_t RestClient::send(RestRequest* request, RestResponseHandler* handler) {
    if (request == nullptr) return -1;
    if (request->getMsgId() < 0) request->generateMsgId();
    // Copied now, because the request is no longer ours once handed over.
    const int64_t msgId = request->getMsgId();
    if (_pending == nullptr) {
        delete request;
        return -1;
    }
    return _pending->processRequest(new OutboundRestMsg(request, handler)) ? msgId : -1;
}

}  // namespace tesk::driver
