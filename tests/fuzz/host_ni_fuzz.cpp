// The driver's host network interface takes what any LON node sends it: service pins, ISI
// and file-transfer messages, NV updates, explicit messages, and the answers to its own
// network-management requests, of every length and code. Its callbacks turn them into the
// driver's messages. Whatever arrives, every request reads its answer within the answer and
// within the caller's buffer, and every message the driver gets is sound.
//
// The node is registered on the stack stand-in's simulated network; its requests go to a
// Neuron ID (or subnet/node) that nobody has, and the harness hands the node the answer from
// the input before the stack would report the request failed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ZOV_driver/core/DpDataMessage.h"
#include "ZOV_driver/core/LonLowLevelTask.h"
#include "ZOV_driver/device/ExplicitMessagingFB.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/hostnode/ExplicitLonMessage.h"
#include "ZOV_driver/hostnode/ExplicitLonResponse.h"
#include "platform/LonStack/LtAddressConfiguration.h"
#include "platform/LonStack/LtDomainConfiguration.h"
#include "platform/LonStack/LtLtLogicalChannel.h"
#include "platform/LonStack/LtMsgIn.h"
#include "platform/LonStack/LtNetworkVariableConfiguration.h"
#include "platform/LonStack/LtProgramId.h"
#include "platform/LonStack/LtRespIn.h"
#include "platform/LonStack/LtSimNetwork.h"
#include "platform/LonStack/LtStatus.h"
#include "tesk/base/Buffer.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

using tesk::lon_driver::HostNI;
using tesk::lon_driver::NeuronId;

