/*
 * Talks to devices on a LonTalk network through the local stack: it packs management requests,
 * memory access and network variable updates into messages and matches what comes back. A request
 * gets a transaction whose id is also the index of the message tag; respArrives stores the answer
 * in it, msgCompletes gives its semaphore, and sendAndWait then hands it to the helper that
 * decodes it. Sends that nobody waits for carry a fixed tag or the caller's own id, and their
 * outcome goes to the static callbacks. The stack lock is let go during every wait, while the NI
 * lock guards the transaction list. The destructor counts on each waiting thread being registered
 * in m_waiters.
 */
#include "ZOV_driver/hostni/HostNI.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "ZOV_driver/support/CMutex.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtOs.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {

using base::Logger;
using lon_ltip_config_server::CLocalLock;
using lon_ltip_config_server::CMutex;
using lon_ltip_config_server::CMutexLock;

// One request that waits for, or expects, its completion.
struct HostNITransaction {
    // Also the index of the message tag, which is how the callbacks find the transaction again.
    int32_t id = 0;
    // Given by msgCompletes for success and failure alike, and by the destructor of HostNI, so
    // being woken does not yet mean the request succeeded.
    SEM_ID m_semCompleteTag = nullptr;
    // Set only by a successful completion; sendAndWait reads it after waking to tell success from
    // failure.
    bool m_bCompleteTag = false;
    // A copy of the stack's response, meaningful only when responseReceived is set.
    LtRespIn response;
    bool responseReceived = false;
    // Handed back through explicitResponseArrives; requests with a waiting thread leave it at -1.
    int32_t context = -1;
    // True for sendExplicit, where no thread waits and msgCompletes itself removes the transaction
    // and calls back. False when a thread is blocked on the semaphore.
    bool m_bWaitingReceiver = false;
    bool cancelled = false;  // the node went while the request waited

    HostNITransaction() : m_semCompleteTag(semBCreatez()) {}
    // Runs when the last shared pointer goes, so a waiter that gives up cannot free the semaphore
    // while msgCompletes is still giving it.
    ~HostNITransaction() { semDelete(m_semCompleteTag); }
    HostNITransaction(const HostNITransaction&) = delete;
    HostNITransaction& operator=(const HostNITransaction&) = delete;
};

// One set for all nodes of the process. Each entry is optional and is tested before it is called.
HostNI::Callbacks HostNI::callbacks;

