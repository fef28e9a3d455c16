/*
 * Runs one application node whose state sits in a StackCore, shared with the NodeDef base and
 * passed to the Network singleton. registerApplication claims an index that is unique in the
 * process, sizes the node's tables and attaches the core to the channel's bus; until then msgAlloc
 * gives nothing. Messages go from msgAlloc through send to the core, while responses go to the
 * network under the id of their request. The configuration calls read or write the node image
 * under the core's mutex. That mutex is not recursive, so a method holding it must not call
 * another one that locks it. shutDown ends the node for good.
 */
#include "platform/LonStack/LtDeviceStack.h"

#include <algorithm>
#include <set>

#include "platform/LonStack/LtPlatform.h"
#include "platform/LonStack/impl/Report.h"
#include "platform/LonStack/impl/StackCore.h"

using lonstack::impl::AppEvent;
using lonstack::impl::Network;
using lonstack::impl::StackCore;

namespace {

// Guards indexesInUse and must be held for every look at the set or change to it. As a
// function-local static it is built on first use, so it is ready even for a stack created during
// static initialisation.
std::mutex& indexMutex() {
    static std::mutex mutex;
    return mutex;
}
// Shared by the nodes of the process. An index enters in registerApplication and leaves in
// shutDown, after which another node can take it.
std::set<int>& indexesInUse() {
    static std::set<int> indexes;
    return indexes;
}

// Table sizes above this are cut without an error: a request for 5000 address entries gives 4096.
constexpr int MAX_TABLE = 4096;

}  // namespace

// LonTalkStack is the first base and so is built first; NodeDef can therefore be given the _core
// it has just set up. Swapping the bases in the class declaration would break this.
LtDeviceStack::LtDeviceStack(LtLogicalChannel* channel)
    : LonTalkStack(std::make_shared<StackCore>(channel)), NodeDef(_core) {}

// Harmless after an explicit shutDown, because a second call returns at once.
LtDeviceStack::~LtDeviceStack() { shutDown(); }

