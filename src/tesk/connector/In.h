#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tesk/base/Task.h"

namespace tesk::base {
class Message;
}

namespace tesk::connector {

class Socket;

// The in task of the socket and TCP modes: reads JSON objects from the socket and hands each
// request to its router (towards the driver). When the peer ends its input, the answers to what
// it sent are written before the connection closes (through the driver to the out task, for at
// most answersWaitMs); then it waits for the next peer, and when there is none to be had it
// asks the driver to terminate and idles. A text that is no request is logged and skipped. Its
// queue is not used.
class In : public base::Task {
public:
    // The longest wait for the answers of a peer that ended its input.
    static constexpr int32_t answersWaitMs = 10000;

    In();
    // Stops the task first.
    ~In() override;

    // The socket is not owned and must outlive the task's thread; set before the task starts.
    void setSocket(Socket* socket) { _socket.store(socket); }
    Socket* getSocket() const { return _socket.load(); }

    // Ends the read loop: wakes it where it waits (socket, pause), which also shuts the socket
    // down for good, then joins the thread.
    void stop() override;

protected:
    void run() override;
    void process(base::Message& message) override;

private:
    void readLoop();
    // The peer ended its input: the answers already on their way go out, then the connection
    // closes.
    void finishPeer(Socket& socket);
    // Hands the message to the router, which owns it from then on; without router it is
    // deleted. False when it did not get through.
    bool sendToDriver(base::Message* message);
    // One second, or less when the task is stopped.
    void pause();

    std::atomic<Socket*> _socket{nullptr};
    std::atomic<bool> _stopping{false};
    std::mutex _pauseMutex;
    std::condition_variable _pauseWake;
};

}  // namespace tesk::connector
