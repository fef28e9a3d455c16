#pragma once
#include <mosquitto.h>

#include <atomic>
#include <string>

#include "runner/MqttConnector.h"
#include "tesk/base/Message.h"
#include "tesk/base/Task.h"
#include "tesk/connector/MqttIn.h"
#include "tesk/connector/TransportFakes.h"

namespace tesk::testing {

// A task that is never started: its queue only collects what is sent to it.
class IdleTask : public base::Task {
public:
    explicit IdleTask(uint32_t capacity = 100) : Task(capacity) {}
    ~IdleTask() override { stop(); }

protected:
    void process(base::Message&) override {}
};

// A connector that talks to no broker, with an in task whose router keeps what arrives.
struct ConnectorHarness {
    explicit ConnectorHarness(const std::string& prefix = "p", int32_t port = 1883)
        : connector("127.0.0.1", port, prefix, "test.0", true) {
        in.setMessageRouter(&toDriver);
        connector.setMqttIn(&in);
    }
    // Hands the connector a message as the library would.
    void deliver(const std::string& topic, const std::string& payload) {
        mosquitto_message message{};
        message.topic = const_cast<char*>(topic.c_str());
        message.payload = const_cast<char*>(payload.data());
        message.payloadlen = static_cast<int>(payload.size());
        connector.on_message(&message);
    }

    CapturingRouter toDriver;
    connector::MqttIn in;
    runner::MqttConnector connector;
};

// Records the exit code the router asks for instead of ending the test program.
struct ExitRecorder {
    static std::atomic<int> code;
    static std::atomic<int> calls;
    static void record(int exitCode) {
        code.store(exitCode);
        calls.fetch_add(1);
    }
    static void reset() {
        code.store(-1);
        calls.store(0);
    }
};

}  // namespace tesk::testing
