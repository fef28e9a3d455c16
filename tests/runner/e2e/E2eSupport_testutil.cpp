/*
 * Starts and ends the processes of a test and watches what they do. Child spawns a program with
 * its output in a log file; Broker and RunnerProcess build command lines and run them through it,
 * and waiting for output means rereading that file. Client and BusControl each have a second
 * thread that appends what arrives to a vector under a mutex and then signals a condition
 * variable, on which the test's thread waits. Neither vector ever shrinks, so a count taken before
 * an action marks where to look for its effects.
 */
#include "E2eSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tesk::testing::e2e {

namespace fs = std::filesystem;

namespace {
// Takes the port in host byte order; port 0 lets the kernel choose one at bind.
sockaddr_in loopback(int32_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A bare TCP connect, closed at once: it shows that something listens on the port, not that it
// speaks MQTT.
bool accepts(int32_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// mosqpp needs its library set up once per process.
struct MosquittoLibrary {
    MosquittoLibrary() { mosqpp::lib_init(); }
};
}  // namespace

// Binds to port 0 and asks the kernel which port it chose. The socket is closed before the return,
// so the port is not reserved, which is why Broker::start can try another. Returns 0 on failure.
int32_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    int32_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure _path
    // stays empty and the destructor removes nothing.
    std::string pattern = (fs::temp_directory_path() / "tesk_e2e_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!_path.empty()) fs::remove_all(_path, ec);
}

Child::~Child() {
    if (running()) {
        // SIGKILL also ends a child frozen by SIGSTOP; the wait after it collects the exit status
        // so that no zombie stays behind.
        signal(SIGKILL);
        wait(5s);
    }
}

// The log is opened for appending, so a second start with the same file adds to it, and offsets
// taken before stay valid.
bool Child::start(const std::vector<std::string>& args, const std::string& logFile) {
    _logFile = logFile;
    _exitCode = notExited;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: descriptor 1 must be the log before 2 is made a
    // copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which outlive the spawn call. args must not be
    // empty, as argv[0] names the program.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The test program may block signals for its own threads; the child starts with none.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without this flag the signal mask set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // itself, 0 for success.
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    _pid = rc == 0 ? pid : -1;
    return rc == 0;
}

void Child::signal(int signalNumber) {
    // running() stays true until wait() has collected the exit; until then the kernel keeps the
    // pid for this child, so the signal cannot reach another process.
    if (running()) kill(_pid, signalNumber);
}

// Polls without blocking and stores the exit code, so later calls return it at once. The status is
// looked at once even with a timeout of 0, which Broker::start uses as a quick check. A child that
// never started gives notExited.
int Child::wait(std::chrono::milliseconds timeout) {
    if (_pid <= 0 || _exitCode != notExited) return _exitCode;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        const pid_t done = waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            // A child ended by SIGKILL (9) gives 128 + 9 = 137. Stopped children are not reported
            // here, because waitpid is called without WUNTRACED.
            _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return _exitCode;
        }
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return notExited;
}

// Reads the whole file anew on each call; a log that does not exist yet gives an empty string.
std::string Child::output() const {
    std::ifstream file(_logFile, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool Child::waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const std::string out = output();
        // The match must begin at or after from, so text written before that offset does not
        // count.
        if (out.size() > from && out.find(text, from) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int Child::countInOutput(const std::string& text) const {
    const std::string out = output();
    int n = 0;
    // Goes on behind each match, so matches do not overlap: "aa" is counted twice in "aaaa". The
    // text must not be empty, or the search would not advance.
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
    return n;
}

Broker::Broker(const std::string& user, const std::string& password) : _port(freePort()) {
    _config = _dir.path() + "/mosquitto.conf";
    if (!user.empty()) {
        _passwordFile = _dir.path() + "/passwd";
        Child passwd;
        if (passwd.start({"/usr/bin/mosquitto_passwd", "-b", "-c", _passwordFile, user, password},
                         _dir.path() + "/passwd.log"))
            passwd.wait(10s);
        // A broker started as root reads the file as its own unprivileged user.
        std::error_code ec;
        // mkdtemp creates the directory for its owner alone; another user needs the execute
        // permission on it to reach the file inside.
        fs::permissions(_dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec, ec);
        fs::permissions(_passwordFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read, ec);
    }
    // Comes after the password file is named, since writeConfig chooses between anonymous and
    // password access by that name.
    writeConfig();
}

// Rewrites the whole file from _port, _persistent and _passwordFile, so it has to be called again
// after one of them changes. The broker is given the file at its start, so a change counts from
// the next start on.
void Broker::writeConfig() {
    std::ofstream config(_config, std::ios::trunc);
    config << "listener " << _port << " 127.0.0.1\n";
    if (_persistent) {
        config << "persistence true\n";
        config << "persistence_location " << _dir.path() << "/persistence/\n";
    } else {
        config << "persistence false\n";
    }
    // Small packets go out at once instead of waiting for delayed ACKs (40 ms on loopback).
    config << "set_tcp_nodelay true\n";
    // Bursts to one subscriber must not be cut at the default queue of 1000.
    config << "max_queued_messages 100000\n";
    if (_passwordFile.empty()) {
        config << "allow_anonymous true\n";
    } else {
        config << "allow_anonymous false\n";
        config << "password_file " << _passwordFile << "\n";
    }
}

Broker::~Broker() {
    // A frozen broker would not act on SIGTERM, and stop() would spend its full 10 s before
    // killing it.
    resume();
    stop();
}

void Broker::setPersistent(bool on) {
    _persistent = on;
    // A broker started as root writes its file as its own unprivileged user.
    std::error_code ec;
    fs::create_directories(_dir.path() + "/persistence", ec);
    fs::permissions(_dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec, ec);
    fs::permissions(_dir.path() + "/persistence", fs::perms::all, ec);
    writeConfig();
}

// The broker's sockets stay open while it is frozen, so its clients meet silence and not a closed
// connection.
void Broker::pause() { _process.signal(SIGSTOP); }

void Broker::resume() { _process.signal(SIGCONT); }

bool Broker::start() {
    if (_process.running()) return true;
    // Another program may take the free port before the broker binds it: on the first start a
    // new port is tried; later starts must keep the port the runner knows.
    const int attempts = _starts == 0 ? 3 : 1;
    // Only the first call of start() gets three attempts: _starts counts every attempt, so any
    // later call finds it above 0.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            _port = freePort();
            writeConfig();
        }
        // Each attempt has its own log: broker1.log, broker2.log and so on.
        const std::string log = _dir.path() + "/broker" + std::to_string(++_starts) + ".log";
        // A program that cannot be spawned would not start on another port either, so no further
        // attempt is made.
        if (!_process.start({"/usr/sbin/mosquitto", "-c", _config}, log)) return false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The exit is checked before the port: if another program took the port, the broker
            // ends, and that program's accepting must not pass for a started broker.
            if (_process.wait(0ms) != Child::notExited) break;
            if (accepts(_port)) return true;
            std::this_thread::sleep_for(20ms);
        }
        // Ends a broker that runs but accepted nothing within 10 s; does nothing if it has already
        // exited.
        stop();
    }
    return false;
}

void Broker::stop() {
    if (!_process.running()) return;
    // SIGTERM lets mosquitto shut down in order and save its sessions and queued messages when
    // persistence is on; SIGKILL gives it no chance to, so it comes only after 10 s.
    _process.signal(SIGTERM);
    if (_process.wait(10s) == Child::notExited) {
        _process.signal(SIGKILL);
        _process.wait(5s);
    }
}

RunnerProcess::RunnerProcess(const std::string& lib) : _lib(lib) {}

std::string RunnerProcess::runnerPath() { return std::string(TESK_BINARY_DIR) + "/bin/runner"; }

bool RunnerProcess::start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {runnerPath(), "--lib", _lib, "--flush", "on"};
    all.insert(all.end(), args.begin(), args.end());
    // The log name is fixed, so a second start of the same object appends to it; pass
    // waitConnected an offset to skip the earlier run's lines.
    return _child.start(all, _dir.path() + "/runner.log");
}

