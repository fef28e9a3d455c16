// The second test plug-in of the runner's end-to-end tests: a driver built on the framework as
// a real bus driver is. It replaces no REST handler: documents, ids, devices, function blocks,
// datapoints, commands and propagation are the framework's own. Only the bus is scripted: a
// bus thread inside the runner holds one value per address and answers the framework's reads
// and writes from it, and a test steers it over a Unix socket (option busSocket=<path>, else
// "bus.sock" in the database directory) with one JSON object per line:
//   {"op":"set","addr":A,"value":V}      the bus holds V at A (also "hex": bytes as hex text,
//                                         "valueType": the type the value is given in,
//                                         "invalid": true)
//   {"op":"push", ... as set}            the same, and reported at once to every datapoint at A
//   {"op":"fail","addr":A,"on":true}     reads and writes at A fail until switched off
//   {"op":"busy","count":n,"continue":"callback"|"timer"}  the next n bus calls are refused;
//                                         the bus then calls continueCalls itself or leaves it
//                                         to the driver's timer
//   {"op":"burst","addr":A,"count":n}    n values, each new, reported at once to the datapoints at A
//   {"op":"flood","count":n,"holdMs":t}  the next bus call is answered with n values at once, on
//                                         the driver thread (a bus interface that reports in
//                                         its caller's thread), and then hangs t ms while the
//                                         bus thread reports one value more
//   {"op":"clock","delta":ms}            a clock step, as the clock watcher reports one
//   {"op":"ping","id":k}                 answered {"pong":k} once everything before is done
// and hears back {"read":A}, {"write":A,"value":V} and {"timeChanged":ms}.
// Addresses are the "reg" member of a datapoint's address. Raw values: the value types
// "/~/type/test/u16" and "/~/type/test/s16" are two big-endian bytes, unsigned and signed.
// Database task: the stand-in's persistency task.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tesk_db/PersistencyTask.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/TimeChanged.h"
#include "tesk/driver/BusCallbacks.h"
#include "tesk/driver/BusInterface.h"
#include "tesk/driver/Dp.h"
#include "tesk/driver/Driver.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"
#include "tesk/util/StringUtils.h"

namespace tesk::testing {

using base::Logger;
using driver::BusCallbacks;
using json::Value;

namespace {

constexpr size_t maxLine = 1 << 20;
constexpr int64_t maxFlood = 1000000;

const std::string typeU16 = "/~/type/test/u16";
const std::string typeS16 = "/~/type/test/s16";

std::string compact(const Value& value) { return value.stringify(0); }

// The "reg" member of a datapoint's address; empty when it has none.
std::string addressOf(const driver::Dp& dp) {
    const schema::fragment::DeviceDp* cfg = dp.getCfg();
    if (cfg == nullptr) return std::string();
    const Value& address = cfg->getCfg().getAddress().getObject();
    const Value* reg = address.isObject() ? address.findProperty("reg") : nullptr;
    return reg != nullptr && reg->isString() ? reg->asString() : std::string();
}

}  // namespace

// The bus: a thread that owns the control connection and answers bus calls in order.
class ScriptedBus {
public:
    ScriptedBus() = default;
    ScriptedBus(const ScriptedBus&) = delete;
    ScriptedBus& operator=(const ScriptedBus&) = delete;
    ~ScriptedBus() { stop(); }

    // Listens on path; false (logged) when it cannot.
    bool start(const std::string& path) {
        sockaddr_un address{};
        // A full wake pipe needs no more bytes: the bus thread is awake already.
        if (path.empty() || path.size() >= sizeof address.sun_path || pipe2(_wake, O_NONBLOCK) != 0) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        _listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
        (void)::unlink(path.c_str());
        if (_listen < 0 || ::bind(_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_listen, 4) != 0) {
            Logger::error("[ScriptedBus] cannot listen on '%s'\n", path.c_str());
            return false;
        }
        _path = path;
        _running = true;
        _thread = std::thread([this] { run(); });
        Logger::info("[ScriptedBus] listening on '%s'\n", path.c_str());
        return true;
    }

    void stop() {
        if (!_running.exchange(false)) return;
        wake();
        if (_thread.joinable()) _thread.join();
        for (int fd : {_listen, _client, _wake[0], _wake[1]})
            if (fd >= 0) ::close(fd);
        (void)::unlink(_path.c_str());
    }

