/*
 * Carries out commissioning, binding, download and status requests for devices on the network, one
 * request at a time. Queue records are sorted into two waiting lists, one request is taken from
 * them and run according to its type, and results go to the driver's queue. Device access goes
 * through HostNI under the stack lock: commissioning and table transfers take the lock anew for
 * each network step, while application state, status and download requests hold it for their whole
 * exchange. A sequence ends at its first failing required step, and what was already written to
 * the device stays there.
 */
#include "ZOV_driver/commission/DeviceCommissionTask.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "ZOV_driver/commission/BindingTableReader.h"
#include "ZOV_driver/commission/DeviceApplicationDownloadMessage.h"
#include "ZOV_driver/commission/DeviceApplicationStateMessage.h"
#include "ZOV_driver/commission/DeviceApplicationStateResultMessage.h"
#include "ZOV_driver/commission/DeviceCommissionMessage.h"
#include "ZOV_driver/commission/DeviceCommissionResultMessage.h"
#include "ZOV_driver/commission/DeviceQueryBindingMessage.h"
#include "ZOV_driver/commission/DeviceQueryResultMessage.h"
#include "ZOV_driver/commission/DeviceQueryStatusMessage.h"
#include "ZOV_driver/commission/DeviceQueryStatusResultMessage.h"
#include "ZOV_driver/commission/DeviceSendBindingMessage.h"
#include "ZOV_driver/commission/DeviceSendBindingResultMessage.h"
#include "ZOV_driver/commission/RouterCommissionMessage.h"
#include "ZOV_driver/commission/RouterCommissionResultMessage.h"
#include "ZOV_driver/hostni/DadDevice.h"
#include "ZOV_driver/hostni/Download.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/lon/DriverUtil.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "platform/LonStack/LtMsgOut.h"
#include "platform/LonStack/LtRespIn.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::lon_driver {

using base::Logger;

// Target of the results and of the queue pointer given to Download. It is atomic because it is
// shared by all instances and may be set from another thread; while it is null, results are
// dropped.
std::atomic<base::MessageQueue*> DeviceCommissionTask::s_driverQueue{nullptr};