namespace {

constexpr uint8_t kDomainId[1] = {0x42};
// Nobody on the network has these: the stack reports failure only after the transaction timer.
const uint8_t kNobody[6] = {0x00, 0xD0, 0x71, 0x0F, 0x0F, 0x0F};
constexpr int32_t kNobodySubnet = 1;
constexpr int32_t kNobodyNode = 77;
constexpr int32_t kTimerMs = 1000;

// The node with the stack's callbacks open to the harness.
class FuzzNi : public HostNI {
public:
    using HostNI::HostNI;
    using HostNI::msgArrives;
    using HostNI::msgCompletes;
    using HostNI::respArrives;
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    uint8_t byte() { return _at < _size ? _data[_at++] : 0; }
    int32_t word() {
        const int32_t high = byte();
        return (high << 8) | byte();
    }
    std::vector<uint8_t> bytes(size_t count) {
        const size_t n = std::min(count, _size - _at);
        std::vector<uint8_t> out(_data + _at, _data + _at + n);
        _at += n;
        return out;
    }
    bool empty() const { return _at >= _size; }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

LtIncomingAddress addressOf(Input& in) {
    LtIncomingAddress a;
    const uint8_t how = in.byte();
    a.setAddressFormat(how % 6);
    a.setDomainIndex((how >> 3) % 3);
    const uint8_t id[6] = {0x42, in.byte(), in.byte(), 0, 0, 0};
    static const int kLengths[8] = {0, 1, 3, 6, 1, 1, 2, 7};
    a.setDomain(LtDomain(id, kLengths[(how >> 5) & 7]));
    a.setSubnet(in.byte());
    a.setNode(in.byte());
    a.setDestSubnet(1);
    a.setDestNode(126);
    return a;
}

struct World {
    std::unique_ptr<LtLtLogicalChannel> channel;
    std::unique_ptr<FuzzNi> ni;
    std::unique_ptr<tesk::base::MessageQueue> queue;
    int32_t nextId = HostNI::FIRST_TRANSACTION_ID;  // the last transaction id handed out
};

World* world = nullptr;

// Transaction ids run down from -11 and wrap after -100000, as the node hands them out.
int32_t after(int32_t id) { return id < -99999 ? HostNI::FIRST_TRANSACTION_ID : id - 1; }

// Whether the completion the harness just handed in found no transaction.
thread_local bool probing = false;
bool missed = false;
void externalData(int32_t id, const uint8_t* data, int32_t length, bool success, bool update) {
    if (probing && update) missed = true;
    tesk::lon_driver::LonLowLevelTask::ExternalDataCallback(id, data, length, success, update);
}

// What the driver gets: every message is read whole, explicit ones as the block reads them.
void drain() {
    while (tesk::base::StaticMessage* record = world->queue->receive(0, tesk::base::MessageQueue::low)) {
        tesk::base::Message* m = record->getDynamicMessage();
        if (auto* in = dynamic_cast<tesk::lon_driver::ExplicitLonMessage*>(m)) {
            uint8_t out[tesk::lon_driver::ExplicitMessagingFB::kMsgInSize];
            tesk::lon_driver::ExplicitMessagingFB::convertMsgIn(in->message, out);
        } else if (auto* r = dynamic_cast<tesk::lon_driver::ExplicitLonResponse*>(m)) {
            uint8_t out[tesk::lon_driver::ExplicitMessagingFB::kResponseSize];
            tesk::lon_driver::ExplicitMessagingFB::convertResponse(r->hasResponse ? &r->response : nullptr,
                                                                  r->transactionId, r->success, out);
        } else if (auto* d = dynamic_cast<tesk::lon_driver::DpDataMessage*>(m)) {
            volatile uint8_t sum = 0;
            for (unsigned i = 0; i < d->data.getSize(); ++i) sum = static_cast<uint8_t>(sum + d->data.getData()[i]);
            (void)sum;
        }
        delete record;
    }
}

LtMsgIn messageOf(Input& in) {
    LtMsgIn m;
    const uint8_t code = in.byte();
    // Codes of interest come often: service pin, ISI, file transfer, NV updates.
    static const int kCodes[8] = {0x7F, 0x3D, 0x3E, 0x80, 0xC0, 0x00, 0x41, 0x7E};
    m.setCode((code & 0x80) != 0 ? code : (kCodes[code & 7] | (code & 0x08 ? (in.byte() & 0x3F) : 0)));
    const std::vector<uint8_t> data = in.bytes(in.byte());
    m.setData(data.data(), static_cast<int>(data.size()));
    m.setAddress(addressOf(in));
    const uint8_t flags = in.byte();
    m.setServiceType(static_cast<LtServiceType>(flags % 4));
    m.setAuthenticated((flags & 0x04) != 0);
    m.setPriority((flags & 0x08) != 0);
    return m;
}

LtRespIn responseOf(Input& in) {
    LtRespIn r;
    r.setCode(in.byte());
    const uint8_t n = in.byte();
    const std::vector<uint8_t> data = in.bytes(n);
    r.setData(data.data(), static_cast<int>(data.size()));
    r.setAddress(addressOf(in));
    return r;
}

// A request of the node that waits for its answer, run on a thread of its own while the
// harness answers it.
struct Request {
    uint8_t kind = 0;
    uint8_t target = 0;  // Neuron ID, subnet/node, or the node's own Neuron ID
    uint8_t flags = 0;
    int32_t index = 0;
    int32_t count = 0;
    uint8_t extra = 0;
};

void run(const Request& q, FuzzNi& ni) {
    const NeuronId nobody(kNobody);
    // The node's own Neuron ID only where the node answers itself without a message.
    const bool own = q.target % 3 == 2 && (q.kind % 20 == 0 || q.kind % 20 == 16);
    const NeuronId& id = own ? ni.getNeuronId() : nobody;
    const bool bySubnetNode = q.target % 3 == 1;
    const bool far = (q.flags & 0x01) != 0;
    const bool auth = (q.flags & 0x02) != 0;
    const bool expanded = (q.flags & 0x04) != 0;
    const int32_t t = kTimerMs;
    const int32_t r = 0;
    const int32_t s = kNobodySubnet;
    const int32_t n = kNobodyNode;
    // Buffers exactly as large as the caller says: a copy past them shows.
    std::vector<uint8_t> buffer(static_cast<size_t>(q.count));
    uint8_t* out = buffer.empty() ? nullptr : buffer.data();
    switch (q.kind % 20) {
        case 0: {
            LtStatus status;
            (void)(bySubnetNode ? ni.QueryStatus(s, n, t, r, status, far) : ni.QueryStatus(id, t, r, status, far));
            break;
        }
        case 1: {
            LtDomainConfiguration domain;
            (void)(bySubnetNode ? ni.QueryDomain(s, n, t, r, q.extra % 2, domain, far, auth)
                                : ni.QueryDomain(id, t, r, q.extra % 2, domain, far, auth));
            break;
        }
        case 2: {
            int32_t version = -7, capabilities = -7;
            (void)(bySubnetNode ? ni.queryVersion(s, n, t, r, version, capabilities, far, auth)
                                : ni.queryVersion(id, t, r, version, capabilities, far, auth));
            break;
        }
        case 3: {
            LtProgramId programId;
            (void)(bySubnetNode ? ni.readProgramId(s, n, t, r, programId, far, auth)
                                : ni.readProgramId(id, t, r, programId, far, auth));
            break;
        }
        case 4:
            (void)(bySubnetNode ? ni.readMemory(s, n, t, r, q.extra % 8, q.index, q.count, out, far, auth)
                                : ni.readMemory(id, t, r, q.extra % 8, q.index, q.count, out, far, auth));
            break;
        case 5: {
            int32_t length = q.count;
            const bool ok = bySubnetNode ? ni.fetchNvValue(s, n, t, r, q.index, out, length, auth)
                                         : ni.fetchNvValue(id, t, r, q.index, out, length, auth);
            if (ok && (length < 0 || length > q.count)) __builtin_trap();
            break;
        }
        case 6: {
            LtAddressConfiguration entry;
            (void)ni.queryAddress(id, t, r, q.index, entry, expanded, auth);
            break;
        }
        case 7: {
            LtAddressConfiguration entry;
            (void)ni.queryAddressEntry(id, t, r, q.index, entry, expanded, auth);
            break;
        }
        case 8: {
            LtNetworkVariableConfiguration entry;
            bool alias = (q.extra & 1) != 0;
            (void)(bySubnetNode ? ni.queryNvConfig(s, n, t, r, q.index, entry, alias, expanded, auth)
                                : ni.queryNvConfig(id, t, r, q.index, entry, alias, expanded, auth));
            break;
        }
        case 9: {
            LtNetworkVariableConfiguration entry;
            bool alias = (q.extra & 1) != 0;
            (void)ni.queryNvConfigEntry(id, t, r, q.index, entry, alias, expanded, auth);
            break;
        }
        case 10: {
            int32_t selector = -1;
            (void)(bySubnetNode ? ni.queryNvConfig(s, n, q.index, t, r, selector)
                                : ni.queryNvConfig(id, q.index, t, r, selector));
            break;
        }
        case 11: {
            HostNI::RouterTableSelector selector;
            selector.domain = q.extra & 1;
            selector.groupTable = (q.extra >> 1) & 1;
            selector.quarter = (q.extra >> 2) & 3;
            uint8_t segment[8] = {};
            (void)ni.SendRtrTableQuery(id, t, r, selector, far, segment, auth);
            break;
        }
        case 12: (void)ni.queryFullVersion(id, t, r, out, q.count, far, auth); break;
        case 13: {
            int32_t length = q.count;
            if (ni.queryId(q.extra % 2, t, r, (q.flags & 0x08) != 0, out, length) && (length < 0 || length > q.count))
                __builtin_trap();
            break;
        }
        case 14: (void)ni.readFarSideNeuronId(id, t, r, out, q.count, auth); break;
        case 15: (void)(bySubnetNode ? ni.wink(s, n, t, r, far, auth) : ni.wink(id, t, r, far, auth)); break;
        case 16: (void)(bySubnetNode ? ni.clearStatus(s, n, t, r, far, auth) : ni.clearStatus(id, t, r, far, auth)); break;
        case 17: {
            static const uint8_t data[256] = {};
            (void)(bySubnetNode ? ni.writeMemory(s, n, t, r, q.extra % 8, q.index, q.count % 16, 0, data, far, auth)
                                : ni.writeMemory(id, t, r, q.extra % 8, q.index, q.count % 16, 0, data, far, auth));
            break;
        }
        case 18: {
            LtDomainConfiguration domain(0, LtDomain(kDomainId, 1), nullptr, 1, 9);
            (void)ni.updateDomain(id, t, r, q.extra % 2, domain, expanded, far, auth);
            break;
        }
        default: {
            uint8_t segment[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            HostNI::RouterTableSelector selector;
            selector.quarter = q.extra & 3;
            (void)ni.SendRtrTableUpdate(id, t, r, selector, far, segment, auth);
            break;
        }
    }
}

// Runs the request and hands each transaction it opens the answer (when one is given) and a
// completion, as the stack would.
void answerRequest(Input& in) {
    Request q;
    q.kind = in.byte();
    q.target = in.byte();
    q.flags = in.byte();
    q.index = in.word() % 400;
    q.count = in.byte();
    q.extra = in.byte();
    const uint8_t how = in.byte();
    const bool withResponse = (how & 0x01) == 0;
    const bool success = (how & 0x02) == 0;
    LtRespIn response = responseOf(in);
    std::atomic<bool> done{false};
    FuzzNi& ni = *world->ni;
    std::thread requester([&] {
        run(q, ni);
        done = true;
    });
    // The node takes the next id for each transaction; a few ids further on cover a
    // transaction that was not counted here.
    int32_t expected = after(world->nextId);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < until) {
        bool found = false;
        int32_t id = expected;
        for (int i = 0; i < 3; ++i, id = after(id)) {
            LtMsgTag tag(id);
            if (withResponse) ni.respArrives(&tag, &response);
            missed = false;
            probing = true;
            ni.msgCompletes(new LtMsgTag(id), success);
            probing = false;
            if (!missed) {
                found = true;
                break;
            }
        }
        if (found) {
            world->nextId = id;
            expected = after(id);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        drain();
    }
    requester.join();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The stack's threads allocate and free on their own time (a request's timer runs out after
    // the run that sent it), so a run's mallocs and frees never balance and every check for a
    // leak after a run would be a false alarm costing a heap scan. Leaks are still reported
    // when the process ends.
    static std::vector<char*> args(*argv, *argv + *argc);
    static char noLeakCheckPerRun[] = "-detect_leaks=0";
    args.insert(args.begin() + 1, noLeakCheckPerRun);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    tesk::base::Logger::_logLevel = -1;
    world = new World();
    world->queue.reset(tesk::base::MessageQueue::create(0));
    static const uint8_t programId[8] = {0x80, 0x00, 0x01, 0x01, 0x02, 0x81, 0x85, 0x01};
    world->channel =
        std::make_unique<LtLtLogicalChannel>(LtSimNetwork::DEFAULT_INTERFACE, nullptr, nullptr, true, false);
    if (world->channel->getStartError() != 0) __builtin_trap();
    world->ni = std::make_unique<FuzzNi>(1, world->channel.get(), programId);
    if (world->ni->getRegistrationResult() != LT_NO_ERROR ||
        world->ni->updateDomainConfiguration(0, LtDomainConfiguration(0, LtDomain(kDomainId, 1), nullptr, 1, 126)) !=
            LT_NO_ERROR ||
        world->ni->goConfigured() != LT_NO_ERROR)
        __builtin_trap();
    // Requests to nobody stay in flight until their timers run out.
    world->ni->setMessageOutMaximum(100000, 100000);
    world->ni->setCompletionWaitMs(2 * kTimerMs);
    tesk::lon_driver::LonLowLevelTask::registerCallbacks(world->queue.get(), nullptr);
    HostNI::callbacks.externalData = &externalData;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    FuzzNi& ni = *world->ni;
    for (int step = 0; step < 32 && !in.empty(); ++step) {
        switch (in.byte() % 5) {
            case 0:
            case 1: {
                LtMsgIn m = messageOf(in);
                ni.msgArrives(&m);
                break;
            }
            case 2: {
                // An answer for any tag: none, fire and forget, file transfer, a datapoint's, a
                // transaction that is gone.
                const uint8_t which = in.byte();
                static const int32_t kTags[6] = {HostNI::TAG_FIRE_AND_FORGET, HostNI::TAG_FILE_TRANSFER, 0, 7,
                                                 -99999, -10};
                LtRespIn r = responseOf(in);
                LtMsgTag tag(kTags[which % 6] + ((which & 0x80) != 0 ? in.byte() : 0));
                ni.respArrives((which & 0x40) != 0 ? nullptr : &tag, (which & 0x20) != 0 ? nullptr : &r);
                break;
            }
            case 3: {
                const uint8_t which = in.byte();
                static const int32_t kTags[4] = {HostNI::TAG_FIRE_AND_FORGET, HostNI::TAG_FILE_TRANSFER, 3, -123456};
                ni.msgCompletes((which & 0x40) != 0 ? nullptr : new LtMsgTag(kTags[which % 4]), (which & 0x20) != 0);
                break;
            }
            default: answerRequest(in); break;
        }
        drain();
    }
    drain();
    return 0;
}
