#pragma once
#include <mosquittopp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tesk/connector/MqttSender.h"

namespace tesk::base {
class MessageQueue;
}
namespace tesk::connector {
class MqttIn;
}
namespace tesk::driver {
class Request;
}

namespace tesk::runner {

// The runner's MQTT client in both MQTT run modes. It subscribes to <prefix>/request/# (and the
// throttle topic), turns each message into a request for the driver through the MQTT in task,
// publishes what the MQTT out task hands it (it is that task's sender) on <prefix>/response or
// <prefix>/event, and throttles the driver while too many publications are unconfirmed.
//
// The network loop runs either on the out task's thread (a loop queue is set: every empty
// request in that queue runs one loop step and posts the next) or on the library's own thread.
// Callbacks run on whichever thread runs the loop; send runs on the out task's thread.
//
// A broker that cannot be reached is tried again with a growing pause (1 s doubling up to 10 s),
// also when it was down at start; what is published meanwhile at QoS 1 or 2 is kept by the
// client (in memory) and sent once it is connected.
//
// A request that a database task keeps until it is published (RestRequest::getDatabaseId) is
// published at QoS 1 at least, and the published listener is told its id once the broker has
// acknowledged it, or at once when it is not to be published at all. In the message-driven loop a step waits up to 100 ms
// for traffic, and wakeLoop cuts that wait short when the out task has something to publish.
class MqttConnector : public mosqpp::mosquittopp, public connector::MqttSender {
public:
    static const std::string sUrlPrefix;  // "/~"
    // QoS of subscriptions and of publications whose request names none.
    static constexpr int32_t defaultQos = 1;
    // The longest wait of one message-driven loop step.
    static constexpr int32_t loopStepMs = 100;
    // Pauses between connection attempts: the first, and the bound of the doubling.
    static constexpr int32_t firstRetryMs = 1000;
    static constexpr int32_t maxRetryMs = 10000;
    // Larger payloads are refused unread: the bound of the socket transport's objects.
    static const size_t maxPayloadSize;
    // How the process ends (refused login, lost broker without a driver to stop); replaced in
    // tests.
    using ExitFunction = void (*)(int code);

    // The topics are built from the prefix (an empty one is warned about); a port outside 1 to
    // 65535 becomes 1883. Nothing connects yet.
    MqttConnector(const std::string& host, int32_t port, const std::string& prefix, const std::string& clientId,
                  bool cleanStart);
    // Disconnects and stops the library's thread when it was used.
    ~MqttConnector() override;

    // The library name after its last "/", without a leading "lib", cut before its last
    // "_driver", and ".0": ZOV_driver gives ZOV.0.
    [[nodiscard]] static std::string makeMqttClientId(const std::string& libraryName);
    // The client id of a runner with this prefix: the id itself for the empty prefix, else the
    // id, "@" and the prefix, so that runners with different prefixes share a broker.
    [[nodiscard]] static std::string clientIdForPrefix(const std::string& clientId, const std::string& prefix);

    // ---- set up on the main thread before initMqtt -----------------------------------------

    // Empty texts mean none. The password is kept only until initMqtt hands it to the library.
    void setCredentials(const std::string& user, const std::string& password);
    void setTerminateOnDisconnect(bool on) { _terminateOnDisconnect.store(on); }
    void setThrottleTopic(const std::string& topic) { _throttleTopic = topic; }
    // Not owned; incoming requests and throttle requests go through it.
    void setMqttIn(connector::MqttIn* in) { _mqttIn = in; }
    // Not owned; set: the loop runs on the queue's task (message-driven), null: on the
    // library's thread.
    void setLoopQueue(base::MessageQueue* queue) { _loopQueue = queue; }
    base::MessageQueue* getLoopQueue() const { return _loopQueue; }
    void setExitFunction(ExitFunction exitFunction) { _exit = exitFunction; }
    // Told the database id of each kept request that is done with; on the thread of the
    // confirmation (the loop's) or of send. It must not wait long: the loop waits meanwhile.
    using PublishedListener = std::function<void(int64_t databaseId)>;
    void setPublishedListener(PublishedListener listener) { _publishedListener = std::move(listener); }
    // Told true when a connection to the broker is made and false when one is lost, in that
    // order; on the loop's thread. It must not wait long.
    using ConnectionListener = std::function<void(bool connected)>;
    void setConnectionListener(ConnectionListener listener) { _connectionListener = std::move(listener); }

    // Hands over the credentials and connects; then posts the first loop request (loop queue)
    // or starts the library's thread, ending the process with 1 when that fails. A broker that
    // cannot be reached now is tried again in the background.
    void initMqtt(int32_t keepAliveSeconds, int32_t mqttLogLevel);

    // Waits until the broker accepted a connection once; false after the timeout. Any thread.
    [[nodiscard]] bool waitConnected(std::chrono::milliseconds timeout);

    // Something was queued for the out task: a message-driven loop step waiting for traffic
    // returns at once. Cheap when a wake-up is already pending; nothing without loop queue.
    // Any thread.
    void wakeLoop();

    // ---- out task -----------------------------------------------------------------------

    // A loop request runs one loop step; any other request is published on its topic.
    // 0 for success (also for a failed publication while the QoS is not 0).
    [[nodiscard]] int32_t send(driver::Request* request) override;

    // The publish window (from the driver's router, any thread). low >= high switches it off.
    void setMinMaxMsgCount(int32_t low, int32_t high);

