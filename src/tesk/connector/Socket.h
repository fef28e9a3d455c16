#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tesk::connector {

// One stream connection to the main process: JSON objects come in, framed by their braces;
// texts go out as they are given. One thread reads (read, reconnect) and one other thread
// writes (write); shutdown may come from any thread. The descriptor is only replaced under the
// write lock, so a write never reaches a closed or reused descriptor.
//
// A peer that ends its input (closes or half-closes) may still wait for the answers to what it
// sent: the connection stays open for writing until the reader closes it with
// finishConnection, which the writer's endOutput can let go early.
class Socket {
public:
    static constexpr int32_t bufferSize = 1024;
    // An object that grows beyond this is dropped whole; framing goes on behind it.
    static constexpr size_t maxObjectSize = 16u * 1024u * 1024u;
    // How long an unfinished object waits for more input by default.
    static constexpr int32_t defaultObjectTimeoutMs = 60000;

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

    // The next complete JSON object; what was collected of an object when the input ended
    // inside it; or the empty text when the input ended between objects or there is none.
    // A connection that failed is closed; one whose peer ended its input stays open for the
    // answers (isInputEnded) until finishConnection. Blocks while the peer sends nothing, but an
    // unfinished object that gets no input for the object timeout is dropped with a warning.
    // Reader thread only.
    [[nodiscard]] std::string read();

    // 0 or less: no bound. Set before reading starts.
    void setObjectTimeout(int32_t ms) { _objectTimeoutMs = ms; }
    int32_t getObjectTimeout() const { return _objectTimeoutMs; }

    // The peer ended its input; the connection can still take answers.
    bool isInputEnded() const { return _inputEnded.load(); }
    // Counts the connections taken so far; names the current one.
    uint64_t getConnectionNumber() const { return _connectionNumber.load(); }

    // A writer works on this socket: finishConnection then waits for its endOutput. Set before
    // the tasks start.
    void attachWriter() { _writerAttached.store(true); }
    bool hasWriter() const { return _writerAttached.load(); }
    // The writer has written everything meant for connection `number`, or a write to a peer
    // that ended its input failed. Writer thread.
    void endOutput(uint64_t number);
    // Waits up to the timeout for endOutput of connection `number` (without writer: not at
    // all), then closes that connection unless a newer one replaced it. Reader thread.
    void finishConnection(uint64_t number, std::chrono::milliseconds timeout);

    // Frames the unread bytes of the receive buffer into result: bytes outside an object are
    // dropped, braces inside JSON strings do not count. True when an object is complete (the
    // bytes behind it stay for the next call); false when the buffer is used up, which empties it.
    [[nodiscard]] bool processBuf(std::string& result, ParseState& state);

    // Sends all bytes of the text; false without connection or when the send fails. Never
    // raises SIGPIPE. Writer thread.
    [[nodiscard]] bool write(const std::string& text);

    // Wakes a thread blocked in read, reconnect or finishConnection and makes every later read,
    // reconnect and write fail. From any thread; the socket must still exist.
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
    // Waits for input on the descriptor up to timeoutMs; false when none came.
    [[nodiscard]] bool waitForInput(int32_t fd, int32_t timeoutMs);

    std::atomic<int32_t> _descriptor{-1};
    char _buffer[bufferSize];
    int32_t _readPos = 0;
    int32_t _fillLen = 0;
    int32_t _objectTimeoutMs = defaultObjectTimeoutMs;
    // Held by write and by every change of the descriptor.
    std::mutex _writeMutex;
    std::atomic<bool> _shutdown{false};
    std::atomic<bool> _inputEnded{false};
    std::atomic<uint64_t> _connectionNumber{0};
    std::atomic<bool> _writerAttached{false};
    std::mutex _outputMutex;  // guards _outputEnded
    std::condition_variable _outputChanged;
    uint64_t _outputEnded = 0;  // the newest connection whose output is complete
};

}  // namespace tesk::connector
