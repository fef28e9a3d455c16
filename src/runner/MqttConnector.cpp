#include "runner/MqttConnector.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "runner/ErrorText.h"
#include "runner/ProcessExit.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/connector/MqttIn.h"
#include "tesk/connector/Socket.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/RequestFactory.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/driver/ThrottleRequest.h"
#include "tesk/json/Value.h"
#include "tesk/util/Redact.h"

namespace tesk::runner {

using base::Logger;
using base::MessageQueue;

const std::string MqttConnector::sUrlPrefix = "/~";
const size_t MqttConnector::maxPayloadSize = connector::Socket::maxObjectSize;

namespace {
constexpr const char* kSource = "MqttConnector";

int32_t validPort(int32_t port) { return port >= 1 && port <= 65535 ? port : 1883; }

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}
}  // namespace

MqttConnector::MqttConnector(const std::string& host, int32_t port, const std::string& prefix,
                             const std::string& clientId, bool cleanStart)
    : mosqpp::mosquittopp(clientId.c_str(), cleanStart),
      _host(host),
      _port(validPort(port)),
      _clientId(clientId),
      _exit(&exitNow) {
    if (Logger::isEnabled(Logger::DEBUG)) {
        Logger::debug("[%s:%d][%s]Enter %s:%d -> %s\n", kSource, __LINE__, "MqttConnector::MqttConnector",
                      host.c_str(), static_cast<int>(port), prefix.c_str());
        Logger::debug("[%s:%d][%s]Log level: %d\n", kSource, __LINE__, "MqttConnector::MqttConnector",
                      static_cast<int>(Logger::_logLevel.load()));
    }
    if (prefix.empty() && Logger::isEnabled(Logger::WARN))
        Logger::warning("[%s:%d][%s]mqttPrefix is empty\n", kSource, __LINE__, "MqttConnector::MqttConnector");
    if (_port != port && Logger::isEnabled(Logger::INFO))
        Logger::info("[MqttConnector::MqttConnector] port %d\n", static_cast<int>(_port));
    _requestTopic = prefix + "/request";
    _responseTopic = prefix + "/response";
    _eventTopic = prefix + "/event";
}

MqttConnector::~MqttConnector() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::~MqttConnector] Enter\n");
    {
        std::lock_guard<std::mutex> lock(_stateMutex);
        _stopConnecting = true;
    }
    _stateChanged.notify_all();
    if (_connectThread.joinable()) _connectThread.join();
    // Our own disconnect is no lost broker.
    _terminateOnDisconnect.store(false);
    disconnect();
    if (_libThread.load()) loop_stop(false);
    if (_wakeFd >= 0) (void)::close(_wakeFd);
    wipe(_password);
    if (_libInited) mosqpp::lib_cleanup();
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::~MqttConnector]Leave\n");
}

std::string MqttConnector::makeMqttClientId(const std::string& libraryName) {
    std::string name = libraryName;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
    const size_t driver = name.rfind("_driver");
    if (driver != std::string::npos) name.erase(driver);
    return name + ".0";
}

std::string MqttConnector::clientIdForPrefix(const std::string& clientId, const std::string& prefix) {
    return prefix.empty() ? clientId : clientId + "@" + prefix;
}

void MqttConnector::setCredentials(const std::string& user, const std::string& password) {
    _user = user;
    wipe(_password);
    _password = password;
}