Client::Client(const std::string& id, bool cleanSession) : mosqpp::mosquittopp(id.c_str(), cleanSession) {
    static MosquittoLibrary library;
}

Client::~Client() {
    // The library's thread calls on_message, which uses the mutex and the vector, so it must have
    // ended before these members are destroyed.
    disconnect();
    loop_stop(true);
}

bool Client::connectTo(int32_t port, const std::string& user, const std::string& password) {
    if (!user.empty()) username_pw_set(user.c_str(), password.c_str());
    // connect only sends the request; the broker's answer comes to on_connect on the library's
    // thread, so the loop has to run before the wait. 60 is the keep-alive in seconds.
    if (connect("127.0.0.1", port, 60) != 0 || loop_start() != 0) return false;
    std::unique_lock<std::mutex> lock(_mutex);
    // _connectResult is -1 until the broker answers. A refusal, a code above 0, ends the wait at
    // once and gives false.
    return _changed.wait_for(lock, 10s, [&] { return _connectResult >= 0; }) && _connectResult == 0;
}

bool Client::subscribeTo(const std::string& pattern) {
    int before;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Read before subscribing, because the confirmation may arrive before the wait begins.
        // Confirmations are counted, not matched to a pattern, so make one subscription at a time.
        before = _subscribed;
    }
    if (subscribe(nullptr, pattern.c_str(), 1) != 0) return false;
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, 10s, [&] { return _subscribed > before; });
}

