#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "ZOV_driver/support/CCriticalSection.h"
#include "ZOV_driver/support/CEvent.h"
#include "ZOV_driver/support/TMessageQueue.h"

namespace tesk::lon_ltip_config_server {

// A socket over the POSIX socket calls (Winsock maps to them one to one). A bound datagram
// socket runs a receive thread that parks every datagram in a bounded queue at once.
class CAsyncSocket {
public:
    static constexpr int32_t kMaxDatagram = 2048;
    static constexpr size_t kQueueCapacity = 10000;

    // One received datagram.
    struct UdpPacket {
        int32_t length = 0;
        int32_t addressLength = 16;
        uint8_t data[kMaxDatagram] = {};
        sockaddr_in sender{};
    };

    CAsyncSocket() = default;
    // Closes the socket and frees queued datagrams.
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Creates the socket (type SOCK_DGRAM or SOCK_STREAM); the event mask is not used.
    bool Socket(int type = SOCK_DGRAM, long eventMask = 0, int protocol = 0, int family = AF_INET);
    // Binds to the dotted address (null or empty: any) and port; a bound datagram socket
    // starts its receive thread. The socket layer's error number is kept in every case.
    bool Bind(uint32_t port, const char* address = nullptr);
    // Sends one datagram; the byte count or -1.
    int SendTo(const void* buffer, int length, const sockaddr* destination, int addressLength, int flags = 0);
    // Takes the oldest datagram, waiting up to timeoutMs: its length, or 0 when none came or
    // it did not fit into the buffer (it is discarded then).
    int ReceiveFrom(void* buffer, int bufferSize, sockaddr_in* sender, int* addressLength, int32_t timeoutMs,
                    int flags = 0);
    bool GetSockOpt(int option, void* value, socklen_t* length, int level = SOL_SOCKET);
    bool SetSockOpt(int option, const void* value, socklen_t length, int level = SOL_SOCKET);
    // Address and port of the bound socket.
    bool GetSockName(uint32_t& address, uint16_t& port);
    int32_t GetLastError();
    // Ends the receive thread and closes the socket.
    virtual void Close();

    int32_t fillLevel() const { return _queue.fillLevel(); }
    void flush() { _queue.clear(); }
    bool isReceiving() const { return _threadRunning.load(); }
    int32_t peakQueueDepth() const { return _peakDepth.load(); }
    MessageQueueStatistic queueStatistic() const { return _queue.statistic(); }
    int descriptor() const { return _socket.load(); }

private:
    void stopReceiveThread();
    void UdpReceiveThread();

    bool _datagram = false;
    std::atomic<bool> _run{false};
    std::atomic<int> _socket{-1};
    int32_t _lastError = 0;
    std::atomic<int32_t> _peakDepth{0};
    std::atomic<bool> _threadRunning{false};
    std::thread _thread;
    TMessageQueue<UdpPacket> _queue{kQueueCapacity};
};

// The listener's socket: an event that wakes the listener and a guarded pending count.
class CServerSocket : public CAsyncSocket {
public:
    CEvent& event() { return _event; }
    void addPending(int32_t n);
    // Takes n when 1 <= n < count, else the whole count; returns what it took.
    int32_t takePending(int32_t n);
    int32_t pending();

private:
    CEvent _event;
    int32_t _pending = 0;
    CCriticalSection _pendingLock;
};

// A plain socket.
class CSocket : public CAsyncSocket {};

}  // namespace tesk::lon_ltip_config_server