namespace {

// The calling thread's requests are paced (HostNI::PacedSends).
thread_local bool t_paced = false;
// The calling thread's requests do not wait for a message, and one found none (HostNI::ImmediateSends).
thread_local bool t_immediate = false;
// Cleared when an ImmediateSends scope begins and whenever lacked() reads it.
thread_local bool t_lacked = false;

// Guarded by the stack lock.
std::map<int32_t, HostNI*>& registry() {
    // Keyed by application index. The map is ordered, so getInstance, which takes the first entry,
    // returns the node with the lowest index.
    static std::map<int32_t, HostNI*> nodes;
    return nodes;
}

// Used when the constructor is given no program ID.
const uint8_t kDefaultProgramId[8] = {0x90, 0x01, 0x03, 0x01, 0x02, 0x81, 0x04, 0x01};
// Together with the delay below this allows 500 x 100 = 50000 ticks of waiting before
// allocateRetrying ends the process.
constexpr int kAllocationRetries = 500;
constexpr int kAllocationDelayTicks = 100;
// Outer code of a message for the far side of a router; build moves the real code into the first
// data byte.
constexpr int kFarSideCode = 0x7E;

using Bytes = std::vector<uint8_t>;

// Writes an index in the short form: one byte below 255, otherwise FF and two bytes, high byte
// first. 20 becomes 14, 300 becomes FF 01 2C. 255 itself needs the long form, FF 00 FF, because a
// lone FF is the escape mark.
void appendIndex(Bytes& out, int32_t index) {
    if (index < 255) {
        out.push_back(static_cast<uint8_t>(index));
    } else {
        out.push_back(0xFF);
        out.push_back(static_cast<uint8_t>(index >> 8));
        out.push_back(static_cast<uint8_t>(index));
    }
}

// The expanded commands take a fixed two-byte index without an escape mark, high byte first: 5
// becomes 00 05.
void appendIndex16(Bytes& out, int32_t index) {
    out.push_back(static_cast<uint8_t>(index >> 8));
    out.push_back(static_cast<uint8_t>(index));
}

// Does not check the ID; build refuses an invalid one and the request then fails without being
// sent.
HostNI::Target byId(const NeuronId& id, int32_t timer, int32_t retries) {
    HostNI::Target t;
    t.kind = LT_AT_UNIQUE_ID;
    t.id = id;
    t.timer = timer;
    t.retries = retries;
    return t;
}

// A subnet or node of 0 is accepted here and refused by build.
HostNI::Target bySubnetNode(int32_t subnet, int32_t node, int32_t timer, int32_t retries) {
    HostNI::Target t;
    t.kind = LT_AT_SUBNET_NODE;
    t.subnet = subnet;
    t.node = node;
    t.timer = timer;
    t.retries = retries;
    return t;
}

// The one target kind whose domainIndex build uses; the other two go out with domain index 0.
HostNI::Target broadcast(int32_t domainIndex, int32_t timer, int32_t retries) {
    HostNI::Target t;
    t.kind = LT_AT_BROADCAST;
    t.domainIndex = domainIndex;
    t.timer = timer;
    t.retries = retries;
    return t;
}

std::string hexOf(const uint8_t* data, size_t length) {
    std::string out;
    util::BinaryUtils::bufferToString(out, data, static_cast<unsigned>(length), "");
    return out;
}

const char* farText(bool farSide) { return farSide ? "to router far side" : ""; }

// The value of an NV answer after its index bytes (one, or three behind FF).
void valueAfterIndex(const uint8_t* data, int32_t length, const uint8_t*& value, int32_t& valueLength) {
    // The answer repeats the index in the form appendIndex wrote it. 07 05 gives the value 05
    // after one skipped byte, FF 01 2C 05 gives 05 after three. An answer with nothing behind the
    // index gives a null value of length 0.
    const int32_t skip = length > 0 && data[0] == 0xFF ? 3 : 1;
    if (length <= skip) {
        value = nullptr;
        valueLength = 0;
    } else {
        value = data + skip;
        valueLength = length - skip;
    }
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

HostNI::HostNI()
    : LtaBase("NI", 240, 10000, nullptr, 200, 1000), m_lastTransactionId(FIRST_TRANSACTION_ID),
      m_registrationResult(LT_NOT_REGISTERED), m_appIndex(-1), m_link(nullptr), m_waitMs(COMPLETION_WAIT_MS),
      m_waiters(0), m_closing(false) {}

// Registers the application with the stack and puts the node online. When registration fails, the
// Neuron ID is not read and the node is not entered in the registry, but the object still exists
// and m_registrationResult keeps the reason.
HostNI::HostNI(int32_t appIndex, LtLogicalChannel* channel, const uint8_t* programId)
    : LtaBase("NI", 240, 10000, channel, 200, 1000), m_lastTransactionId(FIRST_TRANSACTION_ID),
      m_registrationResult(LT_NOT_REGISTERED), m_appIndex(appIndex), m_link(nullptr),
      m_waitMs(COMPLETION_WAIT_MS), m_waiters(0), m_closing(false) {
    // Callbacks that come while the node is being built wait for the NI lock.
    CLocalLock niLock(this);
    setTxIdLifetime(3000);
    const LtProgramId pid(programId != nullptr ? programId : kDefaultProgramId);
    m_registrationResult = registerApplication(appIndex, this, 2, 4096, 0, 3000, 0, 1024, 0, 0, 0, 0, 3, nullptr, pid);
    (void)endDefinition();
    setDirectCallbackMode(false);
    setMessageOutMaximum(10, 10);
    (void)goOffline();
    m_link = channel != nullptr ? channel->getLink() : nullptr;
    if (m_registrationResult == LT_NO_ERROR) {
        // The own Neuron ID comes from the stack's read-only data. QueryStatus, clearStatus,
        // setAppOnline, resetNode and setRouterMode compare their target with it to handle the own
        // node without the network.
        uint8_t raw[LtReadOnlyData::SIZE] = {};
        (void)getReadOnlyData(raw);
        LtReadOnlyData readOnly;
        readOnly.fromLonTalk(0, 0, raw);
        m_neuronId = NeuronId(readOnly.getUniqueId());
        setReceiveAllBroadcasts(true);
        (void)setOffline(false);
        CMutex* mutex = &lon_ltip_config_server::lonStackMutex();
        CMutexLock guard(mutex);
        // Done last, once the node is set up, because getInstance can hand it to other threads
        // from here on.
        registry()[m_appIndex] = this;
    }
}

// The order matters: refuse new waits, wake and drain the present ones, leave the registry, stop
// the application thread, then drop the list. A woken waiter still uses the locks, the list and
// m_waiters, so the members must not go before the count is zero.
HostNI::~HostNI() {
    // Wake every waiter first: a waiter may hold the stack lock taken below.
    m_closing.store(true);
    {
        // The empty lock is needed. A thread in waitForPacedRoom has then either not yet tested
        // m_closing or is already asleep; without it the notification could fall between its test
        // and its sleep and be lost.
        std::lock_guard<std::mutex> lock(m_pacedMutex);
    }
    m_pacedRoom.notify_all();
    {
        // A woken waiter takes the stack lock again before it counts itself out.
        lon_ltip_config_server::CMutexUnlock unlocked(lon_ltip_config_server::lonStackMutex());
        // Repeated: a request may have passed its own check of m_closing just before it was set.
        for (bool first = true; first || m_waiters.load() > 0; first = false) {
            {
                CLocalLock niLock(this);
                for (const TransactionPtr& t : m_transactions) {
                    // No thread sleeps on the semaphore of an asynchronous transaction, so there
                    // is nobody to wake.
                    if (t->m_bWaitingReceiver) continue;
                    // Set before the semaphore is given, so that sendAndWait returns null instead
                    // of taking this wake-up for a completion.
                    t->cancelled = true;
                    semGive(t->m_semCompleteTag);
                }
            }
            // A waiter needs time to get the stack lock back and count itself out; the loop then
            // makes another pass to catch a transaction added in the meantime.
            if (m_waiters.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    {
        CMutex* mutex = &lon_ltip_config_server::lonStackMutex();
        CMutexLock guard(mutex);
        // Entries are matched by pointer and not by index, so another node that was registered
        // under the same index stays.
        for (auto it = registry().begin(); it != registry().end();) {
            if (it->second == this)
                it = registry().erase(it);
            else
                ++it;
        }
    }
    // The callbacks take the NI lock, so it is free while the application thread ends.
    stopApp();
    CLocalLock niLock(this);
    // Asynchronous transactions still listed here are dropped without a call to
    // explicitResponseArrives.
    m_transactions.clear();
    m_link = nullptr;
}

// Locks the caller's guard on the stack lock and leaves it locked, also when the result is null.
// The destructor needs the same lock to leave the registry, so the node cannot vanish between this
// lookup and its use while the guard is held.
HostNI* HostNI::getInstance(CMutexLock& guard) {
    CMutex* mutex = &lon_ltip_config_server::lonStackMutex();
    guard.lock(mutex);
    return registry().empty() ? nullptr : registry().begin()->second;
}

// Null empties the registry; a node replaces an earlier one with the same application index. Nodes
// are not deleted here, since the registry holds plain pointers.
void HostNI::registerInstance(HostNI* node) {
    CMutex* mutex = &lon_ltip_config_server::lonStackMutex();
    CMutexLock guard(mutex);
    if (node == nullptr)
        registry().clear();
    else
        registry()[node->m_appIndex] = node;
}

// ---- messages and transactions --------------------------------------------------------------

LtMsgOut* HostNI::allocateRetrying() {
    // The first try is made without waiting. Null is returned only on an ImmediateSends thread or
    // when the node is going; otherwise the loop ends with a message or with the end of the
    // process.
    LtMsgOut* message = msgAlloc();
    if (message == nullptr && t_immediate) {
        // Noted so that the sender can ask lacked() whether the failure was a missing message or
        // something else.
        t_lacked = true;
        return nullptr;
    }
    for (int i = 0; message == nullptr && i < kAllocationRetries; ++i) {
        // Waits for the completion of another message: without the stack lock.
        if (!beginWait()) return nullptr;
        {
            lon_ltip_config_server::CMutexUnlock unlocked(lon_ltip_config_server::lonStackMutex());
            (void)taskDelay(kAllocationDelayTicks);
        }
        // Counted out with the stack lock held again. The destructor needs that lock to go on, so
        // the members used below still exist.
        --m_waiters;
        if (m_closing.load()) return nullptr;
        message = msgAlloc();
    }
    if (message == nullptr) {
        // A stack that has no message for this long is stuck; the gateway is restarted from outside.
        Logger::error("Allocation of a LonTalk message failed\n");
        Logger::flush();
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(1);
    }
    return message;
}

LtMsgOut* HostNI::allocateMessage() {
    // The state is in the low four bits of the value, the mode above them. An unconfigured node
    // gets null at once and does not enter the retry loop.
    if (!isRegistered() || (getModeAndState() & 0x0F) != LT_STATE_CONFIGURED) return nullptr;
    return allocateRetrying();
}

bool HostNI::setNiOffline(bool offline) {
    (void)setOffline(offline);
    // The result of setOffline is not passed on, so true says that the request was made.
    return true;
}

// Works for the constructing thread alone and must end on that thread. The former value is kept,
// so scopes may be nested.
HostNI::PacedSends::PacedSends() : _before(t_paced) { t_paced = true; }

HostNI::PacedSends::~PacedSends() { t_paced = _before; }

HostNI::ImmediateSends::ImmediateSends() : _before(t_immediate) {
    t_immediate = true;
    // Forgets a lack from before this scope, which lacked() would otherwise report as one of its
    // own.
    t_lacked = false;
}

HostNI::ImmediateSends::~ImmediateSends() { t_immediate = _before; }

// Reading clears the mark, so each call reports on the sends since the call before it.
bool HostNI::ImmediateSends::lacked() {
    const bool lacked = t_lacked;
    t_lacked = false;
    return lacked;
}

// Counts first and tests m_closing second, while the destructor sets m_closing first and reads the
// count second, so at least one side sees the other. After true the caller must lower m_waiters
// when done; after false the count is already taken back and must not be lowered again.
bool HostNI::beginWait() {
    ++m_waiters;
    // Going: its destruction may have seen no waiter, the stack lock must not be let go now.
    if (!m_closing.load()) return true;
    --m_waiters;
    return false;
}

// Holds a paced thread back until fewer than PACED_SHARE of its kind of messages are out. The wait
// is limited by m_waitMs and its outcome is not looked at: after a timeout the send goes ahead, so
// a lost completion slows the sender but does not block it for good.
void HostNI::waitForPacedRoom() {
    if (!t_paced || !beginWait()) return;
    {
        lon_ltip_config_server::CMutexUnlock unlocked(lon_ltip_config_server::lonStackMutex());
        // Declared after the unlock object and so destroyed before it: the paced mutex is free
        // again before the stack lock is retaken. Swapping the two would mean waiting for the
        // stack lock while holding a mutex that notePacedSend takes during a send.
        std::unique_lock<std::mutex> lock(m_pacedMutex);
        (void)m_pacedRoom.wait_for(lock, std::chrono::milliseconds(m_waitMs.load()),
                                   [&] { return m_pacedOut < PACED_SHARE || m_closing.load(); });
    }
    --m_waiters;
}

void HostNI::notePacedSend(int32_t index) {
    if (!t_paced) return;
    std::lock_guard<std::mutex> lock(m_pacedMutex);
    // Counted per index because all paced fire-and-forget messages share one tag index. Three of
    // them outstanding give one entry with the value 3, and m_pacedOut 3.
    ++m_pacedByIndex[index];
    ++m_pacedOut;
}

// Called for every completion, paced or not; an index without an entry was not counted and is
// ignored. It cannot test t_paced, which describes the calling thread and not the one that sent
// the message.
void HostNI::notePacedCompletion(int32_t index) {
    {
        std::lock_guard<std::mutex> lock(m_pacedMutex);
        auto it = m_pacedByIndex.find(index);
        if (it == m_pacedByIndex.end()) return;
        // The entry goes at zero, so a later unpaced message with the same index does not lower
        // the total.
        if (--it->second == 0) m_pacedByIndex.erase(it);
        --m_pacedOut;
    }
    m_pacedRoom.notify_all();
}

// Sleeps without the stack lock, and returns early when the node is being destroyed. It must be
// called with that lock held, as the other waits are.
void HostNI::pause(int32_t ms) {
    if (!beginWait()) return;
    {
        lon_ltip_config_server::CMutexUnlock unlocked(lon_ltip_config_server::lonStackMutex());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_closing.load()) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            // Slices of at most 5 ms let the loop notice m_closing soon: a pause of 12 ms sleeps
            // about 5, 5 and 2 ms.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
        }
    }
    --m_waiters;
}

// Returns a message addressed and filled but without a tag, or null when the target is unusable,
// the own node is not ready or no message can be had. The send functions accept that null and
// report failure, which is why callers pass the result on unchecked.
LtMsgOut* HostNI::build(const Target& target, int32_t service, int32_t code, const uint8_t* data, int32_t length,
                        bool farSide, bool authenticated, bool needConfigured) {
    // Tested before any waiting, so a bad target costs neither time nor a message.
    if (target.kind == LT_AT_UNIQUE_ID && !target.id.isValid()) return nullptr;
    if (target.kind == LT_AT_SUBNET_NODE && (target.subnet == 0 || target.node == 0)) return nullptr;
    // Before the allocation, so that a paced thread does not keep a message from others while it
    // waits for room.
    waitForPacedRoom();
    LtMsgOut* message = nullptr;
    // Without needConfigured it is enough that the node is registered. clearStatus uses this to
    // work while the own node is not configured.
    if (needConfigured)
        message = allocateMessage();
    else if (isRegistered())
        message = allocateRetrying();
    if (message == nullptr) return nullptr;
    message->setAuthenticated(authenticated);
    LtOutgoingAddress& address = message->getAddress();
    if (target.kind == LT_AT_UNIQUE_ID) {
        uint8_t raw[NeuronId::Size];
        std::memcpy(raw, target.id.getData(), sizeof raw);
        address.setUniqueId(0, 0, LtUniqueId(raw), target.timer, target.retries);
    } else if (target.kind == LT_AT_SUBNET_NODE) {
        address.setSubnetNode(0, target.subnet, target.node, target.timer, target.retries);
    } else {
        address.setBroadcast(target.domainIndex, 0, 0, target.timer, target.retries);
    }
    message->setServiceType(static_cast<LtServiceType>(service));
    // The real code becomes the first data byte behind the far side code: a status query 51
    // without data goes out as code 7E with data 51. The payload therefore has one byte less room
    // than in a direct message.
    if (farSide) {
        Bytes wrapped;
        wrapped.reserve(static_cast<size_t>(length) + 1);
        wrapped.push_back(static_cast<uint8_t>(code));
        if (length > 0) wrapped.insert(wrapped.end(), data, data + length);
        message->setCode(kFarSideCode);
        message->setData(wrapped.data(), static_cast<int>(wrapped.size()));
    } else {
        message->setCode(code);
        if (length > 0 && data != nullptr) message->setData(data, length);
    }
    return message;
}

// Sends without a transaction. True says that the stack took the message, not that it was
// delivered; the outcome reaches msgCompletes under the tag index.
bool HostNI::sendTagged(LtMsgOut* message, int32_t tagIndex) {
    if (message == nullptr) return false;
    // Only the plain fire-and-forget tag is counted for pacing. It is swapped for an index of its
    // own, so that completions of unpaced messages, which keep the plain one, do not lower the
    // paced count. Tags with another index pass uncounted.
    const bool paced = t_paced && tagIndex == TAG_FIRE_AND_FORGET;
    if (paced) tagIndex = TAG_PACED_FIRE_AND_FORGET;
    CLocalLock niLock(this);
    // From an accepted send on the tag belongs to msgCompletes, which deletes it.
    auto* tag = new LtMsgTag(tagIndex);
    message->setTag(tag);
    // Counted before it goes: its completion may come at once.
    if (paced) notePacedSend(tagIndex);
    if (send(message, true) != LT_NO_ERROR) {
        // No completion follows a refused send: the tag is ours to free.
        delete tag;
        if (paced) notePacedCompletion(tagIndex);
        return false;
    }
    return true;
}

// Listed before the message is sent, so that the callbacks find it however early they come.
HostNI::TransactionPtr HostNI::newTransaction(int32_t context, bool asynchronous) {
    auto t = std::make_shared<HostNITransaction>();
    t->context = context;
    t->m_bWaitingReceiver = asynchronous;
    CLocalLock niLock(this);
    // Ids count down to -100000 and then start again at FIRST_TRANSACTION_ID. The callbacks look
    // up only an index at or below that start value, so the caller's own ids must stay above it.
    m_lastTransactionId = m_lastTransactionId < -99999 ? FIRST_TRANSACTION_ID : m_lastTransactionId - 1;
    t->id = m_lastTransactionId;
    m_transactions.push_back(t);
    return t;
}

// Drops the list's reference only; the caller's pointer keeps the transaction alive.
void HostNI::removeTransaction(const TransactionPtr& transaction) {
    CLocalLock niLock(this);
    m_transactions.remove(transaction);
}

// The caller must hold the NI lock, both for the search and for changing the transaction it gets.
HostNI::TransactionPtr HostNI::findTransaction(int32_t id) {
    for (const TransactionPtr& t : m_transactions)
        if (t->id == id) return t;
    return nullptr;
}

// Sends a message and blocks until it completes, the wait times out or the node is destroyed. Null
// stands for all failures: no message, a refused send, a timeout, a failed completion or a
// cancelled wait. A result says that the message completed, not that a response came, so callers
// look at responseReceived. The argument which only marks the log line.
HostNI::TransactionPtr HostNI::sendAndWait(LtMsgOut* message, int32_t which) {
    if (message == nullptr) return nullptr;
    // Counted in before m_closing is read, as in beginWait, and counted out only at the end, so
    // the destructor waits for the whole call.
    ++m_waiters;
    if (m_closing.load()) {
        // The message was already allocated by build and goes back to the stack unsent.
        release(message);
        --m_waiters;
        return nullptr;
    }
    TransactionPtr t = newTransaction(-1, false);
    bool sent = false;
    {
        // Held until send returns: a completion that comes at once has to wait for this lock in
        // msgCompletes before it looks up the transaction.
        CLocalLock niLock(this);
        auto* tag = new LtMsgTag(t->id);
        message->setTag(tag);
        notePacedSend(t->id);
        sent = send(message, true) == LT_NO_ERROR;
        if (!sent) {
            delete tag;
            notePacedCompletion(t->id);
        }
    }
    bool ok = sent;
    if (sent) {
        bool completed = false;
        {
            // The answer is awaited without the stack lock: other users send meanwhile.
            lon_ltip_config_server::CMutexUnlock unlocked(lon_ltip_config_server::lonStackMutex());
            // The limit is read when the wait begins; a later change of m_waitMs does not affect
            // this request.
            completed = semTake(t->m_semCompleteTag, msToTicksX(m_waitMs.load())) == OK;
        }
        if (!completed) {
            Logger::error("LON NI has an error while waiting for completion of a message.(%d) - TxId=%d\n",
                          static_cast<int>(which), t->id);
            // The tag and the paced count are left alone after a timeout. The stack still has the
            // tag, and msgCompletes frees it and lowers the count when it is handed back.
            ok = false;
        }
    }
    // Must come before the result is used. Once the transaction is off the list the callbacks
    // cannot find it and no longer write to it, so the callers may read the response without the
    // NI lock.
    removeTransaction(t);
    if (ok) {
        CLocalLock niLock(this);
        // The semaphore is also given for a failed completion and by the destructor, so the flags
        // decide.
        ok = t->m_bCompleteTag && !t->cancelled;
    }
    --m_waiters;
    return ok ? t : nullptr;
}

// Succeeds only when the device accepted the request, which bit 0x20 of the response code shows. A
// status query 0x51 is answered with 0x31 when accepted and 0x11 when refused: 0x31 & 0x20 is set,
// 0x11 & 0x20 is 0. The buffer is overwritten in both cases.
bool HostNI::sendAndWaitForCompletion(LtMsgOut* message, base::Buffer& data) {
    TransactionPtr t = sendAndWait(message, 1);
    if (!t) return false;
    data.setData(t->response.getData(), static_cast<unsigned>(t->response.getLength()));
    return t->responseReceived && (t->response.getCode() & 0x20) != 0;
}

// Leaves the judgement of the code to the caller, for requests where a refusal also tells
// something. Code and data are those of an empty LtRespIn when the message completed without a
// response.
bool HostNI::sendAndWaitForResponseCode(LtMsgOut* message, int32_t& responseCode, base::Buffer& data) {
    TransactionPtr t = sendAndWait(message, 2);
    if (!t) return false;
    responseCode = t->response.getCode();
    data.setData(t->response.getData(), static_cast<unsigned>(t->response.getLength()));
    return true;
}

// True as soon as the message completes, with or without a response, which suits acknowledged
// messages such as wink.
bool HostNI::sendAndWaitForResponse(LtMsgOut* message, LtRespIn& response) {
    TransactionPtr t = sendAndWait(message, 3);
    if (!t) return false;
    response = t->response;
    return true;
}

// Returns at once. The outcome comes later through explicitResponseArrives, with the context given
// here, on the thread that runs msgCompletes.
bool HostNI::sendExplicit(LtMsgOut* message, int32_t context) {
    if (message == nullptr) return false;
    TransactionPtr t = newTransaction(context, true);
    CLocalLock niLock(this);
    auto* tag = new LtMsgTag(t->id);
    message->setTag(tag);
    if (send(message, true) != LT_NO_ERROR) {
        delete tag;
        // A refused send has no completion that would take the transaction off the list.
        m_transactions.remove(t);
        return false;
    }
    return true;
}

// ---- callbacks of the stack -----------------------------------------------------------------

void HostNI::reset() { LtaBase::reset(); }

// Sorts incoming messages by code and gives the message back to the stack at the end. Callbacks
// get a pointer or reference that is good only during the call and must copy what they want to
// keep.
void HostNI::msgArrives(LtMsgIn* message) {
    if (message == nullptr) return;
    const int code = message->getCode();
    const int length = message->getLength();
    const uint8_t* data = message->getData();
    if (code == 0x7F) {
        if (callbacks.servicePinReceived) callbacks.servicePinReceived(m_neuronId, data, length);
    } else if (code == 0x3D) {
        // The first byte must be 0 or 1 and is not passed on; at most 19 bytes follow it. A length
        // of 18 passes 17 bytes, a length of 25 passes 19. A message that fails the test is
        // dropped and does not reach explicitMessageArrives.
        if (length >= 18 && data[0] <= 1 && callbacks.isiDrumReceived)
            callbacks.isiDrumReceived(data + 1, length - 1 < 19 ? length - 1 : 19);
    } else if (code == 0x3E) {
        if (callbacks.fileTransferMsgArrives) callbacks.fileTransferMsgArrives(*message);
    } else if ((code & 0x80) != 0 && length >= 1) {
        // Bit 0x80 marks a network variable message, whose first data byte is the low part of the
        // selector. One without any data goes to explicitMessageArrives.
        nvUpdateArrives(*message);
    } else if (callbacks.explicitMessageArrives) {
        callbacks.explicitMessageArrives(*message);
    }
    release(message);
}

void HostNI::nvUpdateArrives(LtMsgIn& message) {
    const LtIncomingAddress& from = message.getAddress();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LON NI nvUpdateArrives: AddressFormat: %d, From S/N: %d/%d \n", from.getAddressFormat(),
                      from.getSubnet(), from.getNode());
    // An update that did not come by subnet/node address is not repeated, so a broadcast is not
    // broadcast again. Updates from subnet 1, node 1 are passed over too.
    if (from.getAddressFormat() != LT_AF_SUBNET_NODE || (from.getSubnet() == 1 && from.getNode() == 1)) return;
    // Updates meant for the gateway by subnet/node reach the rest of the domain this way.
    LtMsgOut* out = build(broadcast(0, 10, 3), LT_UNACKD_RPT, message.getCode(), message.getData(),
                          message.getLength(), false, false);
    (void)sendTagged(out, TAG_FIRE_AND_FORGET);
}

// Ends the life of a tag and settles its request. The index decides the way: file transfer,
// fire-and-forget, a transaction of this node, or otherwise the caller's own id, which goes to
// externalData.
void HostNI::msgCompletes(LtMsgTag* tag, bool success) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LON NI msgCompletes: tag: %p, success: %d\n", static_cast<void*>(tag), success ? 1 : 0);
    if (tag == nullptr) return;
    // Read before the tag is deleted; everything below works with the number alone.
    const int32_t index = tag->getIndex();
    // The node attached every tag it is handed back.
    delete tag;
    if (Logger::isEnabled(Logger::TRACE)) Logger::trace("LON NI msgCompletes: tagIndex: %d\n", index);
    // Has to come before the returns below, since paced fire-and-forget messages leave there.
    notePacedCompletion(index);
    if (index == TAG_FILE_TRANSFER) {
        if (callbacks.fileTransferMsgComplete) callbacks.fileTransferMsgComplete(success);
        return;
    }
    if (index == TAG_FIRE_AND_FORGET || index == TAG_PACED_FIRE_AND_FORGET) return;
    TransactionPtr t;
    bool deliver = false;
    LtRespIn response;
    bool withResponse = false;
    {
        CLocalLock niLock(this);
        // A request that timed out is no longer listed. Its late completion finds no transaction
        // and goes on to externalData under its old id.
        t = index <= FIRST_TRANSACTION_ID ? findTransaction(index) : nullptr;
        if (t) {
            if (success) {
                t->m_bCompleteTag = true;
                if (Logger::isEnabled(Logger::TRACE))
                    Logger::trace("LON NI msgCompletes: l_pTransaction->m_bCompleteTag set to true\n");
            }
            if (Logger::isEnabled(Logger::TRACE))
                Logger::trace("LON NI msgCompletes: l_pTransaction->m_bWaitingReceiver=%d, "
                              "HostExplicitResponseCallback=%p)\n",
                              t->m_bWaitingReceiver ? 1 : 0,
                              reinterpret_cast<void*>(callbacks.explicitResponseArrives));
            if (t->m_bWaitingReceiver) {
                deliver = true;
                withResponse = t->responseReceived;
                // Copied under the lock, so that the callback below can run without it.
                if (withResponse) response = t->response;
                m_transactions.remove(t);
            } else {
                if (Logger::isEnabled(Logger::TRACE))
                    Logger::trace("LON NI msgCompletes: SemGive(l_pTransaction->m_semCompleteTag)\n");
                // Given for a failed completion too: the waiter wakes at once and sees
                // m_bCompleteTag still false, and does not sit out the whole timeout.
                semGive(t->m_semCompleteTag);
            }
        }
    }
    if (t) {
        // Called after the NI lock is released, so a callback that sends or takes its time does
        // not hold up the other threads.
        if (deliver && callbacks.explicitResponseArrives)
            callbacks.explicitResponseArrives(t->context, t->m_bCompleteTag, withResponse ? &response : nullptr);
        return;
    }
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("LON NI msgCompletes: HostNIUpdateDataCallback=%p)\n",
                      reinterpret_cast<void*>(callbacks.externalData));
    // The last argument marks this as the completion. The value itself, if there was one, came
    // earlier from respArrives with that argument false.
    if (callbacks.externalData) callbacks.externalData(index, nullptr, 0, success, true);
}

// Only stores or passes on the answer. The tag stays alive and a waiting thread sleeps on until
// msgCompletes, so the response must be in place before the completion comes.
void HostNI::respArrives(LtMsgTag* tag, LtRespIn* response) {
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LON NI respArrives: tag: %p, response: %p\n", static_cast<void*>(tag),
                      static_cast<void*>(response));
    if (tag == nullptr || response == nullptr) return;
    const int32_t index = tag->getIndex();
    const int code = response->getCode();
    const int length = response->getLength();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LON NI respArrives: tagIndex: %d, response code: %02X, length: %d\n", index, code, length);
    if (index == TAG_FILE_TRANSFER) {
        // File transfer gets just the response code here; the data of the response are not passed
        // on.
        if (callbacks.fileTransferResend) callbacks.fileTransferResend(code);
    } else if (index != TAG_FIRE_AND_FORGET && index != TAG_PACED_FIRE_AND_FORGET) {
        bool found = false;
        {
            CLocalLock niLock(this);
            TransactionPtr t = index <= FIRST_TRANSACTION_ID ? findTransaction(index) : nullptr;
            if (t) {
                // Copied because the stack's response is released at the end of this method.
                t->response = *response;
                t->responseReceived = true;
                found = true;
            }
        }
        // No transaction: the answer belongs to a fetchNv or an update sent under the caller's own
        // id. A refusal code such as 0x13 fits none of the branches below and reaches no callback
        // here; the sender still hears of the completion.
        if (!found && callbacks.externalData) {
            const uint8_t* data = response->getData();
            if ((code & 0x80) != 0) {
                // The first data byte is the low part of the selector and is cut off. An answer
                // with nothing behind it is reported with a null value.
                callbacks.externalData(index, length > 1 ? data + 1 : nullptr, length > 1 ? length - 1 : 0, true,
                                       false);
            } else if ((code & 0x20) != 0) {
                const uint8_t* value = nullptr;
                int32_t valueLength = 0;
                // An accepted fetch by index, such as 0x33 for the request 0x73, repeats the index
                // before the value.
                valueAfterIndex(data, length, value, valueLength);
                callbacks.externalData(index, value, valueLength, true, false);
            } else if (code == 0) {
                if (callbacks.externalUpdateFail) callbacks.externalUpdateFail(index);
            }
        }
    }
    release(response);
}

