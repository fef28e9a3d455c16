/*
 * Forwards the end of a peer's input through the driver's router, naming the socket and connection
 * it concerns.
 */
#include "tesk/connector/SocketInputEnded.h"

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/connector/SocketOutputEnd.h"
#include "tesk/driver/Driver.h"

namespace tesk::connector {

SocketInputEnded::~SocketInputEnded() = default;

void SocketInputEnded::execute(driver::Driver& driver) {
    base::MessageRouter* router = driver.getMessageRouter();
    if (router == nullptr) return;
    // Goes through the router instead of calling endOutput here, since answers to earlier requests
    // may still be waiting to be written.
    if (!router->send(new SocketOutputEnd(_socket, _connection), base::MessageQueue::msg_timeout_default,
                      base::MessageQueue::normal) &&
        base::Logger::isEnabled(base::Logger::DEBUG))
        base::Logger::debug("[SocketInputEnded::execute] the out task did not take the end of output\n");
}

}  // namespace tesk::connector