void MqttConnector::initMqtt(int32_t keepAliveSeconds, int32_t mqttLogLevel) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::initMqtt]Enter\n");
    _mqttLogLevel.store(mqttLogLevel);
    mosqpp::lib_init();
    _libInited = true;
    int rc = username_pw_set(_user.empty() ? nullptr : _user.c_str(), _password.empty() ? nullptr : _password.c_str());
    // The library keeps its own copy for every reconnect.
    wipe(_password);
    if (rc != 0)
        Logger::warning("[MQTT] %s: %s (%ld)\n", "username_pw_set", mosqpp::strerror(rc), static_cast<long>(rc));
    if (_loopQueue != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::initMqtt] starting without pthreads \n");
        _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_wakeFd < 0)
            Logger::warning("[MqttConnector::initMqtt] no wake-up for the loop (%s): answers may wait %d ms\n",
                            errorText(errno).c_str(), static_cast<int>(loopStepMs));
        // The out task's thread runs the loop, but the driver's thread may still reach the
        // client: the library must lock.
        threaded_set(true);
        if (connectToBroker(keepAliveSeconds) != 0) _nextAttempt = Clock::now() + std::chrono::milliseconds(_retryMs);
        postLoopRequest();
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::initMqtt] starting WITH pthreads \n");
    // The library's own reconnects after a lost connection pause as the first attempts do.
    reconnect_delay_set(firstRetryMs / 1000, maxRetryMs / 1000, true);
    if (connectToBroker(keepAliveSeconds) == 0) {
        startLibraryLoop();
        return;
    }
    // The library's loop never tries again after a first connect that failed at once.
    _connectThread = std::thread([this] { retryConnectAsync(); });
}

void MqttConnector::startLibraryLoop() {
    const int rc = loop_start();
    if (rc != 0) {
        Logger::warning("[MQTT] %s: %s (%ld)\n", "loop_start", mosqpp::strerror(rc), static_cast<long>(rc));
        Logger::error("Fatal: Cannot start driver due to MQTT error!\n");
        _exit(1);
        return;
    }
    _libThread.store(true);
}

void MqttConnector::retryConnectAsync() {
    const std::string host = _host.empty() ? "127.0.0.1" : _host;
    _retryMs = firstRetryMs;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(_stateMutex);
            if (_stateChanged.wait_for(lock, std::chrono::milliseconds(_retryMs), [this] { return _stopConnecting; }))
                return;
        }
        int rc;
        int errorNumber;
        {
            // No publication may reach the new socket before the CONNECT, and none may find the
            // library half started.
            std::lock_guard<std::mutex> lock(_windowMutex);
            rc = connect_async(host.c_str(), _port, _keepAlive);
            errorNumber = errno;
            if (rc == 0) startLibraryLoop();
        }
        if (rc == 0) return;
        noteFailedAttempt("connect_async", rc, errorNumber);
    }
}

int MqttConnector::connectToBroker(int32_t keepAliveSeconds) {
    const std::string host = _host.empty() ? "127.0.0.1" : _host;
    _keepAlive = effectiveKeepAlive(keepAliveSeconds);
    int rc;
    const char* what;
    if (_loopQueue != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::connectToBroker] synchronous connect\n");
        what = "connect";
        rc = connect(host.c_str(), _port, _keepAlive);
    } else {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::connectToBroker] asynchronous connect\n");
        what = "connect_async";
        rc = connect_async(host.c_str(), _port, _keepAlive);
    }
    if (rc != 0) Logger::warning("[MQTT] %s: %s (%ld)\n", what, mosqpp::strerror(rc), static_cast<long>(rc));
    return rc;
}

void MqttConnector::noteFailedAttempt(const char* what, int rc, int errorNumber) {
    // The library's text for a failed system call is that of errno, which later calls change.
    const std::string reason = rc == MOSQ_ERR_ERRNO ? errorText(errorNumber) : std::string(mosqpp::strerror(rc));
    _retryMs = std::min(_retryMs * 2, maxRetryMs);
    Logger::warning("[MqttConnector] %s to MQTT %s:%d failed: %s - next attempt in %ld s\n", what, _host.c_str(),
                    static_cast<int>(_port), reason.c_str(), static_cast<long>(_retryMs / 1000));
}

bool MqttConnector::waitConnected(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_stateMutex);
    return _stateChanged.wait_for(lock, timeout, [this] { return _everConnected; });
}

void MqttConnector::wakeLoop() {
    if (_wakeFd < 0 || _wakePending.exchange(true, std::memory_order_acq_rel)) return;
    const uint64_t one = 1;
    (void)!::write(_wakeFd, &one, sizeof one);
}

void MqttConnector::postLoopRequest() {
    if (_loopQueue == nullptr) return;
    if (!_loopQueue->send(new driver::RestRequest(), MessageQueue::msg_timeout_default, MessageQueue::normal))
        Logger::error("[MqttConnector::initMqtt] could not start loop\n");
}

