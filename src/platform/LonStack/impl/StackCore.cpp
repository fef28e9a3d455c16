/*
 * Connects one node's state with the network on one side and the application's callbacks on the
 * other. Outgoing messages and variable updates become a Packet under the mutex and are
 * transmitted after it is released; their results come back through completed and responded.
 * Incoming packets go through receive, which changes the node and returns the events to deliver.
 * Events reach the application through dispatch, either at once from push or later from
 * processEvents. Three locks divide the work: mutex for the node's state, eventMutex for the
 * queue, dispatchMutex for running one dispatch at a time.
 */
#include "platform/LonStack/impl/StackCore.h"

#include <cstring>

#include "platform/LonStack/LtLinkBase.h"
#include "platform/LonStack/LtLogicalChannel.h"
#include "platform/LonStack/LtMsgOut.h"

namespace lonstack::impl {

namespace {
// Counts the reset callbacks running on this thread, so inResetCallback answers for the calling
// thread alone.
thread_local int resetDepth = 0;
}

bool inResetCallback() { return resetDepth > 0; }

// Without a channel bus stays unset, and the send methods then return an error instead of
// transmitting.
StackCore::StackCore(LtLogicalChannel* ch) : channel(ch) {
    if (channel != nullptr) {
        bus = channel->bus();
    }
}

// The variables in nvs belong to the core. A variable waiting in an NV_DELETED event must already
// be out of nvs, or it would be deleted twice here.
StackCore::~StackCore() {
    for (auto& entry : nvs) {
        delete entry.second;
    }
    for (AppEvent& e : events) {
        dropUndelivered(e);
    }
}

// The pointers are cleared so that a second call on the same event does nothing. A RESP_ARRIVES
// tag is left alone, because it is the completion that hands the tag over.
void StackCore::dropUndelivered(AppEvent& e) {
    // The application owns its tags once their completion reaches it; one that cannot reach
    // it any more is ours to free.
    if (e.kind == AppEvent::MSG_COMPLETES) {
        delete e.tag;
        e.tag = nullptr;
    } else if (e.kind == AppEvent::NV_DELETED) {
        delete e.nv;
        e.nv = nullptr;
    }
}

// Drops the event after shutdown, queues it in queued mode, and otherwise runs the callback on the
// calling thread. The caller must not hold mutex, which is taken here and again in dispatch.
void StackCore::push(AppEvent event) {
    bool isDirect = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (shut) {
            dropUndelivered(event);
            return;
        }
        isDirect = direct;
    }
    // A callback that raises an event is already inside dispatchMutex, and locking it again would
    // deadlock, so its event is queued. The test needs no lock: no other thread ever stores this
    // thread's id.
    if (!isDirect || dispatcher.load() == std::this_thread::get_id()) {
        // Queued; an event raised inside a callback waits until that callback returns.
        std::lock_guard<std::mutex> lock(eventMutex);
        events.push_back(std::move(event));
        eventCond.notify_all();
        return;
    }
    // A second thread with a direct event waits here until the first has finished its callbacks.
    std::lock_guard<std::mutex> lock(dispatchMutex);
    dispatcher.store(std::this_thread::get_id());
    dispatch(event);
    for (;;) {  // what the callback raised
        AppEvent next;
        {
            // Held just for taking one event: the callback may push again, which needs eventMutex.
            std::lock_guard<std::mutex> queueLock(eventMutex);
            if (events.empty()) {
                break;
            }
            next = std::move(events.front());
            events.pop_front();
        }
        dispatch(next);
    }
    // Cleared while dispatchMutex is still held, so it cannot wipe out the id of the next thread
    // to dispatch.
    dispatcher.store(std::thread::id());
}

// Runs the queue until it is empty and returns how many events it dispatched. Events raised by the
// callbacks count too: two queued events, of which one raises a third, give 3. It must not be
// called from a callback, whose thread already holds dispatchMutex.
int StackCore::processEvents() {
    std::lock_guard<std::mutex> dispatchLock(dispatchMutex);
    dispatcher.store(std::this_thread::get_id());
    int count = 0;
    for (;;) {
        AppEvent event;
        {
            std::lock_guard<std::mutex> lock(eventMutex);
            if (events.empty()) {
                break;
            }
            event = std::move(events.front());
            events.pop_front();
        }
        dispatch(event);
        ++count;
    }
    dispatcher.store(std::thread::id());
    return count;
}