namespace {

// One network-management step under the stack lock; fails when no interface node is there.
template <typename F>
bool step(F f) {
    // The lock is taken first because getInstance needs the guard, and it ends with this one step,
    // so other users of the stack can get in between two steps. The node is therefore looked up
    // anew each time and its pointer never outlives the guard.
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    return ni != nullptr && f(*ni);
}

const char* okText(bool ok) { return ok ? "OK" : "ERROR"; }

// Two digits per byte, high half first: the bytes 0x4F 0x0A become "4F0A", so an eight-byte
// program id gives 16 characters.
std::string hex(const uint8_t* data, int n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// Channel id, network byte order, at offset 0 of the configuration structure.
bool writeChannelId(const NeuronId& id, int32_t timer, int32_t retries, uint16_t channelId, bool farSide) {
    // Split by hand so that the result does not depend on the host's byte order: channel 300 is
    // 0x012C and goes out as 01 2C.
    const uint8_t bytes[2] = {static_cast<uint8_t>(channelId >> 8), static_cast<uint8_t>(channelId & 0xFF)};
    return step([&](HostNI& ni) { return ni.writeMemory(id, timer, retries, 2, 0, 2, 4, bytes, farSide); });
}

// The entry for address-table slot i: the device's record (its first 5 bytes are the entry),
// else the address configuration's entry, else an unbound one, which clears the slot.
LtAddressConfiguration addressEntry(const DeviceBindingTables& tables, int32_t i) {
    LtAddressConfiguration entry(i);
    // Raw records win over the address configuration; the configuration is consulted only for
    // slots beyond the end of the records.
    if (static_cast<size_t>(i) < tables.addressRecords.size()) {
        (void)entry.fromLonTalk(tables.addressRecords[static_cast<size_t>(i)].data(),
                                LtAddressConfiguration::LONTALK_LENGTH);
    } else if (const LtAddressConfiguration* configured = tables.addressTable.get(i)) {
        entry = *configured;
        // Makes the entry's own index agree with the slot it is written to, whatever the copied
        // entry held.
        entry.setIndex(i);
    }
    return entry;
}

// The entry for NV slot i (aliases from nvCount on): the table's entry, else an unbound one.
LtNetworkVariableConfiguration nvEntry(const DeviceBindingTables& tables, int32_t i) {
    const NvConfigTable& table = tables.nvConfigTable;
    // The counts in the request and in the table may differ, so the slot is first turned into a
    // position within its own kind. With tables.nvCount 10 and table.nvCount 8, slot 12 is alias 2
    // and is found at 8 + 2 = 10, while slot 9 is an NV past the table's 8 and gets an unbound
    // entry.
    const bool alias = i >= tables.nvCount;
    const int32_t own = alias ? i - tables.nvCount : i;
    // The table places its aliases behind its own NV count.
    const LtNetworkVariableConfiguration* e = nullptr;
    if (!alias && own < table.nvCount) e = table.get(own);
    if (alias && own < table.aliasCount) e = table.get(table.nvCount + own);
    const int type = alias ? LtNetworkVariableConfiguration::ALIAS_TYPE : LtNetworkVariableConfiguration::NV_TYPE;
    LtNetworkVariableConfiguration entry = e != nullptr ? *e : LtNetworkVariableConfiguration(i, type, 0);
    // The type follows the slot and not the copied entry, because writeBindingTables asks isAlias
    // to choose the index it sends.
    entry.setNvType(type);
    return entry;
}

// Writes every address and NV slot up to the counts the tables carry, so that slots freed on
// the driver's side are cleared on the device too.
bool writeBindingTables(const NeuronId& id, int32_t t, int32_t n, const DeviceBindingTables& tables, bool expanded,
                        bool authenticated, std::string& text) {
    // A count of zero writes nothing. Each slot is a step of its own, so after a failure the slots
    // before it already hold their new entries.
    for (int32_t i = 0; i < tables.addressCount; ++i) {
        const LtAddressConfiguration entry = addressEntry(tables, i);
        if (!step([&](HostNI& ni) { return ni.updateAddress(id, t, n, i, entry, expanded, authenticated); })) {
            text = "Write address table entries failed";
            return false;
        }
    }
    // Added in 64 bits, since the sum of two large int32_t counts could overflow.
    const int64_t total = static_cast<int64_t>(tables.nvCount) + tables.aliasCount;
    for (int64_t slot = 0; slot < total; ++slot) {
        const auto i = static_cast<int32_t>(slot);
        const LtNetworkVariableConfiguration entry = nvEntry(tables, i);
        // The plain form counts aliases behind the NVs, the expanded one within the alias table.
        const int32_t index = expanded && entry.isAlias() ? i - tables.nvCount : i;
        // With nvCount 10, slot 12 is alias 2: the plain form sends index 12, the expanded form
        // index 2.
        if (!step([&](HostNI& ni) { return ni.updateNvConfig(id, t, n, index, entry, expanded, authenticated); })) {
            text = "Write NV config entries failed";
            return false;
        }
    }
    return true;
}

// One entry query under the stack lock; no interface node counts as no answer.
HostNI::QueryAnswer askAddress(const DeviceQueryBindingMessage& rq, int32_t index, LtAddressConfiguration& entry) {
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    // A missing node must not look like a refused entry: in the expanded form a refusal means the
    // end of the table, and the read would succeed with entries left out.
    if (ni == nullptr) return HostNI::QA_NoAnswer;
    return ni->queryAddressEntry(rq.neuronId, rq.transactionTimer, rq.retryCount, index, entry, rq.expanded);
}

// NV counterpart of askAddress. The lock covers a single query, so reading a long table does not
// keep other users off the stack until its end.
HostNI::QueryAnswer askNvConfig(const DeviceQueryBindingMessage& rq, int32_t index, bool alias,
                                LtNetworkVariableConfiguration& entry) {
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr) return HostNI::QA_NoAnswer;
    return ni->queryNvConfigEntry(rq.neuronId, rq.transactionTimer, rq.retryCount, index, entry, alias, rq.expanded);
}

}  // namespace

// Stops the task here because _waiting and the other members that process uses are destroyed right
// after this body.
DeviceCommissionTask::~DeviceCommissionTask() { stop(); }

// Takes over the message: it is deleted here when there is no driver queue and handed to the queue
// otherwise, so callers must not touch it afterwards.
void DeviceCommissionTask::postResult(base::Message* message) {
    // Loaded once, so that the null test and the send use the same pointer even if the queue is
    // changed in between.
    base::MessageQueue* queue = s_driverQueue.load();
    if (queue == nullptr) {
        delete message;
        return;
    }
    if (!queue->send(message, 10000, base::MessageQueue::normal))
        Logger::warning("[DeviceCommissionTask::postResult] result message not delivered\n");
}

