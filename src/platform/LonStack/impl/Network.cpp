/*
 * Runs a simulated LON network inside the process: one detached thread works through a queue
 * ordered by due time, and packets, late answers and deadlines pass through it. A transmitted
 * packet is routed to the segments it can reach, offered to the simulated devices and stack nodes
 * there, and tracked as a transaction until enough answers arrive or its deadline passes. The
 * network mutex guards segments and devices, while separate mutexes guard the queue, the
 * transactions, the hold state and the scripted checks. Results are gathered under the network
 * mutex and handed to the stack nodes after it is released. The LtSimNetwork functions at the end
 * let a caller build, change, pause and drain this network from another thread.
 */
#include "platform/LonStack/impl/Network.h"
#include "platform/LonStack/impl/SimControl.h"

#include <algorithm>

#include "platform/LonStack/LtMsgTag.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/impl/Report.h"
#include "platform/LonStack/impl/StackCore.h"

namespace lonstack::impl {

// The bus belongs to no network until the caller stores it in buses. Nodes may share ownership, so
// a bus can outlive its removal from that map.
std::shared_ptr<Bus> makeBus(const std::string& name) {
    auto bus = std::make_shared<Bus>();
    bus->name = name;
    return bus;
}

// Gives one subnet/node pair for each of the two domain entries. An entry not in use becomes (-1,
// -1), which reindex does not store.
Bus::Keys Bus::keysOf(const LtSimDevice& device) {
    const auto key = [](const LtDomainConfiguration& d) {
        return d.inUse() ? std::make_pair(d.getSubnet(), d.getNode()) : std::make_pair(-1, -1);
    };
    return {key(device.domains[0]), key(device.domains[1])};
}

// Moves a device from its old index keys to its new ones. With before {(1,5), (-1,-1)} and after
// {(1,7), (1,7)}, the entry at (1,5) goes and a single entry at (1,7) is added.
void Bus::reindex(const LtUniqueId& id, const Keys& before, const Keys& after) {
    if (before == after) return;
    for (const auto& key : {before.first, before.second}) {
        auto range = _bySubnetNode.equal_range(key);
        // Other devices may share this subnet/node, so only the entries of this ID are removed.
        // The iterator continues from what erase returns, because the erased one is invalid.
        for (auto it = range.first; it != range.second;) it = it->second == id ? _bySubnetNode.erase(it) : std::next(it);
    }
    if (after.first.first >= 0) _bySubnetNode.emplace(after.first, id);
    // Two domains with the same subnet/node need one entry; a second would list the device twice
    // under that key.
    if (after.second.first >= 0 && after.second != after.first) _bySubnetNode.emplace(after.second, id);
}

// The returned reference points into a std::map, so adding other devices does not invalidate it;
// erasing this one does.
LtSimDevice& Bus::put(LtSimDevice device) {
    // Copied first, because device is moved from below and the ID is still needed for the index.
    const LtUniqueId id = device.uniqueId;
    auto it = devices.find(id);
    const Keys none{{-1, -1}, {-1, -1}};
    // The old keys must be read before the assignment overwrites the record, or its stale index
    // entries could no longer be found.
    const Keys before = it != devices.end() ? keysOf(it->second) : none;
    if (it == devices.end())
        it = devices.emplace(id, std::move(device)).first;
    else
        it->second = std::move(device);
    reindex(id, before, keysOf(it->second));
    return it->second;
}

bool Bus::erase(const LtUniqueId& id) {
    auto it = devices.find(id);
    if (it == devices.end()) return false;
    // The index is cleaned while the record still exists, since its keys come from the record.
    reindex(id, keysOf(it->second), {{-1, -1}, {-1, -1}});
    devices.erase(it);
    return true;
}

void Bus::clearDevices() {
    devices.clear();
    _bySubnetNode.clear();
}

// Takes the keys before and after the callback and moves the index entries by the difference. The
// callback must leave uniqueId alone: the map key and the index keep the old ID.
void Bus::change(LtSimDevice& record, const std::function<void(LtSimDevice&)>& change) {
    const Keys before = keysOf(record);
    const LtUniqueId id = record.uniqueId;
    change(record);
    reindex(id, before, keysOf(record));
}

// Matches subnet and node without looking at the domain, so a caller still has to ask accepts for
// each device. The pointers hold as long as the records are not erased, which means while the
// network mutex is held.
std::vector<LtSimDevice*> Bus::atSubnetNode(int subnet, int node) {
    std::vector<LtUniqueId> ids;
    auto range = _bySubnetNode.equal_range({subnet, node});
    for (auto it = range.first; it != range.second; ++it) ids.push_back(it->second);
    // Equal keys in the multimap come in insertion order; the sort turns that into Neuron-ID
    // order, and unique relies on it.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<LtSimDevice*> out;
    for (const LtUniqueId& id : ids) {
        auto it = devices.find(id);
        if (it != devices.end()) out.push_back(&it->second);
    }
    return out;
}

namespace {

// Covers 0x50 to 0x7E. The upper bound leaves out 0x7F, the code that pressServicePin sends.
bool isManagement(int code) { return code >= 0x50 && code < 0x7F; }

// The device holding this Neuron ID anywhere on the network, and its segment (network mutex
// held).
LtSimDevice* findDevice(Network& net, const LtUniqueId& id, Bus** bus = nullptr) {
    // Stops at the first match, which is enough because addDevice refuses an ID that exists on
    // another segment. The bus argument is written only on success.
    for (auto& entry : net.buses) {
        auto it = entry.second->devices.find(id);
        if (it != entry.second->devices.end()) {
            if (bus != nullptr) *bus = entry.second.get();
            return &it->second;
        }
    }
    return nullptr;
}

// The devices of a segment that a packet to its address may reach, in Neuron-ID order (network
// mutex held).
std::vector<LtSimDevice*> candidates(Bus& segment, const LtOutgoingAddress& address) {
    std::vector<LtSimDevice*> out;
    switch (address.getAddressType()) {
    case LT_AT_UNIQUE_ID: {
        auto it = segment.devices.find(address.getUniqueId());
        if (it != segment.devices.end()) out.push_back(&it->second);
        return out;
    }
    case LT_AT_SUBNET_NODE:
        return segment.atSubnetNode(address.getSubnet(), address.getNode());
    // Other address types can't be narrowed by an index, so the whole segment is returned and
    // accepts decides for each device.
    default:
        out.reserve(segment.devices.size());
        for (auto& entry : segment.devices) out.push_back(&entry.second);
        return out;
    }
}

// What a device took, as far as it keeps it (network mutex held).
void keepReceived(LtSimDevice& dev, const Packet& p) {
    if (dev.receivedLimit == 0) return;
    // Makes room for the new entry even if the limit was lowered meanwhile. With 5 stored and a
    // limit of 3, the oldest 5 - 3 + 1 = 3 go, 2 stay, and the new one makes 3.
    if (dev.received.size() >= dev.receivedLimit)
        dev.received.erase(dev.received.begin(),
                           dev.received.begin() + static_cast<std::ptrdiff_t>(dev.received.size() - dev.receivedLimit + 1));
    dev.received.push_back({p.code, p.data, p.service, p.authenticated});
}

}  // namespace

Network& Network::instance() {
    // Its thread runs until the process ends. Devices and the control come from the environment
    // before anyone else sees the network.
    static Network* network = [] {
        // The object is passed on by reference because instance() is still initializing its static
        // here; code called from this point must not call instance() itself.
        auto* made = new Network();
        configureFromEnvironment(*made);
        return made;
    }();
    return *network;
}

Network::Network() {
    buses[LtSimNetwork::DEFAULT_INTERFACE] = makeBus(LtSimNetwork::DEFAULT_INTERFACE);
    // Started last, when the members are constructed and the default segment is in place, since
    // the thread uses them at once.
    std::thread([this] { run(); }).detach();
}

// A negative status removes the script for this address and port; another status replaces an
// earlier script. These scripts have their own mutex, so the network mutex is not needed.
void Network::scriptConfigServerCheck(uint32_t address, uint16_t port, int status, uint32_t reportedAddress,
                                      uint16_t reportedPort) {
    std::lock_guard<std::mutex> lock(_scriptMutex);
    if (status < 0)
        _checkScripts.erase({address, port});
    else
        _checkScripts[{address, port}] = CheckScript{status, reportedAddress, reportedPort};
}

// Returns false and leaves the output arguments untouched when no script is set for this address
// and port.
bool Network::scriptedConfigServerCheck(uint32_t address, uint16_t port, int& status, uint32_t& reportedAddress,
                                        uint16_t& reportedPort) {
    std::lock_guard<std::mutex> lock(_scriptMutex);
    auto it = _checkScripts.find({address, port});
    if (it == _checkScripts.end()) return false;
    status = it->second.status;
    reportedAddress = it->second.address;
    reportedPort = it->second.port;
    return true;
}

void Network::clearConfigServerCheckScripts() {
    std::lock_guard<std::mutex> lock(_scriptMutex);
    _checkScripts.clear();
}

std::shared_ptr<Bus> Network::find(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = buses.find(name);
    return it == buses.end() ? nullptr : it->second;
}

// The map lookup creates a null entry the first time, which is then filled in. After a reset the
// entry is gone, so the next call builds a new segment, distinct from the one that earlier nodes
// may still hold.
std::shared_ptr<Bus> Network::ipSegment() {
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<Bus>& bus = buses[LtSimNetwork::IP852_INTERFACE];
    if (!bus) {
        bus = makeBus(LtSimNetwork::IP852_INTERFACE);
        bus->ip = true;
    }
    return bus;
}

void Network::attach(const std::shared_ptr<Bus>& bus, const std::shared_ptr<StackCore>& core) {
    std::lock_guard<std::mutex> lock(mutex);
    // Held as a weak pointer, so the segment does not keep the node alive; users of the list must
    // lock each entry and skip expired ones.
    bus->nodes.push_back(core);
}

// Removes the node from the segments, then drops its transactions. The two mutexes are taken one
// after the other, not nested.
void Network::detach(StackCore* core) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& entry : buses) {
            auto& nodes = entry.second->nodes;
            for (auto it = nodes.begin(); it != nodes.end();) {
                auto locked = it->lock();
                // Expired entries go as well, which also covers a node whose last shared_ptr is
                // already gone and can no longer be locked for comparison.
                it = (!locked || locked.get() == core) ? nodes.erase(it) : std::next(it);
            }
        }
        // The node's segment may have left buses through reset or removeInterface, in which case
        // the loop above did not visit it.
        if (core->bus) {
            auto& nodes = core->bus->nodes;
            for (auto it = nodes.begin(); it != nodes.end();) {
                auto locked = it->lock();
                it = (!locked || locked.get() == core) ? nodes.erase(it) : std::next(it);
            }
        }
    }
    std::vector<LtMsgTag*> orphans;
    {
        std::lock_guard<std::mutex> lock(_txnMutex);
        for (auto it = _txns.begin(); it != _txns.end();) {
            auto sender = it->second.sender.lock();
            if (!sender || sender.get() == core) {
                orphans.push_back(it->second.tag);
                // With the record gone, a later answer or deadline for this transaction finds
                // nothing, so the tag is deleted once, below.
                it = _txns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (LtMsgTag* tag : orphans) {  // their completion can reach nobody now
        delete tag;
    }
}

// Request IDs share one counter with the transaction numbers given out in route, so the two kinds
// do not collide.
uint64_t Network::newRequestId() {
    std::lock_guard<std::mutex> lock(_txnMutex);
    return _nextId++;
}

// May be called from any thread, including from a function running on the network thread. The time
// scale is applied when the entry is queued, so a later change does not move entries already
// waiting.
void Network::post(int delayMs, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(_queueMutex);
    // Integer division: 50 ms at a scale of 100 becomes 0 and is due at once. A negative delay
    // counts as 0.
    const auto due = Clock::now() + std::chrono::milliseconds(delayMs < 0 ? 0 : delayMs / _timeScale.load());
    // The sequence number breaks ties, so entries with the same due time run in the order they
    // were posted.
    _queue.emplace(std::make_pair(due, _sequence++), std::move(fn));
    _queueCond.notify_all();
}

// Waits until work that was already due has run, using a marker that passes through the queue. It
// does not wait for entries with a later due time, such as deadlines. Called on the network
// thread, or while the network is held, it would block on a marker that can't run.
void Network::drain() {
    // Work that runs before a marker may post follow-up work behind it. Each further round lets
    // one more such step finish, for example a transmit whose receiver then responds.
    for (int round = 0; round < 3; ++round) {
        std::mutex doneMutex;
        std::condition_variable doneCond;
        bool done = false;
        post(0, [&] {
            std::lock_guard<std::mutex> lock(doneMutex);
            done = true;
            // Notifying under the lock keeps the waiter from returning and destroying doneCond
            // during the call.
            doneCond.notify_all();
        });
        std::unique_lock<std::mutex> lock(doneMutex);
        doneCond.wait(lock, [&] { return done; });
    }
}

// Parks the network thread inside a queued function and returns once it is parked, so the caller
// knows that no queued work is running. Must not be called on the network thread, which would wait
// for itself. While held, posts still collect in the queue.
void Network::hold() {
    std::unique_lock<std::mutex> lock(_holdMutex);
    // A hold does not nest: a second call returns at once, and one resume ends it.
    if (_held) return;
    _held = true;
    post(0, [this] {
        std::unique_lock<std::mutex> held(_holdMutex);
        _holding = true;
        _holdCond.notify_all();
        _holdCond.wait(held, [this] { return !_held; });
        _holding = false;
    });
    _holdCond.wait(lock, [this] { return _holding; });
}

void Network::resume() {
    std::lock_guard<std::mutex> lock(_holdMutex);
    _held = false;
    _holdCond.notify_all();
}

// Sleeps until the earliest entry is due, then runs it. After each wake-up the head is looked at
// again, because a post may have put an earlier entry in front or the wake-up may be spurious.
void Network::run() {
    std::unique_lock<std::mutex> lock(_queueMutex);
    for (;;) {
        if (_queue.empty()) {
            _queueCond.wait(lock);
            continue;
        }
        auto first = _queue.begin();
        if (first->first.first > Clock::now()) {
            _queueCond.wait_until(lock, first->first.first);
            continue;
        }
        std::function<void()> fn = std::move(first->second);
        _queue.erase(first);
        // The entry is taken out and the lock released before the call, so the function can itself
        // post without deadlock, and other threads can queue work while it runs.
        lock.unlock();
        fn();
        lock.lock();
    }
}

void Network::transmit(Packet packet) {
    post(0, [this, p = std::move(packet)]() mutable { route(std::move(p)); });
}

// The lookup is queued rather than done here: route enters the request in _requests on the network
// thread after the node has received it, so an answer sent immediately from another thread would
// otherwise come too early.
void Network::respond(uint64_t requestId, int code, std::vector<uint8_t> data) {
    post(0, [this, requestId, code, d = std::move(data)]() {
        Pending pending;
        {
            std::lock_guard<std::mutex> lock(_txnMutex);
            auto it = _requests.find(requestId);
            if (it == _requests.end()) {
                // The request was already answered, or its transaction has finished and taken the
                // entry with it; the answer is dropped.
                return;
            }
            pending = it->second;
            _requests.erase(it);
        }
        // Called after the lock is released, because answer takes _txnMutex itself and the mutex
        // is not recursive.
        answer(Answer{pending.txn, true, code, d, pending.from});
    });
}

std::vector<std::shared_ptr<Bus>> Network::reach(const Packet& p) {
    std::vector<std::shared_ptr<Bus>> segments;
    if (!p.bus || !p.bus->attached) {
        return segments;
    }
    segments.push_back(p.bus);
    // Breadth-first over a list that grows during the loop. An index is used because push_back may
    // reallocate the vector; the inner loop is unaffected, as nodes belongs to the bus itself.
    for (size_t i = 0; i < segments.size(); ++i) {
        for (auto& weak : segments[i]->nodes) {
            auto core = weak.lock();
            std::shared_ptr<StackCore> far;
            // A segment already in the list is skipped, so routers that form a loop neither repeat
            // a delivery nor keep this search running.
            if (!core || !core->forwards(p, far) || !far->bus || !far->bus->attached ||
                std::find(segments.begin(), segments.end(), far->bus) != segments.end()) {
                continue;
            }
            ++core->forwarded;
            segments.push_back(far->bus);
        }
    }
    return segments;
}

// Delivers one packet on the network thread: opens a transaction, collects answers and events from
// the receivers, then sets how many answers are needed and hands everything out.
void Network::route(Packet p) {
    // The time for the first try and all retries together: 3 retries with a timer of 96 ms give 4
    // * 96 = 384 ms. Nothing is sent again; the deadline alone stands for the retries.
    const int deadline = (p.address.getRetryCount() + 1) * p.address.getTxTimer();
    const bool request = p.service == LT_REQUEST;
    const bool acked = p.service == LT_ACKD || request;
    const int type = p.address.getAddressType();
    const bool multi = type == LT_AT_BROADCAST || type == LT_AT_GROUP;

    uint64_t txn = 0;
    {
        std::lock_guard<std::mutex> lock(_txnMutex);
        txn = _nextId++;
        Transaction t;
        t.sender = p.sender;
        t.tag = p.tag;
        t.nvIndex = p.nvIndex;
        t.arrayIndex = p.arrayIndex;
        t.counted = p.counted;
        t.priority = p.priority;
        t.request = request;
        t.multi = multi;
        // The real count is set after delivery. Answers are processed on this same thread, so none
        // can meet the 0.
        t.needed = 0;
        t.domain = p.domain;
        _txns[txn] = t;
    }

    // Collected under the network mutex and handed out after it is released, so the nodes are
    // called back without that lock.
    std::vector<std::pair<int, Answer>> answers;  // delay, answer
    std::vector<std::pair<std::shared_ptr<StackCore>, std::vector<AppEvent>>> events;
    int expected = 0;
    {
        // Lock order from here on: the network mutex first, then a node's mutex or _txnMutex. Code
        // that holds one of those must not then take the network mutex.
        std::lock_guard<std::mutex> lock(mutex);
        auto sender = p.sender.lock();
        for (const std::shared_ptr<Bus>& segment : reach(p)) {
            // Devices of the segment; a Neuron ID names at most one of them, a subnet/node few.
            for (LtSimDevice* candidate : candidates(*segment, p.address)) {
                LtSimDevice& dev = *candidate;
                LtIncomingAddress in;
                if (dev.uniqueId == p.senderId || accepts(dev, p, false, in) < 0) {
                    continue;
                }
                // Comes before the mute check, so a mute device records what reached it but does
                // not act on it or answer.
                keepReceived(dev, p);
                if (dev.mute) {
                    continue;
                }
                NodeHooks hooks;
                int code = 0;
                std::vector<uint8_t> data;
                bool answered = false;
                // A request passed on through this device to its far side. The first data byte is
                // the inner code and the rest its data: {0x61, 0x05} arrives there as code 0x61
                // with data {0x05}.
                if (p.code == 0x7E && !p.data.empty()) {
                    Bus* farBus = nullptr;
                    LtSimDevice* far = dev.farSide.isZero() ? nullptr : findDevice(*this, dev.farSide, &farBus);
                    if (far != nullptr && !far->mute) {
                        std::vector<uint8_t> inner(p.data.begin() + 1, p.data.end());
                        // Goes through the far device's own segment, because the request may
                        // change domain entries and that segment's index has to follow.
                        farBus->change(*far, [&](LtSimDevice& d) {
                            answered = handleManagement(d, hooks, p.data[0], inner, code, data);
                        });
                    } else {
                        // The device itself answers with this code and no data when the far side
                        // is unset, not found or mute.
                        code = 0x1E;
                        data.clear();
                        answered = true;
                    }
                } else if (isManagement(p.code)) {
                    // Wrapped in change because a management request may alter the domain entries
                    // on which the index depends.
                    segment->change(dev, [&](LtSimDevice& d) { answered = handleManagement(d, hooks, p.code, p.data, code, data); });
                } else if (p.code & 0x80) {
                    // An NV message counts as answered only with bit 0x40 set, that is for a poll.
                    // An update, 0x80 to 0xBF, gives no response data.
                    answered = handleNvMessage(dev, hooks, p.code, p.data, in, code, data) && (p.code & 0x40);
                } else if (p.code != 0x7F && dev.appHandler) {
                    answered = dev.appHandler(p.code, p.data, code, data);
                }
                LtIncomingAddress from;
                from.setDomain(p.domain);
                const int di = in.getDomainIndex();
                // The domain index may also be the flex value, which has no entry in domains; the
                // answer then carries no subnet or node.
                if (di >= 0 && di < 2) {
                    from.setSubnet(dev.domains[di].getSubnet());
                    from.setNode(dev.domains[di].getNode());
                }
                from.setAddressFormat(in.getAddressFormat());
                // A request that the device did not answer adds nothing to expected, so a
                // broadcast does not wait for it.
                if (request && answered) {
                    answers.push_back({dev.responseDelayMs, Answer{txn, true, code, data, from}});
                    ++expected;
                } else if (p.service == LT_ACKD) {
                    answers.push_back({dev.responseDelayMs, Answer{txn, false, 0, {}, from}});
                    ++expected;
                }
            }
            // Applications of the stack on the segment.
            for (auto& weak : segment->nodes) {
                auto core = weak.lock();
                if (!core) {
                    continue;
                }
                LtIncomingAddress in;
                const bool self = core == sender;
                // A node does not hear its own packet unless it is addressed locally or marked as
                // turnaround.
                if (self && type != LT_AT_LOCAL && !p.turnaround) {
                    continue;
                }
                int accepted = -1;
                {
                    std::lock_guard<std::mutex> coreLock(core->mutex);
                    if (type == LT_AT_LOCAL && self) {
                        in.setAddressFormat(LT_AF_TURNAROUND);
                        in.setDomainIndex(0);
                        // Local packets skip accepts and reach only their sender; for other nodes
                        // accepted stays at -1.
                        accepted = 0;
                    } else if (type != LT_AT_LOCAL) {
                        accepted = accepts(core->node, p, core->receiveAll, in);
                    }
                }
                if (accepted < 0) {
                    continue;
                }
                StackCore::Reception rx = core->receive(p, in);
                LtIncomingAddress from;
                {
                    std::lock_guard<std::mutex> coreLock(core->mutex);
                    const int di = in.getDomainIndex();
                    from.setDomain(p.domain);
                    if (di >= 0 && di < 2) {
                        from.setSubnet(core->node.domains[di].getSubnet());
                        from.setNode(core->node.domains[di].getNode());
                    }
                }
                if (request && rx.respond) {
                    answers.push_back({0, Answer{txn, true, rx.code, rx.data, from}});
                    ++expected;
                } else if (request && rx.requestId != 0) {
                    std::lock_guard<std::mutex> txnLock(_txnMutex);
                    // The application answers later through respond. The answering address is
                    // stored now, and the outstanding answer is counted in expected.
                    _requests[rx.requestId] = Pending{txn, from};
                    ++expected;
                } else if (p.service == LT_ACKD && rx.ack) {
                    answers.push_back({0, Answer{txn, false, 0, {}, from}});
                    ++expected;
                }
                if (!rx.events.empty()) {
                    events.emplace_back(core, std::move(rx.events));
                }
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(_txnMutex);
        auto it = _txns.find(txn);
        if (it != _txns.end()) {
            int needed = multi ? expected : 1;
            if (type == LT_AT_GROUP && p.address.getGroupSize() > 0) {
                // With a configured group size the sender counts as one member, so size 5 needs 4
                // answers. If only 3 members answer, the transaction runs into its deadline and
                // fails, even though all that were reached replied.
                needed = p.address.getGroupSize() - 1;
            }
            // At least 1, so a message that nobody answers stays open until the deadline and is
            // then reported as failed.
            it->second.needed = needed > 0 ? needed : 1;
        }
    }
    // Receivers get their events before the answers below are processed, so a message is queued at
    // its receiver before the sender hears of its completion.
    for (auto& e : events) {
        for (auto& ev : e.second) {
            e.first->push(std::move(ev));
        }
    }
    if (!acked) {
        // Without acknowledgement the message completes at once; success says only that the
        // segment is still attached, not that anyone received it.
        finish(txn, p.bus && p.bus->attached);
        return;
    }
    for (auto& a : answers) {
        if (a.first <= 0) {
            answer(a.second);
        } else {
            post(a.first, [this, ans = a.second] { answer(ans); });
        }
    }
    // Posted even if the transaction has already completed, in which case finish finds nothing.
    // With a deadline of 384 ms, a device answering after 500 ms comes too late: the message has
    // failed and answer drops the reply.
    post(deadline, [this, txn] { finish(txn, false); });
}

// Counts one acknowledgement or response. The sender is called with a copy of the transaction
// after the lock is released.
void Network::answer(const Answer& a) {
    std::shared_ptr<StackCore> sender;
    Transaction t;
    bool complete = false;
    {
        std::lock_guard<std::mutex> lock(_txnMutex);
        auto it = _txns.find(a.txn);
        if (it == _txns.end() || it->second.done) {
            return;
        }
        sender = it->second.sender.lock();
        t = it->second;
        complete = ++it->second.got >= it->second.needed;
    }
    // The response is passed on before finish, so the sender sees the last response ahead of the
    // completion.
    if (sender && a.response) {
        sender->responded(t.tag, t.nvIndex, t.arrayIndex, a.code, a.data, a.from);
    }
    if (complete) {
        finish(a.txn, true);
    }
}

// Ends a transaction once: the record is erased under the lock, so whichever comes second, the
// last answer or the deadline, returns without effect.
void Network::finish(uint64_t txn, bool success) {
    Transaction t;
    {
        std::lock_guard<std::mutex> lock(_txnMutex);
        auto it = _txns.find(txn);
        if (it == _txns.end()) {
            return;
        }
        t = it->second;
        _txns.erase(it);
        // Open requests of this transaction go too, so that a late respond is dropped instead of
        // leaving entries behind.
        for (auto r = _requests.begin(); r != _requests.end();) {
            r = r->second.txn == txn ? _requests.erase(r) : std::next(r);
        }
    }
    if (auto sender = t.sender.lock()) {
        sender->completed(t.tag, t.nvIndex, t.arrayIndex, t.counted, t.priority, success);
    } else {
        // Its node went before the message left, so detach did not see it.
        delete t.tag;
    }
}

// The simpler path for packets sent by a device: no transaction is opened, and responses or
// acknowledgements from the receivers are not collected.
void Network::deliverFromDevice(Packet p) {
    std::vector<std::pair<std::shared_ptr<StackCore>, std::vector<AppEvent>>> events;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::shared_ptr<Bus>& segment : reach(p)) {
            // The other devices of a segment take an NV update as their stack would.
            if ((p.code & 0xC0) == 0x80) {
                for (LtSimDevice* candidate : candidates(*segment, p.address)) {
                    LtSimDevice& dev = *candidate;
                    LtIncomingAddress in;
                    // Unlike in route, a mute device does not record the packet here either.
                    if (dev.uniqueId == p.senderId || dev.mute || accepts(dev, p, false, in) < 0) {
                        continue;
                    }
                    keepReceived(dev, p);
                    NodeHooks hooks;
                    int code = 0;
                    std::vector<uint8_t> data;
                    (void)handleNvMessage(dev, hooks, p.code, p.data, in, code, data);
                }
            }
            for (auto& weak : segment->nodes) {
                auto core = weak.lock();
                if (!core) {
                    continue;
                }
                LtIncomingAddress in;
                int accepted = -1;
                {
                    std::lock_guard<std::mutex> coreLock(core->mutex);
                    accepted = accepts(core->node, p, core->receiveAll, in);
                }
                if (accepted >= 0) {
                    StackCore::Reception rx = core->receive(p, in);
                    events.emplace_back(core, std::move(rx.events));
                }
            }
        }
    }
    // As in route, events are pushed after the network mutex is released.
    for (auto& e : events) {
        for (auto& ev : e.second) {
            e.first->push(std::move(ev));
        }
    }
}

}  // namespace lonstack::impl

// ---- the network's control surface ----

using lonstack::impl::Network;

void LtSimNetwork::reset() {
    Network& net = Network::instance();
    net.clearConfigServerCheckScripts();
    std::lock_guard<std::mutex> lock(net.mutex);
    for (auto& entry : net.buses) {
        if (entry.first != DEFAULT_INTERFACE) {
            // Nodes may still hold the removed segments through shared pointers; the flag stops
            // packets from travelling over them.
            entry.second->attached = false;
        }
    }
    // The default segment stays the same object, so nodes attached to it remain connected, while
    // its devices and faults are cleared.
    auto def = net.buses[DEFAULT_INTERFACE];
    net.buses.clear();
    def->clearDevices();
    def->openFails = def->selfTestFails = def->busy = false;
    net.buses[DEFAULT_INTERFACE] = def;
    net.setTimeScale(1);
}

bool LtSimNetwork::addInterface(const std::string& name) {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    if (name.empty() || net.buses.count(name) != 0) {
        return false;
    }
    net.buses[name] = lonstack::impl::makeBus(name);
    return true;
}

bool LtSimNetwork::removeInterface(const std::string& name) {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    auto it = net.buses.find(name);
    if (it == net.buses.end()) {
        return false;
    }
    // Marked before it leaves the map, because nodes can keep the bus alive; reach then yields no
    // segments for it.
    it->second->attached = false;
    it->second->clearDevices();
    net.buses.erase(it);
    return true;
}

bool LtSimNetwork::hasInterface(const std::string& name) { return Network::instance().find(name) != nullptr; }

// The names come in sorted order, as the map keeps them.
std::vector<std::string> LtSimNetwork::getInterfaces() {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    std::vector<std::string> names;
    for (const auto& entry : net.buses) {
        names.push_back(entry.first);
    }
    return names;
}

// Sets all three faults together, so a fault passed as false is cleared.
bool LtSimNetwork::setInterfaceFaults(const std::string& name, bool openFails, bool selfTestFails, bool busy) {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    auto it = net.buses.find(name);
    if (it == net.buses.end()) {
        return false;
    }
    it->second->openFails = openFails;
    it->second->selfTestFails = selfTestFails;
    it->second->busy = busy;
    return true;
}

bool LtSimNetwork::addDevice(const std::string& interfaceName, const LtSimDevice& device) {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    auto it = net.buses.find(interfaceName);
    // The Neuron ID must be new on the whole network, not just on this interface, because
    // findDevice and removeDevice stop at the first match. An existing device is replaced with
    // setDevice.
    if (it == net.buses.end() || !device.uniqueId.isValid() ||
        lonstack::impl::findDevice(net, device.uniqueId) != nullptr) {
        return false;
    }
    (void)it->second->put(device);
    return true;
}

bool LtSimNetwork::removeDevice(const LtUniqueId& id) {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    for (auto& entry : net.buses) {
        if (entry.second->erase(id)) {
            return true;
        }
    }
    return false;
}

bool LtSimNetwork::getDevice(const LtUniqueId& id, LtSimDevice& device) {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    const LtSimDevice* found = lonstack::impl::findDevice(net, id);
    if (found == nullptr) {
        return false;
    }
    // The caller gets a copy taken under the lock; changing it does not affect the network until
    // it is given to setDevice.
    device = *found;
    return true;
}

bool LtSimNetwork::setDevice(const LtSimDevice& device) {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    lonstack::impl::Bus* bus = nullptr;
    if (lonstack::impl::findDevice(net, device.uniqueId, &bus) == nullptr) {
        return false;
    }
    (void)bus->put(device);
    return true;
}

// The callback runs with the network mutex held, so it must not call other LtSimNetwork functions
// that take it; the mutex is not recursive and the call would deadlock.
bool LtSimNetwork::changeDevice(const LtUniqueId& id, const std::function<void(LtSimDevice&)>& change) {
    Network& net = Network::instance();
    std::lock_guard<std::mutex> lock(net.mutex);
    lonstack::impl::Bus* bus = nullptr;
    LtSimDevice* found = lonstack::impl::findDevice(net, id, &bus);
    if (found == nullptr) {
        return false;
    }
    bus->change(*found, change);
    return true;
}

namespace {

// A packet a device of the network sends (network mutex held).
bool devicePacket(Network& net, const LtUniqueId& id, lonstack::impl::Packet& p, const LtSimDevice*& device) {
    for (auto& entry : net.buses) {
        auto it = entry.second->devices.find(id);
        if (it != entry.second->devices.end()) {
            device = &it->second;
            p.bus = entry.second;
            p.senderId = id;
            if (device->isConfigured() && device->domains[0].inUse()) {
                p.domain = device->domains[0].getDomain();
                p.srcSubnet = device->domains[0].getSubnet();
                p.srcNode = device->domains[0].getNode();
            }
            return true;
        }
    }
    return false;
}

}  // namespace

bool LtSimNetwork::pressServicePin(const LtUniqueId& id) {
    Network& net = Network::instance();
    lonstack::impl::Packet p;
    {
        std::lock_guard<std::mutex> lock(net.mutex);
        const LtSimDevice* device = nullptr;
        if (!devicePacket(net, id, p, device)) {
            return false;
        }
        p.address.setBroadcast(0, 0, 0, 16, 0);
        p.service = LT_UNACKD;
        p.code = 0x7F;
        // The message data is the unique ID followed directly by the program ID.
        p.data.assign(device->uniqueId.getData(), device->uniqueId.getData() + LT_UNIQUE_ID_LENGTH);
        p.data.insert(p.data.end(), device->programId.getData(), device->programId.getData() + LT_PROGRAM_ID_LENGTH);
    }
    net.post(0, [&net, p]() mutable { net.deliverFromDeviceEntry(std::move(p)); });
    return true;
}

// Stores a value in a device's variable and sends it as an update to the bound address. An empty
// value sends the stored one again.
bool LtSimNetwork::propagateNv(const LtUniqueId& id, int index, const std::vector<uint8_t>& value) {
    Network& net = Network::instance();
    lonstack::impl::Packet p;
    {
        std::lock_guard<std::mutex> lock(net.mutex);
        const LtSimDevice* device = nullptr;
        if (!devicePacket(net, id, p, device) || index < 0 || index >= static_cast<int>(device->nvConfigs.size())) {
            return false;
        }
        // The record in the map is not const, so it may be written. Only nvValues changes, which
        // the index does not depend on, so Bus::change is not needed.
        LtSimDevice& dev = const_cast<LtSimDevice&>(*device);
        std::vector<uint8_t> sent = value;
        if (index < static_cast<int>(dev.nvValues.size())) {
            if (sent.empty())
                sent = dev.nvValues[static_cast<size_t>(index)];
            else
                dev.nvValues[static_cast<size_t>(index)] = sent;
        }
        const LtNetworkVariableConfiguration& nv = dev.nvConfigs[static_cast<size_t>(index)];
        const int ai = nv.getAddressTableIndex();
        if (!nv.isBound() || ai < 0 || ai >= static_cast<int>(dev.addresses.size())) {
            return false;
        }
        const LtAddressConfiguration& a = dev.addresses[static_cast<size_t>(ai)];
        switch (a.getAddressType()) {
        case LT_AT_SUBNET_NODE:
            p.address.setSubnetNode(a.getDomainIndex(), a.getSubnet(), a.getNode(), a.getTxTimer(), a.getRetry());
            break;
        case LT_AT_GROUP:
            p.address.setGroup(a.getDomainIndex(), a.getGroup(), a.getSize(), a.getTxTimer(), a.getRetry());
            break;
        case LT_AT_BROADCAST:
            p.address.setBroadcast(a.getDomainIndex(), a.getSubnet(), a.getBacklog(), a.getTxTimer(), a.getRetry());
            break;
        default:
            return false;
        }
        p.service = LT_UNACKD;
        // The upper six bits of the 14-bit selector go into the code and the lower eight into the
        // first data byte: selector 0x1234 gives code 0x92 and data starting with 0x34.
        p.code = 0x80 | ((nv.getSelector() >> 8) & 0x3F);
        p.data = {static_cast<uint8_t>(nv.getSelector() & 0xFF)};
        p.data.insert(p.data.end(), sent.begin(), sent.end());
    }
    net.post(0, [&net, p]() mutable { net.deliverFromDeviceEntry(std::move(p)); });
    return true;
}

void LtSimNetwork::drain() { Network::instance().drain(); }

void LtSimNetwork::hold() { Network::instance().hold(); }

void LtSimNetwork::resume() { Network::instance().resume(); }

// A divisor below 1 is taken as 1. Entries already in the queue keep the due time they were given.
void LtSimNetwork::setTimeScale(int divisor) { Network::instance().setTimeScale(divisor); }

void LtSimNetwork::scriptConfigServerCheck(uint32_t address, uint16_t port, int status, uint32_t reportedAddress,
                                           uint16_t reportedPort) {
    Network::instance().scriptConfigServerCheck(address, port, status, reportedAddress, reportedPort);
}
