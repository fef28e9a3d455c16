/*
 * Reads request texts from a socket on the task's thread and passes them to the driver through the
 * router. readLoop makes a request of each text; an empty read leads to finishing the peer and
 * reconnecting, and if that fails, to a terminate message and idling. stop sets a flag and wakes
 * the thread, so the loop tests that flag after calls that may block.
 */
#include "tesk/connector/In.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/connector/Socket.h"
#include "tesk/connector/SocketInputEnded.h"
#include "tesk/driver/ControlMessage_terminate.h"
#include "tesk/driver/Request.h"
#include "tesk/driver/RequestFactory.h"
#include "tesk/util/Redact.h"

namespace tesk::connector {

using base::Logger;
using base::MessageQueue;

In::In() : Task(10000) {}

// The thread uses members of this class, so it must be joined before they are destroyed; the base
// destructor would be too late.
In::~In() { In::stop(); }

void In::stop() {
    if (getThread().joinable()) {
        {
            // Under the mutex, the flag cannot change between the test in pause and its sleep,
            // where the wake-up would be lost.
            std::lock_guard<std::mutex> lock(_pauseMutex);
            _stopping.store(true);
        }
        _pauseWake.notify_all();
        if (Socket* socket = _socket.load()) socket->shutdown();
    }
    Task::stop();
    // Cleared only after the base has stopped the task; earlier, the loop could miss the request
    // and read on.
    _stopping.store(false);
}

void In::process(base::Message&) {}

void In::run() {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("In::run %p %p\n", static_cast<void*>(this), static_cast<void*>(_socket.load()));
    // No exception may end the thread; one that escapes a pass is logged and the loop resumes.
    while (!_stopping.load()) {
        // After an exception readLoop starts afresh, with its terminated flag clear.
        try {
            readLoop();
        } catch (const std::exception& e) {
            Logger::error("[In::run] exception: %s\n", e.what());
        } catch (...) {
            Logger::error("[In::run] unknown exception\n");
        }
    }
}

void In::readLoop() {
    bool terminated = false;
    while (!_stopping.load()) {
        Socket* socket = _socket.load();
        const std::string text = socket != nullptr ? socket->read() : std::string();
        // Tested before the text, so that a read ended by stop is not taken for a lost connection.
        if (_stopping.load()) return;

        if (!text.empty()) {
            const size_t maxValues = driver::RequestFactory::getMaxValueCount();
            if (Logger::isEnabled(Logger::DEBUG))
                Logger::debug("[In::run] got [%s]\n", util::Redact::text(text, maxValues).c_str());
            if (terminated) {
                if (Logger::isEnabled(Logger::DEBUG))
                    Logger::debug("In::run ignoring because we are terminated alread\n");
                pause();
                continue;
            }
            driver::RequestFactory::Failure failure = driver::RequestFactory::F_None;
            std::unique_ptr<driver::Request> request(driver::RequestFactory::createRequestFromString(
                text, driver::RequestFactory::M_UrlFromText, "", &failure));
            // Tested before the null check, so that this refusal gets its own message with the
            // limit.
            if (failure == driver::RequestFactory::F_TooManyValues) {
                Logger::warning("[In::run] request of %ld bytes refused: more than %ld JSON values\n",
                                static_cast<long>(text.size()), static_cast<long>(maxValues));
                continue;
            }
            if (!request) {
                // One bad text costs only itself: the connection and the driver go on.
                if (Logger::isEnabled(Logger::WARN)) Logger::warning("[In::run] cannot create request\n");
                continue;
            }
            request->setReceiveTime(nullptr);
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("In::run Request: %s\n", request->toLogString().c_str());
            // The request must not be touched after this: sendToDriver passes its ownership on or
            // deletes it.
            if (sendToDriver(request.release()) && Logger::isEnabled(Logger::DEBUG)) Logger::debug("In::run Msg sent\n");
            continue;
        }

        if (terminated) {
            pause();
            continue;
        }
        // Comes before the reconnect, so that answers still under way can reach the old peer.
        if (socket != nullptr && socket->isInputEnded()) finishPeer(*socket);
        if (_stopping.load()) return;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Lost connection to main process - trying to reconnect\n");
        if (socket != nullptr && socket->reconnect()) continue;
        if (_stopping.load()) return;
        if (Logger::isEnabled(Logger::INFO)) Logger::info("No connection to main process - terminating\n");
        // From now on this loop only pauses and discards texts, so the terminate message is not
        // repeated.
        terminated = true;
        (void)sendToDriver(new driver::ControlMessage_terminate());
    }
}

void In::finishPeer(Socket& socket) {
    // Read once, so that the mark and finishConnection name the same connection.
    const uint64_t connection = socket.getConnectionNumber();
    // The mark travels behind the requests read so far, through the driver, and reaches the
    // out task behind their answers.
    const bool waiting = socket.hasWriter() && sendToDriver(new SocketInputEnded(&socket, connection));
    // Without a writer, or when the mark did not get through, there is nothing to wait for and the
    // time is 0.
    socket.finishConnection(connection, std::chrono::milliseconds(waiting ? answersWaitMs : 0));
}

bool In::sendToDriver(base::Message* message) {
    base::MessageRouter* router = getMessageRouter();
    if (router == nullptr) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[In::run] no router - message dropped\n");
        delete message;
        return false;
    }
    return router->send(message, MessageQueue::msg_timeout_default, MessageQueue::normal);
}

void In::pause() {
    std::unique_lock<std::mutex> lock(_pauseMutex);
    // The predicate returns at once if stop came first, and keeps a spurious wake-up from cutting
    // the second short.
    _pauseWake.wait_for(lock, std::chrono::seconds(1), [this] { return _stopping.load(); });
}

}  // namespace tesk::connector