// Tells which requests give way to others. Every request to send binding tables counts, a status
// query only when its ownCheck flag is set; process puts these into the second list, which is
// served when the first is empty.
bool DeviceCommissionTask::isOwnCheck(const base::Message& request) {
    if (dynamic_cast<const DeviceSendBindingMessage*>(&request) != nullptr) return true;
    const auto* query = dynamic_cast<const DeviceQueryStatusMessage*>(&request);
    return query != nullptr && query->ownCheck;
}

// Empties the queue into the two lists but runs only one request per call. If a binding transfer
// is waiting and a commissioning request arrives behind it, the later one runs first; within a
// list the order of arrival is kept.
void DeviceCommissionTask::process(base::StaticMessage& record) {
    auto take = [this](base::StaticMessage& r) {
        // Takes the message out of its record, and the list owns it from then on. A record that
        // carries none, such as a bare wake-up, adds nothing.
        if (base::Message* m = r.releaseDynamicMessage()) _waiting[isOwnCheck(*m) ? 1 : 0].emplace_back(m);
    };
    take(record);
    // Receives without waiting until the queue has nothing more to give. The unique_ptr frees each
    // record after take has moved its message out.
    while (std::unique_ptr<base::StaticMessage> next{
               getMessageQueue()->receive(base::MessageQueue::msg_timeout_nowait, base::MessageQueue::low)})
        take(*next);
    std::unique_ptr<base::Message> request;
    // List 0 comes before list 1, and the test of request keeps a second one from being taken in
    // the same call.
    for (auto& waiting : _waiting)
        if (!request && !waiting.empty()) {
            request = std::move(waiting.front());
            waiting.pop_front();
        }
    // Both lists can be empty, for instance when the call came from a wake-up alone.
    if (!request) return;
    // Back to the loop between two requests, which ends there when the task is stopped.
    if (!_waiting[0].empty() || !_waiting[1].empty())
        (void)getMessageQueue()->send(base::StaticMessage::wakeUp(), base::MessageQueue::msg_timeout_nowait,
                                      base::MessageQueue::normal);
    // The wake-up is queued before this run, which may take long, so the loop comes back for the
    // remaining requests even if no new record arrives.
    process(*request);
}

// Chooses the handler by the message's dynamic type. The caller keeps ownership of the message, so
// handlers may refer to it while they run, and what goes into a result is copied.
void DeviceCommissionTask::process(base::Message& message) {
    // Its requests to devices that do not answer leave the datapoint traffic its messages.
    HostNI::PacedSends paced;
    if (auto* m = dynamic_cast<DeviceCommissionMessage*>(&message)) {
        int32_t state = -1;
        std::string text;
        const bool ok = commissionDevice(*m, state, text);
        // State and text exclude each other in the result: success carries the state and an empty
        // text, failure carries -1 and the text.
        postResult(new DeviceCommissionResultMessage(m->commission, ok, m->neuronId, ok ? state : -1,
                                                     ok ? std::string() : text));
    } else if (auto* r = dynamic_cast<RouterCommissionMessage*>(&message)) {
        int32_t nearState = -1, farState = -1;
        std::string text;
        const bool ok = commissionRouter(*r, nearState, farState, text);
        postResult(new RouterCommissionResultMessage(ok, r->neuronId, ok ? nearState : -1, ok ? farState : -1,
                                                     ok ? std::string() : text));
    } else if (auto* q = dynamic_cast<DeviceQueryBindingMessage*>(&message)) {
        // Created before the query so that the tables are filled in place inside the message. If
        // the read fails halfway, the entries read so far are sent along with result false.
        auto* result = new DeviceQueryResultMessage(false, q->neuronId);
        result->result = queryBindings(*q, result->nvConfigTable, result->addressTable);
        postResult(result);
    } else if (auto* d = dynamic_cast<DeviceApplicationDownloadMessage*>(&message)) {
        // Unlike the other requests this one posts no result here: a code other than 0 is only
        // logged. Download itself is given the driver's queue.
        const int32_t code = download(d->neuronId, d->path, d->transactionTimer, d->retryCount, d->authenticated);
        if (code != 0)
            Logger::info("[DeviceCommissionTask::%s]Download failed. Error %d\n",
                         "tesk::lon_driver::DeviceCommissionTask::process", code);
    } else if (auto* a = dynamic_cast<DeviceApplicationStateMessage*>(&message)) {
        // This handler and queryStatus post their results themselves, so nothing is posted here
        // for either.
        setApplicationState(*a);
    } else if (auto* s = dynamic_cast<DeviceQueryStatusMessage*>(&message)) {
        queryStatus(*s);
    } else if (auto* b = dynamic_cast<DeviceSendBindingMessage*>(&message)) {
        std::string text;
        const bool ok = sendBindingTables(*b, text);
        postResult(new DeviceSendBindingResultMessage(ok, b->neuronId, text));
    } else {
        Logger::warning("[DeviceCommissionTask::process] unknown message received\n");
    }
}

