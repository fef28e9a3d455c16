/*
 * Runs one driver from its settings to shutdown. The setters collect the settings; run() then
 * picks a run mode from socket path, port and mode name, opens a socket or prepares an MQTT
 * connector, loads the driver library and wires the in, out and driver tasks through two message
 * routers. Oribel mode can add a database task. The wiring is done before the tasks start; run()
 * then waits for the in task's thread to end and tears down. Ctrl-C reaches terminateDriver, which
 * asks the driver to finish through its queue.
 */
#include "runner/Runner.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "runner/DriverLibrary.h"
#include "runner/MessageRouterImpl_Driver.h"
#include "runner/MessageRouterImpl_In.h"
#include "runner/MqttConnector.h"
#include "runner/ProcessExit.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/Task.h"
#include "tesk/connector/In.h"
#include "tesk/connector/MqttIn.h"
#include "tesk/connector/MqttOut.h"
#include "tesk/connector/Out.h"
#include "tesk/connector/Socket.h"
#include "tesk/connector/TcpServerSocket.h"
#include "tesk/connector/UnixClientSocket.h"
#include "tesk/database/Database.h"
#include "tesk/database/InitDatabaseMsg.h"
#include "tesk/database/PublishedMsg.h"
#include "tesk/database/TransportStateMsg.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/Driver.h"
#include "tesk/driver/InOutProvider.h"
#include "tesk/driver/RequestFactory.h"

namespace tesk::runner {

using base::Logger;
using base::MessageQueue;

namespace {
void appendSlash(std::string& dir) {
    // An empty name stays empty; a slash alone would mean the root directory.
    if (!dir.empty() && dir.back() != '/') dir += '/';
}

void wipe(std::string& secret) {
    // Volatile writes must be carried out, while plain ones to a string that is cleared right
    // after could be optimized away.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

// Ends through exitNow, so no destructor of run()'s locals runs while started tasks may still use
// them.
[[noreturn]] void fatal(const char* text) {
    Logger::error("%s", text);
    exitNow(1);
}

void sendTransportState(MessageQueue* databaseQueue, bool connected) {
    if (!databaseQueue->send(new database::TransportStateMsg(connected), MessageQueue::msg_timeout_default,
                             MessageQueue::normal))
        Logger::warning("[Runner] the database task missed that the broker %s\n",
                        connected ? "is connected" : "is lost");
}
}  // namespace

const char* Runner::runModeToString(RunMode mode) {
    switch (mode) {
        case RM_Standalone: return "standalone";
        case RM_Socket: return "socket";
        case RM_Tcp: return "TCP";
        case RM_MqttTesk: return "MQTT-Tesk";
        case RM_MqttOribel: return "MQTT-Oribel";
    }
    return "unknown";
}

Runner::Runner() : _maxRequestValues(static_cast<int64_t>(driver::RequestFactory::defaultMaxValueCount)) {
    // The error_code overload reports a failure without throwing. Started in /opt/run, the runner
    // defaults to /opt/run/config/ for database and configuration and to /opt/run/ for resources.
    boost::system::error_code ec;
    const std::string cwd = boost::filesystem::current_path(ec).string();
    Logger::info("current working dir: %s\n", cwd.c_str());
    setDbDir(cwd + "/config/");
    setResDir(cwd + "/");
    setConfDir(cwd + "/config/");
}

Runner::~Runner() { wipe(_password); }

void Runner::setPassword(const std::string& password) {
    // Wiped first, as the assignment may move to a larger buffer and release the old one with its
    // text still inside.
    wipe(_password);
    _password = password;
}

void Runner::setDbDir(const std::string& dir) {
    _dbDir = dir;
    appendSlash(_dbDir);
}

void Runner::setResDir(const std::string& dir) {
    _resDir = dir;
    appendSlash(_resDir);
}

void Runner::setConfDir(const std::string& dir) {
    _confDir = dir;
    appendSlash(_confDir);
}

void Runner::addOption(const std::string& text) {
    // The first '=' splits, so "a=b=c" stores "b=c" under "a". Text without one is dropped
    // silently, and a repeated key takes the new value.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return;
    _options[text.substr(0, eq)] = text.substr(eq + 1);
}

bool analyzeMqttBrokerAddr(const std::string& address, std::string& host, int32_t& port, std::string& path) {
    static const std::string scheme = "mqtt://";
    if (address.compare(0, scheme.size(), scheme) != 0) return false;
    port = 1883;
    path.clear();
    std::string rest = address.substr(scheme.size());
    // The path is cut off before the colon is looked for, so a colon inside the path is not taken
    // for the port's.
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        path = rest.substr(slash);
        rest.erase(slash);
    }
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        host = rest;
        return true;
    }
    host = rest.substr(0, colon);
    // Leading decimal digits only, clamped so that a long digit run cannot overflow.
    int64_t value = 0;
    for (size_t i = colon + 1; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        value = value * 10 + (rest[i] - '0');
        // The bound lies above 65535, so a clamped value still fails the range check below, and it
        // fits the cast to int32_t.
        if (value > 100000000) value = 100000000;
    }
    port = static_cast<int32_t>(value);
    if (port < 1 || port > 65535) {
        std::printf("[analyzeMqttBrokerAddr] ignoring invalid port %d - using default\n", static_cast<int>(port));
        port = 1883;
    }
    return true;
}

