/*
 * Cuts the received byte stream into JSON objects and writes texts back on the same connection.
 * The reader fills one fixed buffer, and processBuf carries the framing state across refills until
 * an object closes. The end of input leaves the descriptor open, so the reader must then call
 * finishConnection, which can wait for the writer's endOutput. Lock order matters: write takes
 * _outputMutex (in endOutput) while holding _writeMutex, so _writeMutex must not be taken under
 * _outputMutex.
 */
#include "tesk/connector/Socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tesk/base/Logger.h"

// Winsock's stream calls map to their POSIX forms: recv, send (with MSG_NOSIGNAL, so a peer
// that went away gives EPIPE instead of ending the process), shutdown and close.

namespace tesk::connector {

using base::Logger;

Socket::Socket() = default;

Socket::~Socket() { closeDescriptor(); }

bool Socket::reconnect() { return false; }

std::string Socket::read() {
    std::string result;
    ParseState state;
    if (_descriptor.load() == -1 || _inputEnded.load()) return result;
    // Bytes left from the last receive come first: if one recv brought {"a":1}{"b":2}, the second
    // read returns {"b":2} without another recv.
    if (processBuf(result, state)) return result;
    for (;;) {
        // Only this thread closes or replaces the descriptor, so it stays valid while we wait.
        const int32_t fd = _descriptor.load();
        // The bound applies only inside an object (depth above 0); between objects the thread
        // waits in recv without limit. Each receive starts the bound anew.
        if (fd != -1 && state.depth > 0 && _objectTimeoutMs > 0 && !waitForInput(fd, _objectTimeoutMs)) {
            // Stray bytes that opened an object must not keep the connection deaf.
            if (Logger::isEnabled(Logger::WARN))
                Logger::warning("[Socket::read] unfinished object of %ld bytes dropped after %ld ms without input\n",
                                static_cast<long>(result.size()), static_cast<long>(_objectTimeoutMs));
            std::string().swap(result);
            state = ParseState();
            continue;
        }
        const ssize_t count = fd == -1 ? -1 : ::recv(fd, _buffer, bufferSize, 0);
        if (count < 0 && errno == EINTR) continue;
        // A recv woken by shutdown also returns 0, so _shutdown decides whether the peer ended its
        // input or the connection is to be closed.
        if (count < 1) {
            _readPos = 0;
            _fillLen = 0;
            // The peer has sent all it will; it may still read the answers.
            if (count == 0 && !_shutdown.load())
                _inputEnded.store(true);
            else
                closeDescriptor();
            break;
        }
        _readPos = 0;
        _fillLen = static_cast<int32_t>(count);
        if (processBuf(result, state)) break;
    }
    return result;
}

bool Socket::waitForInput(int32_t fd, int32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // One fixed deadline, so a poll interrupted by a signal resumes with the remaining time
    // instead of the full timeout.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // recv tells what went wrong
    }
}

void Socket::endOutput(uint64_t number) {
    {
        std::lock_guard<std::mutex> lock(_outputMutex);
        // The number only rises: after 3, a late call for 2 changes nothing, and waits for 1 to 3
        // are all satisfied.
        if (number > _outputEnded) _outputEnded = number;
    }
    _outputChanged.notify_all();
}

void Socket::finishConnection(uint64_t number, std::chrono::milliseconds timeout) {
    if (_writerAttached.load() && timeout.count() > 0) {
        std::unique_lock<std::mutex> lock(_outputMutex);
        (void)_outputChanged.wait_for(lock, timeout, [&] { return _outputEnded >= number || _shutdown.load(); });
    }
    std::lock_guard<std::mutex> lock(_writeMutex);
    if (_connectionNumber.load() != number) return;
    const int32_t old = _descriptor.exchange(-1);
    if (old != -1) (void)::close(old);
    _inputEnded.store(false);
}

