/*
 * Maintains a node's table of network variables inside the shared core, keyed by the index of each
 * variable's first element. A variable with n elements occupies n consecutive indexes and as many
 * configuration entries. Static variables are appended until endDefinition closes the definition,
 * whereas dynamic ones are placed at an index the caller chooses and can be removed again. Table
 * changes happen under the core's mutex, and the events that report dynamic changes are pushed
 * after it is released.
 */
#include "platform/LonStack/NodeDef.h"

#include "platform/LonStack/LtDeviceStack.h"
#include "platform/LonStack/impl/StackCore.h"

using lonstack::impl::AppEvent;
using lonstack::impl::StackCore;

NodeDef::NodeDef(std::shared_ptr<StackCore> core) : _nodeCore(std::move(core)) {}

NodeDef::~NodeDef() = default;

namespace {

// The NV configuration entries of a new variable follow its direction (core mutex held).
void configureEntries(StackCore& core, const LtNetworkVariable& nv) {
    for (int i = 0; i < nv.getArrayCount(); ++i) {
        const size_t index = static_cast<size_t>(nv.getIndex() + i);
        if (index < core.node.nvConfigs.size()) {
            LtNetworkVariableConfiguration entry(static_cast<int>(index), LtNetworkVariableConfiguration::NV_TYPE, 1);
            entry.setOutput(nv.isOutput());
            // Replaces the whole entry, so nothing set earlier for this index remains.
            core.node.nvConfigs[index] = entry;
        }
    }
}

}  // namespace