// ---- request helpers ------------------------------------------------------------------------

bool HostNI::request(const Target& target, int32_t service, int32_t code, const uint8_t* data, int32_t length,
                     bool farSide, bool authenticated, base::Buffer* response) {
    // Takes the answer when the caller wants to know only whether the request was accepted.
    base::Buffer local;
    return sendAndWaitForCompletion(build(target, service, code, data, length, farSide, authenticated),
                                    response != nullptr ? *response : local);
}

// Like request, but keeps silence and refusal apart, so that a caller can tell a device that
// declined the entry from one that did not answer. The response is filled for QA_Entry alone.
HostNI::QueryAnswer HostNI::ask(const Target& target, int32_t code, const uint8_t* data, int32_t length,
                                bool authenticated, base::Buffer& response) {
    TransactionPtr t = sendAndWait(build(target, LT_REQUEST, code, data, length, false, authenticated), 1);
    if (!t || !t->responseReceived) return QA_NoAnswer;
    if ((t->response.getCode() & 0x20) == 0) return QA_Refused;
    response.setData(t->response.getData(), static_cast<unsigned>(t->response.getLength()));
    return QA_Entry;
}

// The tag decides who hears of the outcome: with the plain fire-and-forget tag nobody does, with a
// caller's id it goes to externalData.
bool HostNI::fireAndForget(const Target& target, int32_t service, int32_t code, const uint8_t* data,
                           int32_t length, bool farSide, bool authenticated, int32_t tag) {
    return sendTagged(build(target, service, code, data, length, farSide, authenticated), tag);
}