int32_t MqttConnector::send(driver::Request* request) {
    if (request == nullptr) return 0;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[MqttConnector::send]Enter\n");
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MqttConnector::send] %s \n", request->toLogString().c_str());
    if (_loopQueue != nullptr && isLoopRequest(*request)) {
        loopOnce();
        return 0;
    }
    auto* rest = dynamic_cast<driver::RestRequest*>(request);
    const int64_t databaseId = rest != nullptr ? rest->getDatabaseId() : 0;
    std::string content;
    std::string topic;
    if (!request->prepare(_eventTopic, _responseTopic, content, topic)) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MqttConnector::send] cannot send message, unhandled type");
        notifyPublished(databaseId);
        return 0;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MqttConnector::send]Topic: %s, Content: '%s'\n", topic.c_str(),
                      content.empty() ? "" : request->toLogString().c_str());
    if (content.empty()) {
        notifyPublished(databaseId);
        return 0;
    }
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[MqttConnector::send]Topic: %s\n", topic.c_str());

    int qos = request->getQos() >= 0 ? request->getQos() : _qos;
    // Only the broker's acknowledgement tells that a kept request has arrived.
    if (databaseId != 0 && qos < 1) qos = 1;
    int mid = 0;
    int rc;
    int32_t window = 0;
    bool kept = false;
    {
        // Held across publish so that the confirmation, which takes this lock on the loop's
        // thread, always finds the id already tracked. publish itself never calls back: the
        // client runs in threaded mode in both loop variants.
        std::lock_guard<std::mutex> lock(_windowMutex);
        rc = publish(&mid, topic.c_str(), static_cast<int>(content.size()), content.data(), qos, false);
        // Without connection the client still keeps a publication at QoS 1 or 2 and sends it
        // once connected: it waits for its confirmation like any other.
        if (rc == 0 || (qos > 0 && rc == MOSQ_ERR_NO_CONN)) {
            kept = true;
            if (qos > 0) ++_unconfirmed;
            window = trackPublishedLocked(mid);
            if (databaseId != 0) _awaited[mid] = databaseId;
        }
    }
    if (databaseId != 0 && !kept) {
        // The client refused it for good (size, topic, memory): nothing will confirm it.
        Logger::warning("[MqttConnector::send] not published - err (%ld) %s ; topic: %s\n", static_cast<long>(rc),
                        mosqpp::strerror(rc), topic.c_str());
        notifyPublished(databaseId);
    }
    // The message-driven loop runs on this thread: the publication leaves now rather than at
    // the next loop step, after a round through the queue and the wait for the socket.
    if (rc == 0 && _loopQueue != nullptr && socket() >= 0) writeNow();
    handleThreshold(window);
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[MqttConnector::sent]result = %d for MsgID: %d with Topic: %s\n", rc, mid, topic.c_str());
    if (rc == 0) return 0;
    if (_qos != 0) return 0;
    if (rest != nullptr && !rest->isFastPath() && Logger::isEnabled(Logger::WARN))
        Logger::warning("[MqttConnector::send] failed to publish - err (%ld) %s ; msg: %s\n", static_cast<long>(rc),
                        mosqpp::strerror(rc), rest->toLogString().c_str());
    return rc;
}

bool MqttConnector::isLoopRequest(const driver::Request& request) {
    const auto* rest = dynamic_cast<const driver::RestRequest*>(&request);
    if (rest == nullptr) return false;
    return rest->getMsgId() == -1 && rest->getReqId() == -1 && rest->getMethod() == driver::RestRequest::NO_METHOD &&
           rest->getUri().isEmpty() && (!rest->hasBody() || rest->getBody().isEmpty());
}

