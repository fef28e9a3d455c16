#pragma once
#include <atomic>
#include <cstdint>

#include "tesk/connector/OutBase.h"

namespace tesk::connector {

class MqttSender;

// The out task of the MQTT-Tesk mode: publishes every request through its sender, retrying a
// failed publication up to maxRetries times with a pause between attempts; a request that still
// fails is dropped with a warning. Without sender every request is dropped.
class MqttOut : public OutBase {
public:
    static constexpr int32_t maxRetries = 30;
    static constexpr int32_t retryPauseMs = 1000;

    MqttOut();
    ~MqttOut() override;

    // The sender is not owned; set once, before the task starts (null: drop every request).
    void setSender(MqttSender* sender) { _sender.store(sender); }
    MqttSender* getSender() const { return _sender.load(); }

protected:
    void processRequest(driver::Request& request) override;
    // The pause after each failed attempt: retryPauseMs on the out task's thread, during which
    // nothing else leaves.
    virtual void pauseAfterFailure();

private:
    std::atomic<MqttSender*> _sender{nullptr};
};

}  // namespace tesk::connector
