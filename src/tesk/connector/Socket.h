#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tesk::connector {

// One stream connection to the main process: JSON objects come in, framed by their braces;
// texts go out as they are given. One thread reads (read, reconnect) and one other thread
// writes (write); shutdown may come from any thread. The descriptor is only replaced under the
// write lock, so a write never reaches a closed or reused descriptor.
class Socket {
public:
    static constexpr int32_t bufferSize = 1024;
    // An object that grows beyond this is dropped whole; framing goes on behind it.
    static constexpr size_t maxObjectSize = 16u * 1024u * 1024u;

    // Where the framing stands inside the object being collected.
    struct ParseState {
        int32_t depth = 0;       // open braces, counted outside strings only
        bool inString = false;   // inside a JSON string
        bool escaped = false;    // the previous string byte was a backslash
        bool overflow = false;   // the object outgrew maxObjectSize; its bytes are dropped
    };

    Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // Closes the connection when there is one.
    virtual ~Socket();

    // Waits for or opens a new connection after the old one ended; true when there is one.
    // The base has no way to get one: false.
    [[nodiscard]] virtual bool reconnect();

    // The next complete JSON object; what was collected of an object when the connection ended
    // inside it; or the empty text when the connection ended between objects or there is none.
    // An ended connection is closed. Blocks while the peer sends nothing. Reader thread only.
    [[nodiscard]] std::string read();

    // Frames the unread bytes of the receive buffer into result: bytes outside an object are
    // dropped, braces inside JSON strings do not count. True when an object is complete (the
    // bytes behind it stay for the next call); false when the buffer is used up, which empties it.
    [[nodiscard]] bool processBuf(std::string& result, ParseState& state);

    // Sends all bytes of the text; false without connection or when the send fails. Never
    // raises SIGPIPE. Writer thread.
    [[nodiscard]] bool write(const std::string& text);

    // Wakes a thread blocked in read or reconnect and makes every later read, reconnect and
    // write fail. From any thread; the socket must still exist.
    virtual void shutdown();

    bool isConnected() const { return _descriptor.load() != -1; }

protected:
    // Takes a new connection (closing the one before); false, closing it, after shutdown.
    [[nodiscard]] bool setDescriptor(int32_t descriptor);
    // Closes the connection, if any, under the write lock.
    void closeDescriptor();
    bool isShutdown() const { return _shutdown.load(); }
    // Replaces the receive buffer's content with up to bufferSize bytes of data, as a receive
    // does; returns the count taken. For sockets fed by other means and for tests.
    int32_t receiveFrom(const char* data, size_t size);

private:
    std::atomic<int32_t> _descriptor{-1};
    char _buffer[bufferSize];
    int32_t _readPos = 0;
    int32_t _fillLen = 0;
    // Held by write and by every change of the descriptor.
    std::mutex _writeMutex;
    std::atomic<bool> _shutdown{false};
};

}  // namespace tesk::connector
