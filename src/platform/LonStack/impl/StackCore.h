#pragma once
#include <atomic>
#include <condition_variable>
#include <thread>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/LonStack/LtApplication.h"
#include "platform/LonStack/LtIncomingAddress.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtNetworkVariable.h"
#include "platform/LonStack/LtRespIn.h"
#include "platform/LonStack/LtRespOut.h"
#include "platform/LonStack/LtSimDevice.h"
#include "platform/LonStack/impl/Network.h"

class LtLogicalChannel;
class LtMsgOut;

namespace lonstack::impl {

// What the application thread is handed.
struct AppEvent {
    enum Kind { MSG_ARRIVES, MSG_COMPLETES, RESP_ARRIVES, NV_UPDATE, NV_COMPLETES, RESET, ONLINE, OFFLINE, WINK,
                MEMORY_READ, MEMORY_WRITE, NV_ADDED, NV_DELETED };
    Kind kind = MSG_ARRIVES;
    std::unique_ptr<LtMsgIn> message;
    std::unique_ptr<LtRespIn> response;
    LtMsgTag* tag = nullptr;
    bool success = false;
    int nvIndex = -1;
    int arrayIndex = 0;
    LtIncomingAddress address;
    uint64_t requestId = 0;
    int memoryAddress = 0;
    int count = 0;
    std::vector<uint8_t> data;
    LtNetworkVariable* nv = nullptr;
};

// The shared inside of a LtDeviceStack; the network holds it weakly.
class StackCore : public std::enable_shared_from_this<StackCore>, public NodeHooks {
public:
    explicit StackCore(LtLogicalChannel* channel);
    ~StackCore() override;

    // Queues the event (or, in direct mode, runs it at once). Call without holding `mutex`.
    void push(AppEvent event);
    // Runs the pending events; returns how many.
    int processEvents();
    bool waitForEvents(int ms);
    void wake();

    // What a node does with a packet it accepted.
    struct Reception {
        bool ack = false;         // acknowledge (acknowledged service)
        bool respond = false;     // answer now with code and data
        int code = 0;
        std::vector<uint8_t> data;
        uint64_t requestId = 0;   // the application answers later under this id
        std::vector<AppEvent> events;  // to push once the network's lock is let go
    };
    // Network side (network thread, network mutex held, `mutex` not held).
    Reception receive(const Packet& packet, const LtIncomingAddress& in);

    // NodeHooks over the node's variables (mutex held by the caller).
    bool readNv(LtSimDevice& node, int index, std::vector<uint8_t>& value) override;
    bool writeNv(LtSimDevice& node, int index, const uint8_t* data, int length, const LtIncomingAddress& from) override;
    void event(char kind) override;

    // Builds and transmits a message of the node (mutex not held).
    LtErrorType sendMessage(LtMsgOut* message);
    LtErrorType sendNv(LtNetworkVariable* nv, int arrayIndex, bool poll);
    // A transaction of the node ended.
    void completed(LtMsgTag* tag, int nvIndex, int arrayIndex, bool counted, bool priority, bool success);
    void responded(LtMsgTag* tag, int nvIndex, int arrayIndex, int code, const std::vector<uint8_t>& data,
                   const LtIncomingAddress& from);

    LtNetworkVariable* nvAt(int index, int& arrayIndex) const;  // mutex held

    // Router halves: whether this half passes the packet to its partner's segment, and the
    // partner (network thread, network mutex held, neither core's mutex held). Both halves
    // must be registered, configured and online.
    bool forwards(const Packet& packet, std::shared_ptr<StackCore>& partnerOut);

    mutable std::mutex mutex;
    LtLogicalChannel* channel;
    std::shared_ptr<Bus> bus;
    LtApplication* app = nullptr;
    int index = -1;
    bool registered = false;
    bool definitionClosed = false;
    bool shut = false;
    LtSimDevice node;
    int domainCount = 2;
    int staticNvCount = 0;
    int nvCapacity = 0;
    std::map<int, LtNetworkVariable*> nvs;  // by NV index of element 0; owned
    std::set<int> dynamicNvs;
    bool direct = false;
    bool receiveAll = false;
    int outMax = 10;
    int outPriorityMax = 10;
    int outstanding = 0;
    int outstandingPriority = 0;
    std::vector<std::pair<int, int>> memoryRanges;
    int maxNmVer = 2;
    int txIdLifetime = 0;
    bool flushing = false;
    std::vector<AppEvent> hookEvents;  // node events raised by management requests (mutex held)
    std::weak_ptr<StackCore> partner;  // the other half of a router (mutex held)
    std::atomic<uint64_t> forwarded{0};  // packets this router half passed to its partner

    // Application events.
    std::mutex eventMutex;
    std::condition_variable eventCond;
    std::deque<AppEvent> events;
    bool woken = false;
    std::mutex dispatchMutex;  // one dispatcher at a time
    std::atomic<std::thread::id> dispatcher{};  // the thread that runs callbacks now

    // Waits for a callback that runs on another thread (after `shut` was set).
    void waitForDispatch();
    // Counts a packet on the channel's link.
    void countSent(bool priority);
    void countReceived(bool priority);

    // Frees what an event that will never be dispatched owns.
    static void dropUndelivered(AppEvent& event);

private:
    void dispatch(AppEvent& event);
};

// True while the calling thread runs a reset callback.
bool inResetCallback();

}  // namespace lonstack::impl