// ---- requests -------------------------------------------------------------------------------

bool HostNI::queryStatusTo(const Target& target, LtStatus& status, bool farSide, const char* name) {
    if (Logger::isEnabled(Logger::INFO)) {
        if (target.kind == LT_AT_UNIQUE_ID)
            Logger::info("LON NI send QueryStatus to: '%s'%s.\n", name, farText(farSide));
        else
            Logger::info("LON NI send QueryStatus to: subnet/node: %d/%d %s.\n", target.subnet, target.node,
                         farText(farSide));
    }
    // The status is written only after an accepted answer; on failure the caller's object is
    // unchanged.
    base::Buffer answer;
    if (!request(target, LT_REQUEST, 0x51, nullptr, 0, farSide, false, &answer)) return false;
    if (Logger::isEnabled(Logger::INFO)) {
        if (target.kind == LT_AT_UNIQUE_ID)
            Logger::info("LON NI get response for QueryStatus from: '%s with length: %d\n", name,
                         static_cast<int>(answer.getSize()));
        else
            Logger::info("LON NI get response for QueryStatus from: subnet/node: %d/%d with length: %d\n",
                         target.subnet, target.node, static_cast<int>(answer.getSize()));
    }
    (void)status.fromLonTalk(answer.getData(), static_cast<int>(answer.getSize()));
    return true;
}

bool HostNI::QueryStatus(const NeuronId& target, int32_t timer, int32_t retries, LtStatus& status, bool farSide) {
    // The own node is read from the stack and not over the network, and timer and retries have no
    // effect. The test for validity keeps two unset IDs from counting as a match.
    if (target == m_neuronId && target.isValid()) return retrieveStatus(status) == LT_NO_ERROR;
    return queryStatusTo(byId(target, timer, retries), status, farSide, target.toString().c_str());
}

// Goes out over the network even for the own address; only the Neuron ID form has the shortcut.
bool HostNI::QueryStatus(int32_t subnet, int32_t node, int32_t timer, int32_t retries, LtStatus& status,
                         bool farSide) {
    return queryStatusTo(bySubnetNode(subnet, node, timer, retries), status, farSide, "");
}

bool HostNI::clearStatus(const NeuronId& target, int32_t timer, int32_t retries, bool farSide, bool authenticated) {
    if (target == m_neuronId && target.isValid()) return LtDeviceStack::clearStatus() == LT_NO_ERROR;
    base::Buffer answer;
    // The last false lets the request go out while the own node is not configured.
    return sendAndWaitForCompletion(
        build(byId(target, timer, retries), LT_REQUEST, 0x53, nullptr, 0, farSide, authenticated, false), answer);
}

