/*
 * Keeps the three states consistent by having each setter write all three fields; only
 * setRestRequest fills two pointers, as a request is itself a message.
 */
#include "tesk/driver/CallContext.h"

#include "tesk/driver/RestRequest.h"

namespace tesk::driver {

void CallContext::setRestRequest(RestRequest* request) {
    _message = request;
    _restRequest = request;
    _timer = false;
}

void CallContext::setMessage(base::Message* message) {
    _message = message;
    _restRequest = nullptr;
    _timer = false;
}

void CallContext::setTimer(bool timer) {
    _message = nullptr;
    _restRequest = nullptr;
    _timer = timer;
}

void CallContext::clear() { setTimer(false); }

}  // namespace tesk::driver