// Order matters: the program id is checked before the channel, the tables or the state are
// touched, and the new state is set only after domain and tables are in place. nodeState is
// assigned only when every required step has succeeded.
bool DeviceCommissionTask::commissionDevice(const DeviceCommissionMessage& rq, int32_t& nodeState,
                                            std::string& text) {
    const char* prefix = rq.commission ? "" : "de";
    const int32_t t = rq.transactionTimer, n = rq.retryCount;
    Logger::info("start %scommissioning NeuronId: %s, Subnet: %d, Node: %d, Domain: %s\n", prefix,
                 rq.neuronId.toString().c_str(), rq.subnet, rq.node, rq.domain.toString().c_str());
    // A lambda, so that each early return still reaches the closing log line below.
    const bool ok = [&] {
        // An invalid id fails without a network request and leaves the text empty.
        if (!rq.neuronId.isValid()) return false;
        const NeuronId& id = rq.neuronId;
        if (rq.commission) {
            // Empties domain entry 0 first unless the device is local. The outcome may be ignored
            // because the same entry is written again below, where a failure does end the request.
            if (!rq.local)
                (void)step([&](HostNI& ni) {
                    return ni.updateDomain(id, t, n, 0, LtDomainConfiguration(0, LtDomain(), nullptr, 0, 0),
                                           rq.expanded);
                });
            LtProgramId pid;
            if (!step([&](HostNI& ni) { return ni.readProgramId(id, t, n, pid); })) {
                text = "Request ProgramId fail";
                return false;
            }
            static const uint8_t zero[8] = {};
            // Tested before the comparison, so that a device without an application gets its own
            // message instead of a mismatch, even if the request's id were zero as well.
            if (std::memcmp(pid.getData(), zero, 8) == 0) {
                text = "Device is applicationless";
                return false;
            }
            if (std::memcmp(pid.getData(), rq.programId, 8) != 0) {
                text = "ProgramId do not match. Existing ProgramId: " + hex(pid.getData(), 8);
                return false;
            }
        }
        // Only the fact that the device answers counts here; the content is not used. The state
        // that is reported comes from a second query at the end.
        LtStatus status;
        if (!step([&](HostNI& ni) { return ni.QueryStatus(id, t, n, status); })) {
            text = "Request status fail";
            return false;
        }
        if (!step([&](HostNI& ni) { return ni.clearStatus(id, t, n); })) {
            text = "Clear status fail";
            return false;
        }
        if (!step([&](HostNI& ni) { return ni.setNodeMode(id, t, n, 0); })) {
            text = "Set mode offline fail";
            return false;
        }
        // Decommissioning resets the channel id to 0, whatever the request holds.
        const uint16_t channelId = rq.commission ? rq.channelId : 0;
        if (Logger::isEnabled(Logger::DEBUG))
            Logger::debug("Set ChannelId %d for Device with NeuronId: %s\n", channelId, id.toString().c_str());
        if (!writeChannelId(id, t, n, channelId, false)) {
            text = "Write channel ID fail";
            return false;
        }
        // The device's own domain entry: the request's one, an empty one when decommissioning.
        const LtDomainConfiguration domain =
            rq.commission ? LtDomainConfiguration(0, LtDomain(rq.domain.getData(), static_cast<int>(rq.domain.getLength())),
                                                  nullptr, rq.subnet, rq.node)
                          : LtDomainConfiguration(0, LtDomain(), nullptr, 0, 0);
        if (!step([&](HostNI& ni) { return ni.updateDomain(id, t, n, 0, domain, rq.expanded); })) {
            text = "Install domain fail";
            return false;
        }
        // Tables are written only when commissioning. The helper has already set the text that
        // tells which of the two tables failed.
        if (rq.commission && !writeBindingTables(id, t, n, rq.tables, rq.expanded, rq.authenticated, text))
            return false;
        // State 4 is requested for commissioning, 2 for decommissioning.
        if (!step([&](HostNI& ni) { return ni.changeState(id, t, n, rq.commission ? 4 : 2); })) {
            text = "State change fail";
            return false;
        }
        // Undoes the offline mode set above, but only for a commissioned device; a decommissioned
        // one is sent no online request.
        if (rq.commission && !step([&](HostNI& ni) { return ni.setNodeMode(id, t, n, 1); })) {
            text = "Set mode online fail";
            return false;
        }
        LtStatus after;
        if (!step([&](HostNI& ni) { return ni.QueryStatus(id, t, n, after); })) {
            text = "Request status fail";
            return false;
        }
        nodeState = after.getNodeState();
        return true;
    }();
    Logger::info("end   %scommissioning NeuronId: %s with result: %s and state: %d, msgText: '%s'\n", prefix,
                 rq.neuronId.toString().c_str(), okText(ok), nodeState, text.c_str());
    return ok;
}