bool HostNI::clearStatus(int32_t subnet, int32_t node, int32_t timer, int32_t retries, bool farSide,
                         bool authenticated) {
    base::Buffer answer;
    return sendAndWaitForCompletion(build(bySubnetNode(subnet, node, timer, retries), LT_REQUEST, 0x53, nullptr, 0,
                                          farSide, authenticated, false),
                                    answer);
}

bool HostNI::queryFullVersion(const NeuronId& target, int32_t timer, int32_t retries, uint8_t* version,
                              int32_t length, bool farSide, bool authenticated) {
    base::Buffer answer;
    if (!request(byId(target, timer, retries), LT_REQUEST, 0x59, nullptr, 0, farSide, authenticated, &answer))
        return false;
    // Copies the smallest of the answer's size, 5 and the room given: an answer of 8 bytes into 4
    // bytes of room copies 4. The number copied is not reported, so the caller should clear the
    // array first.
    int32_t n = static_cast<int32_t>(answer.getSize());
    if (n > 5) n = 5;
    if (n > length) n = length;
    if (n > 0 && version != nullptr) std::memcpy(version, answer.getData(), static_cast<size_t>(n));
    return true;
}

bool HostNI::queryVersionTo(const Target& target, int32_t& version, int32_t& capabilities, bool farSide,
                            bool authenticated) {
    const uint8_t data[1] = {0x01};
    int32_t code = -1;
    base::Buffer answer;
    // Asked by response code because a refusal is an answer here too: code 0x00 is taken as
    // version 1 without capabilities.
    if (!sendAndWaitForResponseCode(build(target, LT_REQUEST, 0x60, data, 1, farSide, authenticated), code, answer))
        return false;
    const uint8_t* d = answer.getData();
    if (code == 0x00) {
        version = 1;
        capabilities = 0;
    } else if (code == 0x20 && answer.getSize() >= 4 && d[0] == 0x01) {
        // The answer 01 02 01 05 gives version 2 and capabilities 1 * 256 + 5 = 261.
        version = d[1];
        capabilities = d[2] * 256 + d[3];
    }
    // Another code or a short answer leaves both arguments as they were and still returns true, so
    // the caller should preset them.
    return true;
}

bool HostNI::queryVersion(const NeuronId& target, int32_t timer, int32_t retries, int32_t& version,
                          int32_t& capabilities, bool farSide, bool authenticated) {
    return queryVersionTo(byId(target, timer, retries), version, capabilities, farSide, authenticated);
}

bool HostNI::queryVersion(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t& version,
                          int32_t& capabilities, bool farSide, bool authenticated) {
    return queryVersionTo(bySubnetNode(subnet, node, timer, retries), version, capabilities, farSide, authenticated);
}

// The length is the room on entry and the number of bytes copied on return; it is unchanged on
// failure. Several devices may answer a broadcast, but a transaction keeps one response, so the
// one stored last before the completion counts.
bool HostNI::queryId(int32_t domainIndex, int32_t timer, int32_t retries, bool selected, uint8_t* id,
                     int32_t& length) {
    const uint8_t data[1] = {static_cast<uint8_t>(selected ? 0x02 : 0x01)};
    base::Buffer answer;
    if (!request(broadcast(domainIndex, timer, retries), LT_REQUEST, 0x61, data, 1, false, false, &answer))
        return false;
    int32_t n = static_cast<int32_t>(answer.getSize());
    if (n > length) n = length;
    if (n < 0) n = 0;
    if (n > 0 && id != nullptr) std::memcpy(id, answer.getData(), static_cast<size_t>(n));
    length = n;
    return true;
}

bool HostNI::respondToQuery(const NeuronId& target, int32_t domainIndex, int32_t timer, int32_t retries, bool on) {
    const uint8_t data[1] = {static_cast<uint8_t>(on ? 1 : 0)};
    Target t = byId(target, timer, retries);
    // The result may be null, hence the test before the address is set a second time; sendTagged
    // then reports the failure.
    LtMsgOut* message = build(t, LT_ACKD, 0x62, data, 1, false, false);
    if (message != nullptr) {
        // This request goes out in the caller's domain, not in domain index 0.
        uint8_t raw[NeuronId::Size];
        std::memcpy(raw, target.getData(), sizeof raw);
        message->getAddress().setUniqueId(domainIndex, 0, LtUniqueId(raw), timer, retries);
    }
    return sendTagged(message, TAG_FIRE_AND_FORGET);
}

bool HostNI::respondToQuery(int32_t domainIndex, int32_t timer, int32_t retries, bool on) {
    const uint8_t data[1] = {static_cast<uint8_t>(on ? 1 : 0)};
    // A broadcast is repeated without acknowledgement, so retries is the number of repeats here.
    return fireAndForget(broadcast(domainIndex, timer, retries), LT_UNACKD_RPT, 0x62, data, 1, false, false);
}

// Writes one domain entry and waits for the device to accept it. The plain form is the index and
// the entry, 01 and the entry for index 1; the expanded form puts 25 02 00 in front, so that the
// index reads as two bytes, 00 01.
bool HostNI::updateDomain(const NeuronId& target, int32_t timer, int32_t retries, int32_t domainIndex,
                          const LtDomainConfiguration& domain, bool expanded, bool farSide, bool authenticated) {
    uint8_t entry[LtDomainConfiguration::LONTALK_LENGTH + 8] = {};
    const int n = domain.toLonTalk(entry, 0);
    Bytes data;
    int32_t code = 0x63;
    if (expanded) {
        code = 0x70;
        // In the expanded commands of this class 25 starts an update and 26 a query. The next byte
        // names the table: 02 domains, 03 addresses, 05 network variables, 06 aliases.
        data = {0x25, 0x02, 0x00};
        farSide = false;
    }
    data.push_back(static_cast<uint8_t>(domainIndex));
    data.insert(data.end(), entry, entry + n);
    return request(byId(target, timer, retries), LT_REQUEST, code, data.data(), static_cast<int32_t>(data.size()),
                   farSide, authenticated, nullptr);
}

bool HostNI::queryDomainTo(const Target& target, int32_t domainIndex, LtDomainConfiguration& domain, bool farSide,
                           bool authenticated, const char* name) {
    // Tries the plain query first and falls back to the expanded one when the answer is missing,
    // refused or too short. A device that does not answer therefore costs the caller two full
    // waits.
    const bool byNeuronId = target.kind == LT_AT_UNIQUE_ID;
    if (Logger::isEnabled(Logger::INFO)) {
        if (byNeuronId)
            Logger::info("LON NI send QueryDomain to: '%s'%s.\n", name, farText(farSide));
        else
            Logger::info("LON NI send QueryDomain to: subnet/node: %d/%d %s.\n", target.subnet, target.node,
                         farText(farSide));
    }
    const int32_t entryLength = LtDomainConfiguration::LONTALK_LENGTH;
    base::Buffer answer;
    const uint8_t plain[1] = {static_cast<uint8_t>(domainIndex)};
    const bool answered = request(target, LT_REQUEST, 0x6A, plain, 1, farSide, authenticated, &answer);
    auto logAnswer = [&](const char* what) {
        if (!Logger::isEnabled(Logger::INFO)) return;
        if (byNeuronId)
            Logger::info("LON NI get response for %s from: '%s with length: %d\n", what, name,
                         static_cast<int>(answer.getSize()));
        else
            Logger::info("LON NI get response for QueryDomain from: subnet/node: %d/%d with length: %d\n",
                         target.subnet, target.node, static_cast<int>(answer.getSize()));
    };
    if (answered) logAnswer("QueryDomain");
    // A long enough answer is final: if it cannot be decoded, the method returns false without
    // trying the second query.
    if (answered && static_cast<int32_t>(answer.getSize()) >= entryLength)
        return domain.fromLonTalk(answer.getData(), static_cast<int>(answer.getSize()), 0);

    if (Logger::isEnabled(Logger::INFO)) {
        if (byNeuronId)
            Logger::info("LON NI send enumerate Domain to: '%s'%s.\n", name, farText(farSide));
        else
            Logger::info("LON NI send QueryDomain to: subnet/node: %d/%d %s.\n", target.subnet, target.node,
                         farText(farSide));
    }
    const uint8_t enumerate[4] = {0x26, 0x02, 0x00, static_cast<uint8_t>(domainIndex)};
    answer.clear();
    if (!request(target, LT_REQUEST, 0x70, enumerate, 4, farSide, authenticated, &answer)) return false;
    logAnswer("enumerate Domain");
    // Two index bytes come before the entry in this answer, so it must be that much longer, and
    // decoding starts behind them.
    if (static_cast<int32_t>(answer.getSize()) < 2 + entryLength) return false;
    return domain.fromLonTalk(answer.getData() + 2, static_cast<int>(answer.getSize()) - 2, 0);
}

bool HostNI::QueryDomain(const NeuronId& target, int32_t timer, int32_t retries, int32_t domainIndex,
                         LtDomainConfiguration& domain, bool farSide, bool authenticated) {
    return queryDomainTo(byId(target, timer, retries), domainIndex, domain, farSide, authenticated,
                         target.toString().c_str());
}

bool HostNI::QueryDomain(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t domainIndex,
                         LtDomainConfiguration& domain, bool farSide, bool authenticated) {
    return queryDomainTo(bySubnetNode(subnet, node, timer, retries), domainIndex, domain, farSide, authenticated,
                         "");
}