bool Client::publishTo(const std::string& topic, const std::string& payload, int qos) {
    // True means the library took the message, not that the broker confirmed it. The size is
    // passed along, so a payload may hold zero bytes; the message is not retained.
    return publish(nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, false) == 0;
}

bool Client::waitFor(const std::string& topic, const std::string& text, Received* found,
                     std::chrono::milliseconds timeout, size_t from) {
    std::unique_lock<std::mutex> lock(_mutex);
    // The condition is checked before the first sleep, so a message that is already there counts.
    // On a timeout found is left as it was.
    return _changed.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < _received.size(); ++i) {
            if (_received[i].topic == topic && _received[i].payload.find(text) != std::string::npos) {
                if (found != nullptr) *found = _received[i];
                return true;
            }
        }
        return false;
    });
}

bool Client::waitForCount(const std::string& prefix, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Counts only what arrived since the last look, so that long bursts stay cheap to watch.
    size_t seen = 0;
    size_t n = 0;
    // seen and n live outside the lambda and keep their values between wake-ups: after 500
    // messages were looked at, the next look begins at index 500.
    return _changed.wait_for(lock, timeout, [&] {
        for (; seen < _received.size(); ++seen)
            if (_received[seen].topic.compare(0, prefix.size(), prefix) == 0) ++n;
        return n >= count;
    });
}

std::vector<Client::Received> Client::received() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy, so the caller can walk through it while the library's thread goes on
    // appending.
    return _received;
}

size_t Client::receivedCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _received.size();
}

void Client::on_connect(int rc) {
    // Like the runner's own client, so that round trips are compared on equal terms.
    const int fd = socket();
    const int on = 1;
    if (fd >= 0) (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _connectResult = rc;
    }
    _changed.notify_all();
}

void Client::on_subscribe(int, int, const int*) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_subscribed;
    }
    _changed.notify_all();
}

void Client::on_message(const struct mosquitto_message* message) {
    // The library frees the message after this callback, so topic and payload are copied. An empty
    // payload may come as a null pointer.
    Received received{message->topic != nullptr ? message->topic : "",
                      message->payload != nullptr
                          ? std::string(static_cast<const char*>(message->payload), message->payloadlen)
                          : std::string()};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _received.push_back(std::move(received));
    }
    _changed.notify_all();
}

BusControl::~BusControl() {
    // The shutdown makes the blocked recv in readLoop return, so that the join can end. The
    // descriptor is closed only after that, so its number cannot be reused while the thread still
    // reads from it.
    if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
    if (_reader.joinable()) _reader.join();
    if (_fd >= 0) ::close(_fd);
}