// Sets the mode that run() branches on. With an MQTT address _mode decides, and a name other than
// "tesk" or "oribel" gives standalone; another non-empty path means a socket. Without a path, a
// positive port means TCP.
void Runner::initRunMode() {
    std::printf("[Runner::initRunMode] got socket path: %s\n", _socketPath.c_str());
    if (!_socketPath.empty()) {
        std::string host;
        int32_t port = 0;
        std::string path;
        if (analyzeMqttBrokerAddr(_socketPath, host, port, path)) {
            _brokerHost = host;
            if (_port < 1 || _port > 65535) _port = port;
            std::printf("[Runner::initRunMode] MQTT broker at %s (port %d) using mqttPrefix '%s'\n",
                        _brokerHost.c_str(), static_cast<int>(_port), _mqttPrefix.c_str());
            if (_mode == "tesk")
                _runMode = RM_MqttTesk;
            else if (_mode == "oribel")
                _runMode = RM_MqttOribel;
            else
                _runMode = RM_Standalone;
        } else {
            _runMode = RM_Socket;
        }
    } else {
        _runMode = _port > 0 ? RM_Tcp : RM_Standalone;
    }
    std::printf("[Runner::initRunMode] run mode '%s'\n", runModeToString(_runMode));
}

// A path has priority over a port. _socket is filled only after open() succeeds, so it is null
// when this returns false.
bool Runner::openSocket() {
    if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Runner::openSocket] %p\n", static_cast<void*>(this));
    _socket.reset();
    if (!_socketPath.empty()) {
        auto socket = std::make_unique<connector::UnixClientSocket>();
        if (socket->open(_socketPath)) {
            _socket = std::move(socket);
            return true;
        }
        Logger::error("Cannot open socket '%s'\n", _socketPath.c_str());
        return false;
    }
    if (_port > 0) {
        auto socket = std::make_unique<connector::TcpServerSocket>();
        if (socket->open(_port)) {
            _socket = std::move(socket);
            return true;
        }
    }
    Logger::error("Cannot open port %d\n", static_cast<int>(_port));
    return false;
}

void Runner::waitForDebugger() {
    while (_waitForDebugger.load()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Called on Ctrl-C. Until run() has stored the driver there is nothing to ask, and the process
// ends at once with 0. Later the driver is sent a terminate message and this returns; run() leaves
// its join when the in task's thread ends.
void Runner::terminateDriver() {
    driver::Driver* driver = _driver.load();
    if (driver == nullptr) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Runner::terminateDriver] driver already gone\n");
        exitNow(0);
    }
    MessageQueue* queue = driver->getMessageQueue();
    if (queue == nullptr) {
        _driver.store(nullptr);
        delete driver;
        exitNow(0);
    }
    if (!queue->send(new driver::ControlMessage_terminate(), MessageQueue::msg_timeout_default, MessageQueue::syncResp))
        Logger::warning("[Runner::terminateDriver] terminate request was dropped\n");
}

