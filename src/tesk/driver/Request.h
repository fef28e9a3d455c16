#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "tesk/base/Message.h"

namespace tesk::driver {

// Base of the requests that travel between the transports and the driver: message and
// request ids, receive time and QoS, and how a request writes its wire text and picks the
// MQTT topic it is published on. A request is a message: the queue that holds it owns it.
class Request : public base::Message {
public:
    static constexpr int64_t emptyMsgId = -1;
    // The id that generateMsgId gave last; -1 before the first. Atomic, so ids stay unique
    // whichever thread generates them.
    static std::atomic<int64_t> lastMsgId;

    static const std::string methodProperty;  // "method"
    static const std::string msgIdProperty;   // "msgID"
    static const std::string reqIdProperty;   // "reqID"
    static const std::string urlProperty;     // "url"

    // Receive time zero, message id, request id and QoS -1.
    Request();
    ~Request() override;

    // The text of the request's method.
    [[nodiscard]] virtual const std::string& getMethodAsString() const = 0;
    // Replaces out with the request's wire text.
    virtual void stringify(std::string& out) const = 0;
    // Fills content with the text to publish and topic with its MQTT topic, built on
    // eventTopic or responseTopic; false when the request is not to be published (content
    // and topic then stay as they were).
    [[nodiscard]] virtual bool prepare(const std::string& eventTopic, const std::string& responseTopic,
                                       std::string& content, std::string& topic) = 0;

    int64_t getMsgId() const { return _msgId; }
    void setMsgId(int64_t id) { _msgId = id; }
    bool hasMsgId() const { return _msgId != emptyMsgId; }
    void clearMsgId() { _msgId = emptyMsgId; }
    // Gives this request the next process-wide message id (the first is 0).
    void generateMsgId();

    int64_t getReqId() const { return _reqId; }
    void setReqId(int64_t id) { _reqId = id; }
    bool hasReqId() const { return _reqId != emptyMsgId; }
    void clearReqId() { _reqId = emptyMsgId; }

    // -1: the transport's own QoS applies.
    int32_t getQos() const { return _qos; }
    void setQos(int32_t qos) { _qos = qos; }
    bool hasQos() const { return _qos >= 0; }

    // Stores the time, or the monotonic clock's now when time is null.
    void setReceiveTime(const timespec* time);
    const timespec& getReceiveTime() const { return _receiveTime; }
    // Whole milliseconds from the receive time to time (now when null), clamped to the
    // 32-bit range.
    [[nodiscard]] int32_t getProcessingTime(const timespec* time) const;

    // The wire text (stringify).
    [[nodiscard]] std::string toString() const;
    // The wire text for log lines: secret values masked (util::Redact).
    [[nodiscard]] virtual std::string toLogString() const;

private:
    timespec _receiveTime;
    int64_t _msgId;
    int64_t _reqId;
    int32_t _qos;
};

}  // namespace tesk::driver