// Every refusal returns before the index is claimed, so a failed call leaves the node and the
// index set as they were. The network, core and index mutexes are taken one after another in
// separate scopes and are not nested here.
LtErrorType LtDeviceStack::registerApplication(int index, LtApplication* application, int domainCount,
                                               int addressCount, int staticNvCount, int dynamicNvCount,
                                               int /*privateNvCount*/, int aliasCount, int /*bindableMsgTagCount*/,
                                               int /*reserved1*/, int /*reserved2*/, int /*reserved3*/,
                                               int /*receiveTransactionCount*/, const char* selfDoc,
                                               const LtProgramId& programId) {
    if (index < 0 || index > 32767) {
        return LT_INVALID_PARAMETER;
    }
    if (_core->channel == nullptr || _core->channel->getStartError() != 0) {
        return LT_NOT_OPEN;
    }
    // Without a bus the channel has no medium; this check and the attach at the end are then
    // skipped, and registration still succeeds.
    if (_core->bus) {
        auto& net = Network::instance();
        std::lock_guard<std::mutex> lock(net.mutex);
        if (_core->bus->busy) {
            return LT_PORT_CONFLICT;
        }
    }
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        if (_core->shut) {
            return LT_INVALID_STATE;
        }
        // A node takes one application, so a second call is refused whatever index it names. The
        // check on indexesInUse below gives the same error when a different node holds the index.
        if (_core->registered) {
            return LT_ALREADY_REGISTERED;
        }
    }
    {
        std::lock_guard<std::mutex> lock(indexMutex());
        // Lookup and insert happen under one lock, so two nodes registering index 5 at the same
        // moment cannot both get it.
        if (indexesInUse().count(index) != 0) {
            return LT_ALREADY_REGISTERED;
        }
        indexesInUse().insert(index);
    }
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        _core->index = index;
        _core->app = application;
        // Counts out of range are pulled in, not refused: 0 domains becomes 1 and 3 becomes 2.
        _core->domainCount = std::clamp(domainCount, 1, 2);
        _core->staticNvCount = std::clamp(staticNvCount, 0, MAX_TABLE);
        // Static and dynamic variables share one table. With 10 static and 5 dynamic ones the
        // capacity is 15; a negative dynamic count adds nothing.
        _core->nvCapacity = std::clamp(staticNvCount + std::max(dynamicNvCount, 0), 0, MAX_TABLE);
        LtSimDevice& node = _core->node;
        LtUniqueId id;
        if (!LtPlatform::getUniqueId(index, id)) {
            // The index fills the last two bytes, high byte first: index 300 (0x012C) ends in 01
            // 2C. The limit of 32767 checked above fits in these two bytes, so different indexes
            // give different made ids.
            const uint8_t made[LT_UNIQUE_ID_LENGTH] = {0x0A, 0x57, 0x00, 0x00, static_cast<uint8_t>(index >> 8),
                                                      static_cast<uint8_t>(index)};
            id.set(made);
        }
        node.uniqueId = id;
        node.programId = programId;
        node.nodeState = LT_STATE_UNCONFIGURED;
        node.nmVersion = _core->maxNmVer;
        node.addresses.clear();
        const int addresses = std::clamp(addressCount, 0, MAX_TABLE);
        for (int i = 0; i < addresses; ++i) {
            node.addresses.emplace_back(i);
        }
        node.nvConfigs.clear();
        node.nvValues.clear();
        for (int i = 0; i < _core->nvCapacity; ++i) {
            node.nvConfigs.emplace_back(i, LtNetworkVariableConfiguration::NV_TYPE, 1);
        }
        node.aliases.clear();
        for (int i = 0; i < std::clamp(aliasCount, 0, MAX_TABLE); ++i) {
            // Alias entries are numbered on from the variable table: with a capacity of 15 the
            // first alias carries index 15. getAliasConfiguration and updateAliasConfiguration
            // still take the position in the alias table, which starts at 0.
            node.aliases.emplace_back(_core->nvCapacity + i, LtNetworkVariableConfiguration::ALIAS_TYPE, 0);
        }
        // The text is stored with its terminating zero. A null selfDoc leaves selfId as it is.
        if (selfDoc != nullptr) {
            node.selfId.assign(selfDoc, selfDoc + std::char_traits<char>::length(selfDoc));
            node.selfId.push_back(0);
        }
        _core->registered = true;
    }
    // The core goes to the network only after its tables are filled and its mutex is released.
    if (_core->bus) {
        Network::instance().attach(_core->bus, _core);
    }
    lonstack::impl::report(2, "application %d registered on '%s'", index, _core->channel->getName().c_str());
    // Called with no lock held, so an override may use the methods here that lock the core.
    definitionStep();
    return LT_NO_ERROR;
}

// The registered flag stays set after shutDown, so shut has to be tested as well.
bool LtDeviceStack::isRegistered() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    return _core->registered && !_core->shut;
}

int LtDeviceStack::getAppIndex() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    return _core->index;
}

LtLogicalChannel* LtDeviceStack::getChannel() const { return _core->channel; }

void LtDeviceStack::setTxIdLifetime(int ms) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->txIdLifetime = ms;
}

void LtDeviceStack::setDirectCallbackMode(bool direct) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->direct = direct;
}

// The minimum of 1 keeps allocation possible: with a stored 0, msgAlloc would find the limit
// reached even with nothing in flight.
void LtDeviceStack::setMessageOutMaximum(int count, int priorityCount) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->outMax = std::max(count, 1);
    _core->outPriorityMax = std::max(priorityCount, 1);
}

void LtDeviceStack::setReceiveAllBroadcasts(bool all) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->receiveAll = all;
}

void LtDeviceStack::disableOma() {}

// Only compares the count in flight with the limit and does not raise it, so an allocated message
// reserves no place. The caller owns the result until it goes to send or release.
LtMsgOut* LtDeviceStack::msgAlloc() {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (!_core->registered || _core->shut || _core->outstanding >= _core->outMax) {
        return nullptr;
    }
    return new LtMsgOut();
}