    // ---- the driver thread's side ------------------------------------------------------------

    // False: busy, ask again later.
    bool call(int64_t rid, const std::string& address, const Value* written) {
        // A bus interface that answers on the caller's thread posts into the driver's queue from
        // the driver thread itself, which nothing slows down or stops; then it hangs, while its
        // own thread reports once more.
        const int64_t flood = _flood.exchange(0);
        if (flood > 0) {
            Logger::info("[ScriptedBus] %lld values at once\n", static_cast<long long>(flood));
            for (int64_t i = 0; i < flood; ++i)
                BusCallbacks::valueReceived(rid, true, new Value(static_cast<long>(i)), false);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _pending.push_back(Op{Op::Report, rid, address, Value()});
                wakeLocked();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(_floodHoldMs.load()));
        }
        std::lock_guard<std::mutex> lock(_mutex);
        if (_busy > 0) {
            --_busy;
            // A bus that promised to call back does so once it can take the next call.
            if (_continueByCallback) _pending.push_back(Op{Op::Continue, 0, std::string(), Value()});
            wakeLocked();
            return false;
        }
        _pending.push_back(Op{written != nullptr ? Op::Write : Op::Read, rid, address,
                              written != nullptr ? *written : Value()});
        wakeLocked();
        return true;
    }
    bool continuesByCallback() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _continueByCallback;
    }
    void bind(int64_t rid, const std::string& address) {
        std::lock_guard<std::mutex> lock(_mutex);
        _addresses[rid] = address;
    }
    void unbind(int64_t rid) {
        std::lock_guard<std::mutex> lock(_mutex);
        _addresses.erase(rid);
    }
    // A line to the test, from any thread.
    void emit(const Value& event) {
        const std::string line = compact(event) + "\n";
        std::lock_guard<std::mutex> lock(_sendMutex);
        if (_client < 0) return;
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::send(_client, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

private:
    struct Op {
        enum Kind { Read, Write, Continue, Report } kind;
        int64_t rid;
        std::string address;
        Value value;
    };
    struct Held {
        Value value;
        std::string valueType;
        bool invalid = false;
        bool failing = false;
        bool known = false;
    };

    void wake() {
        std::lock_guard<std::mutex> lock(_mutex);
        wakeLocked();
    }
    void wakeLocked() {
        const char c = 1;
        if (_wake[1] >= 0) (void)!::write(_wake[1], &c, 1);
    }

    void run() {
        std::string input;
        while (_running) {
            pollfd fds[3] = {{_wake[0], POLLIN, 0}, {_listen, POLLIN, 0}, {_client, POLLIN, 0}};
            const int count = _client >= 0 ? 3 : 2;
            if (::poll(fds, count, 1000) < 0) continue;
            if (fds[0].revents & POLLIN) {
                char drain[256];
                (void)!::read(_wake[0], drain, sizeof drain);
            }
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept(_listen, nullptr, nullptr);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(_sendMutex);
                    if (_client >= 0) ::close(_client);
                    _client = fd;
                    input.clear();
                }
            }
            if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP))) {
                char chunk[4096];
                const ssize_t n = ::recv(_client, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    std::lock_guard<std::mutex> lock(_sendMutex);
                    ::close(_client);
                    _client = -1;
                } else {
                    input.append(chunk, static_cast<size_t>(n));
                    for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                        command(input.substr(0, end));
                        input.erase(0, end + 1);
                    }
                    if (input.size() > maxLine) input.clear();
                }
            }
            answerCalls();
        }
    }

    void answerCalls() {
        std::deque<Op> ops;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ops.swap(_pending);
        }
        for (Op& op : ops) {
            if (op.kind == Op::Continue) {
                BusCallbacks::continueCalls(0);
                continue;
            }
            if (op.kind == Op::Report) {
                BusCallbacks::valueReceived(op.rid, true, new Value(-1), false);
                continue;
            }
            Held& held = _held[op.address];
            Value event(json::JT_Object);
            if (op.kind == Op::Read) {
                event["read"] = op.address;
                emit(event);
                if (held.failing)
                    BusCallbacks::valueReceived(op.rid, false, nullptr, false);
                else
                    report(op.rid, held);
            } else {
                event["write"] = op.address;
                event["value"] = op.value;
                emit(event);
                if (!held.failing) {
                    held.value = op.value;
                    held.valueType.clear();
                    held.invalid = false;
                    held.known = true;
                }
                BusCallbacks::writeAcknowledge(op.rid, !held.failing);
            }
        }
    }

    void report(int64_t rid, const Held& held) {
        Value* value = held.known ? new Value(held.value) : nullptr;
        if (held.valueType.empty())
            BusCallbacks::valueReceived(rid, true, value, held.invalid);
        else
            BusCallbacks::typedValueReceived(rid, true, value, held.valueType, held.invalid);
    }

    std::vector<int64_t> ridsAt(const std::string& address) {
        std::vector<int64_t> rids;
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& entry : _addresses)
            if (entry.second == address) rids.push_back(entry.first);
        return rids;
    }

    void command(const std::string& line) {
        Value request;
        json::Parser parser(&request);
        if (parser.parse(line) != json::Parser::PS_Success || !request.isObject()) {
            Logger::warning("[ScriptedBus] not a command: %s\n", line.c_str());
            return;
        }
        const std::string op = request.getPropertyAsString("op", "");
        const std::string address = request.getPropertyAsString("addr", "");
        if (op == "set" || op == "push") {
            Held& held = _held[address];
            if (const Value* hex = request.findProperty("hex")) {
                held.value = *hex;
                held.value.convertToBuffer();
            } else {
                held.value = request.hasProperty("value") ? request["value"] : Value();
            }
            held.valueType = request.getPropertyAsString("valueType", "");
            const Value* invalid = request.findProperty("invalid");
            held.invalid = invalid != nullptr && invalid->isBoolean() && invalid->asBool();
            held.known = true;
            if (op == "push")
                for (int64_t rid : ridsAt(address)) report(rid, held);
        } else if (op == "fail") {
            const Value* on = request.findProperty("on");
            _held[address].failing = on == nullptr || (on->isBoolean() && on->asBool());
        } else if (op == "busy") {
            std::lock_guard<std::mutex> lock(_mutex);
            _busy = request.hasProperty("count") ? request["count"].asInt32() : 1;
            _continueByCallback = request.getPropertyAsString("continue", "callback") == "callback";
        } else if (op == "burst") {
            int64_t n = request.hasProperty("count") ? request["count"].asInt64() : 0;
            if (n > maxFlood) n = maxFlood;
            const std::vector<int64_t> rids = ridsAt(address);
            for (int64_t i = 0; i < n; ++i, ++_burstValue)
                for (int64_t rid : rids) BusCallbacks::valueReceived(rid, true, new Value(static_cast<long>(_burstValue)), false);
        } else if (op == "flood") {
            const int64_t n = request.hasProperty("count") ? request["count"].asInt64() : 0;
            _floodHoldMs = request.hasProperty("holdMs") ? request["holdMs"].asInt64() : 0;
            _flood = n > maxFlood ? maxFlood : n;
        } else if (op == "clock") {
            base::MessageQueue* queue = BusCallbacks::GetDriverMessageQueue();
            const int64_t delta = request.hasProperty("delta") ? request["delta"].asInt64() : 0;
            if (queue != nullptr)
                (void)queue->send(new base::StaticMessage(base::TimeChanged(delta)),
                                  base::MessageQueue::msg_timeout_1sec, base::MessageQueue::timer);
        } else if (op == "ping") {
            answerCalls();
            Value pong(json::JT_Object);
            pong["pong"] = request.hasProperty("id") ? request["id"] : Value();
            emit(pong);
        } else {
            Logger::warning("[ScriptedBus] unknown op: %s\n", op.c_str());
        }
    }

    std::string _path;
    int _listen = -1;
    int _client = -1;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _running{false};
    std::thread _thread;
    std::mutex _mutex;  // _pending, _busy, _continueByCallback, _addresses
    std::mutex _sendMutex;
    std::deque<Op> _pending;
    int32_t _busy = 0;
    bool _continueByCallback = true;
    std::atomic<int64_t> _flood{0};
    std::atomic<int64_t> _floodHoldMs{0};
    std::map<int64_t, std::string> _addresses;
    std::map<std::string, Held> _held;  // bus thread only
    int64_t _burstValue = 0;            // bus thread only
};