// Taking and releasing the lock is the wait: it succeeds once the running dispatch has ended. A
// callback's own thread returns at once, since it would otherwise wait for itself.
void StackCore::waitForDispatch() {
    if (dispatcher.load() != std::this_thread::get_id()) {
        std::lock_guard<std::mutex> lock(dispatchMutex);
    }
}

void StackCore::countSent(bool priority) {
    (void)priority;
    // Links that do not derive from LtLinkBase are not counted; the cast then gives null.
    if (auto* link = channel != nullptr ? dynamic_cast<LtLinkBase*>(channel->getLink()) : nullptr) {
        link->countTransmitted();
    }
}

void StackCore::countReceived(bool priority) {
    if (auto* link = channel != nullptr ? dynamic_cast<LtLinkBase*>(channel->getLink()) : nullptr) {
        link->countReceived(priority);
    }
}

// A negative ms waits without limit, and 0 just looks. The result is true only when an event is
// queued, so a timeout and a bare wake both give false.
bool StackCore::waitForEvents(int ms) {
    std::unique_lock<std::mutex> lock(eventMutex);
    // Testing the condition under the lock covers spurious wakeups and a push or wake that came
    // before the wait began.
    auto ready = [this] { return !events.empty() || woken; };
    if (ms < 0) {
        eventCond.wait(lock, ready);
    } else {
        eventCond.wait_for(lock, std::chrono::milliseconds(ms), ready);
    }
    // Used up here, so one wake ends one wait; a wake without a waiter is kept for the next call.
    woken = false;
    return !events.empty();
}

void StackCore::wake() {
    std::lock_guard<std::mutex> lock(eventMutex);
    woken = true;
    eventCond.notify_all();
}

// The application pointer is read under mutex but called without it, so a callback can call
// sendMessage or sendNv, which lock it themselves.
void StackCore::dispatch(AppEvent& e) {
    LtApplication* application = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        application = shut ? nullptr : app;
    }
    if (e.kind == AppEvent::MEMORY_READ || e.kind == AppEvent::MEMORY_WRITE) {
        // This result stays when there is no application, so a waiting requester still gets the
        // failure code.
        LtErrorType result = LT_NOT_IMPLEMENTED;
        std::vector<uint8_t> data(static_cast<size_t>(e.count), 0);
        if (application != nullptr) {
            result = e.kind == AppEvent::MEMORY_READ
                         ? application->readMemory(e.memoryAddress, data.data(), e.count)
                         : application->writeMemory(e.memoryAddress, e.data.data(), static_cast<int>(e.data.size()));
        }
        // An id of 0 means that the packet was no request, and nobody is waiting for an answer.
        if (e.requestId != 0) {
            // The answer code is the low five bits of the request code, with 0x20 added on
            // success: a read 0x6D is answered with 0x2D or 0x0D, a write 0x6E with 0x2E or 0x0E.
            const int code = e.kind == AppEvent::MEMORY_READ ? 0x0D : 0x0E;
            if (result == LT_NO_ERROR) {
                Network::instance().respond(e.requestId, code | 0x20,
                                            e.kind == AppEvent::MEMORY_READ ? data : std::vector<uint8_t>());
            } else {
                Network::instance().respond(e.requestId, code, {});
            }
        }
        return;
    }
    if (e.kind == AppEvent::NV_DELETED) {
        if (application != nullptr) {
            application->nvDeleted(e.nv);
        } else {
            // With no application to tell, the event holds the last pointer to the variable, so it
            // is freed here.
            delete e.nv;
        }
        return;
    }
    if (application == nullptr) {
        dropUndelivered(e);
        return;
    }
    switch (e.kind) {
    case AppEvent::MSG_ARRIVES:
        // The event keeps ownership of the message, which goes away with it; the pointer is meant
        // for the duration of the callback. The same holds for the response below.
        application->msgArrives(e.message.get());
        break;
    case AppEvent::MSG_COMPLETES:
        application->msgCompletes(e.tag, e.success);
        break;
    case AppEvent::RESP_ARRIVES:
        application->respArrives(e.tag, e.response.get());
        break;
    case AppEvent::NV_UPDATE:
    case AppEvent::NV_COMPLETES:
    case AppEvent::NV_ADDED: {
        LtNetworkVariable* nv = e.nv;
        // Completions carry only the index. The variable is looked up at delivery, and if it has
        // gone in the meantime the event is skipped. The lock ends with this block, before the
        // callback runs.
        if (nv == nullptr) {
            std::lock_guard<std::mutex> lock(mutex);
            int arrayIndex = 0;
            nv = nvAt(e.nvIndex, arrayIndex);
        }
        if (nv == nullptr) {
            break;
        }
        if (e.kind == AppEvent::NV_UPDATE) {
            application->nvUpdateOccurs(nv, e.arrayIndex, &e.address);
        } else if (e.kind == AppEvent::NV_COMPLETES) {
            application->nvUpdateCompletes(nv, e.arrayIndex, e.success);
        } else {
            application->nvAdded(nv);
        }
        break;
    }
    case AppEvent::RESET:
        ++resetDepth;
        application->reset();
        --resetDepth;
        break;
    case AppEvent::ONLINE:
        application->online();
        break;
    case AppEvent::OFFLINE:
        application->offline();
        break;
    case AppEvent::WINK:
        application->wink();
        break;
    default:
        break;
    }
}