bool DeviceCommissionTask::commissionRouter(RouterCommissionMessage& rq, int32_t& nearState, int32_t& farState,
                                            std::string& text) {
    const char* prefix = rq.commission ? "" : "de";
    Logger::info("start %scommissioning Router with NeuronId: %s, SubnetNear: %d, NodeNear: %d, SubnetFar: %d, "
                 "NodeFar: %d, Domain: %s, Type: %s\n",
                 prefix, rq.neuronId.toString().c_str(), rq.nearSubnet, rq.nearNode, rq.farSubnet, rq.farNode,
                 rq.domain.toString().c_str(), DriverUtil::routerModeToString(rq.routerMode).c_str());
    if (rq.routerMode != 0) std::memset(rq.tables, 0xFF, sizeof rq.tables);
    // Side 0 is the near one. The far side is tried only after the near side succeeded, so a near
    // failure leaves farState untouched, and a far failure leaves the near side with its new
    // settings.
    bool ok = commissionRouterSide(rq, 0, nearState, text);
    if (ok) ok = commissionRouterSide(rq, 1, farState, text);
    Logger::info("end   %scommissioning Router with NeuronId: %s with result: %s, StateNear: %d, StateFar: %d, "
                 "MsgText: '%s'\n",
                 prefix, rq.neuronId.toString().c_str(), okText(ok), nearState, farState, text.c_str());
    return ok;
}

