#pragma once

namespace tesk::base {
class Message;
}

namespace tesk::driver {

class RestRequest;

// What the driver thread is handling now: a message, a REST request (which is also the
// message) or a timer. Points at what it names without owning it.
class CallContext {
public:
    CallContext() = default;

    // Message and REST request become the request; no timer.
    void setRestRequest(RestRequest* request);
    // The message; no REST request, no timer.
    void setMessage(base::Message* message);
    // No message, no REST request; the timer mark as given.
    void setTimer(bool timer);
    void clear();

    bool isMessage() const { return _message != nullptr; }
    bool isRestRequest() const { return _restRequest != nullptr; }
    bool isTimer() const { return _timer; }
    base::Message* getMessage() const { return _message; }
    RestRequest* getRestRequest() const { return _restRequest; }

private:
    base::Message* _message = nullptr;
    RestRequest* _restRequest = nullptr;
    bool _timer = false;
};

}  // namespace tesk::driver