// For x{"a":"}"}{ the object starts at index 1, the brace at 7 is skipped as string content, and
// the one at 9 completes the object. _readPos becomes 10, so the last brace opens the next object
// on the next call.
bool Socket::processBuf(std::string& result, ParseState& state) {
    const int32_t end = _fillLen;
    int32_t pos = _readPos;
    // The bytes from spanStart up to pos belong to the object; they are appended in one go.
    int32_t spanStart = state.depth > 0 ? pos : -1;
    const auto append = [&](int32_t to) {
        const int32_t from = spanStart;
        spanStart = -1;
        const size_t count = static_cast<size_t>(to - from);
        if (state.overflow) return;
        // Checked for each span before copying, so result never outgrows maxObjectSize. After an
        // overflow the scan still counts braces, because it has to find the object's end.
        if (result.size() + count > maxObjectSize) {
            state.overflow = true;
            std::string().swap(result);
            return;
        }
        result.append(_buffer + from, count);
    };

    while (pos < end) {
        const char c = _buffer[pos++];
        if (state.depth == 0) {
            // Outside an object everything is dropped, a stray "}" as well.
            if (c == '{') {
                state.depth = 1;
                spanStart = pos - 1;
            }
            continue;
        }
        if (state.inString) {
            if (state.escaped)
                state.escaped = false;
            else if (c == '\\')
                state.escaped = true;
            else if (c == '"')
                state.inString = false;
            continue;
        }
        if (c == '"') {
            state.inString = true;
        } else if (c == '{') {
            if (state.depth < INT32_MAX) ++state.depth;
        } else if (c == '}' && --state.depth == 0) {
            append(pos);
            if (state.overflow) {
                if (Logger::isEnabled(Logger::WARN))
                    Logger::warning("[Socket::processBuf] object larger than %ld bytes dropped\n",
                                    static_cast<long>(maxObjectSize));
                state = ParseState();
                result.clear();
                continue;
            }
            _readPos = pos;
            return true;
        }
    }
    // The object goes on in the next receive: its bytes are saved before the buffer is refilled,
    // and a depth above 0 makes the next call start its span at once.
    if (spanStart >= 0) append(end);
    _readPos = 0;
    _fillLen = 0;
    return false;
}

bool Socket::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(_writeMutex);
    const int32_t fd = _descriptor.load();
    if (fd == -1 || _shutdown.load()) return false;
    const char* data = text.data();
    size_t left = text.size();
    // send may accept fewer bytes than offered; the lock stays held until the rest is out, so the
    // descriptor cannot change in the middle of a text.
    while (left > 0) {
        const ssize_t sent = ::send(fd, data, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            // A peer that is gone for good reads no answers: no need to wait for them.
            if (_inputEnded.load()) endOutput(_connectionNumber.load());
            return false;
        }
        data += sent;
        left -= static_cast<size_t>(sent);
    }
    return true;
}

void Socket::shutdown() {
    {
        std::lock_guard<std::mutex> lock(_writeMutex);
        // Set under the write lock, so setDescriptor either sees the flag and closes its new
        // descriptor, or has stored it already and it is shut down below. It is not closed here,
        // because the reader may still be blocked on it.
        _shutdown.store(true);
        const int32_t fd = _descriptor.load();
        if (fd != -1) (void)::shutdown(fd, SHUT_RDWR);
    }
    // Taken so that a reader about to wait sees the flag.
    { std::lock_guard<std::mutex> lock(_outputMutex); }
    _outputChanged.notify_all();
}

bool Socket::setDescriptor(int32_t descriptor) {
    std::lock_guard<std::mutex> lock(_writeMutex);
    if (_shutdown.load()) {
        if (descriptor != -1) (void)::close(descriptor);
        return false;
    }
    const int32_t old = _descriptor.exchange(descriptor);
    if (old != -1) (void)::close(old);
    _inputEnded.store(false);
    // The first connection gets number 1; storing -1 is not counted.
    if (descriptor != -1) _connectionNumber.fetch_add(1);
    return descriptor != -1;
}

void Socket::closeDescriptor() {
    std::lock_guard<std::mutex> lock(_writeMutex);
    const int32_t old = _descriptor.exchange(-1);
    if (old != -1) (void)::close(old);
    _inputEnded.store(false);
}

int32_t Socket::receiveFrom(const char* data, size_t size) {
    // Of 1500 bytes offered, 1024 are taken; the caller has to pass the rest again.
    const int32_t count = size < static_cast<size_t>(bufferSize) ? static_cast<int32_t>(size) : bufferSize;
    if (count > 0) std::memcpy(_buffer, data, static_cast<size_t>(count));
    _readPos = 0;
    _fillLen = count;
    return count;
}

}  // namespace tesk::connector