void MqttConnector::loopOnce() {
    if (_loopQueue == nullptr) return;
    const int fd = socket();
    if (fd < 0) {
        reconnectStep();
        postLoopRequest();
        return;
    }
    // The library's own wait could not see what the out task has queued: wait here, for the
    // socket or a wake-up, and let the library do the reading and writing without waiting.
    waitForTraffic(fd, loopStepMs);
    const int rc = loop(0, 1);
    const int errorNumber = errno;
    // A lasting condition is reported when it begins, not at every step.
    if (rc != _lastLoopResult) fallbackThread(rc, errorNumber);
    _lastLoopResult = rc;
    if (rc != 0) {
        if (socket() < 0) {
            // The library's own thread reconnects by itself; here the loop must, or the client
            // would stay deaf and mute after the broker went away once.
            _nextAttempt = Clock::now() + std::chrono::milliseconds(_retryMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
    }
    postLoopRequest();
}

void MqttConnector::writeNow() {
    const int rc = loop_write(1);
    const int errorNumber = errno;
    if (rc == 0) return;
    if (rc != _lastLoopResult) fallbackThread(rc, errorNumber);
    _lastLoopResult = rc;
    // The library has closed the socket: the next loop step reconnects after the pause.
    if (socket() < 0) _nextAttempt = Clock::now() + std::chrono::milliseconds(_retryMs);
}

void MqttConnector::reconnectStep() {
    const Clock::time_point now = Clock::now();
    if (!_reconnect.load() || now < _nextAttempt) {
        const auto left = _reconnect.load()
                              ? std::chrono::duration_cast<std::chrono::milliseconds>(_nextAttempt - now).count()
                              : int64_t{loopStepMs};
        waitForTraffic(-1, static_cast<int32_t>(std::min<int64_t>(left + 1, loopStepMs)));
        return;
    }
    const int rc = reconnect();
    const int errorNumber = errno;
    if (rc == 0) return;
    noteFailedAttempt("connect", rc, errorNumber);
    _nextAttempt = Clock::now() + std::chrono::milliseconds(_retryMs);
}

void MqttConnector::waitForTraffic(int fd, int32_t timeoutMs) {
    pollfd fds[2];
    nfds_t count = 0;
    if (_wakeFd >= 0) fds[count++] = pollfd{_wakeFd, POLLIN, 0};
    if (fd >= 0) fds[count++] = pollfd{fd, static_cast<short>(POLLIN | (want_write() ? POLLOUT : 0)), 0};
    if (count == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    (void)::poll(fds, count, timeoutMs);
    if (_wakeFd < 0 || (fds[0].revents & POLLIN) == 0) return;
    uint64_t wakeUps = 0;
    (void)!::read(_wakeFd, &wakeUps, sizeof wakeUps);
    // Cleared before the next loop request is queued: whatever is sent from now on either
    // lies before that request in the queue or wakes the next wait.
    _wakePending.store(false, std::memory_order_release);
}

void MqttConnector::fallbackThread(int32_t result, int errorNumber) {
    if (result == 0 || !Logger::isEnabled(Logger::WARN)) return;
    switch (result) {
        case 1:
            Logger::warning("[MqttConnector::fallbackThread] An out of memory condition occurred.\n");
            break;
        case 2:
            Logger::warning("[MqttConnector::fallbackThread] There is a protocol error communicating with the broker.\n");
            break;
        case 3:
            Logger::warning("[MqttConnector::fallbackThread] The input parameters were invalid.\n");
            break;
        case 4:
            Logger::warning("[MqttConnector::fallbackThread] The client isn\xE2\x80\x99t connected to a broker.\n");
            break;
        case 7:
            Logger::warning("[MqttConnector::fallbackThread] The connection to the broker was lost.\n");
            break;
        case 14:
            Logger::warning("[MqttConnector::fallbackThread] syscall error (%ld): %s\n", 14L,
                            errorText(errorNumber).c_str());
            break;
        default:
            Logger::warning("[MqttConnector::fallbackThread] unknown loop() result code: %ld\n",
                            static_cast<long>(result));
            break;
    }
}

std::string MqttConnector::topicToUrl(const std::string& topic) const {
    if (topic.compare(0, _requestTopic.size(), _requestTopic) != 0) {
        if (Logger::isEnabled(Logger::WARN))
            Logger::warning("[MqttConnector::topicToUrl] url does not start with correct prefix \n");
        return std::string();
    }
    std::string url = sUrlPrefix + topic.substr(_requestTopic.size());
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MqttConnector::topicToUrl] topic: %s, url: %s \n", topic.c_str(), url.c_str());
    return url;
}

void MqttConnector::sendThrottleRequest(const std::string& text) {
    if (_mqttIn == nullptr) {
        Logger::warning("[MqttConnector::on_message] failed to send throttle message\n");
        return;
    }
    if (_mqttIn->send(new driver::ThrottleRequest(text), MessageQueue::msg_timeout_default, MessageQueue::syncResp)) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_message] Msg sent\n");
    } else {
        Logger::warning("[MqttConnector::on_message] failed to send throttle message\n");
    }
}