// Has its own count and limit, so a node with its normal messages used up can still get a priority
// one.
LtMsgOut* LtDeviceStack::msgAllocPriority() {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (!_core->registered || _core->shut || _core->outstandingPriority >= _core->outPriorityMax) {
        return nullptr;
    }
    auto* message = new LtMsgOut();
    message->setPriority(true);
    return message;
}

// The request id is the only link copied into the response; no pointer to the request is kept. An
// id of 0 means there is nothing to answer, which gives null.
LtRespOut* LtDeviceStack::respAlloc(LtMsgIn* request) {
    if (request == nullptr || !request->isRequest() || request->_requestId == 0) {
        return nullptr;
    }
    auto* response = new LtRespOut();
    response->_requestId = request->_requestId;
    return response;
}

// The message is deleted whatever the result, so the caller must neither touch nor release it
// afterwards. A retry after an error needs a new message.
LtErrorType LtDeviceStack::send(LtMsgOut* message, bool /*throttle*/) {
    if (message == nullptr) {
        return LT_INVALID_PARAMETER;
    }
    const LtErrorType result = _core->sendMessage(message);
    delete message;
    return result;
}

LtErrorType LtDeviceStack::send(LtRespOut* response) {
    if (response == nullptr) {
        return LT_INVALID_PARAMETER;
    }
    // Id, data and code are copied out first because the response is deleted before the network
    // gets them.
    const uint64_t id = response->_requestId;
    std::vector<uint8_t> data(response->getData(), response->getData() + response->getLength());
    const int code = response->getCode();
    delete response;
    // A response that did not come from respAlloc may carry no request id. It is refused, but has
    // already been freed by then.
    if (id == 0) {
        return LT_INVALID_PARAMETER;
    }
    // Success means the response was handed to the network; this method does not report what
    // becomes of it there.
    Network::instance().respond(id, code, std::move(data));
    return LT_NO_ERROR;
}

// Meant for messages that were not sent: send already deletes its argument, and releasing it again
// would delete it twice. Null is harmless.
void LtDeviceStack::release(LtMsgOut* message) { delete message; }
void LtDeviceStack::release(LtRespOut* response) { delete response; }
void LtDeviceStack::release(LtMsgIn* /*message*/) {}
void LtDeviceStack::release(LtRespIn* /*response*/) {}

// Needs a registered node with a free place for a normal message, since it draws on msgAlloc. That
// call locks the core itself, so it has to come before the scope below that takes the same mutex.
LtErrorType LtDeviceStack::sendServicePinMessage() {
    auto* message = msgAlloc();
    if (message == nullptr) {
        return LT_NO_RESOURCES;
    }
    LtUniqueId id;
    LtProgramId pid;
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        id = _core->node.uniqueId;
        pid = _core->node.programId;
    }
    uint8_t data[LT_UNIQUE_ID_LENGTH + LT_PROGRAM_ID_LENGTH];
    // The payload is the unique id followed directly by the program id.
    id.getData(data);
    pid.getData(data + LT_UNIQUE_ID_LENGTH);
    message->setCode(0x7F);
    message->setData(data, sizeof data);
    message->setServiceType(LT_UNACKD);
    message->getAddress().setBroadcast(0, 0, 0, 16, 0);
    return send(message);
}

bool LtDeviceStack::waitForEvents(int ms) { return _core->waitForEvents(ms); }

void LtDeviceStack::processApplicationEvents() { _core->processEvents(); }

void LtDeviceStack::wakeEvents() { _core->wake(); }

LtErrorType LtDeviceStack::getDomainConfiguration(int index, LtDomainConfiguration& config) const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    // The limit is the registered domain count, not the size of the array: a node registered with
    // one domain refuses index 1.
    if (index < 0 || index >= _core->domainCount) {
        return LT_INVALID_INDEX;
    }
    config = _core->node.domains[index];
    config.setIndex(index);
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::getDomainConfiguration(int index, LtDomainConfiguration* config) const {
    return config == nullptr ? LT_INVALID_PARAMETER : getDomainConfiguration(index, *config);
}