bool HostNI::decodeAddressAnswer(const uint8_t* data, int32_t length, int32_t askedIndex, bool expanded,
                                 LtAddressConfiguration& entry) {
    // The expanded answer starts with the index, the plain one directly with the entry. Bytes
    // behind the entry are ignored.
    const int32_t skip = expanded ? 2 : 0;
    if (data == nullptr || length < skip + LtAddressConfiguration::LONTALK_LENGTH) return false;
    if (!entry.fromLonTalk(data + skip, LtAddressConfiguration::LONTALK_LENGTH, 1)) return false;
    // The expanded answer names its own index, high byte first, which may differ from the one
    // asked for: 00 05 gives 5. The plain answer has none, so the asked index is used.
    entry.setIndex(expanded ? (data[0] << 8) | data[1] : askedIndex);
    return true;
}

HostNI::QueryAnswer HostNI::queryAddressEntry(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                                              LtAddressConfiguration& entry, bool expanded, bool authenticated) {
    Bytes data;
    int32_t code = 0x67;
    if (expanded) {
        code = 0x70;
        // Index 20 goes out as 26 03 00 14 in the expanded form and as the single byte 14 in the
        // plain one.
        data = {0x26, 0x03};
        appendIndex16(data, index);
    } else {
        appendIndex(data, index);
    }
    base::Buffer answer;
    const QueryAnswer got = ask(byId(target, timer, retries), code, data.data(), static_cast<int32_t>(data.size()),
                                authenticated, answer);
    // Silence and refusal are passed up unchanged; QA_Malformed is kept for an accepted answer
    // that cannot be decoded.
    if (got != QA_Entry) return got;
    return decodeAddressAnswer(answer.getData(), static_cast<int32_t>(answer.getSize()), index, expanded, entry)
               ? QA_Entry
               : QA_Malformed;
}

bool HostNI::queryAddress(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                          LtAddressConfiguration& entry, bool expanded, bool authenticated) {
    return queryAddressEntry(target, timer, retries, index, entry, expanded, authenticated) == QA_Entry;
}

bool HostNI::updateAddress(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                           const LtAddressConfiguration& entry, bool expanded, bool authenticated) {
    Bytes data;
    int32_t code = 0x66;
    if (expanded) {
        code = 0x70;
        data = {0x25, 0x03};
        appendIndex16(data, index);
    } else {
        appendIndex(data, index);
    }
    uint8_t bytes[LtAddressConfiguration::LONTALK_LENGTH] = {};
    // The entry has the same layout in both forms; just the code and the bytes before it differ.
    const int n = entry.toLonTalk(bytes, 1);
    data.insert(data.end(), bytes, bytes + n);
    return request(byId(target, timer, retries), LT_REQUEST, code, data.data(), static_cast<int32_t>(data.size()),
                   false, authenticated, nullptr);
}

bool HostNI::decodeNvConfigAnswer(const uint8_t* data, int32_t length, int32_t askedIndex, bool expanded,
                                  LtNetworkVariableConfiguration& entry, bool& alias) {
    // The alias argument changes its direction: in the plain form it is set from the answer's
    // length, in the expanded form the caller must set it beforehand, because it decides the
    // length expected.
    if (data == nullptr) return false;
    if (!expanded) {
        // 3 bytes are an NV entry, 6 an alias entry; anything between is neither.
        if (length < 3 || (length > 3 && length < 6)) return false;
        alias = length >= 6;
        if (!entry.fromLonTalk(data, alias ? 6 : 3, 1)) return false;
        entry.setIndex(askedIndex);
        return true;
    }
    // With the two index bytes the answer must have at least 9 bytes for an alias and 7 for a
    // network variable.
    const int32_t need = alias ? 7 : 5;
    if (length < 2 + need || !entry.fromLonTalk(data + 2, need, 2)) return false;
    entry.setIndex((data[0] << 8) | data[1]);
    return true;
}

HostNI::QueryAnswer HostNI::queryNvConfigTo(const Target& target, int32_t index, LtNetworkVariableConfiguration& entry,
                                            bool& alias, bool expanded, bool authenticated) {
    Bytes data;
    int32_t code = 0x68;
    if (expanded) {
        code = 0x70;
        // Aliases and network variables are separate tables here, so alias must be set before an
        // expanded query. The plain query ignores it on entry and overwrites it from an answer it
        // can use.
        data = {0x26, static_cast<uint8_t>(alias ? 0x06 : 0x05)};
        appendIndex16(data, index);
    } else {
        appendIndex(data, index);
    }
    base::Buffer answer;
    const QueryAnswer got = ask(target, code, data.data(), static_cast<int32_t>(data.size()), authenticated, answer);
    if (got != QA_Entry) return got;
    return decodeNvConfigAnswer(answer.getData(), static_cast<int32_t>(answer.getSize()), index, expanded, entry,
                                alias)
               ? QA_Entry
               : QA_Malformed;
}

HostNI::QueryAnswer HostNI::queryNvConfigEntry(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                                               LtNetworkVariableConfiguration& entry, bool& alias, bool expanded,
                                               bool authenticated) {
    return queryNvConfigTo(byId(target, timer, retries), index, entry, alias, expanded, authenticated);
}

bool HostNI::queryNvConfig(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                           LtNetworkVariableConfiguration& entry, bool& alias, bool expanded, bool authenticated) {
    return queryNvConfigTo(byId(target, timer, retries), index, entry, alias, expanded, authenticated) == QA_Entry;
}

bool HostNI::queryNvConfig(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t index,
                           LtNetworkVariableConfiguration& entry, bool& alias, bool expanded, bool authenticated) {
    return queryNvConfigTo(bySubnetNode(subnet, node, timer, retries), index, entry, alias, expanded,
                           authenticated) == QA_Entry;
}

// Here the index comes before timer and retries, unlike in the overloads that return the whole
// entry. All three are plain integers, so the compiler does not notice when they are swapped.
bool HostNI::queryNvConfig(const NeuronId& target, int32_t nvIndex, int32_t timer, int32_t retries,
                           int32_t& selector) {
    LtNetworkVariableConfiguration entry;
    // Needed for the call only; whether the entry is an alias is not reported to the caller.
    bool alias = false;
    if (queryNvConfigTo(byId(target, timer, retries), nvIndex, entry, alias, false, false) != QA_Entry) return false;
    selector = entry.getSelector();
    return true;
}

// Takes the index before timer and retries too. The selector is unchanged on failure.
bool HostNI::queryNvConfig(int32_t subnet, int32_t node, int32_t nvIndex, int32_t timer, int32_t retries,
                           int32_t& selector) {
    LtNetworkVariableConfiguration entry;
    bool alias = false;
    if (queryNvConfigTo(bySubnetNode(subnet, node, timer, retries), nvIndex, entry, alias, false, false) != QA_Entry)
        return false;
    selector = entry.getSelector();
    return true;
}

bool HostNI::updateNvConfig(const NeuronId& target, int32_t timer, int32_t retries, int32_t index,
                            const LtNetworkVariableConfiguration& entry, bool expanded, bool authenticated) {
    uint8_t bytes[16] = {};
    Bytes data;
    int32_t code = 0x6B;
    int n = 0;
    if (expanded) {
        code = 0x70;
        // The entry itself decides between the alias table and the network variable table; the
        // caller has no separate argument for it.
        data = {0x25, static_cast<uint8_t>(entry.isAlias() ? 0x06 : 0x05)};
        appendIndex16(data, index);
        // The expanded command uses layout 2 of the entry, the plain one layout 1. They must match
        // the code sent, and decodeNvConfigAnswer reads them back with the same numbers.
        n = entry.toLonTalk(bytes, 2);
    } else {
        appendIndex(data, index);
        n = entry.toLonTalk(bytes, 1);
    }
    data.insert(data.end(), bytes, bytes + n);
    return request(byId(target, timer, retries), LT_REQUEST, code, data.data(), static_cast<int32_t>(data.size()),
                   false, authenticated, nullptr);
}

bool HostNI::setNodeMode(const NeuronId& target, int32_t timer, int32_t retries, int32_t mode, bool farSide,
                         bool authenticated) {
    const uint8_t data[1] = {static_cast<uint8_t>(mode)};
    // Sent without waiting: true says that the stack took the message. Use QueryStatus to learn
    // whether the device changed.
    return fireAndForget(byId(target, timer, retries), LT_ACKD, 0x6C, data, 1, farSide, authenticated);
}

bool HostNI::setAppOnline(const NeuronId& target, int32_t timer, int32_t retries, bool online, bool farSide,
                          bool authenticated) {
    // The stack is told offline, not online, hence the inversion.
    if (target == m_neuronId && target.isValid()) return setNiOffline(!online);
    // Code 6C is told apart by its first byte: 0 takes the application offline, 1 online, 2 resets
    // the node and 3 sets the state given in the second byte.
    const uint8_t data[2] = {static_cast<uint8_t>(online ? 1 : 0), 0};
    return fireAndForget(byId(target, timer, retries), LT_ACKD, 0x6C, data, 2, farSide, authenticated);
}

bool HostNI::setAppOnline(int32_t subnet, int32_t node, int32_t timer, int32_t retries, bool online, bool farSide,
                          bool authenticated) {
    const uint8_t data[2] = {static_cast<uint8_t>(online ? 1 : 0), 0};
    return fireAndForget(bySubnetNode(subnet, node, timer, retries), LT_ACKD, 0x6C, data, 2, farSide, authenticated);
}