// Runs the full sequence for one side; far goes with every request and picks the side that is
// meant. Once the router mode is set and the status cleared, nothing can turn the result into a
// failure any more.
bool DeviceCommissionTask::commissionRouterSide(RouterCommissionMessage& rq, int32_t side, int32_t& state,
                                                std::string& text) {
    const NeuronId& id = rq.neuronId;
    const int32_t t = rq.transactionTimer, n = rq.retryCount;
    const bool far = side == 1;
    const char* sideText = far ? "Far" : "Near";
    if (!id.isValid()) return false;
    LtStatus status;
    if (!step([&](HostNI& ni) { return ni.QueryStatus(id, t, n, status, far); })) {
        text = "Request status fail";
        return false;
    }
    if (!step([&](HostNI& ni) { return ni.clearStatus(id, t, n, far); })) {
        text = "Clear status fail";
        return false;
    }
    // Commissioning goes through state 2 before 4, while decommissioning sends 2 twice. The ||
    // skips the second request when the first one fails.
    if (!step([&](HostNI& ni) { return ni.changeState(id, t, n, 2, far); }) ||
        !step([&](HostNI& ni) { return ni.changeState(id, t, n, rq.commission ? 4 : 2, far); })) {
        text = "State change fail";
        return false;
    }
    if (!installRouterDomain(rq, side)) {
        text = "Install domain fail";
        return false;
    }
    const uint16_t channelId = rq.commission ? (far ? rq.farChannelId : rq.nearChannelId) : 0;
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Set ChannelId %d for %s Router with NeuronId: %s\n", channelId, sideText, id.toString().c_str());
    if (!writeChannelId(id, t, n, channelId, far)) {
        text = "Write channel ID fail";
        return false;
    }
    // A single zero byte, written at offset 15 of the structure that holds the channel id at
    // offset 0.
    const uint8_t priority = 0;
    if (!step([&](HostNI& ni) { return ni.writeMemory(id, t, n, 2, 15, 1, 4, &priority, far); })) {
        text = "Write priority fail";
        return false;
    }
    // Only mode 0 gets its tables from the request; for other modes the side is set up without
    // writing them.
    if (rq.routerMode == 0 && !writeRouterTables(rq, side)) {
        text = "Set router table entries fail";
        return false;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Set RouterType %d for %s Router with NeuronId: %s\n", rq.routerMode, sideText,
                      id.toString().c_str());
    if (!step([&](HostNI& ni) { return ni.writeMemory(id, t, n, 2, 55, 1, 4, &rq.routerMode, far); })) {
        text = "Set router type fail";
        return false;
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("Set RouterMode LT_RTR_MODE_INIT_SUBNETS for %s Router with NeuronId: %s\n", sideText,
                      id.toString().c_str());
    if (!step([&](HostNI& ni) { return ni.setRouterMode(id, t, n, 1, far); })) {
        text = "Set router mode fail";
        return false;
    }
    if (!step([&](HostNI& ni) { return ni.clearStatus(id, t, n, far); })) {
        text = "Clear status fail";
        return false;
    }
    // From here on the side counts as done; reset and final status only inform.
    (void)step([&](HostNI& ni) { return ni.resetNode(id, t, n, far); });
    LtStatus after;
    // No answer after the reset gives state 0, not -1, and the side still counts as commissioned.
    state = step([&](HostNI& ni) { return ni.QueryStatus(id, t, n, after, far); }) ? after.getNodeState() : 0;
    return true;
}

// Only domain entry 0 decides the outcome: it gets the side's own subnet and node, or an empty
// domain when decommissioning. Entry 1 is emptied as well, but a failure there is ignored.
bool DeviceCommissionTask::installRouterDomain(const RouterCommissionMessage& rq, int32_t side) {
    uint8_t key[12];
    std::memset(key, 0xFF, sizeof key);
    const bool far = side == 1;
    const LtDomainConfiguration domain =
        rq.commission ? LtDomainConfiguration(0, LtDomain(rq.domain.getData(), static_cast<int>(rq.domain.getLength())),
                                              key, far ? rq.farSubnet : rq.nearSubnet, far ? rq.farNode : rq.nearNode)
                      : LtDomainConfiguration(0, LtDomain(), key, 0, 0);
    if (!step([&](HostNI& ni) {
            return ni.updateDomain(rq.neuronId, rq.transactionTimer, rq.retryCount, 0, domain, false, far);
        }))
        return false;
    (void)step([&](HostNI& ni) {
        return ni.updateDomain(rq.neuronId, rq.transactionTimer, rq.retryCount, 1,
                               LtDomainConfiguration(1, LtDomain(), key, 0, 0), false, far);
    });
    return true;
}

bool DeviceCommissionTask::writeRouterTables(RouterCommissionMessage& rq, int32_t side) {
    // Tables in the order they are sent: for each of the two domain entries first the subnet
    // table, then the group table.
    static const struct {
        int32_t domain;
        bool groups;
    } order[4] = {{0, false}, {0, true}, {1, false}, {1, true}};
    for (const auto& o : order) {
        const uint8_t* table = rq.table(side, o.domain, o.groups);
        // A table is 32 bytes and goes out in four pieces of 8, so quarter 3 covers bytes 24 to
        // 31. Four tables make 16 updates per side, and the first failure ends them with the
        // earlier pieces already written.
        for (int32_t q = 0; q < 4; ++q) {
            HostNI::RouterTableSelector sel;
            sel.domain = o.domain;
            sel.groupTable = o.groups ? 1 : 0;
            sel.quarter = q;
            if (!step([&](HostNI& ni) {
                    return ni.SendRtrTableUpdate(rq.neuronId, rq.transactionTimer, rq.retryCount, sel, side == 1,
                                                 table + 8 * q);
                }))
                return false;
        }
    }
    return true;
}

bool DeviceCommissionTask::queryBindings(const DeviceQueryBindingMessage& rq, NvConfigTable& nvTable,
                                         AddressConfigTable& addressTable) {
    const std::string nid = rq.neuronId.toString();
    Logger::info("start query NeuronId: %s, NvCount: %d, AliasCount: %d, AddressCount: %d\n", nid.c_str(),
                 rq.nvCount, rq.aliasCount, rq.addressCount);
    // The counts must be set before reading, because the reader uses them as bounds for where
    // entries may go. They also reach the receiver when the read fails.
    nvTable.nvCount = rq.nvCount;
    nvTable.aliasCount = rq.aliasCount;
    addressTable.count = rq.addressCount;
    bool ok = rq.neuronId.isValid();
    if (ok) {
        ok = readAddressTable(rq, rq.addressCount, addressTable);
        Logger::info("Read AddressCount: %d from NeuronId: %s with status %s\n", rq.addressCount, nid.c_str(),
                     okText(ok));
        // A failed address table makes the whole query fail, so the NV entries are not asked for
        // any more.
        if (ok) {
            ok = readNvConfigTable(rq, nvTable);
            Logger::info("Read NvTableCount: %d from NeuronId: %s with status %s\n", rq.nvCount + rq.aliasCount,
                         nid.c_str(), okText(ok));
        }
    }
    Logger::info("end   query NeuronId: %s with result: %s\n", nid.c_str(), okText(ok));
    return ok;
}

bool DeviceCommissionTask::readAddressTable(const DeviceQueryBindingMessage& rq, int32_t count,
                                            AddressConfigTable& table) {
    // The reader knows nothing of the stack or the lock; it sees only this callback, which ties
    // each index to the device in rq. Capturing by reference is enough because the read is over
    // when the call returns.
    return BindingTableReader::readAddressTable(
        count, rq.expanded, [&](int32_t index, LtAddressConfiguration& entry) { return askAddress(rq, index, entry); },
        table);
}

bool DeviceCommissionTask::readNvConfigTable(const DeviceQueryBindingMessage& rq, NvConfigTable& table) {
    return BindingTableReader::readNvConfigTable(
        rq.nvCount, rq.aliasCount, rq.expanded,
        [&](int32_t index, bool alias, LtNetworkVariableConfiguration& entry) {
            return askNvConfig(rq, index, alias, entry);
        },
        table);
}

void DeviceCommissionTask::setApplicationState(const DeviceApplicationStateMessage& rq) {
    // Held for the whole exchange including the pauses, so no other step under the lock can come
    // between the switch and the check of its effect.
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    const int32_t t = rq.transactionTimer, n = rq.retryCount;
    int32_t state = -1;
    std::string text;
    bool ok = false;
    // Without an interface node or a valid id nothing is sent, and the result reports failure with
    // state -1 and an empty text.
    if (ni != nullptr && rq.neuronId.isValid()) {
        // A router gets two requests, this one and then the one a plain device gets; if this one
        // fails, the second is not sent.
        if (rq.router && !ni->setAppOnline(rq.neuronId, t, n, rq.online, true, rq.authenticated)) {
            text = "Cannot communicate with device";
        } else if (!ni->setAppOnline(rq.neuronId, t, n, rq.online, false, rq.authenticated)) {
            text = "Cannot communicate with device";
        } else {
            bool answered = false;
            // The device may need time to switch, so it is asked up to five times, with a pause
            // before each query, until the state matches. An unanswered round uses up one of the
            // five.
            for (int round = 0; round < 5 && !ok; ++round) {
                ni->pause(100);
                LtStatus status;
                answered = ni->QueryStatus(rq.neuronId, t, n, status, false);
                if (!answered) continue;
                state = status.getNodeState();
                // Bit 0x08 set means offline. For a request to go online, state 4 has the bit
                // clear and matches, while state 12 has it set and leads to another round.
                ok = ((state & 0x08) != 0) == !rq.online;
            }
            // The text follows the last round alone, whereas state keeps the last value that was
            // received, perhaps from an earlier round.
            if (!ok)
                text = !answered ? "Cannot communicate with device"
                                 : std::string("Cannot set device to: ") + (rq.online ? "online" : "offline");
        }
    }
    postResult(new DeviceApplicationStateResultMessage(ok, rq.router, rq.neuronId, state, text));
}

bool DeviceCommissionTask::sendBindingTables(const DeviceSendBindingMessage& rq, std::string& text) {
    const std::string nid = rq.neuronId.toString();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DeviceCommissionTask::sendBindingTables]start sendBindingTables for Nid: %s\n", nid.c_str());
    const NeuronId& id = rq.neuronId;
    const int32_t t = rq.transactionTimer, n = rq.retryCount;
    const bool ok = [&] {
        if (!id.isValid()) return false;
        // The device is taken offline before its tables are rewritten and goes online again only
        // after the last entry has been accepted.
        if (!step([&](HostNI& ni) { return ni.setNodeMode(id, t, n, 0, false, rq.authenticated); })) {
            text = "Set mode offline fail";
            return false;
        }
        if (!writeBindingTables(id, t, n, rq.tables, rq.expanded, rq.authenticated, text)) return false;
        if (!step([&](HostNI& ni) { return ni.setNodeMode(id, t, n, 1, false, rq.authenticated); })) {
            text = "Set mode online fail";
            return false;
        }
        return true;
    }();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DeviceCommissionTask::sendBindingTables]end sendBindingTables for Nid: %s with result: %s\n",
                      nid.c_str(), ok ? "true" : "false");
    return ok;
}

