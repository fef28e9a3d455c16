#include "tesk/connector/Out.h"

#include <string>

#include "tesk/base/Logger.h"
#include "tesk/connector/Socket.h"
#include "tesk/connector/SocketOutputEnd.h"
#include "tesk/driver/Request.h"

namespace tesk::connector {

using base::Logger;

Out::Out() = default;

Out::~Out() { stop(); }

void Out::setSocket(Socket* socket) {
    _socket.store(socket);
    if (socket != nullptr) socket->attachWriter();
}

void Out::process(base::Message& message) {
    if (auto* end = dynamic_cast<SocketOutputEnd*>(&message)) {
        if (end->getSocket() != nullptr && end->getSocket() == _socket.load())
            end->getSocket()->endOutput(end->getConnection());
        return;
    }
    OutBase::process(message);
}

void Out::processRequest(driver::Request& request) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Out::processRest] write [%s]\n", request.toLogString().c_str());
    Socket* socket = _socket.load();
    if (socket == nullptr) return;
    // Text and terminator in one write: a reconnect in between cannot give the new peer a
    // stray NUL or the old one a text without its end.
    std::string frame = request.toString();
    frame.push_back('\0');
    if (!socket->write(frame) && Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[Out::processRest] not written: no peer connected\n");
}

}  // namespace tesk::connector
