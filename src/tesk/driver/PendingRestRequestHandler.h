#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "tesk/driver/OutboundRestMsg.h"

namespace tesk::base {
class MessageRouter;
}

namespace tesk::driver {

class RestRequest;
class RestResponseHandler;

// The driver's requests that still wait for an answer, by message id. Sends each through the
// router and hands the first incoming request with the same message id to the waiting
// handler. Owns the waiting messages, not the router nor the handlers. Driver thread only.
class PendingRestRequestHandler {
public:
    using Table = std::map<int64_t, std::unique_ptr<OutboundRestMsg>>;

    // router may be null: then every send fails.
    explicit PendingRestRequestHandler(base::MessageRouter* router) : _router(router) {}
    PendingRestRequestHandler(const PendingRestRequestHandler&) = delete;
    PendingRestRequestHandler& operator=(const PendingRestRequestHandler&) = delete;
    // Deletes every waiting message; the handlers stay with their owners.
    ~PendingRestRequestHandler();

    // Takes over message (also on failure), sends its request through the router (10000 ms,
    // normal priority) and keeps the message until the answer comes. False for a null message
    // or request, a message id that is still pending, and a failed send.
    [[nodiscard]] bool processRequest(OutboundRestMsg* message);
    // Hands request to the handler waiting for its message id and ends the wait; false when
    // nothing waits for that id. The request stays with the caller.
    [[nodiscard]] bool processResponse(RestRequest& request);

    // Entries that wait on behalf of handler keep waiting, but their answers reach nobody.
    void forgetHandler(RestResponseHandler* handler);

    const Table& getTable() const { return _table; }

private:
    void attach(RestResponseHandler* handler);
    void detach(RestResponseHandler* handler);

    base::MessageRouter* _router;
    Table _table;
    // Stored entries per handler, so a handler is told exactly while it has some.
    std::map<RestResponseHandler*, std::size_t> _handlerUse;
};

}  // namespace tesk::driver
