#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "runner/DbDirLock.h"
#include "runner/SigintWaiter.h"

namespace tesk::driver {
class Driver;
}
namespace tesk::connector {
class Socket;
}
namespace tesk::database {
class Database;
}

namespace tesk::runner {

class MqttConnector;

// The program: its options, the run mode they select, and the start-up that loads the driver
// plug-in, wires the driver, its in and out tasks (and the database task) with the two routers
// and starts them. One object on main's stack for the whole process.
class Runner {
public:
    enum RunMode : int32_t { RM_Standalone = 0, RM_Socket = 1, RM_Tcp = 2, RM_MqttTesk = 3, RM_MqttOribel = 4 };

    // "standalone", "socket", "TCP", "MQTT-Tesk", "MQTT-Oribel"; "unknown" for other values.
    [[nodiscard]] static const char* runModeToString(RunMode mode);

    // The directories default to the working directory (its "config/" below it for the
    // database and configuration); writes the info line with the working directory.
    Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    ~Runner();

    // ---- options (parseArgs) ----------------------------------------------------------

    void setLibraryName(const std::string& name) { _libraryName = name; }
    const std::string& getLibraryName() const { return _libraryName; }
    void setSocketPath(const std::string& path) { _socketPath = path; }
    const std::string& getSocketPath() const { return _socketPath; }
    void setLogLevelName(const std::string& name) { _logLevelName = name; }
    const std::string& getLogLevelName() const { return _logLevelName; }
    void setCfgFile(const std::string& file) { _cfgFile = file; }
    const std::string& getCfgFile() const { return _cfgFile; }
    void setMode(const std::string& mode) { _mode = mode; }
    const std::string& getMode() const { return _mode; }
    void setPort(int32_t port) { _port = port; }
    int32_t getPort() const { return _port; }
    void setWaitForDebugger(bool on) { _waitForDebugger.store(on); }
    bool getWaitForDebugger() const { return _waitForDebugger.load(); }
    void setMqttPrefix(const std::string& prefix) { _mqttPrefix = prefix; }
    const std::string& getMqttPrefix() const { return _mqttPrefix; }
    void setUserName(const std::string& user) { _userName = user; }
    const std::string& getUserName() const { return _userName; }
    // Kept only until the MQTT client has it; never written anywhere.
    void setPassword(const std::string& password);
    bool hasPassword() const { return !_password.empty(); }
    void setThrottleTopic(const std::string& topic) { _throttleTopic = topic; }
    const std::string& getThrottleTopic() const { return _throttleTopic; }
    void setDriverMode(const std::string& mode) { _driverMode = mode; }
    const std::string& getDriverMode() const { return _driverMode; }
    // The directory setters append "/" to a non-empty text that lacks it.
    void setDbDir(const std::string& dir);
    const std::string& getDbDir() const { return _dbDir; }
    void setResDir(const std::string& dir);
    const std::string& getResDir() const { return _resDir; }
    void setConfDir(const std::string& dir);
    const std::string& getConfDir() const { return _confDir; }
    void setKeepAlive(int32_t seconds) { _keepAlive = seconds; }
    int32_t getKeepAlive() const { return _keepAlive; }
    void setMqttLogLevel(int32_t level) { _mqttLogLevel = level; }
    int32_t getMqttLogLevel() const { return _mqttLogLevel; }
    void setMqttThreading(bool on) { _mqttThreading = on; }
    bool getMqttThreading() const { return _mqttThreading; }
    void setFlush(bool on) { _flush = on; }
    bool getFlush() const { return _flush; }
    // How long the start waits for the first MQTT connection before it fails with exit code 1;
    // 0 (the default): it does not wait, the client keeps trying in the background.
    void setMqttConnectTimeout(int32_t seconds) { _mqttConnectTimeout = seconds; }
    int32_t getMqttConnectTimeout() const { return _mqttConnectTimeout; }
    // How long an unfinished JSON object may wait for more input on the socket; 0: no bound.
    void setSocketObjectTimeout(int32_t seconds) { _socketObjectTimeout = seconds; }
    int32_t getSocketObjectTimeout() const { return _socketObjectTimeout; }
    // The most JSON values one request may hold; a request with more is refused while it is
    // read. 0: no bound.
    void setMaxRequestValues(int64_t count) { _maxRequestValues = count; }
    int64_t getMaxRequestValues() const { return _maxRequestValues; }
    // "key=value" (split at the first "="; the value may be empty) sets options[key]; a text
    // without "=" is ignored.
    void addOption(const std::string& text);
    const std::map<std::string, std::string>& getOptions() const { return _options; }

    // ---- running ----------------------------------------------------------------------

    // Chooses the run mode from socket path, port and mode name, writing three lines.
    void initRunMode();
    RunMode getRunMode() const { return _runMode; }
    const std::string& getBrokerHost() const { return _brokerHost; }

    // The start-up; returns only when the in task's thread has ended (0) or the transport
    // could not be opened or configured (1). Fatal start-up failures end the process with 1 at
    // once.
    [[nodiscard]] int run();

    // Ctrl-C or SIGTERM: asks the driver to shut down in order, or ends the process with 0 at
    // once when there is no driver yet. From the signal-waiting thread.
    void terminateDriver();

private:
    void waitForDebugger();
    // Opens the socket of the socket and TCP modes (a Unix-domain client at the socket path,
    // else a loopback TCP server on the port) and keeps it; false (logged) when it cannot.
    [[nodiscard]] bool openSocket();

    std::string _libraryName;
    std::string _socketPath;
    std::string _logLevelName;
    std::string _cfgFile;
    std::string _mode = "oribel";
    int32_t _port = 0;
    std::atomic<bool> _waitForDebugger{false};
    RunMode _runMode = RM_Standalone;
    std::atomic<driver::Driver*> _driver{nullptr};
    // The driver's database task (MQTT-Oribel). Declared before the connector, which tells it
    // of every publication the broker confirmed: it is destroyed after the connector.
    std::unique_ptr<database::Database> _database;
    std::unique_ptr<MqttConnector> _connector;
    // The socket and TCP modes' socket; it outlives the tasks that use it.
    std::unique_ptr<connector::Socket> _socket;
    std::string _brokerHost = "127.0.0.1";
    std::string _mqttPrefix;
    std::string _userName;
    std::string _password;
    std::string _throttleTopic;
    std::string _driverMode;
    std::string _dbDir;
    std::string _resDir;
    std::string _confDir;
    int32_t _keepAlive = 0;
    int32_t _mqttLogLevel = 0;
    // The library's own thread is the default on this platform.
    bool _mqttThreading = true;
    bool _flush = false;
    int32_t _mqttConnectTimeout = 0;
    int32_t _socketObjectTimeout = 60;
    int64_t _maxRequestValues;
    std::map<std::string, std::string> _options;
    // Held for the whole process once the database task's store is opened.
    DbDirLock _dbDirLock;
    SigintWaiter _sigint;
};

// Reads "mqtt://host[:port][/path]": false for any other text. The port is 1883 when absent,
// and 1883 with a line on standard output when outside 1 to 65535.
[[nodiscard]] bool analyzeMqttBrokerAddr(const std::string& address, std::string& host, int32_t& port,
                                         std::string& path);

}  // namespace tesk::runner
