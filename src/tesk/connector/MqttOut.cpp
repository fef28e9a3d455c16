/*
 * Logs each request at debug level and publishes it through the sender, holding the calling thread
 * until a send returns 0 or the attempts run out.
 */
#include "tesk/connector/MqttOut.h"

#include <chrono>
#include <thread>

#include "tesk/base/Logger.h"
#include "tesk/connector/MqttSender.h"
#include "tesk/driver/Request.h"

namespace tesk::connector {

using base::Logger;

MqttOut::MqttOut() = default;

MqttOut::~MqttOut() { stop(); }

void MqttOut::processRequest(driver::Request& request) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MqttOut::processRequest] write [%s]\n", request.toLogString().c_str());
    // Loaded once, so every attempt for this request uses the same sender.
    MqttSender* sender = _sender.load();
    if (sender == nullptr) return;

    int32_t result = 0;
    // The first try counts too: with maxRetries 30 there are up to 31 sends, and as the last
    // failure also pauses, a lost message costs 31 pauses.
    for (int32_t attempt = 0; attempt <= maxRetries; ++attempt) {
        if (attempt > 0 && Logger::isEnabled(Logger::DEBUG))
            Logger::debug("[OUT] MQTT send failed (%ld) - retrying (%ld/%ld)\n", static_cast<long>(result),
                          static_cast<long>(attempt), static_cast<long>(maxRetries));
        result = sender->send(&request);
        if (result == 0) return;
        pauseAfterFailure();
    }
    if (Logger::isEnabled(Logger::WARN))
        Logger::warning("[OUT] failed to send MQTT message after %ld retries - message lost: %s\n",
                        static_cast<long>(maxRetries), request.toLogString().c_str());
}

void MqttOut::pauseAfterFailure() { std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs)); }

}  // namespace tesk::connector