// The plug-in's side of the bus, as a real bus interface: calls are handed to the bus thread,
// outcomes come back through the bus callbacks.
class ScriptedBusInterface : public driver::BusInterface {
public:
    explicit ScriptedBusInterface(ScriptedBus& bus) : _bus(bus) {}

    bool writeDp(driver::Dp& dp, const Value& value) override { return _bus.call(dp.getRID(), addressOf(dp), &value); }
    bool readDp(driver::Dp& dp) override { return _bus.call(dp.getRID(), addressOf(dp), nullptr); }
    bool willCall_continueCalls() override { return _bus.continuesByCallback(); }

    bool rawToJson(Value& out, const base::Buffer& raw, const std::string& valueType, const driver::Dp&,
                   Value*) override {
        if ((valueType != typeU16 && valueType != typeS16) || raw.getSize() != 2) return false;
        const unsigned bits = (static_cast<unsigned>(raw[0]) << 8) | raw[1];
        if (valueType == typeU16)
            out = Value(static_cast<long>(bits));
        else
            out = Value(static_cast<long>(static_cast<int16_t>(bits)));
        return true;
    }
    bool jsonToRaw(base::Buffer& out, const Value& value, const std::string& valueType,
                   const driver::Dp&) override {
        if (valueType != typeU16 && valueType != typeS16) return false;
        if (!value.isInteger() && !value.isNumber()) return false;
        const double number = value.asDouble();
        const double low = valueType == typeU16 ? 0 : -32768;
        const double high = valueType == typeU16 ? 65535 : 32767;
        if (number < low || number > high) return false;
        const auto bits = static_cast<uint16_t>(static_cast<int32_t>(number));
        const unsigned char bytes[2] = {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
        out.setData(bytes, 2);
        return true;
    }

private:
    ScriptedBus& _bus;
};

// A datapoint that tells the bus where it lives, so that values the bus reports unasked reach it.
class BusDp : public driver::Dp {
public:
    explicit BusDp(ScriptedBus& bus) : _bus(bus) {}
    void onCreate() override { _bus.bind(getRID(), addressOf(*this)); }
    void onUpdate() override { _bus.bind(getRID(), addressOf(*this)); }
    void onDelete() override { _bus.unbind(getRID()); }

private:
    ScriptedBus& _bus;
};

class BusDriver : public driver::Driver {
public:
    BusDriver() { setDriverType("test"); }
    ~BusDriver() override { _bus.stop(); }