void MqttConnector::setMinMaxMsgCount(int32_t low, int32_t high) {
    int32_t window = 0;
    {
        std::lock_guard<std::mutex> lock(_windowMutex);
        _low = low;
        _high = high;
        if (_low >= _high) {
            _pending.clear();
            // Switching the window off must not leave the driver throttled.
            if (_throttled) {
                _throttled = false;
                window = 2;
            }
        } else if (_throttled && static_cast<int64_t>(_pending.size()) < _low) {
            _throttled = false;
            window = 2;
        }
    }
    handleThreshold(window);
}

int32_t MqttConnector::trackPublished(int32_t mid) {
    std::lock_guard<std::mutex> lock(_windowMutex);
    return trackPublishedLocked(mid);
}

int32_t MqttConnector::trackPublishedLocked(int32_t mid) {
    if (_low >= _high) return 0;
    _pending.insert(mid);
    if (!_throttled && static_cast<int64_t>(_pending.size()) > _high) {
        _throttled = true;
        return 1;
    }
    return 0;
}

void MqttConnector::notifyPublished(int64_t databaseId) {
    if (databaseId != 0 && _publishedListener) _publishedListener(databaseId);
}

int32_t MqttConnector::trackConfirmed(int32_t mid) {
    std::lock_guard<std::mutex> lock(_windowMutex);
    if (_unconfirmed > 0) --_unconfirmed;
    // A confirmation of a publication made before the window was on is no pending id.
    if (_low >= _high || _pending.erase(mid) == 0) return 0;
    if (_throttled && static_cast<int64_t>(_pending.size()) < _low) {
        _throttled = false;
        return 2;
    }
    return 0;
}

void MqttConnector::handleThreshold(int32_t result) {
    if (result != 1 && result != 2) return;
    // The transition was decided under the window mutex, but the request is sent without it,
    // and the send thread and the library's thread may both get here: one of them at a time
    // delivers the window's current state until the driver has the latest, so that a release
    // can never be overtaken by the throttle before it.
    for (;;) {
        bool throttle;
        {
            std::lock_guard<std::mutex> lock(_windowMutex);
            if (_delivering) {
                _redeliver = true;
                return;
            }
            if (_deliveredThrottled == _throttled) return;
            _delivering = true;
            throttle = _throttled;
        }
        sendThrottleRequest(throttle ? "1" : "0");
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("[MqttConnector::send]%s Threshold for publishing is reached\n", throttle ? "High" : "Low");
        std::lock_guard<std::mutex> lock(_windowMutex);
        _deliveredThrottled = throttle;
        _delivering = false;
        const bool again = _redeliver;
        _redeliver = false;
        if (!again && _deliveredThrottled == _throttled) return;
    }
}

bool MqttConnector::isIdle() {
    if (!_connected.load()) return true;
    std::lock_guard<std::mutex> lock(_windowMutex);
    return _unconfirmed == 0;
}

int64_t MqttConnector::getUnconfirmedCount() {
    std::lock_guard<std::mutex> lock(_windowMutex);
    return _unconfirmed;
}