// Finds the variable that covers an index, with nvs keyed by each variable's first index. With one
// at 0 (one element) and one at 1 (four elements), index 3 steps back to key 1 and gives
// arrayIndex 2, while index 5 gives null. arrayIndex is set only on success. Callers hold mutex.
LtNetworkVariable* StackCore::nvAt(int nvIndex, int& arrayIndex) const {
    auto it = nvs.upper_bound(nvIndex);
    if (it == nvs.begin()) {
        return nullptr;
    }
    --it;
    const int count = it->second->getArrayCount();
    if (nvIndex >= it->first + count) {
        return nullptr;
    }
    arrayIndex = nvIndex - it->first;
    return it->second;
}

// One of the hooks that receive offers by passing *this to the message handlers. They run while
// receive holds mutex, so they must not lock it again.
bool StackCore::readNv(LtSimDevice&, int nvIndex, std::vector<uint8_t>& value) {
    int arrayIndex = 0;
    LtNetworkVariable* nv = nvAt(nvIndex, arrayIndex);
    if (nv == nullptr) {
        return false;
    }
    value = nv->getValue(arrayIndex);
    return true;
}

// The update event is stored only after setData has accepted the value. It goes to hookEvents and
// not through push, which would lock the mutex that receive already holds.
bool StackCore::writeNv(LtSimDevice&, int nvIndex, const uint8_t* data, int length, const LtIncomingAddress& from) {
    int arrayIndex = 0;
    LtNetworkVariable* nv = nvAt(nvIndex, arrayIndex);
    if (nv == nullptr || !nv->setData(data, length, arrayIndex)) {
        return false;
    }
    AppEvent e;
    e.kind = AppEvent::NV_UPDATE;
    e.nv = nv;
    e.arrayIndex = arrayIndex;
    e.address = from;
    hookEvents.push_back(std::move(e));
    return true;
}

// Turns the handlers' one-letter notices into events; an unknown letter adds none.
void StackCore::event(char kind) {
    AppEvent e;
    switch (kind) {
    case 'w':
        e.kind = AppEvent::WINK;
        break;
    case 'r':
        e.kind = AppEvent::RESET;
        break;
    case 'f':
        e.kind = AppEvent::OFFLINE;
        break;
    case 'n':
        e.kind = AppEvent::ONLINE;
        break;
    default:
        return;
    }
    hookEvents.push_back(std::move(e));
}

