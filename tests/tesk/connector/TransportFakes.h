#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/connector/MqttSender.h"
#include "tesk/driver/Request.h"
#include "tesk/driver/RestRequest.h"
#include "tesk/json/Parser.h"
#include "tesk/json/Value.h"

// Fakes shared by the transport and database tests: a router that keeps what it is sent, a
// sender that answers from a script, and a request that counts its deletions.
namespace tesk::testing {

using namespace std::chrono_literals;

// Runs f with the logger at level and returns what it logged (the logger writes to stdout).
inline std::string logOf(base::Logger::Level level, const std::function<void()>& f) {
    const int32_t old = base::Logger::_logLevel.load();
    base::Logger::_logLevel.store(level);
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    base::Logger::_logLevel.store(old);
    return out;
}

inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Keeps every message it is sent (owning them) with timeout and priority; answers `accept`.
// Safe from any thread.
class CapturingRouter : public base::MessageRouter {
public:
    struct Sent {
        std::unique_ptr<base::Message> message;
        int32_t timeoutMs;
        base::MessageQueue::MessagePrio prio;
    };

    std::atomic<bool> accept{true};

    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _sent.push_back(Sent{std::unique_ptr<base::Message>(message), timeoutMs, prio});
        }
        _changed.notify_all();
        return accept.load();
    }
    int64_t getMessageCount() override { return static_cast<int64_t>(size()); }

    size_t size() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sent.size();
    }
    // Waits until at least count messages arrived; false after 10 s.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, 10s, [&] { return _sent.size() >= count; });
    }
    // The message at index as T, null when it is of another class. Only once sending is over.
    template <class T>
    T* at(size_t index) {
        std::lock_guard<std::mutex> lock(_mutex);
        return index < _sent.size() ? dynamic_cast<T*>(_sent[index].message.get()) : nullptr;
    }
    Sent& entry(size_t index) {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sent.at(index);
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Sent> _sent;
};

// Answers each send with the next scripted result (0 once the script is used up) and records
// the wire text of every request it was given. A scripted result of `throws` throws instead.
// Safe from any thread.
class ScriptedSender : public connector::MqttSender {
public:
    static constexpr int32_t throws = -1000;

    explicit ScriptedSender(std::vector<int32_t> results = {}) : _results(std::move(results)) {}

    int32_t send(driver::Request* request) override {
        int32_t result = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _texts.push_back(request->toString());
            if (_next < _results.size()) result = _results[_next++];
        }
        _changed.notify_all();
        if (result == throws) throw std::runtime_error("broker gone");
        return result;
    }

    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _texts;
    }
    // Waits until at least count sends were made; false after 10 s.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, 10s, [&] { return _texts.size() >= count; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<int32_t> _results;
    size_t _next = 0;
    std::vector<std::string> _texts;
};

// A REST request that adds one to a counter when it is deleted.
class CountedRequest : public driver::RestRequest {
public:
    explicit CountedRequest(std::atomic<int>& deletions) : _deletions(deletions) {}
    ~CountedRequest() override { _deletions.fetch_add(1); }

private:
    std::atomic<int>& _deletions;
};

// A REST request of method, URL and JSON body text (no body for an empty text).
inline driver::RestRequest* makeRest(driver::RestRequest::Method method, const std::string& url,
                                     const std::string& body = "") {
    auto* request = new driver::RestRequest();
    request->setMethod(method);
    base::Uri uri;
    (void)uri.parse(url);
    request->setUri(uri);
    if (!body.empty()) {
        json::Value value;
        json::Parser parser(&value);
        EXPECT_EQ(json::Parser::PS_Success, parser.parse(body)) << body;
        request->setBody(value);
    }
    return request;
}

}  // namespace tesk::testing