LtErrorType NodeDef::registerNetworkVariable(LtNetworkVariable* nv) {
    if (nv == nullptr) {
        return LT_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(_nodeCore->mutex);
    if (_nodeCore->definitionClosed) {
        return LT_DEFINITION_CLOSED;
    }
    int next = 0;
    if (!_nodeCore->nvs.empty()) {
        // The table is ordered by first index, so its last variable marks the end of the used
        // range: an array of 4 at index 10 makes 14 the next index.
        const auto& last = *_nodeCore->nvs.rbegin();
        next = last.first + last.second->getArrayCount();
    }
    // An array must fit as a whole. With 20 static places and next at 18, an array of 3 would end
    // at 21 and is refused.
    if (next + nv->getArrayCount() > _nodeCore->staticNvCount ||
        next + nv->getArrayCount() > static_cast<int>(_nodeCore->node.nvConfigs.size())) {
        return LT_NO_RESOURCES;
    }
    // The index must be set before configureEntries, which reads it to find the entries.
    nv->setIndex(next);
    nv->_core = _nodeCore;
    _nodeCore->nvs[next] = nv;
    configureEntries(*_nodeCore, *nv);
    return LT_NO_ERROR;
}

LtErrorType NodeDef::endDefinition() {
    {
        // The flag is tested and set under one lock, so only one caller gets past this block. The
        // lock ends with the block because definitionStep is overridable and should not run with
        // the mutex held.
        std::lock_guard<std::mutex> lock(_nodeCore->mutex);
        if (_nodeCore->definitionClosed) {
            return LT_DEFINITION_CLOSED;
        }
        _nodeCore->definitionClosed = true;
    }
    // The step exists only on a device stack; LtaBase overrides it to start its application
    // thread.
    if (auto* stack = dynamic_cast<LtDeviceStack*>(this)) {
        stack->definitionStep();
    }
    return LT_NO_ERROR;
}

bool NodeDef::isDefinitionClosed() const {
    std::lock_guard<std::mutex> lock(_nodeCore->mutex);
    return _nodeCore->definitionClosed;
}

LtNetworkVariable* NodeDef::getNv(int index) const {
    std::lock_guard<std::mutex> lock(_nodeCore->mutex);
    int arrayIndex = 0;
    return _nodeCore->nvAt(index, arrayIndex);
}

int NodeDef::getNvCount() const {
    std::lock_guard<std::mutex> lock(_nodeCore->mutex);
    if (_nodeCore->nvs.empty()) {
        return 0;
    }
    // Gaps count too: single variables at indexes 0 and 9 give 10.
    const auto& last = *_nodeCore->nvs.rbegin();
    return last.first + last.second->getArrayCount();
}

LtErrorType NodeDef::createNvs(int count, int index, int arrayCount, int type, int length, unsigned int flags,
                               int /*reserved*/, const char* name, const char* selfDoc, int avgRate, int maxRate) {
    if (count <= 0) {
        return LT_INVALID_PARAMETER;
    }
    if (length < 1 || length > LT_MAX_NV_LENGTH) {
        return LT_INVALID_NV_LENGTH;
    }
    std::vector<LtNetworkVariable*> created;
    {
        std::lock_guard<std::mutex> lock(_nodeCore->mutex);
        // Follows the variable's own rule that 0 or 1 means a single element. For index 10, count
        // 2 and arrayCount 3, end is 16 and the variables start at 10 and 13.
        const int elements = arrayCount > 1 ? arrayCount : 1;
        const int end = index + count * elements;
        if (index < 0 || end > static_cast<int>(_nodeCore->node.nvConfigs.size())) {
            return LT_INVALID_INDEX;
        }
        // The whole range is checked before anything is created, so a taken index leaves the table
        // unchanged.
        for (int i = index; i < end; ++i) {
            int ai = 0;
            if (_nodeCore->nvAt(i, ai) != nullptr) {
                return LT_INVALID_INDEX;
            }
        }
        for (int n = 0; n < count; ++n) {
            auto* nv = new LtNetworkVariable(length, type, arrayCount, (flags & NV_SD_OUTPUT) != 0, name, selfDoc,
                                             avgRate, maxRate, flags | NV_SD_DYNAMIC);
            nv->setIndex(index + n * elements);
            nv->_core = _nodeCore;
            _nodeCore->nvs[nv->getIndex()] = nv;
            // Holds first indexes only; removeNvs uses this set to tell dynamic variables from
            // static ones.
            _nodeCore->dynamicNvs.insert(nv->getIndex());
            configureEntries(*_nodeCore, *nv);
            created.push_back(nv);
        }
    }
    for (LtNetworkVariable* nv : created) {
        AppEvent e;
        e.kind = AppEvent::NV_ADDED;
        e.nv = nv;
        _nodeCore->push(std::move(e));
    }
    return LT_NO_ERROR;
}

LtErrorType NodeDef::removeNvs(int index, int count) {
    std::vector<LtNetworkVariable*> removed;
    {
        std::lock_guard<std::mutex> lock(_nodeCore->mutex);
        // The first pass only checks. Each position must be the first index of a dynamic variable,
        // and the step is that variable's size: after an array of 3 at 10, the next must start at
        // 13. A failure therefore removes nothing, and a count of 0 succeeds without any change.
        int at = index;
        for (int n = 0; n < count; ++n) {
            auto it = _nodeCore->nvs.find(at);
            if (it == _nodeCore->nvs.end() || _nodeCore->dynamicNvs.count(at) == 0) {
                return LT_INVALID_INDEX;
            }
            at += it->second->getArrayCount();
        }
        at = index;
        for (int n = 0; n < count; ++n) {
            LtNetworkVariable* nv = _nodeCore->nvs[at];
            for (int i = 0; i < nv->getArrayCount(); ++i) {
                const size_t entry = static_cast<size_t>(at + i);
                if (entry < _nodeCore->node.nvConfigs.size()) {
                    // A fresh entry drops the configuration of the removed variable, so it does
                    // not carry over to a later one at this index.
                    _nodeCore->node.nvConfigs[entry] =
                        LtNetworkVariableConfiguration(static_cast<int>(entry), LtNetworkVariableConfiguration::NV_TYPE, 1);
                }
            }
            _nodeCore->nvs.erase(at);
            _nodeCore->dynamicNvs.erase(at);
            // From here propagate and poll return LT_NOT_REGISTERED. The object is not deleted
            // here; its pointer travels on in the event below.
            nv->_core.reset();
            removed.push_back(nv);
            at += nv->getArrayCount();
        }
    }
    for (LtNetworkVariable* nv : removed) {
        AppEvent e;
        e.kind = AppEvent::NV_DELETED;
        e.nv = nv;
        _nodeCore->push(std::move(e));
    }
    return LT_NO_ERROR;
}

// The reference points into the core, so it must not be used after the core is gone.
LtProgramId& NodeDef::getProgramIdRef() { return _nodeCore->node.programId; }

void NodeDef::setNetworkVariableNamesUnique(int /*unique*/) {}

void NodeDef::setExtendedCapabilityFlagOverrides(const uint8_t* /*flags*/) {}

void NodeDef::setDynamicFbCapacity(int /*count*/) {}

void NodeDef::setMaxNmVer(int version) {
    std::lock_guard<std::mutex> lock(_nodeCore->mutex);
    _nodeCore->maxNmVer = version;
    _nodeCore->node.nmVersion = version;
}

int NodeDef::getMaxNmVer() const {
    std::lock_guard<std::mutex> lock(_nodeCore->mutex);
    return _nodeCore->maxNmVer;
}