// Handles one packet under mutex and returns the acknowledgement, any immediate answer and the
// events. The events are returned, not pushed, because push takes the same mutex. A core that is
// unregistered or shut returns the untouched Reception.
StackCore::Reception StackCore::receive(const Packet& p, const LtIncomingAddress& in) {
    Reception rx;
    std::lock_guard<std::mutex> lock(mutex);
    if (!registered || shut) {
        return rx;
    }
    rx.ack = true;
    hookEvents.clear();
    countReceived(p.priority);
    const bool request = p.service == LT_REQUEST;
    const int code = p.code;
    // Wraps the packet as a message for the application. A request gets a fresh id, stored both in
    // the message and in the Reception, so that the later answer can be matched to it.
    auto toApplication = [&]() {
        AppEvent e;
        e.kind = AppEvent::MSG_ARRIVES;
        e.message.reset(new LtMsgIn());
        e.message->setCode(code);
        e.message->setData(p.data.data(), static_cast<int>(p.data.size()));
        e.message->setAddress(in);
        e.message->setServiceType(static_cast<LtServiceType>(p.service));
        e.message->setAuthenticated(p.authenticated);
        e.message->setPriority(p.priority);
        if (request) {
            rx.requestId = Network::instance().newRequestId();
            e.message->_requestId = rx.requestId;
        }
        rx.events.push_back(std::move(e));
    };
    // Memory access inside a registered range is left to the application; any other falls through
    // to the management handler below. The address is high byte first, so 0x12 0x34 means 0x1234,
    // and a range runs from first up to, not including, first + second.
    if ((code == 0x6D || code == 0x6E) && p.data.size() >= 4 && p.data[0] == 0) {
        const int address = (p.data[1] << 8) | p.data[2];
        for (const auto& range : memoryRanges) {
            if (address >= range.first && address < range.first + range.second) {
                AppEvent e;
                e.kind = code == 0x6D ? AppEvent::MEMORY_READ : AppEvent::MEMORY_WRITE;
                e.memoryAddress = address;
                e.count = p.data[3];
                if (code == 0x6E) {
                    // The bytes to write begin at offset 5. With exactly four bytes of data the
                    // start equals the end, and the copy is empty.
                    e.data.assign(p.data.begin() + (p.data.size() >= 5 ? 5 : 4), p.data.end());
                }
                if (request) {
                    // The answer comes later, from dispatch, once the application has done the
                    // access; the id ties the two together.
                    rx.requestId = Network::instance().newRequestId();
                    e.requestId = rx.requestId;
                }
                rx.events.push_back(std::move(e));
                return rx;
            }
        }
    }
    // Takes the codes 0x50 to 0x7D; 0x7E has a branch of its own.
    if (code >= 0x50 && code < 0x7F && code != 0x7E) {
        rx.respond = handleManagement(node, *this, code, p.data, rx.code, rx.data);
    } else if (code & 0x80) {
        // A variable message that the handler does not take is offered to the application as a
        // plain message. One that it takes is answered only when bit 0x40 is set, the bit that
        // sendNv sets for a poll.
        if (!handleNvMessage(node, *this, code, p.data, in, rx.code, rx.data)) {
            toApplication();
        } else {
            rx.respond = (code & 0x40) != 0;
        }
    } else if (code == 0x7E) {
        // A router's near half carries a far-side request to its partner; any other node
        // refuses it.
        rx.respond = true;
        // The refusal stands unless the partner's handler below replaces it.
        rx.code = 0x1E;
        auto far = partner.lock();
        // The first data byte is the inner request's code. The upper limit excludes 0x7E, so a
        // carried request cannot carry another.
        if (far && !p.data.empty() && p.data[0] >= 0x50 && p.data[0] < 0x7E) {
            std::lock_guard<std::mutex> farLock(far->mutex);
            if (far->registered && !far->shut) {
                // Default hooks instead of *this keep the far node's request away from this half's
                // variables and hookEvents.
                NodeHooks plain;
                const std::vector<uint8_t> inner(p.data.begin() + 1, p.data.end());
                rx.respond = handleManagement(far->node, plain, p.data[0], inner, rx.code, rx.data);
            }
        }
    } else {
        toApplication();
    }
    // Events raised by the hooks follow those already added, in the order in which they were
    // raised.
    for (auto& e : hookEvents) {
        rx.events.push_back(std::move(e));
    }
    hookEvents.clear();
    return rx;
}

namespace {

// Bit n lies in byte n / 8, lowest bit first: 10 is bit 2 of byte 1. Numbers outside 0 to 255
// count as not set.
bool bitOf(const uint8_t* table, int n) { return n >= 0 && n < 256 && ((table[n / 8] >> (n % 8)) & 1) != 0; }

}  // namespace