int Runner::run() {
    initRunMode();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Runner::run] %p  runMode=%s\n", static_cast<void*>(this), runModeToString(_runMode));

    if (!_sigint.start([this] { terminateDriver(); }))
        Logger::warning("[Runner::run] Ctrl-C will end the process without an orderly shutdown\n");

    Logger::setLogLevel(_logLevelName.c_str());
    Logger::setFlush(_flush);

    // Tasks are given pointers to these two routers. Declared ahead of the library and the
    // provider, they are destroyed after them when run() returns.
    MessageRouterImpl_In inRouter;
    MessageRouterImpl_Driver driverRouter;
    // Negative counts become 0, which the command line's help defines as no bound; cast directly,
    // -1 would turn into a huge size_t.
    driver::RequestFactory::setMaxValueCount(static_cast<size_t>(_maxRequestValues > 0 ? _maxRequestValues : 0));

    const bool mqtt = _runMode == RM_MqttTesk || _runMode == RM_MqttOribel;
    if (mqtt) {
        // A wildcard in the prefix would subscribe to other runners' topics and make the answer
        // topics unpublishable: the runner would run deaf and mute.
        if (_mqttPrefix.find_first_of("+#") != std::string::npos) {
            Logger::error("[Runner::run] mqttPrefix '%s' must not hold the MQTT wildcards + or #\n",
                          _mqttPrefix.c_str());
            return 1;
        }
        const std::string clientId = MqttConnector::clientIdForPrefix(
            _runMode == RM_MqttTesk ? MqttConnector::makeMqttClientId(_libraryName) : std::string("zov.driver.lon.0"),
            _mqttPrefix);
        _connector.reset(new MqttConnector(_brokerHost, _port, _mqttPrefix, clientId, _runMode != RM_MqttOribel));
        _connector->setCredentials(_userName, _password);
        // Only after the connector has been given it; wiped earlier, an empty password would be
        // passed on.
        wipe(_password);
        _connector->setTerminateOnDisconnect(_runMode == RM_MqttTesk);
        _connector->setThrottleTopic(_throttleTopic);
    } else if (_runMode == RM_Socket || _runMode == RM_Tcp) {
        if (!openSocket()) return 1;
        // Seconds are scaled by 1000, so 60 becomes 60000; zero or less becomes 0, which means
        // never.
        _socket->setObjectTimeout(_socketObjectTimeout > 0 ? _socketObjectTimeout * 1000 : 0);
    }

    DriverLibrary library(_libraryName);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug(TESK_SRCPOS_FMT "Driver mode: %s\n", Logger::threadIdHash(), "Runner", __LINE__,
                      "tesk::runner::Runner::run", _driverMode.c_str());
    if (!_driverMode.empty() && library.getSetDriverMode() != nullptr)
        library.getSetDriverMode()(library.getTask(), _driverMode.c_str());
    if (_waitForDebugger.load()) {
        if (Logger::isEnabled(Logger::DEBUG)) Logger::debug("[Runner::run] waiting for debugger...\n");
        waitForDebugger();
    }

    auto* driver = dynamic_cast<driver::Driver*>(library.getTask());
    if (driver == nullptr) fatal("Driver not started\n");
    _driver.store(driver);

    // Filled here but handed over after the MQTT branch, which may still change interfaceMode.
    driver::Driver::DriverConfig config;
    config.interfaceMode = driver::Driver::DIM_Default;
    config.confDir = _confDir;
    config.dbDir = _dbDir;
    config.resDir = _resDir;
    config.options = _options;

    // Oribel counts as standalone though it uses MQTT, so createInOutProvider gets (true, true)
    // for it, (false, true) for Tesk, (false, false) for socket and TCP, and (true, false) for
    // plain standalone.
    const bool standalone = _runMode == RM_Standalone || _runMode == RM_MqttOribel;
    std::unique_ptr<driver::InOutProvider> provider(driver->createInOutProvider(standalone, mqtt));
    if (!provider) fatal("[Runner::run] the driver gives no in/out tasks\n");
    provider->setCfgFile(_cfgFile);
    base::Task* in = provider->getInTask();
    base::Task* out = provider->getOutTask();
    if (in == nullptr || out == nullptr) fatal("[Runner::run] the driver gives no in/out tasks\n");

    // Routers are wired before the client connects, so that nothing the broker delivers at
    // once is dropped for want of a route.
    in->setMessageRouter(&inRouter);
    out->setMessageRouter(&inRouter);
    // The two routers serve opposite directions: inRouter leads to the driver, driverRouter from
    // the driver to the out task.
    driverRouter.setOutTask(out);
    driver->setMessageRouter(&driverRouter);
    inRouter.setDriver(driver);
    auto* socketIn = dynamic_cast<connector::In*>(in);
    auto* socketOut = dynamic_cast<connector::Out*>(out);
    // Both tasks share the one socket, which the runner owns, so it must stay until the provider
    // is gone. It is null when none was opened, as in standalone mode.
    if (socketIn != nullptr && socketOut != nullptr) {
        socketIn->setSocket(_socket.get());
        socketOut->setSocket(_socket.get());
    }

    std::unique_ptr<database::Database>& database = _database;
    if (mqtt) {
        config.interfaceMode = _runMode == RM_MqttOribel ? driver::Driver::DIM_Oribel : driver::Driver::DIM_Default;
        if (auto* mqttIn = dynamic_cast<connector::MqttIn*>(in)) _connector->setMqttIn(mqttIn);
        if (auto* mqttOut = dynamic_cast<connector::MqttOut*>(out)) {
            mqttOut->setSender(_connector.get());
            if (_runMode == RM_MqttOribel) {
                database.reset(driver->createDatabase());
                driverRouter.setDatabaseTask(database.get());
            }
        }
        if (database) {
            database->setOptions(_options);
            // Before anything is taken from the broker: what it hands over must be kept.
            std::string failure;
            // The lock is taken before the store is opened, and failing at either ends the process
            // before the client is initialized.
            if (!_dbDirLock.acquire(_dbDir, failure)) {
                Logger::error("[Runner::run] %s\n", failure.c_str());
                exitNow(1);
            }
            if (!database->openStore(_dbDir, failure)) {
                Logger::error("[Runner::run] the database task cannot keep requests: %s\n", failure.c_str());
                exitNow(1);
            }
            // The task keeps each request until the broker has confirmed it.
            MessageQueue* databaseQueue = database->getMessageQueue();
            // Queued before the client can take a request whose answers the task must already be
            // set up for; it starts on it once the other tasks run.
            if (!databaseQueue->send(new database::InitDatabaseMsg(_dbDir, &driverRouter),
                                     MessageQueue::msg_timeout_default, MessageQueue::normal))
                Logger::error("[Runner::run] the database task did not take its start\n");
            // Until the first connection nothing can be delivered; the reports that follow come
            // from the client's callbacks, after this one.
            sendTransportState(databaseQueue, false);
            // The captured queue belongs to _database, so that object must outlive the connector's
            // callbacks.
            _connector->setConnectionListener(
                [databaseQueue](bool connected) { sendTransportState(databaseQueue, connected); });
            _connector->setPublishedListener([databaseQueue](int64_t databaseId) {
                if (!databaseQueue->send(new database::PublishedMsg(databaseId), MessageQueue::msg_timeout_default,
                                         MessageQueue::normal))
                    Logger::warning("[Runner] the database task missed a confirmation: request %ld goes out again "
                                    "after the next start\n",
                                    static_cast<long>(databaseId));
            });
        }
        if (!_mqttThreading) {
            _connector->setLoopQueue(out->getMessageQueue());
            // What the driver hands the out task must not wait for the loop's next step.
            driverRouter.setLoopWaker(_connector.get());
        }
        // Last in this branch, because sender, listeners and loop queue must be in place before
        // the client's callbacks can begin.
        _connector->initMqtt(_keepAlive, _mqttLogLevel);
    }
    driver->setDriverConfig(config);

    const std::string base = base::Task::getCurrentThreadName();
    // Either way the in task starts last, when the driver and a separate out task already run. One
    // object serving both directions is started just once. The first failed start skips the rest.
    if (in == out) {
        if (!driver->start(base + "-main") || !in->start(base + "-inout")) fatal("[Runner::run] cannot start tasks\n");
    } else if (!out->start(base + "-out") || !driver->start(base + "-main") || !in->start(base + "-in")) {
        fatal("[Runner::run] cannot start tasks\n");
    }
    if (database) {
        // The start message and the first transport state were queued earlier, so the task finds
        // them waiting when it begins.
        database->setMessageRouter(&inRouter);
        if (!database->start(base + "-DB")) fatal("[Runner::run] cannot start the database task\n");
    }

    // Only now: in the message-driven loop the out task, just started, is what connects.
    if (_connector && _mqttConnectTimeout > 0 &&
        !_connector->waitConnected(std::chrono::seconds(_mqttConnectTimeout))) {
        Logger::error("[Runner::run] no connection to MQTT %s:%d within %d s\n", _brokerHost.c_str(),
                      static_cast<int>(_connector->getPort()), static_cast<int>(_mqttConnectTimeout));
        exitNow(1);
    }

    // run() spends the working life of the process here. The check is needed because join() throws
    // on a thread that is not joinable.
    if (in->getThread().joinable()) in->getThread().join();

    if (database) {
        // The router is a local of run() while _database is a member, so the pointer is taken back
        // before it goes stale.
        database->setMessageRouter(nullptr);
        database->stop();
    }
    // The tasks stop before the socket they write to is closed.
    provider.reset();
    _socket.reset();
    return 0;
}

}  // namespace tesk::runner
