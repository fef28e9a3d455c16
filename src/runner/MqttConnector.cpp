#include "runner/MqttConnector.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "runner/ErrorText.h"
#include "runner/ProcessExit.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/connector/MqttIn.h"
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
    : mosqpp::mosquittopp(clientId.c_str(), cleanStart), _host(host), _port(validPort(port)) {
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
    // Our own disconnect is no lost broker.
    _terminateOnDisconnect.store(false);
    disconnect();
    if (_libThread) loop_stop(false);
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
        // The out task's thread runs the loop, but the driver's thread may still reach the
        // client: the library must lock.
        threaded_set(true);
        connectToBroker(keepAliveSeconds);
        postLoopRequest();
        return;
    }
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::initMqtt] starting WITH pthreads \n");
    connectToBroker(keepAliveSeconds);
    rc = loop_start();
    if (rc != 0) {
        Logger::warning("[MQTT] %s: %s (%ld)\n", "loop_start", mosqpp::strerror(rc), static_cast<long>(rc));
        Logger::error("Fatal: Cannot start driver due to MQTT error!\n");
        exitNow(1);
    }
    _libThread = true;
}

void MqttConnector::connectToBroker(int32_t keepAliveSeconds) {
    const std::string host = _host.empty() ? "127.0.0.1" : _host;
    const int keepAlive = effectiveKeepAlive(keepAliveSeconds);
    int rc;
    const char* what;
    if (_loopQueue != nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::connectToBroker] synchronous connect\n");
        what = "connect";
        rc = connect(host.c_str(), _port, keepAlive);
    } else {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::connectToBroker] asynchronous connect\n");
        what = "connect_async";
        rc = connect_async(host.c_str(), _port, keepAlive);
    }
    if (rc != 0) Logger::warning("[MQTT] %s: %s (%ld)\n", what, mosqpp::strerror(rc), static_cast<long>(rc));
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
    std::string content;
    std::string topic;
    if (!request->prepare(_eventTopic, _responseTopic, content, topic)) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[MqttConnector::send] cannot send message, unhandled type");
        return 0;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[MqttConnector::send]Topic: %s, Content: '%s'\n", topic.c_str(),
                      content.empty() ? "" : request->toLogString().c_str());
    if (content.empty()) return 0;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("[MqttConnector::send]Topic: %s\n", topic.c_str());

    const int qos = request->getQos() >= 0 ? request->getQos() : _qos;
    int mid = 0;
    int rc;
    int32_t window = 0;
    {
        // Held across publish so that the confirmation, which takes this lock on the loop's
        // thread, always finds the id already tracked. publish itself never calls back: the
        // client runs in threaded mode in both loop variants.
        std::lock_guard<std::mutex> lock(_windowMutex);
        rc = publish(&mid, topic.c_str(), static_cast<int>(content.size()), content.data(), qos, false);
        if (rc == 0) {
            ++_unconfirmed;
            window = trackPublishedLocked(mid);
        }
    }
    handleThreshold(window);
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[MqttConnector::sent]result = %d for MsgID: %d with Topic: %s\n", rc, mid, topic.c_str());
    if (rc == 0) return 0;
    if (_qos != 0) return 0;
    auto* rest = dynamic_cast<driver::RestRequest*>(request);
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
    const int rc = loop(100, 1);
    const int errorNumber = errno;
    fallbackThread(rc, errorNumber);
    if (rc != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // The library's own thread reconnects by itself; here the loop must, or the client
        // would stay deaf and mute after the broker went away once.
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
            const int again = reconnect();
            if (again != 0 && Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[MqttConnector::loopOnce] reconnect: %s (%ld)\n", mosqpp::strerror(again),
                              static_cast<long>(again));
        }
    }
    postLoopRequest();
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

void MqttConnector::on_connect(int rc) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_connect]Enter\n");
    if (rc != 0) {
        if (Logger::isEnabled(Logger::INFO)) Logger::info("[MqttConnector::on_connect]Error %d\n", rc);
        return;
    }
    _connected.store(true);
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
    _connected.store(false);
    if (!_terminateOnDisconnect.load()) {
        if (Logger::isEnabled(Logger::INFO))
            Logger::info("lost connection to MQTT %s:%d\n", _host.c_str(), static_cast<int>(_port));
        return;
    }
    if (Logger::isEnabled(Logger::INFO))
        Logger::info("lost connection to MQTT %s:%d - terminating now\n", _host.c_str(), static_cast<int>(_port));
    base::MessageRouter* router = _mqttIn != nullptr ? _mqttIn->getMessageRouter() : nullptr;
    if (router == nullptr ||
        !router->send(new driver::ControlMessage_terminate(), MessageQueue::msg_timeout_default, MessageQueue::normal))
        exitNow(0);
}

void MqttConnector::on_publish(int mid) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_publish]Enter mid=%d\n", mid);
    handleThreshold(trackConfirmed(mid));
}

void MqttConnector::on_message(const struct mosquitto_message* message) {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[MqttConnector::on_message] Enter \n");
    if (message == nullptr || message->topic == nullptr) return;
    const std::string payload = message->payload != nullptr && message->payloadlen > 0
                                    ? std::string(static_cast<const char*>(message->payload),
                                                  static_cast<size_t>(message->payloadlen))
                                    : std::string();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("[MqttConnector::%s]Request: %s\n", "MqttConnector::on_message",
                      util::Redact::text(payload).c_str());
    const std::string topic = message->topic;
    if (!_throttleTopic.empty() && topic == _throttleTopic) {
        sendThrottleRequest(payload);
        return;
    }
    const std::string url = topicToUrl(topic);
    if (url.empty()) return;
    driver::Request* request =
        driver::RequestFactory::createRequestFromString(payload, driver::RequestFactory::M_UrlFromCaller, url);
    if (request == nullptr) {
        Logger::warning("[MqttConnector::on_message] cannot create request from msg \n");
        if (Logger::isEnabled(Logger::TRACE))
            Logger::trace("[MqttConnector::on_message] raw message was: %s \n", util::Redact::text(payload).c_str());
        return;
    }
    request->setReceiveTime(nullptr);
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