// Decides whether this router half passes the packet to its partner. Both halves must be
// registered, configured and online. partnerOut can be set even when the result is false, so
// callers go by the result.
bool StackCore::forwards(const Packet& p, std::shared_ptr<StackCore>& partnerOut) {
    int routerType = -1;
    int domainIndex = -1;
    uint8_t subnets[32];
    uint8_t groups[32];
    {
        std::lock_guard<std::mutex> lock(mutex);
        partnerOut = partner.lock();
        if (!partnerOut || !registered || shut || !node.isConfigured() || node.offline) {
            return false;
        }
        routerType = node.routerType;
        // A packet without a valid domain matches no entry, and then only a repeater passes it.
        for (int i = 0; i < 2 && p.domain.isValid(); ++i) {
            if (node.domains[i].inUse() && node.domains[i].getDomain() == p.domain) {
                domainIndex = i;
                break;
            }
        }
        // Copied so that the decision can be made after the lock is released. Without a matching
        // domain the arrays stay unfilled, and the cases below return before reading them.
        if (domainIndex >= 0) {
            std::memcpy(subnets, node.routerTables[domainIndex][0], sizeof subnets);
            std::memcpy(groups, node.routerTables[domainIndex][1], sizeof groups);
        }
    }
    {
        // Taken after this half's own mutex has been released, so this method never holds both
        // locks at once.
        std::lock_guard<std::mutex> lock(partnerOut->mutex);
        if (!partnerOut->registered || partnerOut->shut || !partnerOut->node.isConfigured() ||
            partnerOut->node.offline) {
            return false;
        }
    }
    switch (routerType) {
    case LT_REPEATER:
        return true;
    // A learning router is treated like a bridge: it passes everything in a domain it knows,
    // whatever the subnet or group.
    case LT_LEARNING_ROUTER:
    case LT_BRIDGE:
        return domainIndex >= 0;
    case LT_CONFIGURED_ROUTER:
        if (domainIndex < 0) {
            return false;
        }
        switch (p.address.getAddressType()) {
        case LT_AT_SUBNET_NODE:
            return bitOf(subnets, p.address.getSubnet());
        case LT_AT_UNIQUE_ID:
        case LT_AT_BROADCAST:
            // Subnet 0: the device may be anywhere, every configured router floods it.
            return p.address.getSubnet() == 0 || bitOf(subnets, p.address.getSubnet());
        case LT_AT_GROUP:
            return bitOf(groups, p.address.getGroup());
        default:
            return false;
        }
    default:
        return false;
    }
}

// Copies the message into a Packet, so the payload no longer depends on m; the tag travels on as a
// pointer. LT_NO_ERROR means handed to the network, and the outcome arrives later as a completion.
LtErrorType StackCore::sendMessage(LtMsgOut* m) {
    Packet p;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!registered || shut) {
            return LT_NOT_REGISTERED;
        }
        const LtOutgoingAddress& a = m->getAddress();
        if (a.getAddressType() == LT_AT_UNBOUND) {
            return LT_INVALID_ADDRESS;
        }
        if (!bus) {
            return LT_NOT_OPEN;
        }
        const int di = a.getDomainIndex();
        // When the domain entry is not in use, the packet keeps its default domain and source.
        if (node.domains[di].inUse()) {
            p.domain = node.domains[di].getDomain();
            p.srcSubnet = node.domains[di].getSubnet();
            p.srcNode = node.domains[di].getNode();
        }
        // Needs the core to be owned by a shared_ptr; the packet then refers to its sender that
        // way.
        p.sender = shared_from_this();
        p.senderId = node.uniqueId;
        p.bus = bus;
        p.address = a;
        p.service = m->getServiceType();
        p.priority = m->getPriority();
        p.authenticated = m->getAuthenticated();
        p.turnaround = m->getTurnaround();
        p.code = m->getCode();
        p.data.assign(m->getData(), m->getData() + m->getLength());
        p.tag = m->getTag();
        // Notes that a counter was raised for this packet, which completed has to lower again.
        p.counted = true;
        if (p.priority) {
            ++outstandingPriority;
        } else {
            ++outstanding;
        }
        countSent(p.priority);
    }
    // Outside the lock, because receive, completed and responded take mutex themselves.
    Network::instance().transmit(std::move(p));
    return LT_NO_ERROR;
}