bool HostNI::resetNode(const NeuronId& target, int32_t timer, int32_t retries, bool farSide, bool authenticated) {
    if (target == m_neuronId && target.isValid()) {
        // The own node is reset through the stack directly, without a message.
        LtaBase::reset();
        return true;
    }
    const uint8_t data[2] = {0x02, 0x00};
    // Unacknowledged, because the device restarts on this message; retries therefore do not make
    // it any surer.
    return fireAndForget(byId(target, timer, retries), LT_UNACKD, 0x6C, data, 2, farSide, authenticated);
}

bool HostNI::resetNode(int32_t subnet, int32_t node, int32_t timer, int32_t retries, bool farSide,
                       bool authenticated) {
    const uint8_t data[2] = {0x02, 0x00};
    return fireAndForget(bySubnetNode(subnet, node, timer, retries), LT_UNACKD, 0x6C, data, 2, farSide,
                         authenticated);
}

bool HostNI::changeState(const NeuronId& target, int32_t timer, int32_t retries, int32_t state, bool farSide,
                         bool authenticated) {
    const uint8_t data[2] = {0x03, static_cast<uint8_t>(state)};
    // Sent as a request and awaited, unlike the mode changes above, so true means that the device
    // accepted the new state.
    return request(byId(target, timer, retries), LT_REQUEST, 0x6C, data, 2, farSide, authenticated, nullptr);
}

bool HostNI::readMemoryTo(const Target& target, int32_t mode, int32_t address, int32_t count, uint8_t* data,
                          bool farSide, bool authenticated) {
    // The address goes high byte first: 16 bytes from 0x1234 are asked for with mode, 12 34 10.
    // Only the low 16 bits of the address and the low 8 of the count are sent, so larger values
    // must be split by the caller.
    const uint8_t request_[4] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(address >> 8),
                                 static_cast<uint8_t>(address), static_cast<uint8_t>(count)};
    base::Buffer answer;
    if (!request(target, LT_REQUEST, 0x6D, request_, 4, farSide, authenticated, &answer)) return false;
    int32_t n = static_cast<int32_t>(answer.getSize());
    // A longer answer is cut to the caller's room. A shorter one fills only the front of the array
    // and still returns true.
    if (n > count) n = count;
    if (n > 0 && data != nullptr) std::memcpy(data, answer.getData(), static_cast<size_t>(n));
    return true;
}

bool HostNI::readMemory(const NeuronId& target, int32_t timer, int32_t retries, int32_t mode, int32_t address,
                        int32_t count, uint8_t* data, bool farSide, bool authenticated) {
    return readMemoryTo(byId(target, timer, retries), mode, address, count, data, farSide, authenticated);
}

bool HostNI::readMemory(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t mode, int32_t address,
                        int32_t count, uint8_t* data, bool farSide, bool authenticated) {
    return readMemoryTo(bySubnetNode(subnet, node, timer, retries), mode, address, count, data, farSide,
                        authenticated);
}

bool HostNI::readProgramIdTo(const Target& target, LtProgramId& programId, bool farSide, bool authenticated) {
    // Reads 8 bytes from offset 000D in mode 1. The answer must have exactly 8 bytes, since fewer
    // would leave part of the program ID undefined.
    const uint8_t data[4] = {0x01, 0x00, 0x0D, 0x08};
    base::Buffer answer;
    if (!request(target, LT_REQUEST, 0x6D, data, 4, farSide, authenticated, &answer) || answer.getSize() != 8)
        return false;
    programId.set(answer.getData());
    return true;
}

bool HostNI::readProgramId(const NeuronId& target, int32_t timer, int32_t retries, LtProgramId& programId,
                           bool farSide, bool authenticated) {
    return readProgramIdTo(byId(target, timer, retries), programId, farSide, authenticated);
}

bool HostNI::readProgramId(int32_t subnet, int32_t node, int32_t timer, int32_t retries, LtProgramId& programId,
                           bool farSide, bool authenticated) {
    return readProgramIdTo(bySubnetNode(subnet, node, timer, retries), programId, farSide, authenticated);
}

bool HostNI::readFarSideNeuronId(const NeuronId& router, int32_t timer, int32_t retries, uint8_t* id,
                                 int32_t length, bool authenticated) {
    // Reads 6 bytes from offset 0000 in mode 1. Sent with the far side flag, so the router's other
    // half answers with its own Neuron ID.
    const uint8_t data[4] = {0x01, 0x00, 0x00, 0x06};
    base::Buffer answer;
    if (!request(byId(router, timer, retries), LT_REQUEST, 0x6D, data, 4, true, authenticated, &answer))
        return false;
    int32_t n = static_cast<int32_t>(answer.getSize());
    if (n > length) n = length;
    if (n > 0 && id != nullptr) std::memcpy(id, answer.getData(), static_cast<size_t>(n));
    return true;
}

bool HostNI::writeMemoryTo(const Target& target, int32_t mode, int32_t address, int32_t count, int32_t form,
                           const uint8_t* data, bool farSide, bool authenticated) {
    // Mode 7 counts in blocks of 16 bytes: a count of 4 stands for 64 bytes of data. The limit
    // below leaves 6 bytes free: 5 for the fields before the data and 1 for the code that a far
    // side message carries in its data.
    const int32_t bytes = mode == 7 ? count * 16 : count;
    // The code's data hold 255 bytes; the count byte names 255 at most.
    if (count < 0 || count > 255 || bytes > LT_MAX_APDU_DATA - 6 || (bytes > 0 && data == nullptr)) return false;
    Bytes out = {static_cast<uint8_t>(mode), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                 static_cast<uint8_t>(count), static_cast<uint8_t>(form)};
    if (bytes > 0) out.insert(out.end(), data, data + bytes);
    // Awaited, so true means that the device accepted this block, and the next one may follow.
    return request(target, LT_REQUEST, 0x6E, out.data(), static_cast<int32_t>(out.size()), farSide, authenticated,
                   nullptr);
}

bool HostNI::writeMemory(const NeuronId& target, int32_t timer, int32_t retries, int32_t mode, int32_t address,
                         int32_t count, int32_t form, const uint8_t* data, bool farSide, bool authenticated) {
    return writeMemoryTo(byId(target, timer, retries), mode, address, count, form, data, farSide, authenticated);
}

bool HostNI::writeMemory(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t mode,
                         int32_t address, int32_t count, int32_t form, const uint8_t* data, bool farSide,
                         bool authenticated) {
    return writeMemoryTo(bySubnetNode(subnet, node, timer, retries), mode, address, count, form, data, farSide,
                         authenticated);
}

bool HostNI::recalculateChecksum(const NeuronId& target, int32_t timer, int32_t retries, bool farSide,
                                 bool authenticated) {
    const uint8_t data[1] = {0x01};
    // Only the sending is reported; the device recalculates after this method has returned.
    return fireAndForget(byId(target, timer, retries), LT_ACKD, 0x6F, data, 1, farSide, authenticated);
}

bool HostNI::wink(const NeuronId& target, int32_t timer, int32_t retries, bool farSide, bool authenticated) {
    LtRespIn response;
    // Code 70 without data is the wink; the expanded commands use the same code with a first data
    // byte. The message is acknowledged and has no response, so its completion is the success.
    return sendAndWaitForResponse(build(byId(target, timer, retries), LT_ACKD, 0x70, nullptr, 0, farSide,
                                        authenticated),
                                  response);
}

bool HostNI::wink(int32_t subnet, int32_t node, int32_t timer, int32_t retries, bool farSide, bool authenticated) {
    LtRespIn response;
    return sendAndWaitForResponse(build(bySubnetNode(subnet, node, timer, retries), LT_ACKD, 0x70, nullptr, 0,
                                        farSide, authenticated),
                                  response);
}

bool HostNI::fetchNvValueTo(const Target& target, int32_t nvIndex, uint8_t* value, int32_t& length,
                            bool authenticated) {
    // Reads a value and waits for it. The length is the room on entry and the bytes copied on
    // return; a longer value is cut without notice.
    Bytes data;
    appendIndex(data, nvIndex);
    base::Buffer answer;
    if (!request(target, LT_REQUEST, 0x73, data.data(), static_cast<int32_t>(data.size()), false, authenticated,
                 &answer))
        return false;
    const uint8_t* v = nullptr;
    int32_t n = 0;
    valueAfterIndex(answer.getData(), static_cast<int32_t>(answer.getSize()), v, n);
    if (n > length) n = length;
    if (n < 0) n = 0;
    if (n > 0 && value != nullptr) std::memcpy(value, v, static_cast<size_t>(n));
    length = n;
    return true;
}

bool HostNI::fetchNvValue(const NeuronId& target, int32_t timer, int32_t retries, int32_t nvIndex, uint8_t* value,
                          int32_t& length, bool authenticated) {
    return fetchNvValueTo(byId(target, timer, retries), nvIndex, value, length, authenticated);
}

bool HostNI::fetchNvValue(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t nvIndex,
                          uint8_t* value, int32_t& length, bool authenticated) {
    return fetchNvValueTo(bySubnetNode(subnet, node, timer, retries), nvIndex, value, length, authenticated);
}

bool HostNI::fetchNv(int32_t transactionId, const NeuronId& target, int32_t nvIndex, int32_t timer,
                     int32_t retries) {
    return fetchNv(transactionId, target, nvIndex, timer, retries, false);
}

// Does not wait, unlike fetchNvValue. The transactionId becomes the tag index: respArrives passes
// the value to externalData under it, and msgCompletes reports the end. It must be above
// FIRST_TRANSACTION_ID and differ from the TAG_ values, or the answer is routed elsewhere.
bool HostNI::fetchNv(int32_t transactionId, const NeuronId& target, int32_t nvIndex, int32_t timer,
                     int32_t retries, bool authenticated) {
    Bytes data;
    appendIndex(data, nvIndex);
    return fireAndForget(byId(target, timer, retries), LT_REQUEST, 0x73, data.data(),
                         static_cast<int32_t>(data.size()), false, authenticated, transactionId);
}

