#pragma once
#include <atomic>

#include "tesk/connector/OutBase.h"

namespace tesk::connector {

class Socket;

// The out task of the socket and TCP modes: writes every request the driver sends outward to
// the socket as its JSON text followed by one NUL byte. While no peer is connected the
// requests are dropped (logged at debug). A SocketOutputEnd tells the socket that the answers
// for a peer that ended its input are written.
class Out : public OutBase {
public:
    Out();
    ~Out() override;

    // The socket is not owned and must outlive the task's thread; set before the task starts.
    // The socket learns that it has a writer.
    void setSocket(Socket* socket);
    Socket* getSocket() const { return _socket.load(); }

protected:
    void process(base::Message& message) override;
    void processRequest(driver::Request& request) override;

private:
    std::atomic<Socket*> _socket{nullptr};
};

}  // namespace tesk::connector