    database::Database* createDatabase() override { return new db::PersistencyTask(); }

    driver::Dp* createDp(driver::Fb&, const std::string&, const schema::fragment::DeviceDp*) override {
        return new BusDp(_bus);
    }

protected:
    void init() override {
        std::string text;
        uint32_t flags = DF_EnableFormatting;
        if (getOptionalParam("driverFlags", text)) flags = util::StringUtils::toUInt32(text);
        for (DriverFlag flag : {DF_EnableFormatting, DF_EnableInheritFbs, DF_DisableMinPropagationThreshold,
                                DF_EnableReturnRawValueChanges})
            setDriverFlag(flag, (flags & flag) != 0);
        useFastPath(true);
        std::string socket = getDbDir() + "bus.sock";
        (void)getOptionalParam("busSocket", socket);
        (void)_bus.start(socket);
        Driver::init();
    }

    driver::BusInterface* createBusInterface() const override {
        return new ScriptedBusInterface(const_cast<ScriptedBus&>(_bus));
    }

    void onTimeChanged(int64_t deltaMs) override {
        Driver::onTimeChanged(deltaMs);
        Value event(json::JT_Object);
        event["timeChanged"] = static_cast<long>(deltaMs);
        _bus.emit(event);
    }

private:
    ScriptedBus _bus;
};

}  // namespace tesk::testing

extern "C" {

__attribute__((visibility("default"))) tesk::base::Task* createTask() {
    try {
        return new tesk::testing::BusDriver();
    } catch (...) {
        return nullptr;
    }
}
}
