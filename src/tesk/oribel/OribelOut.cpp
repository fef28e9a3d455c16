/*
 * Narrows and rewrites requests, then leaves the publishing to MqttOut::processRequest.
 */
#include "tesk/oribel/OribelOut.h"

#include "tesk/base/Logger.h"
#include "tesk/driver/RestRequest.h"

namespace tesk::oribel {

using base::Logger;

OribelOut::OribelOut() = default;

// Stops here because, once this body ends, virtual calls no longer reach this class's
// processRequest.
OribelOut::~OribelOut() { stop(); }

void OribelOut::processRequest(driver::Request& request) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[OribelOut::processRest] write [%s]\n", request.toLogString().c_str());
    auto* rest = dynamic_cast<driver::RestRequest*>(&request);
    if (rest == nullptr) return;
    // Changes the caller's request object itself, which keeps the new method afterwards.
    if (rest->getMethod() == driver::RestRequest::DELETE) rest->setMethod(driver::RestRequest::PUT);
    MqttOut::processRequest(*rest);
}

}  // namespace tesk::oribel
