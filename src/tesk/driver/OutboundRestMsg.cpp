/*
 * Frees the held request with its message, unless releaseRequest has handed it over and left null
 * behind.
 */
#include "tesk/driver/OutboundRestMsg.h"

#include "tesk/driver/RestRequest.h"

namespace tesk::driver {

OutboundRestMsg::~OutboundRestMsg() { delete _request; }

RestRequest* OutboundRestMsg::releaseRequest() {
    RestRequest* request = _request;
    _request = nullptr;
    return request;
}

}  // namespace tesk::driver