bool HostNI::fetchNv(int32_t transactionId, int32_t subnet, int32_t node, int32_t nvIndex, int32_t timer,
                     int32_t retries) {
    Bytes data;
    appendIndex(data, nvIndex);
    return fireAndForget(bySubnetNode(subnet, node, timer, retries), LT_REQUEST, 0x73, data.data(),
                         static_cast<int32_t>(data.size()), false, false, transactionId);
}

bool HostNI::updateBySelectorTo(const Target& target, int32_t selector, const base::Buffer& data,
                                bool authenticated, int32_t tag) {
    // A selector has 14 bits: the upper 6 go into the code beside the 0x80 mark, the lower 8 into
    // the first data byte. 0x1234 gives code 0x92 and data 34, then the value.
    const int32_t code = 0x80 | ((selector >> 8) & 0x3F);
    Bytes out = {static_cast<uint8_t>(selector)};
    out.insert(out.end(), data.getData(), data.getData() + data.getSize());
    return fireAndForget(target, LT_ACKD, code, out.data(), static_cast<int32_t>(out.size()), false, authenticated,
                         tag);
}

// The completion is reported to externalData under transactionId, for which the same limits hold
// as in fetchNv.
bool HostNI::updateNvBySelector(int32_t transactionId, const NeuronId& target, int32_t selector,
                                const base::Buffer& data, int32_t timer, int32_t retries) {
    return updateBySelectorTo(byId(target, timer, retries), selector, data, false, transactionId);
}

bool HostNI::updateNvBySelector(int32_t transactionId, int32_t subnet, int32_t node, int32_t selector,
                                const base::Buffer& data, int32_t timer, int32_t retries) {
    return updateBySelectorTo(bySubnetNode(subnet, node, timer, retries), selector, data, false, transactionId);
}

bool HostNI::updateNvBySelector(int32_t transactionId, const NeuronId& target, int32_t selector,
                                const base::Buffer& data, int32_t timer, int32_t retries, bool authenticated) {
    return updateBySelectorTo(byId(target, timer, retries), selector, data, authenticated, transactionId);
}

// Uses the fire-and-forget tag, so no callback tells of the outcome. In a PacedSends scope these
// updates are counted against the share, which those of updateNvBySelector are not.
bool HostNI::sendNvUpdate(const NeuronId& target, int32_t timer, int32_t retries, int32_t selector,
                          const base::Buffer& data, bool authenticated) {
    return updateBySelectorTo(byId(target, timer, retries), selector, data, authenticated, TAG_FIRE_AND_FORGET);
}

bool HostNI::sendNvUpdate(int32_t subnet, int32_t node, int32_t timer, int32_t retries, int32_t selector,
                          const base::Buffer& data, bool authenticated) {
    return updateBySelectorTo(bySubnetNode(subnet, node, timer, retries), selector, data, authenticated,
                              TAG_FIRE_AND_FORGET);
}

bool HostNI::updateByIndexTo(const Target& target, const base::Buffer& data, int32_t nvIndex, int32_t mode,
                             bool authenticated, int32_t tag) {
    // Mode 1 picks the expanded command, every other value the plain one. Both take a two-byte
    // index: value AB for index 5 goes out as 02 00 05 AB under code 60, or as 08 00 05 AB under
    // code 70.
    const bool expanded = mode == 1;
    Bytes out = {static_cast<uint8_t>(expanded ? 0x08 : 0x02)};
    appendIndex16(out, nvIndex);
    out.insert(out.end(), data.getData(), data.getData() + data.getSize());
    return fireAndForget(target, LT_ACKD, expanded ? 0x70 : 0x60, out.data(), static_cast<int32_t>(out.size()),
                         false, authenticated, tag);
}

bool HostNI::updateNvByIndex(int32_t transactionId, const NeuronId& target, const base::Buffer& data,
                             int32_t nvIndex, int32_t timer, int32_t retries, int32_t mode) {
    return updateByIndexTo(byId(target, timer, retries), data, nvIndex, mode, false, transactionId);
}

bool HostNI::updateNvByIndex(int32_t transactionId, int32_t subnet, int32_t node, const base::Buffer& data,
                             int32_t nvIndex, int32_t timer, int32_t retries, int32_t mode) {
    return updateByIndexTo(bySubnetNode(subnet, node, timer, retries), data, nvIndex, mode, false, transactionId);
}

bool HostNI::updateNvByIndex(int32_t transactionId, const NeuronId& target, const base::Buffer& data,
                             int32_t nvIndex, int32_t timer, int32_t retries, int32_t mode, bool authenticated) {
    return updateByIndexTo(byId(target, timer, retries), data, nvIndex, mode, authenticated, transactionId);
}

namespace {
// Packs the choice of an 8-byte table segment into one byte. The group table in domain 1, flag
// clear, quarter 2 gives 0x80 + 0x40 + 0x02 = 0xC2. Any domain other than 1 leaves its bit clear,
// and only the low two bits of quarter count.
uint8_t selectorFlags(const HostNI::RouterTableSelector& s) {
    return static_cast<uint8_t>((s.groupTable != 0 ? 0x80 : 0) | (s.domain == 1 ? 0x40 : 0) |
                                (s.flag != 0 ? 0x20 : 0) | (s.quarter & 0x03));
}
}  // namespace

bool HostNI::SendRtrTableQuery(const NeuronId& router, int32_t timer, int32_t retries,
                               const RouterTableSelector& selector, bool farSide, uint8_t segment[8]) {
    return SendRtrTableQuery(router, timer, retries, selector, farSide, segment, false);
}

bool HostNI::SendRtrTableQuery(const NeuronId& router, int32_t timer, int32_t retries,
                               const RouterTableSelector& selector, bool farSide, uint8_t segment[8],
                               bool authenticated) {
    const uint8_t data[1] = {selectorFlags(selector)};
    base::Buffer answer;
    if (!request(byId(router, timer, retries), LT_REQUEST, 0x7B, data, 1, farSide, authenticated, &answer))
        return false;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LON NI send SendRtrTableQuery to: '%s'%s. Received: %s\n", router.toString().c_str(),
                      farText(farSide), hexOf(answer.getData(), answer.getSize()).c_str());
    // The segment is written only for an answer of exactly 8 bytes; otherwise the caller's array
    // is unchanged.
    if (answer.getSize() != 8) return false;
    std::memcpy(segment, answer.getData(), 8);
    return true;
}

bool HostNI::SendRtrTableUpdate(const NeuronId& router, int32_t timer, int32_t retries,
                                const RouterTableSelector& selector, bool farSide, const uint8_t segment[8]) {
    return SendRtrTableUpdate(router, timer, retries, selector, farSide, segment, false);
}

bool HostNI::SendRtrTableUpdate(const NeuronId& router, int32_t timer, int32_t retries,
                                const RouterTableSelector& selector, bool farSide, const uint8_t segment[8],
                                bool authenticated) {
    // One byte of flags and the 8 bytes of the segment, which is replaced as a whole. To change
    // single bits, read the segment with SendRtrTableQuery first.
    uint8_t data[9];
    data[0] = selectorFlags(selector);
    std::memcpy(data + 1, segment, 8);
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("LON NI send SendRtrTableUpdate to: '%s'%s. SendData: %s\n", router.toString().c_str(),
                      farText(farSide), hexOf(data, sizeof data).c_str());
    return request(byId(router, timer, retries), LT_REQUEST, 0x76, data, 9, farSide, authenticated, nullptr);
}

bool HostNI::setRouterMode(const NeuronId& router, int32_t timer, int32_t retries, int32_t mode, bool farSide) {
    return setRouterMode(router, timer, retries, mode, farSide, false);
}

bool HostNI::setRouterMode(const NeuronId& router, int32_t timer, int32_t retries, int32_t mode, bool farSide,
                           bool authenticated) {
    // For the own node nothing is sent, and the call counts as done.
    if (router == m_neuronId && router.isValid()) return true;
    const uint8_t data[1] = {static_cast<uint8_t>(mode)};
    return fireAndForget(byId(router, timer, retries), LT_ACKD, 0x74, data, 1, farSide, authenticated);
}

bool HostNI::sendFtpMessage(int32_t subnet, int32_t node, int32_t timer, int32_t retries, uint8_t command,
                            const uint8_t* data, int32_t length, bool wantAnswer, bool authenticated) {
    // One byte of the data is taken by the command in front.
    if (length < 0 || length > LT_MAX_APDU_DATA - 1 || (length > 0 && data == nullptr)) return false;
    Bytes out = {command};
    if (length > 0) out.insert(out.end(), data, data + length);
    // With wantAnswer the response code goes to fileTransferResend before fileTransferMsgComplete
    // is called; without it there is just the completion. The shared tag does not say which
    // message completed, so the caller must keep track of the order.
    return fireAndForget(bySubnetNode(subnet, node, timer, retries), wantAnswer ? LT_REQUEST : LT_UNACKD, 0x3E,
                         out.data(), static_cast<int32_t>(out.size()), false, authenticated, TAG_FILE_TRANSFER);
}

// Answers a request that has come in. The response is made from the request, so call this from the
// message callback, before msgArrives releases it. When the stack has no response to give, nothing
// is sent.
void HostNI::sendResponseCode(LtMsgIn* request, int32_t code) {
    LtRespOut* response = respAlloc(request);
    if (response == nullptr) return;
    response->setCode(code);
    (void)send(response);
}

}  // namespace tesk::lon_driver