bool BusControl::connect(const std::string& path, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    // The path and its terminating zero must fit into sun_path; a longer one fails at once,
    // without waiting for the timeout.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Each attempt takes a new socket, as one whose connect failed cannot be relied on for
        // another. The leading :: is needed because the members connect and send hide the system
        // calls.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Set before the thread starts, because readLoop reads it.
            _fd = fd;
            _reader = std::thread([this] { readLoop(); });
            return true;
        }
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool BusControl::send(const std::string& command) {
    const std::string line = command + "\n";
    size_t done = 0;
    while (_fd >= 0 && done < line.size()) {
        // The kernel may take only part of the line, so the loop sends the rest. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the test
        // program.
        const ssize_t n = ::send(_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Without a connection the loop never runs and done stays 0; a line has at least its newline,
    // so the result is false.
    return done == line.size();
}

bool BusControl::sync(std::chrono::milliseconds timeout) {
    const std::string id = std::to_string(++_pings);
    if (!send(R"({"op":"ping","id":)" + id + "}")) return false;
    // Each ping has a new number, so searching from index 0 cannot find an older pong. The closing
    // brace keeps {"pong":1} from matching {"pong":12}.
    return waitFor(R"({"pong":)" + id + "}", 0, timeout) >= 0;
}

// The index returned stays valid, as events are only appended; pass it plus one as from to find
// the next match.
int BusControl::waitFor(const std::string& text, size_t from, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    int found = -1;
    (void)_changed.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < _events.size(); ++i)
            if (_events[i].find(text) != std::string::npos) {
                found = static_cast<int>(i);
                return true;
            }
        return false;
    });
    return found;
}

int BusControl::count(const std::string& text, size_t from) {
    std::lock_guard<std::mutex> lock(_mutex);
    int n = 0;
    for (size_t i = from; i < _events.size(); ++i)
        if (_events[i].find(text) != std::string::npos) ++n;
    return n;
}

size_t BusControl::size() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events.size();
}

std::vector<std::string> BusControl::events() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
}

// Runs on the reader thread until the peer closes, the destructor shuts the socket down or recv
// fails.
void BusControl::readLoop() {
    std::string input;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        input.append(chunk, static_cast<size_t>(n));
        std::vector<std::string> lines;
        // A chunk can end inside a line: {"a":1}, a newline and {"b" give one line, and {"b" stays
        // in input until its rest and a newline arrive.
        for (size_t end; (end = input.find('\n')) != std::string::npos;) {
            lines.push_back(input.substr(0, end));
            input.erase(0, end + 1);
        }
        if (lines.empty()) continue;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (std::string& line : lines) _events.push_back(std::move(line));
        }
        _changed.notify_all();
    }
}

bool findPublished(Client& client, const std::string& text, Client::Received& found, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Looks through all messages from the first on, so one that arrived before the call is
        // found too; choose a text that only the wanted message holds.
        for (const Client::Received& r : client.received())
            if (r.payload.find(text) != std::string::npos) {
                found = r;
                return true;
            }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// A text search, not a JSON parser: it takes the first "key": at any depth and needs the colon
// right behind the key. From {"value":2.56,"unit":"C"} the key value gives 2.56 and unit gives C.
std::string jsonMember(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    size_t at = json.find(marker);
    if (at == std::string::npos) return std::string();
    at += marker.size();
    if (at < json.size() && json[at] == '"') {
        // The string ends at the next quote; escapes are not interpreted.
        const size_t end = json.find('"', at + 1);
        return end == std::string::npos ? std::string() : json.substr(at + 1, end - at - 1);
    }
    // An unquoted value runs to the next comma or closing brace, which fits numbers, true, false
    // and null but not nested objects or arrays.
    size_t end = at;
    while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
    return json.substr(at, end - at);
}

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    // The target is created or emptied before anything is read, even if the source is missing. An
    // empty source gives false as well, because inserting no characters sets out's failbit.
    out << in.rdbuf();
    return in.good() && out.good();
}

}  // namespace tesk::testing::e2e