    // True when nothing published waits for its confirmation, or when there is no connection
    // that could still deliver it. Any thread.
    [[nodiscard]] bool isIdle();
    // Publications at QoS 1 or 2 that the client keeps until the broker confirms them,
    // also those made while there was no connection. Any thread.
    [[nodiscard]] int64_t getUnconfirmedCount();

    // ---- library callbacks (on the loop's thread) --------------------------------------------

    void on_connect(int rc) override;
    void on_disconnect(int rc) override;
    void on_publish(int mid) override;
    void on_message(const struct mosquitto_message* message) override;
    void on_subscribe(int mid, int qosCount, const int* grantedQos) override;
    void on_unsubscribe(int mid) override;
    void on_log(int level, const char* text) override;
    void on_error() override;

    // ---- parts, public for their tests -------------------------------------------------------

    // "/~" + the topic's rest after the request topic; empty (warned) for another topic.
    [[nodiscard]] std::string topicToUrl(const std::string& topic) const;
    // The empty REST request that stands for one loop step; read only.
    [[nodiscard]] static bool isLoopRequest(const driver::Request& request);
    // Window bookkeeping of one successful publication and of one confirmation: 1 when the
    // driver is to be throttled now, 2 when released, 0 otherwise.
    int32_t trackPublished(int32_t mid);
    int32_t trackConfirmed(int32_t mid);
    // After a transition (1 or 2) the driver is sent the window's current state: throttle "1"
    // or "0"; 0 does nothing.
    void handleThreshold(int32_t result);
    // The warning line of a loop step's result.
    static void fallbackThread(int32_t result, int errorNumber);
    const std::string& getRequestTopic() const { return _requestTopic; }
    const std::string& getResponseTopic() const { return _responseTopic; }
    const std::string& getEventTopic() const { return _eventTopic; }
    int32_t getPort() const { return _port; }

    // Keep-alive actually used for a requested one: at least 60 s.
    [[nodiscard]] static int32_t effectiveKeepAlive(int32_t requested) { return requested < 60 ? 60 : requested; }

private:
    using Clock = std::chrono::steady_clock;

    // The first attempt; the result of the library's connect call.
    int connectToBroker(int32_t keepAliveSeconds);
    // Library's thread: starts it, ending the process with 1 when it cannot start.
    void startLibraryLoop();
    // Library's thread, broker not reached at start: tries again until it is, then starts the
    // library's loop, which reconnects by itself from then on.
    void retryConnectAsync();
    void loopOnce();
    // Message-driven loop: writes what is queued for the broker at once, as a loop step would.
    void writeNow();
    // Message-driven loop without connection: one attempt when it is due, else a wait for it
    // that a wake-up cuts short.
    void reconnectStep();
    // Waits up to timeoutMs for the socket (when not -1) or a wake-up; takes the wake-up.
    void waitForTraffic(int fd, int32_t timeoutMs);
    void postLoopRequest();
    void sendThrottleRequest(const std::string& text);
    // One line per failed attempt, with the pause before the next; doubles that pause.
    void noteFailedAttempt(const char* what, int rc, int errorNumber);
    // Whether a plain TCP connection to the broker's address is accepted now.
    [[nodiscard]] bool brokerAcceptsConnections() const;
    // Under the window mutex.
    int32_t trackPublishedLocked(int32_t mid);
    void notifyPublished(int64_t databaseId);

    std::string _requestTopic;
    std::string _responseTopic;
    std::string _eventTopic;
    std::string _throttleTopic;
    connector::MqttIn* _mqttIn = nullptr;
    base::MessageQueue* _loopQueue = nullptr;
    int32_t _qos = defaultQos;
    std::string _host;
    int32_t _port;
    std::string _user;
    std::string _password;
    std::atomic<bool> _terminateOnDisconnect{false};
    std::atomic<int32_t> _mqttLogLevel{0};
    std::atomic<bool> _connected{false};
    std::atomic<bool> _libThread{false};
    bool _libInited = false;
    std::string _clientId;
    ExitFunction _exit;
    int32_t _keepAlive = 60;

    // The message-driven loop's wake-up: an eventfd, and whether a wake-up is pending on it.
    int _wakeFd = -1;
    std::atomic<bool> _wakePending{false};
    // The message-driven loop's retry schedule (loop thread only) and last loop result.
    Clock::time_point _nextAttempt{};
    int32_t _retryMs = firstRetryMs;
    int32_t _lastLoopResult = 0;

    // Library's thread: the retries before the first connection.
    std::thread _connectThread;
    std::mutex _stateMutex;  // guards what follows
    std::condition_variable _stateChanged;
    bool _stopConnecting = false;
    bool _everConnected = false;
    // One error per process for a connection the broker took away while staying reachable.
    std::atomic<bool> _takeoverReported{false};
    // Cleared once a lost connection ends the process.
    std::atomic<bool> _reconnect{true};

    std::mutex _windowMutex;  // guards what follows
    int32_t _low = 0;
    int32_t _high = 0;
    bool _throttled = false;
    // What the driver was last told, and whether a thread is telling it now.
    bool _deliveredThrottled = false;
    bool _delivering = false;
    bool _redeliver = false;
    std::set<int32_t> _pending;
    int64_t _unconfirmed = 0;
    // Kept requests published and not yet acknowledged: message id -> database id.
    std::map<int32_t, int64_t> _awaited;

    PublishedListener _publishedListener;
    ConnectionListener _connectionListener;
};

}  // namespace tesk::runner