void MqttConnector::on_connect(int rc) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_connect]Enter\n");
    if (rc != 0) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("[MqttConnector::on_connect]Error %d\n", rc);
        bool started;
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            started = _everConnected;
        }
        // Only "server unavailable" (3) may pass; a refused protocol, id or login stays refused,
        // and a transport that cannot start is a start that fails.
        if (!started && rc != 3) {
            Logger::error("[MqttConnector::on_connect] MQTT %s:%d refused client id '%s': %s\n", _host.c_str(),
                          static_cast<int>(_port), _clientId.c_str(), mosqpp::connack_string(rc));
            _exit(1);
        }
        return;
    }
    _connected.store(true);
    _retryMs = firstRetryMs;
    {
        std::lock_guard<std::mutex> lock(_stateMutex);
        _everConnected = true;
    }
    _stateChanged.notify_all();
    // Answers are small packets that follow the acknowledgement of their request: without
    // TCP_NODELAY each would wait for the broker's delayed ACK. Set on every (re)connect, since
    // each one has a new socket.
    const int fd = socket();
    const int on = 1;
    if (fd >= 0) (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string topic = _requestTopic + "/#";
    int result = subscribe(nullptr, topic.c_str(), _qos);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_connect] %s\n", topic.c_str());
    if (result == 0) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("connection to MQTT established to %s:%d\n", _host.c_str(), static_cast<int>(_port));
    } else {
        Logger::warning("connection to MQTT failed to %s:%d : %s (%ld)\n", _host.c_str(), static_cast<int>(_port),
                        mosqpp::strerror(result), static_cast<long>(result));
    }
    if (_throttleTopic.empty()) return;
    result = subscribe(nullptr, _throttleTopic.c_str(), _qos);
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_connect] %s\n", _throttleTopic.c_str());
    if (result != 0)
        Logger::warning("connection to MQTT failed to %s:%d : %s (%ld) for topic : %s\n", _host.c_str(),
                        static_cast<int>(_port), mosqpp::strerror(result), static_cast<long>(result),
                        _throttleTopic.c_str());
}

void MqttConnector::on_disconnect(int rc) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_disconnect]Enter rc=%d\n", rc);
    // A connection attempt that failed lost nothing: the broker is tried again, also in the
    // run mode that ends with a lost connection.
    if (!_connected.exchange(false)) return;
    // A broker that goes down stops listening before it closes its connections; one that closes
    // ours and still listens has most likely handed our client id to another client.
    if (rc == MOSQ_ERR_CONN_LOST && !_takeoverReported.load() && brokerAcceptsConnections() &&
        !_takeoverReported.exchange(true))
        Logger::error("[MqttConnector::on_disconnect] MQTT %s:%d closed the connection of client id '%s' while it "
                      "still accepts connections: another client has most likely taken that id\n",
                      _host.c_str(), static_cast<int>(_port), _clientId.c_str());
    if (!_terminateOnDisconnect.load()) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("lost connection to MQTT %s:%d\n", _host.c_str(), static_cast<int>(_port));
        return;
    }
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("lost connection to MQTT %s:%d - terminating now\n", _host.c_str(), static_cast<int>(_port));
    // No reconnect while the process ends: a new connection would take the client id back from
    // whoever has it now. The library's thread is kept waiting rather than stopped, so that
    // nothing is torn down under the shutdown.
    _reconnect.store(false);
    if (_libThread.load()) reconnect_delay_set(86400, 86400, false);
    base::MessageRouter* router = _mqttIn != nullptr ? _mqttIn->getMessageRouter() : nullptr;
    if (router == nullptr ||
        !router->send(new driver::ControlMessage_terminate(), MessageQueue::msg_timeout_default, MessageQueue::normal))
        _exit(0);
}

bool MqttConnector::brokerAcceptsConnections() const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string host = _host.empty() ? "127.0.0.1" : _host;
    if (::getaddrinfo(host.c_str(), std::to_string(_port).c_str(), &hints, &found) != 0 || found == nullptr)
        return false;
    bool accepted = false;
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0) {
        if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
            accepted = true;
        } else if (errno == EINPROGRESS) {
            // Bounded: the loop's thread waits here.
            pollfd entry{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            accepted = ::poll(&entry, 1, 500) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                       error == 0;
        }
        (void)::close(fd);
    }
    ::freeaddrinfo(found);
    return accepted;
}

