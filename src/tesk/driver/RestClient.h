#pragma once
#include <cstdint>

namespace tesk::driver {

class PendingRestRequestHandler;
class RestRequest;
class RestResponseHandler;

// Sends the driver's own requests to the platform and registers who waits for each answer.
// Does not own the pending-request table. Driver thread only.
class RestClient {
public:
    // table may be null: then every send fails.
    explicit RestClient(PendingRestRequestHandler* table) : _pending(table) {}

    // Takes over request (also on failure); a request without message id gets a new one.
    // handler (not owned, may be null) gets the answer. The message id, or -1 when nothing
    // was sent.
    [[nodiscard]] int64_t send(RestRequest* request, RestResponseHandler* handler);

    PendingRestRequestHandler* getPendingRequests() const { return _pending; }

private:
    PendingRestRequestHandler* _pending;
};

}  // namespace tesk::driver
