#pragma once
#include <atomic>

#include "tesk/connector/OutBase.h"

namespace tesk::connector {

class Socket;

// The out task of the socket and TCP modes: writes every request the driver sends outward to
// the socket as its JSON text followed by one NUL byte. While no peer is connected the
// requests are dropped (logged at debug).
class Out : public OutBase {
public:
    Out();
    ~Out() override;

    // The socket is not owned and must outlive the task's thread; set before the task starts.
    void setSocket(Socket* socket) { _socket.store(socket); }
    Socket* getSocket() const { return _socket.load(); }

protected:
    void processRequest(driver::Request& request) override;

private:
    std::atomic<Socket*> _socket{nullptr};
};

}  // namespace tesk::connector
