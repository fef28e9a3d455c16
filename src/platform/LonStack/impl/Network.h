#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/LonStack/LtIncomingAddress.h"
#include "platform/LonStack/LtOutgoingAddress.h"
#include "platform/LonStack/LtSimDevice.h"

class LtMsgTag;

namespace lonstack::impl {

class StackCore;

// One interface (segment) of the simulated network. Guarded by the network's mutex.
struct Bus {
    std::string name;
    bool attached = true;  // still part of the network
    bool openFails = false;
    bool selfTestFails = false;
    bool busy = false;
    bool ip = false;       // the IP-852 segment: LON channels do not open it
    // Devices are added, removed, replaced, and their domain entries changed, only through the
    // members below, which keep the index beside the map; anything else of a record may change
    // in place.
    std::map<LtUniqueId, LtSimDevice> devices;
    std::vector<std::weak_ptr<StackCore>> nodes;

    // Adds the device or replaces the record of its Neuron ID.
    LtSimDevice& put(LtSimDevice device);
    bool erase(const LtUniqueId& id);
    void clearDevices();
    // Runs change on a record of this segment, then follows its address in the index.
    void change(LtSimDevice& record, const std::function<void(LtSimDevice&)>& change);
    // The devices with a domain entry in use at subnet/node, in Neuron-ID order: those that a
    // packet to that subnet/node may reach.
    std::vector<LtSimDevice*> atSubnetNode(int subnet, int node);

private:
    using Keys = std::pair<std::pair<int, int>, std::pair<int, int>>;
    static Keys keysOf(const LtSimDevice& device);
    void reindex(const LtUniqueId& id, const Keys& before, const Keys& after);

    // A site has thousands of devices on a segment: a packet to one subnet/node must not visit
    // them all.
    std::multimap<std::pair<int, int>, LtUniqueId> _bySubnetNode;
};

// A message on its way: what the sender put on the wire.
struct Packet {
    std::weak_ptr<StackCore> sender;  // expired/null for a device of the network
    LtUniqueId senderId;
    std::shared_ptr<Bus> bus;
    LtDomain domain;                  // invalid: sent by an unconfigured node (flex domain)
    int srcSubnet = 0;
    int srcNode = 0;
    LtOutgoingAddress address;
    int service = 0;                  // LtServiceType
    bool priority = false;
    bool authenticated = false;
    bool turnaround = false;
    int code = 0;
    std::vector<uint8_t> data;
    // Completion target of a stack node's message.
    LtMsgTag* tag = nullptr;
    int nvIndex = -1;                 // a propagate or poll of this variable
    int arrayIndex = 0;
    bool counted = false;             // counts against the sender's outgoing maximum
};

// The process-wide simulated network and its thread.
class Network {
public:
    static Network& instance();

    std::shared_ptr<Bus> find(const std::string& name);
    // The one IP-852 segment, made when the first IP channel starts (again after a reset).
    std::shared_ptr<Bus> ipSegment();
    void attach(const std::shared_ptr<Bus>& bus, const std::shared_ptr<StackCore>& core);
    // Ends everything of the node in flight (its transactions complete no more).
    void detach(StackCore* core);

    // Puts the packet on the wire (handled on the network's thread).
    void transmit(Packet packet);
    // A stack node answers the request it received under `requestId`.
    void respond(uint64_t requestId, int code, std::vector<uint8_t> data);
    // Runs fn on the network's thread after delayMs divided by the time scale.
    void post(int delayMs, std::function<void()> fn);
    void setTimeScale(int divisor) { _timeScale.store(divisor < 1 ? 1 : divisor); }
    // A packet of a device of the network reaches the stack's nodes (network thread).
    void deliverFromDeviceEntry(Packet packet) { deliverFromDevice(std::move(packet)); }
    void drain();
    void hold();
    void resume();
    uint64_t newRequestId();

