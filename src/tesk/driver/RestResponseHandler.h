#pragma once
#include <set>

namespace tesk::driver {

class PendingRestRequestHandler;
class RestRequest;

// Receives the platform's answer to a request that the driver sent with RestClient::send.
// The pending-request table does not own its handlers; a handler that dies first takes
// itself out of every table that still waits on its behalf, so no answer reaches it after.
// Driver thread only.
class RestResponseHandler {
public:
    RestResponseHandler() = default;
    // A copy waits for nothing: registrations belong to the handler they were made for.
    RestResponseHandler(const RestResponseHandler&) {}
    RestResponseHandler& operator=(const RestResponseHandler&) { return *this; }
    virtual ~RestResponseHandler();

    // The answer whose message id matched; the request stays with the caller. Does nothing
    // in the base.
    virtual void handleMsg(RestRequest& response);

private:
    friend class PendingRestRequestHandler;
    // The tables that hold entries for this handler.
    std::set<PendingRestRequestHandler*> _tables;
};

}  // namespace tesk::driver