// Sends one element's value to its bound address, or asks for the value when poll is set. Each
// check returns before any counter changes, so a refused call leaves no trace.
LtErrorType StackCore::sendNv(LtNetworkVariable* nv, int arrayIndex, bool poll) {
    Packet p;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!registered || shut || !bus) {
            return LT_NOT_REGISTERED;
        }
        // Configurations are kept per element: element 2 of a variable that starts at index 4 uses
        // entry 6.
        const int index = nv->getIndex() + arrayIndex;
        if (nv->getIndex() < 0 || arrayIndex < 0 || arrayIndex >= nv->getArrayCount() ||
            index >= static_cast<int>(node.nvConfigs.size())) {
            return LT_INVALID_INDEX;
        }
        if (!node.isConfigured() || node.offline) {
            return LT_NOT_CONFIGURED;
        }
        const LtNetworkVariableConfiguration& c = node.nvConfigs[static_cast<size_t>(index)];
        const int ai = c.getAddressTableIndex();
        if (!c.isBound() || ai < 0 || ai >= static_cast<int>(node.addresses.size())) {
            return LT_NOT_CONFIGURED;
        }
        // The limit is compared with a count that includes non-priority messages from sendMessage,
        // so these can use up the room for updates.
        if (outstanding >= outMax) {
            return LT_NO_RESOURCES;
        }
        const LtAddressConfiguration& a = node.addresses[static_cast<size_t>(ai)];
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
            return LT_NOT_CONFIGURED;
        }
        const int di = p.address.getDomainIndex();
        if (node.domains[di].inUse()) {
            p.domain = node.domains[di].getDomain();
            p.srcSubnet = node.domains[di].getSubnet();
            p.srcNode = node.domains[di].getNode();
        }
        p.sender = shared_from_this();
        p.senderId = node.uniqueId;
        p.bus = bus;
        // A poll has to be a request, since it needs an answer. Otherwise 0 means acknowledged, 1
        // repeated, and anything else unacknowledged.
        p.service = poll ? LT_REQUEST : (c.getServiceType() == 0 ? LT_ACKD : (c.getServiceType() == 1 ? LT_UNACKD_RPT : LT_UNACKD));
        p.priority = c.getPriority();
        p.authenticated = c.getAuthenticated();
        // The selector is split over two bytes, with its upper six bits in the code. Selector
        // 0x1234 gives code 0x92 for an update or 0xD2 for a poll, followed by 0x34 as the first
        // data byte.
        p.code = 0x80 | (poll ? 0x40 : 0) | ((c.getSelector() >> 8) & 0x3F);
        p.data = {static_cast<uint8_t>(c.getSelector() & 0xFF)};
        if (!poll) {
            const std::vector<uint8_t> value = nv->getValue(arrayIndex);
            p.data.insert(p.data.end(), value.begin(), value.end());
        }
        // The variable's first index, not the element's: responded adds arrayIndex to it, and
        // dispatch finds the variable by it.
        p.nvIndex = nv->getIndex();
        p.arrayIndex = arrayIndex;
        p.counted = true;
        // Variable traffic counts here even when it has priority; completed makes the same choice
        // through its nvIndex test.
        ++outstanding;
        countSent(p.priority);
    }
    Network::instance().transmit(std::move(p));
    return LT_NO_ERROR;
}

// Ends a transaction: lowers the counter, records a failure and reports the outcome. An nvIndex of
// 0 or more means a variable, a negative one a message with its tag.
void StackCore::completed(LtMsgTag* tag, int nvIndex, int arrayIndex, bool counted, bool priority, bool success) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        int& count = priority && nvIndex < 0 ? outstandingPriority : outstanding;
        if (counted && count > 0) {
            --count;
        }
        // The timeout counter stops at 0xFFFF instead of wrapping.
        if (!success && node.status.getTransactionTimeouts() < 0xFFFF) {
            node.status.setTransactionTimeouts(node.status.getTransactionTimeouts() + 1);
        }
    }
    AppEvent e;
    e.kind = nvIndex >= 0 ? AppEvent::NV_COMPLETES : AppEvent::MSG_COMPLETES;
    e.tag = tag;
    e.nvIndex = nvIndex;
    e.arrayIndex = arrayIndex;
    e.success = success;
    // Called after the block above has released mutex, which push locks.
    push(std::move(e));
}

// Brings an answer to the application: a poll answer as a variable update, any other as a response
// with its tag. The tag is not freed here, because the completion still needs it.
void StackCore::responded(LtMsgTag* tag, int nvIndex, int arrayIndex, int code, const std::vector<uint8_t>& data,
                          const LtIncomingAddress& from) {
    AppEvent e;
    if (nvIndex >= 0) {
        // A poll answer: the value behind the selector byte.
        int ai = 0;
        LtNetworkVariable* nv = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Looks up the single element, so first index 4 with element 2 asks for 6 and gives ai
            // 2.
            nv = nvAt(nvIndex + arrayIndex, ai);
        }
        // An answer without bit 0x80 is no variable message, and one of fewer than two bytes has
        // no value behind the selector. Both are dropped without an event.
        if (nv == nullptr || data.size() < 2 || !(code & 0x80)) {
            return;
        }
        nv->setData(data.data() + 1, static_cast<int>(data.size() - 1), ai);
        e.kind = AppEvent::NV_UPDATE;
        e.nv = nv;
        e.arrayIndex = ai;
        e.address = from;
    } else {
        e.kind = AppEvent::RESP_ARRIVES;
        e.tag = tag;
        e.response.reset(new LtRespIn());
        e.response->setCode(code);
        e.response->setData(data.data(), static_cast<int>(data.size()));
        e.response->setAddress(from);
    }
    push(std::move(e));
}

}  // namespace lonstack::impl