    // A test's script of the configuration-server checks of the IP channel on address:port
    // (host order); status -1 removes it. scriptedConfigServerCheck gives the script's
    // answer, false when there is none.
    void scriptConfigServerCheck(uint32_t address, uint16_t port, int status, uint32_t reportedAddress,
                                 uint16_t reportedPort);
    bool scriptedConfigServerCheck(uint32_t address, uint16_t port, int& status, uint32_t& reportedAddress,
                                   uint16_t& reportedPort);
    void clearConfigServerCheckScripts();

    // The network's lock: buses and devices.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Bus>> buses;

private:
    Network();
    using Clock = std::chrono::steady_clock;

    struct Transaction {
        std::weak_ptr<StackCore> sender;
        LtMsgTag* tag = nullptr;
        int nvIndex = -1;
        int arrayIndex = 0;
        bool counted = false;
        bool priority = false;
        bool request = false;
        bool multi = false;  // broadcast or group: more than one answer may come
        int needed = 1;      // acknowledgements or responses that complete it
        int got = 0;
        bool done = false;
        LtDomain domain;
    };
    struct Answer {
        uint64_t txn;
        bool response;  // else an acknowledgement
        int code;
        std::vector<uint8_t> data;
        LtIncomingAddress from;
    };

    void run();
    // The segments a packet reaches: its own, then those the router halves on them forward it
    // to, each once (network mutex held).
    std::vector<std::shared_ptr<Bus>> reach(const Packet& packet);
    void route(Packet packet);
    void answer(const Answer& answer);
    void finish(uint64_t txn, bool success);
    void deliverFromDevice(Packet packet);

    std::mutex _queueMutex;
    std::condition_variable _queueCond;
    std::multimap<std::pair<Clock::time_point, uint64_t>, std::function<void()>> _queue;
    uint64_t _sequence = 0;
    std::atomic<int> _timeScale{1};
    std::mutex _holdMutex;
    std::condition_variable _holdCond;
    bool _held = false;
    bool _holding = false;

    struct CheckScript {
        int status;
        uint32_t address;
        uint16_t port;
    };
    std::mutex _scriptMutex;
    std::map<std::pair<uint32_t, uint16_t>, CheckScript> _checkScripts;

    std::mutex _txnMutex;
    std::map<uint64_t, Transaction> _txns;
    struct Pending {
        uint64_t txn;
        LtIncomingAddress from;
    };
    std::map<uint64_t, Pending> _requests;  // request id at a stack node -> transaction
    uint64_t _nextId = 1;
};

std::shared_ptr<Bus> makeBus(const std::string& name);

// How a node handles what reaches it; a stack node overrides the parts its application owns.
struct NodeHooks {
    virtual ~NodeHooks() = default;
    virtual bool readNv(LtSimDevice& node, int index, std::vector<uint8_t>& value);
    virtual bool writeNv(LtSimDevice& node, int index, const uint8_t* data, int length, const LtIncomingAddress& from);
    // Node events: 'w' wink, 'r' reset, 'f' offline, 'n' online.
    virtual void event(char kind) { (void)kind; }
};

// Whether the node takes a packet: the domain index it came in (0, 1, or FLEX_DOMAIN_INDEX), -1
// when not. Fills the incoming address.
int accepts(const LtSimDevice& node, const Packet& packet, bool receiveAllBroadcasts, LtIncomingAddress& in);
// Handles a network-management or diagnostic request (codes 0x50 to 0x7D). False: no answer
// at all; else the response code and data.
bool handleManagement(LtSimDevice& node, NodeHooks& hooks, int code, const std::vector<uint8_t>& data,
                      int& responseCode, std::vector<uint8_t>& response);
// Selector-addressed NV update or poll at the node. Poll: fills the response; false when no
// variable matches.
bool handleNvMessage(LtSimDevice& node, NodeHooks& hooks, int code, const std::vector<uint8_t>& data,
                     const LtIncomingAddress& from, int& responseCode, std::vector<uint8_t>& response);
// The read-only data image of a node.
void readOnlyImage(const LtSimDevice& node, uint8_t* image);

}  // namespace lonstack::impl