// The index argument wins over the one inside config, so an entry read from slot 0 can be written
// to slot 1 and is renumbered to 1. The two flags have no effect here.
LtErrorType LtDeviceStack::updateDomainConfiguration(int index, const LtDomainConfiguration& config, bool, bool) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (index < 0 || index >= _core->domainCount) {
        return LT_INVALID_INDEX;
    }
    _core->node.domains[index] = config;
    _core->node.domains[index].setIndex(index);
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::updateDomainConfiguration(int index, const LtDomainConfiguration* config, bool persist,
                                                     bool keepKey) {
    return config == nullptr ? LT_INVALID_PARAMETER : updateDomainConfiguration(index, *config, persist, keepKey);
}

LtErrorType LtDeviceStack::updateDomainConfiguration(const LtDomainConfiguration& config, bool persist, bool keepKey) {
    return updateDomainConfiguration(config.getIndex(), config, persist, keepKey);
}

LtErrorType LtDeviceStack::getAddress(int index, LtAddressConfiguration& config) const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (index < 0 || index >= static_cast<int>(_core->node.addresses.size())) {
        return LT_INVALID_INDEX;
    }
    config = _core->node.addresses[static_cast<size_t>(index)];
    return LT_NO_ERROR;
}

// The slot is chosen by the index that config itself carries, unlike the domain and variable
// updates that take it as an argument.
LtErrorType LtDeviceStack::updateAddressConfiguration(const LtAddressConfiguration& config) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    const int index = config.getIndex();
    if (index < 0 || index >= static_cast<int>(_core->node.addresses.size())) {
        return LT_INVALID_INDEX;
    }
    _core->node.addresses[static_cast<size_t>(index)] = config;
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::getAddress(LtUniqueId& id) const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (!_core->registered) {
        return LT_NOT_REGISTERED;
    }
    id = _core->node.uniqueId;
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::getNvConfiguration(int index, LtNetworkVariableConfiguration& config) const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (index < 0 || index >= static_cast<int>(_core->node.nvConfigs.size())) {
        return LT_INVALID_INDEX;
    }
    config = _core->node.nvConfigs[static_cast<size_t>(index)];
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::updateNvConfiguration(int index, const LtNetworkVariableConfiguration& config) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (index < 0 || index >= static_cast<int>(_core->node.nvConfigs.size())) {
        return LT_INVALID_INDEX;
    }
    _core->node.nvConfigs[static_cast<size_t>(index)] = config;
    // Restores the rule that an entry's index equals its position, since config may have been read
    // from another slot.
    _core->node.nvConfigs[static_cast<size_t>(index)].setIndex(index);
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::getAliasConfiguration(int index, LtNetworkVariableConfiguration& config) const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (index < 0 || index >= static_cast<int>(_core->node.aliases.size())) {
        return LT_INVALID_INDEX;
    }
    config = _core->node.aliases[static_cast<size_t>(index)];
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::updateAliasConfiguration(int index, const LtNetworkVariableConfiguration& config) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (index < 0 || index >= static_cast<int>(_core->node.aliases.size())) {
        return LT_INVALID_INDEX;
    }
    _core->node.aliases[static_cast<size_t>(index)] = config;
    return LT_NO_ERROR;
}

