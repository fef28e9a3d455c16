/*
 * Matches answers to the driver's own requests by message id. processRequest sends a request and
 * stores its message, now without the request, so that the entry keeps just the handler to call;
 * processResponse takes that entry out and calls the handler. _handlerUse counts the stored
 * entries of each handler, and a counted handler lists this object in its _tables; attach, detach,
 * forgetHandler and the destructor keep the two in step.
 */
#include "tesk/driver/PendingRestRequestHandler.h"

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/OutboundRestMsg.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/RestResponseHandler.h"

namespace tesk::driver {

using base::Logger;

// Handlers may outlive this object and must not keep a pointer to it.
PendingRestRequestHandler::~PendingRestRequestHandler() {
    for (const auto& use : _handlerUse) use.first->_tables.erase(this);
}

bool PendingRestRequestHandler::processRequest(OutboundRestMsg* message) {
    // Owned from here, so an early return deletes the message and any request still in it.
    std::unique_ptr<OutboundRestMsg> owned(message);
    if (!owned || owned->getRequest() == nullptr) return false;
    const int64_t msgId = owned->getRequest()->getMsgId();
    // Creates an empty entry for a new id. An entry left empty by a failed send also passes the
    // test below, so the same id can be sent again.
    std::unique_ptr<OutboundRestMsg>& entry = _table[msgId];
    if (entry) {
        Logger::error("[PendingRestRequestHandler::processRequest] pending msgId=%d\n", static_cast<int>(msgId));
        return false;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[PendingRestRequestHandler::processRequest] %lld\n", static_cast<long long>(msgId));
    RestRequest* request = owned->releaseRequest();
    bool sent = false;
    if (_router != nullptr)
        sent = _router->send(request, base::MessageQueue::msg_timeout_default, base::MessageQueue::normal);
    else
        delete request;
    // A failed send leaves the emptied entry: an answer with that id is still taken (and
    // dropped) rather than handled as a request of the platform's own.
    if (!sent) return false;
    attach(owned->getHandler());
    entry = std::move(owned);
    return true;
}

bool PendingRestRequestHandler::processResponse(RestRequest& request) {
    auto it = _table.find(request.getMsgId());
    if (it == _table.end()) return false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[PendingRestRequestHandler::processResponse] %lld\n",
                      static_cast<long long>(request.getMsgId()));
    // The entry goes before the handler runs: the handler may send again under the same id,
    // or destroy itself.
    std::unique_ptr<OutboundRestMsg> message = std::move(it->second);
    _table.erase(it);
    RestResponseHandler* handler = message ? message->getHandler() : nullptr;
    detach(handler);
    if (handler != nullptr) handler->handleMsg(request);
    return true;
}

void PendingRestRequestHandler::forgetHandler(RestResponseHandler* handler) {
    if (handler == nullptr) return;
    for (auto& entry : _table)
        if (entry.second && entry.second->getHandler() == handler) entry.second->setHandler(nullptr);
    // None of the entries names the handler any more, so its whole count goes at once.
    _handlerUse.erase(handler);
    handler->_tables.erase(this);
}

void PendingRestRequestHandler::attach(RestResponseHandler* handler) {
    if (handler == nullptr) return;
    if (++_handlerUse[handler] == 1) handler->_tables.insert(this);
}

void PendingRestRequestHandler::detach(RestResponseHandler* handler) {
    if (handler == nullptr) return;
    auto it = _handlerUse.find(handler);
    if (it == _handlerUse.end()) return;
    // With two entries waiting, the first answer lowers the count to 1 and keeps the link; the
    // second removes both.
    if (--it->second == 0) {
        _handlerUse.erase(it);
        handler->_tables.erase(this);
    }
}

}  // namespace tesk::driver