void MqttConnector::on_publish(int mid) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_publish]Enter mid=%d\n", mid);
    int64_t databaseId = 0;
    {
        std::lock_guard<std::mutex> lock(_windowMutex);
        const auto found = _awaited.find(mid);
        if (found != _awaited.end()) {
            databaseId = found->second;
            _awaited.erase(found);
        }
    }
    handleThreshold(trackConfirmed(mid));
    notifyPublished(databaseId);
}

void MqttConnector::on_message(const struct mosquitto_message* message) {
    if (message == nullptr || message->topic == nullptr) return;
    // Refused before anything else of it is logged or copied.
    if (message->payloadlen > 0 && static_cast<size_t>(message->payloadlen) > maxPayloadSize) {
        Logger::warning("[MqttConnector::on_message] payload of %ld bytes on topic %s refused: more than %ld bytes\n",
                        static_cast<long>(message->payloadlen), message->topic, static_cast<long>(maxPayloadSize));
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_message] Enter \n");
    // Read in place: the library keeps the payload until this callback returns.
    const std::string_view payload = message->payload != nullptr && message->payloadlen > 0
                                         ? std::string_view(static_cast<const char*>(message->payload),
                                                            static_cast<size_t>(message->payloadlen))
                                         : std::string_view();
    const size_t maxValues = driver::RequestFactory::getMaxValueCount();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[MqttConnector::%s]Request: %s\n", "MqttConnector::on_message",
                      util::Redact::text(payload, maxValues, message->topic).c_str());
    const std::string topic = message->topic;
    if (!_throttleTopic.empty() && topic == _throttleTopic) {
        sendThrottleRequest(std::string(payload));
        return;
    }
    const std::string url = topicToUrl(topic);
    if (url.empty()) return;
    driver::RequestFactory::Failure failure = driver::RequestFactory::F_None;
    driver::Request* request = driver::RequestFactory::createRequestFromString(
        payload, driver::RequestFactory::M_UrlFromCaller, url, &failure);
    if (failure == driver::RequestFactory::F_TooManyValues) {
        Logger::warning("[MqttConnector::on_message] payload of %ld bytes on topic %s refused: more than %ld JSON "
                        "values\n",
                        static_cast<long>(payload.size()), message->topic, static_cast<long>(maxValues));
        return;
    }
    if (request == nullptr) {
        Logger::warning("[MqttConnector::on_message] cannot create request from msg \n");
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[MqttConnector::on_message] raw message was: %s \n",
                          util::Redact::text(payload, maxValues, url).c_str());
        return;
    }
    request->setReceiveTime(nullptr);
    // The answer goes back on this topic, however its path was escaped.
    if (auto* rest = dynamic_cast<driver::RestRequest*>(request)) rest->keepUriText(url);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MqttConnector::on_message] Request: %s \n", request->toLogString().c_str());
    if (_mqttIn == nullptr) {
        delete request;
        Logger::warning("[MqttConnector::on_message] failed to send message\n");
        return;
    }
    if (_mqttIn->send(request, MessageQueue::msg_timeout_default, MessageQueue::normal)) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_message] Msg sent\n");
    } else {
        Logger::warning("[MqttConnector::on_message] failed to send message\n");
    }
}

void MqttConnector::on_subscribe(int mid, int qosCount, const int*) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MqttConnector::on_subscribe]Enter mid=%d qos_count=%d\n", mid, qosCount);
}

void MqttConnector::on_unsubscribe(int mid) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_unsubscribe]Enter mid=%d\n", mid);
}

void MqttConnector::on_log(int level, const char* text) {
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[MqttConnector::on_log] %d \n", level);
    const int32_t mqttLevel = _mqttLogLevel.load();
    const int32_t threshold = (level & MOSQ_LOG_INFO) != 0 ? 1 : (level & MOSQ_LOG_DEBUG) != 0 ? 3 : 0;
    if (mqttLevel != 0 && mqttLevel >= threshold && Logger::isEnabled(Logger::INFO) && text != nullptr)
        Logger::info("[MQTT] %s\n", text);
}

void MqttConnector::on_error() { Logger::warning("[MqttConnector::on_error] (unspecified)\n"); }

}  // namespace tesk::runner