// Reaches the device in one of two ways: by subnet and node when the neuron id is not valid,
// otherwise by neuron id with a request built here, which allows the choice of code and the path
// through a router.
void DeviceCommissionTask::queryStatus(const DeviceQueryStatusMessage& rq) {
    const std::string nid = rq.neuronId.toString();
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DeviceCommissionTask::process] start send queryStatus for NeuronId: %s for Rid: %lld\n",
                      nid.c_str(), static_cast<long long>(rq.deviceId));
    auto* result = new DeviceQueryStatusResultMessage(rq.deviceId);
    {
        // The inner block releases the lock before the result is posted, so waiting for room in
        // the driver's queue does not block the stack.
        lon_ltip_config_server::CMutexLock guard;
        HostNI* ni = HostNI::getInstance(guard);
        LtStatus status;
        bool decoded = false;
        if (ni != nullptr) {
            if (!rq.neuronId.isValid()) {
                // Subnet and node must both be at least 1; with anything lower no request is sent.
                if (rq.subnet >= 1 && rq.node >= 1)
                    result->success = ni->QueryStatus(rq.subnet, rq.node, rq.transactionTimer, rq.retryCount,
                                                      status, rq.farSide);
            } else if (LtMsgOut* out = ni->allocateMessage()) {
                // The code is chosen by ownDomain, and only 0x56 leads to the answering device's
                // subnet being read below.
                const int code = rq.ownDomain ? 0x51 : 0x56;
                out->getAddress().setUniqueId(0, 0, LtUniqueId(rq.neuronId.getData()), rq.transactionTimer,
                                              rq.retryCount);
                out->setServiceType(LT_REQUEST);
                if (rq.farSide) {
                    // Through the router's near side, which passes the inner code on.
                    const uint8_t inner = static_cast<uint8_t>(code);
                    out->setCode(0x7E);
                    // The inner code is the only data byte: a far-side query with ownDomain set
                    // goes out as code 0x7E with data 0x51.
                    out->setData(&inner, 1);
                } else {
                    out->setCode(code);
                }
                LtRespIn response;
                result->success = ni->sendAndWaitForResponse(out, response);
                // success alone tells that the exchange worked. Status and nodeState are filled
                // only if the answer is also positive and its data can be decoded.
                if (result->success && response.isSuccess() &&
                    status.fromLonTalk(response.getData(), response.getLength())) {
                    decoded = true;
                    // The answering device's own subnet, when its answer carries one.
                    if (code == 0x56 && response.getAddress().getSubnet() > 0) {
                        result->subnetChannelId = response.getAddress().getSubnet();
                        if (Logger::isEnabled(Logger::DEBUG))
                            Logger::debug("[DeviceCommissionTask::proces]QueryStatus FlexDomain found Subnet %d for %s\n",
                                          result->subnetChannelId, nid.c_str());
                    }
                }
            }
            // The query by subnet and node has already filled status itself, so its success is
            // enough.
            if (result->success && !rq.neuronId.isValid()) decoded = true;
        }
        if (decoded) {
            (void)status.toLonTalk(result->status.getData());
            result->nodeState = status.getNodeState();
        }
    }
    if (Logger::isEnabled(Logger::DEBUG))
        Logger::debug("[DeviceCommissionTask::process] end send queryStatus for NeuronId: %s for Rid: %lld\n",
                      nid.c_str(), static_cast<long long>(rq.deviceId));
    postResult(result);
}

// Holds the stack lock from start to end, so every other step that needs it waits until the
// download is over. Returns the code of DoDownload, which the caller treats as an error unless it
// is 0.
int32_t DeviceCommissionTask::download(const NeuronId& neuronId, const std::string& path, int32_t timer,
                                       int32_t retries, bool authenticated) {
    static const char* fn = "tesk::lon_driver::DeviceCommissionTask::download";
    Logger::info("[DeviceCommissionTask::%s]Running ...\n", fn);
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    Download job(s_driverQueue.load());
    DadDevice device(ni, neuronId, timer, retries, authenticated);
    job.SetFileName(path.c_str());
    Logger::info("[DeviceCommissionTask::%s]Init\n", fn);
    const int32_t code = job.DoDownload(&device);
    Logger::info("[DeviceCommissionTask::%s]Done\n", fn);
    return code;
}

}  // namespace tesk::lon_driver