// The caller's buffer must hold the whole image, as no length is passed. The lock is held while it
// is built, so it shows the node at one moment.
LtErrorType LtDeviceStack::getReadOnlyData(uint8_t* data) const {
    if (data == nullptr) {
        return LT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(_core->mutex);
    lonstack::impl::readOnlyImage(_core->node, data);
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::getConfigData(LtConfigData& config) const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    config = _core->node.config;
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::retrieveStatus(LtStatus& status) const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (!_core->registered) {
        return LT_NOT_REGISTERED;
    }
    // The stored status is copied first and the live state and model number are laid over it; in
    // the other order the copy would overwrite them.
    status = _core->node.status;
    status.setNodeState(_core->node.reportedState());
    status.setModelNumber(_core->node.modelNumber);
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::retrieveStatus(LtStatus* status) const {
    return status == nullptr ? LT_INVALID_PARAMETER : retrieveStatus(*status);
}

LtErrorType LtDeviceStack::clearStatus() {
    std::lock_guard<std::mutex> lock(_core->mutex);
    if (!_core->registered) {
        return LT_NOT_REGISTERED;
    }
    _core->node.status = LtStatus();
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::goConfigured() {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->node.nodeState = LT_STATE_CONFIGURED;
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::goUnconfigured() {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->node.nodeState = LT_STATE_UNCONFIGURED;
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::goOffline() { return setOffline(true); }

// An event is queued only on a real change: two setOffline(true) calls in a row give one OFFLINE
// event. The old value is compared under the lock, and the push follows once the lock is released.
LtErrorType LtDeviceStack::setOffline(bool offline) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        changed = _core->node.offline != offline;
        _core->node.offline = offline;
    }
    if (changed) {
        AppEvent e;
        e.kind = offline ? AppEvent::OFFLINE : AppEvent::ONLINE;
        _core->push(std::move(e));
    }
    return LT_NO_ERROR;
}

bool LtDeviceStack::isOffline() const {
    std::lock_guard<std::mutex> lock(_core->mutex);
    return _core->node.offline;
}

// Table sizes and entry indexes survive; only the contents go back to their defaults. The values
// in nvValues, the ids and the offline bit are not touched.
LtErrorType LtDeviceStack::resetPersistence() {
    std::lock_guard<std::mutex> lock(_core->mutex);
    LtSimDevice& node = _core->node;
    for (int i = 0; i < 2; ++i) {
        node.domains[i] = LtDomainConfiguration();
        // A default entry has index 0, so the second one must be numbered again.
        node.domains[i].setIndex(i);
    }
    for (auto& a : node.addresses) {
        a = LtAddressConfiguration(a.getIndex());
    }
    for (auto& c : node.nvConfigs) {
        // The direction is carried over the reset, because the fresh entry built below would lose
        // it.
        const bool output = c.getOutput();
        c = LtNetworkVariableConfiguration(c.getIndex(), LtNetworkVariableConfiguration::NV_TYPE, 1);
        c.setOutput(output);
    }
    for (auto& c : node.aliases) {
        c = LtNetworkVariableConfiguration(c.getIndex(), LtNetworkVariableConfiguration::ALIAS_TYPE, 0);
    }
    node.nodeState = LT_STATE_UNCONFIGURED;
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::registerMemory(int base, int size) {
    if (base < 0 || size <= 0 || base + size > 0x10000) {
        return LT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(_core->mutex);
    // Ranges are added without merging or a check for overlap, so registering the same one twice
    // leaves two entries.
    _core->memoryRanges.emplace_back(base, size);
    return LT_NO_ERROR;
}

// Sets a flag and returns at once, without waiting for messages in flight. The flag stays set
// until flushCancel.
LtErrorType LtDeviceStack::flush(bool /*commAlso*/) {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->flushing = true;
    return LT_NO_ERROR;
}

LtErrorType LtDeviceStack::flushCancel() {
    std::lock_guard<std::mutex> lock(_core->mutex);
    _core->flushing = false;
    return LT_NO_ERROR;
}

// The order matters: the node is marked shut, leaves the network, waits for running dispatch, and
// only then gives up its index. The core mutex is released before the network is called.
void LtDeviceStack::shutDown() {
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        if (_core->shut) {
            return;
        }
        // Set before anything else, so that msgAlloc gives nothing from here on and a later
        // registerApplication returns LT_INVALID_STATE.
        _core->shut = true;
        if (_core->registered) {
            // The index stays -1 for a node that never registered, so the release below is
            // skipped.
            index = _core->index;
        }
    }
    Network::instance().detach(_core.get());
    _core->waitForDispatch();
    // Freed late so that no other node can register under this index while this one is still
    // attached.
    if (index >= 0) {
        std::lock_guard<std::mutex> lock(indexMutex());
        indexesInUse().erase(index);
    }
    // Lets a thread blocked in waitForEvents notice the shutdown.
    _core->wake();
}
